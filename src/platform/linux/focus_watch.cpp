/*
 * Merges two sources of change, X property events and accessibility signals, into one atomic
 * counter that callers poll through changes(). The X listener's callback and the GDBus filter each
 * only add to it, while the bus connection and its retry time are guarded by bus_mutex_. The count
 * is handed out only while both sources are live. A lost bus is reconnected from inside changes(),
 * on the caller's thread.
 */
#include "platform/linux/focus_watch.hpp"

#include <gio/gio.h>

#include <string>
#include <string_view>

#include "platform/linux/atspi_accessibility.hpp"
#include "support/log.hpp"

namespace orvalquin::linux_desktop {

namespace {

constexpr const char* kDbusName = "org.freedesktop.DBus";
constexpr const char* kDbusPath = "/org/freedesktop/DBus";
constexpr const char* kObjectEvents = "org.a11y.atspi.Event.Object";
constexpr const char* kFocusEvents = "org.a11y.atspi.Event.Focus";
constexpr const char* kWindowEvents = "org.a11y.atspi.Event.Window";

// What the registry is told we listen to (applications send only events some
// listener registered), and the bus rules that route them to us.
constexpr const char* kEvents[] = {"object:state-changed:focused", "object:text-selection-changed",
                                   "focus:", "window:activate"};
// is_change() repeats these interfaces and members, so a new rule needs a matching case there or
// its signals go uncounted. The `focused` argument is tested only here.
constexpr const char* kRules[] = {
    "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged',arg0='focused'",
    "type='signal',interface='org.a11y.atspi.Event.Object',member='TextSelectionChanged'",
    "type='signal',interface='org.a11y.atspi.Event.Focus'",
    "type='signal',interface='org.a11y.atspi.Event.Window',member='Activate'",
};

// Blocks for up to 2000 ms per call and consumes a floating `params`. `why` is written only on
// failure.
bool call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
          GVariant* params, std::string& why) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, params, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (reply != nullptr) g_variant_unref(reply);
  if (error == nullptr) return true;
  why = error->message;
  g_error_free(error);
  return false;
}

// The signals our rules let through: anything else on the connection is a reply.
bool is_change(GDBusMessage* message) {
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return false;
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  if (interface == nullptr || member == nullptr) return false;
  const std::string_view in(interface);
  const std::string_view what(member);
  if (in == kObjectEvents) return what == "StateChanged" || what == "TextSelectionChanged";
  return in == kFocusEvents || (in == kWindowEvents && what == "Activate");
}

}  // namespace

DesktopFocusWatch::DesktopFocusWatch(std::shared_ptr<X11Display> display, std::chrono::milliseconds reconnect_after)
    : display_(std::move(display)), reconnect_after_(reconnect_after) {
  if (display_ && watch_root()) {
    // Set before start(), because the last callback clears it: setting it afterwards could
    // overwrite a false already stored by the listener.
    x_listening_ = true;
    if (!listener_.start(
            display_, {"orvalquin-focus", "focus watch", "the trackers read on every tick", log::Level::Warn},
            [this](X11Display::Lock& x, const XEvent& event) { handle_event(x, event); },
            [this] { x_listening_ = false; })) {
      x_listening_ = false;
    }
  }
  std::lock_guard lock(bus_mutex_);
  subscribe();
}

DesktopFocusWatch::~DesktopFocusWatch() {
  // Stopped first, since its callbacks use members of this object.
  listener_.stop();
  std::lock_guard lock(bus_mutex_);
  if (bus_ != nullptr) {
    g_dbus_connection_remove_filter(bus_, filter_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

std::optional<std::uint64_t> DesktopFocusWatch::changes() const {
  // Half a count would mislead: with no window manager, a switch of windows could leave the number
  // unchanged, so the caller gets none at all.
  if (!x_listening_ || !wm_present_) return std::nullopt;
  std::lock_guard lock(bus_mutex_);
  if (!bus_listening()) subscribe();
  // Still not listening when the attempt failed or subscribe() returned early because the retry
  // time had not come.
  if (!bus_listening()) return std::nullopt;
  return changes_.load();
}

// --- the frontmost window ------------------------------------------------------

bool DesktopFocusWatch::watch_root() {
  X11Display::Lock x(*display_);
  active_window_atom_ = x.atom("_NET_ACTIVE_WINDOW");
  wm_check_atom_ = x.atom("_NET_SUPPORTING_WM_CHECK");
  XSelectInput(x.dpy(), x.root(), PropertyChangeMask);
  // Read after selecting: a window manager arriving from here on is an event.
  wm_present_ = wm_check_window(x).has_value();
  return x.sync() == 0;
}

void DesktopFocusWatch::handle_event(X11Display::Lock& x, const XEvent& event) {
  if (event.type != PropertyNotify) return;
  if (event.xproperty.atom == active_window_atom_) {
    ++changes_;
  } else if (event.xproperty.atom == wm_check_atom_) {
    // Runs both when a window manager arrives and when it goes. With a count of 7, one event for
    // each gives 8 and then 9, so a reader that had no count in between still sees a difference.
    wm_present_ = wm_check_window(x).has_value();
    ++changes_;
  }
}

// --- the accessibility bus ------------------------------------------------------

bool DesktopFocusWatch::bus_listening() const { return bus_ != nullptr && !g_dbus_connection_is_closed(bus_); }

// Needs bus_mutex_ held. Const because changes() calls it, hence the mutable bus members.
void DesktopFocusWatch::subscribe() const {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_try_) return;
  // Moved on before the attempt, so failures are spaced out as well: with 5 s, a try at 100 s
  // makes calls before 105 s return at once.
  next_try_ = now + reconnect_after_;
  // A connection still held here has already closed, so it is only released, not closed again.
  if (bus_ != nullptr) {
    g_dbus_connection_remove_filter(bus_, filter_);
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  std::string why;
  GDBusConnection* bus = connect_accessibility_bus(why);
  bool ok = bus != nullptr;
  // Counted from the first rule on, so nothing that happens while the rest are
  // set up goes unseen.
  const guint filter =
      ok ? g_dbus_connection_add_filter(bus, on_message, const_cast<DesktopFocusWatch*>(this), nullptr) : 0;
  for (const char* rule : kRules) {
    // After the first failure `ok` skips the remaining calls, which leaves `why` with the reason
    // that gets logged.
    ok = ok && call(bus, kDbusName, kDbusPath, kDbusName, "AddMatch", g_variant_new("(s)", rule), why);
  }
  for (const char* event : kEvents) {
    if (!ok) break;
    // The registry's current form takes the properties wanted and an
    // application to limit it to (none: all); older ones only the event.
    ok = call(bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry", "RegisterEvent",
              g_variant_new("(s@ass)", event, g_variant_new_strv(nullptr, 0), ""), why) ||
         call(bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry", "RegisterEvent",
              g_variant_new("(s)", event), why);
  }
  if (!ok) {
    log::info(kLogTarget, "focus watch: no accessibility events ({}) — the trackers read on every tick", why);
    if (bus != nullptr) {
      g_dbus_connection_remove_filter(bus, filter);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    return;
  }
  // Stored only once every rule and event is registered, so a non-null `bus_` never stands for a
  // half-finished setup.
  bus_ = bus;
  filter_ = filter;
  // Whatever happened while nobody listened.
  ++changes_;
  log::debug(kLogTarget, "focus watch: listening for focus and selection events");
}

GDBusMessage* DesktopFocusWatch::on_message(GDBusConnection* /*bus*/, GDBusMessage* message, int incoming, void* self) {
  // Passing a message on matters for replies, which call() is waiting for. No lock may be taken
  // here: subscribe() holds bus_mutex_ during those waits, and blocking GDBus's thread would hold
  // up the very replies it needs.
  if (incoming == 0 || !is_change(message)) return message;
  ++static_cast<DesktopFocusWatch*>(self)->changes_;
  // Nobody else on this connection wants the signal.
  g_object_unref(message);
  return nullptr;
}

}  // namespace orvalquin::linux_desktop
