/*
 * Plays the tray watcher on the session bus, and lets a test act as the user of the tray. A bus
 * connection of its own exports the watcher object, whose incoming calls are answered on a
 * separate thread with its own GLib context. Items that register go into a list under a mutex,
 * which the tests read from their thread. Queries and clicks go the other way, as blocking calls
 * to the item and its menu. start() exports the object, then claims the name, and runs the loop
 * last; the destructor of State stops that thread before it releases anything.
 */
#include "e2e/support/fake_sni_watcher.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "support/desktop_session.hpp"

namespace orvalquin::e2e {

namespace {

// Serves both as the bus name and as the interface of the emitted signals, so it must match the
// interface in the XML below.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// Bounds each blocking call, so an item that hangs costs a test two seconds and not GLib's longer
// default.
constexpr int kCallTimeoutMs = 2000;

// GDBus checks incoming calls against this description and refuses unknown methods or wrong
// argument types itself, so on_method_call can unpack its one string unchecked. The export uses
// the first interface in the node.
constexpr const char* kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

using VariantPtr = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;

// Takes over a reference the caller already holds and adds none. A null is fine, since unique_ptr
// does not run its deleter on it.
VariantPtr own(GVariant* v) { return {v, g_variant_unref}; }

// Copies the message and frees the GError, which must not be used afterwards.
Error take_error(GError* error, std::string what) {
  Error e(error != nullptr ? error->message : "unknown failure");
  if (error != nullptr) g_error_free(error);
  return std::move(e).context(std::move(what));
}

// The string (or object path) under `key` in an a{sv} dictionary; empty when absent.
std::string lookup_string(GVariant* dict, const char* key) {
  auto value = own(g_variant_lookup_value(dict, key, nullptr));
  if (!value.get()) return {};
  // The lookup above accepts a value of any type, so the type is checked here before it is read as
  // a string.
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) &&
      !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
    return {};
  }
  return g_variant_get_string(value.get(), nullptr);
}

bool lookup_bool(GVariant* dict, const char* key, bool fallback) {
  // GLib writes a gboolean, which is an int, so a C++ bool would be too small a target. A missing
  // key or another type yields the fallback.
  gboolean value = FALSE;
  return g_variant_lookup(dict, key, "b", &value) != FALSE ? value != FALSE : fallback;
}

}  // namespace

// Apart from items, the fields are set by start() before the thread runs and stay unchanged until
// destruction, so the mutex guards items alone.
struct FakeSniWatcher::State {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* introspection = nullptr;
  unsigned object_id = 0;
  std::thread thread;

  mutable std::mutex mutex;
  std::vector<SniItem> items;

  // Also cleans up after a start() that returned early, which leaves the later fields null or
  // zero. The thread is joined first, so no handler is running when the object and the connection
  // go.
  ~State() {
    if (thread.joinable()) {
      // Quitting from inside the loop: a quit before the loop first runs would be lost.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          loop, nullptr);
      g_source_attach(quit, context);
      // The context holds its own reference to the source by now.
      g_source_unref(quit);
      thread.join();
    }
    if (connection != nullptr) {
      if (object_id != 0) g_dbus_connection_unregister_object(connection, object_id);
      // Closing drops the name, so the next watcher of the program can own it.
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (introspection != nullptr) g_dbus_node_info_unref(introspection);
    if (loop != nullptr) g_main_loop_unref(loop);
    if (context != nullptr) g_main_context_unref(context);
  }

  // Bus name and path are joined without a separator, as in ":1.42/StatusNotifierItem".
  std::vector<std::string> item_strings() const {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(item.bus_name + item.path);
    return out;
  }

  // No destination is given, so the signal is broadcast. A floating variant passed as parameters
  // is consumed by the call.
  void emit(const char* signal, GVariant* parameters) const {
    g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherName, signal, parameters, nullptr);
  }

  // Hosts accept either an object path (on the caller's own bus name) or a bus
  // name (with the protocol's default path).
  void register_item(const std::string& sender, const std::string& service) {
    // From sender ":1.42", "/tray/item" becomes that path on ":1.42", while "org.example.Tray"
    // becomes that name with the default path.
    SniItem item = service.starts_with('/') ? SniItem{sender, service} : SniItem{service, "/StatusNotifierItem"};
    {
      std::lock_guard lock(mutex);
      // A repeated registration is dropped without a second signal.
      if (std::find(items.begin(), items.end(), item) != items.end()) return;
      items.push_back(item);
    }
    emit("StatusNotifierItemRegistered", g_variant_new("(s)", (item.bus_name + item.path).c_str()));
  }

  Result<VariantPtr> call(const std::string& bus_name, const std::string& path, const char* interface,
                          const char* method, GVariant* parameters, const char* reply_type) const {
    // The reply arrives through GDBus's own worker thread, so this works before the watcher's loop
    // runs, as start() needs. A reply of another type than reply_type comes back as an error.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, bus_name.c_str(), path.c_str(), interface, method,
                                                  parameters, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                  kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) return fail(take_error(error, std::string(interface) + "." + method));
    return own(reply);
  }
};

namespace {

void on_method_call(GDBusConnection* /*connection*/, const gchar* sender, const gchar* /*path*/,
                    const gchar* /*interface*/, const gchar* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<FakeSniWatcher::State*>(data);
  const gchar* service = nullptr;
  // The string is borrowed from parameters and is valid only while they are; register_item
  // receives a copy.
  g_variant_get(parameters, "(&s)", &service);
  const std::string name(method);
  if (name == "RegisterStatusNotifierItem") {
    state->register_item(sender != nullptr ? sender : "", service);
  } else if (name == "RegisterStatusNotifierHost") {
    // Nothing is recorded for a host, because the property below reports one in any case.
    state->emit("StatusNotifierHostRegistered", nullptr);
  }
  // Both methods return nothing, so they share this empty reply, sent after the item is listed and
  // its signal emitted. The call also gives up the invocation.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
                          const gchar* /*interface*/, const gchar* property, GError** error, gpointer data) {
  const auto* state = static_cast<const FakeSniWatcher::State*>(data);
  const std::string name(property);
  if (name == "RegisteredStatusNotifierItems") {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& item : state->item_strings()) g_variant_builder_add(&builder, "s", item.c_str());
    return g_variant_builder_end(&builder);
  }
  // Applications that look for a tray host before showing their item find one without any having
  // registered.
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  // GDBus requires the error to be set whenever a getter returns null.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

const GDBusInterfaceVTable kWatcherVTable = {on_method_call, on_get_property, nullptr, {}};

}  // namespace

Result<std::unique_ptr<FakeSniWatcher>> FakeSniWatcher::start() {
  auto state = std::make_shared<State>();
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return fail(take_error(error, "no session bus for the tray watcher"));
  // A separate connection rather than GLib's shared one, so that closing it disturbs nobody else
  // in the process. The message bus flag makes it say hello to the bus and get the unique name
  // that owning a name requires.
  state->connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (state->connection == nullptr) return fail(take_error(error, "the tray watcher cannot reach the session bus"));

  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  state->introspection = g_dbus_node_info_new_for_xml(kWatcherXml, &error);
  if (state->introspection == nullptr) return fail(take_error(error, "tray watcher interface"));

  // Calls to the object are dispatched on the context that is the thread's
  // default when it is registered: the watcher's own.
  g_main_context_push_thread_default(state->context);
  // Calls that arrive before the thread starts wait in the context. The handlers get a bare State
  // pointer, so State must unregister the object before it goes.
  state->object_id =
      g_dbus_connection_register_object(state->connection, kWatcherPath, state->introspection->interfaces[0],
                                        &kWatcherVTable, state.get(), nullptr, &error);
  g_main_context_pop_thread_default(state->context);
  if (state->object_id == 0) return fail(take_error(error, "the tray watcher object cannot be exported"));

  constexpr guint kDoNotQueue = 4;
  constexpr guint kPrimaryOwner = 1;
  // Asked for with a blocking call, so the name is known to be owned before start() returns.
  // Without queueing, a name held by another connection is answered at once with a code other than
  // 1, and the start fails.
  auto owned = state->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                           g_variant_new("(su)", kWatcherName, kDoNotQueue), "(u)");
  if (!owned) return fail(std::move(owned).error().context("the tray watcher name cannot be owned"));
  guint answer = 0;
  g_variant_get(owned->get(), "(u)", &answer);
  if (answer != kPrimaryOwner) return failf("{} is already owned on this bus", kWatcherName);

  // The thread gets a bare pointer on purpose: a shared one would keep State alive, and the
  // destructor that stops the loop would never run.
  State* raw = state.get();
  state->thread = std::thread([raw] {
    g_main_context_push_thread_default(raw->context);
    g_main_loop_run(raw->loop);
    g_main_context_pop_thread_default(raw->context);
  });
  return std::unique_ptr<FakeSniWatcher>(new FakeSniWatcher(std::move(state)));
}

// Defined here, where State is complete; dropping its last reference stops the thread and gives up
// the name.
FakeSniWatcher::~FakeSniWatcher() = default;

// Returns a copy, which may include items whose application has left the bus, as nothing takes
// entries out of the list.
std::vector<SniItem> FakeSniWatcher::registered() const {
  std::lock_guard lock(state_->mutex);
  return state_->items;
}

std::optional<SniItem> FakeSniWatcher::wait_for_item(std::string_view id, std::chrono::milliseconds timeout) {
  std::optional<SniItem> found;
  testing::wait_until(
      [&] {
        // Iterating over a copy keeps the mutex free during the blocking property calls, so new
        // items can register meanwhile. One slow call can carry the wait past its timeout.
        for (const auto& item : registered()) {
          // An item that went away since it registered no longer answers.
          if (auto props = properties(item); props && props->id == id) {
            found = item;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

// Only a failed call is an error; a property the item does not publish comes back as an empty
// string.
Result<SniProperties> FakeSniWatcher::properties(const SniItem& item) {
  OQ_TRY_ASSIGN(auto reply, state_->call(item.bus_name, item.path, "org.freedesktop.DBus.Properties", "GetAll",
                                         g_variant_new("(s)", kItemInterface), "(a{sv})"));
  // The reply is a tuple with the dictionary as its single member.
  auto dict = own(g_variant_get_child_value(reply.get(), 0));
  return SniProperties{.id = lookup_string(dict.get(), "Id"),
                       .title = lookup_string(dict.get(), "Title"),
                       .status = lookup_string(dict.get(), "Status"),
                       .icon_name = lookup_string(dict.get(), "IconName"),
                       .icon_theme_path = lookup_string(dict.get(), "IconThemePath"),
                       .menu = lookup_string(dict.get(), "Menu")};
}

Result<std::vector<SniMenuEntry>> FakeSniWatcher::menu(const SniItem& item) {
  OQ_TRY_ASSIGN(auto props, properties(item));
  if (props.menu.empty()) return fail("the item publishes no menu");
  // Asks from the root entry 0, to unlimited depth (-1), with an empty name list that stands for
  // all properties. Only the root's direct children become entries below, so the contents of
  // submenus are left out.
  OQ_TRY_ASSIGN(auto reply,
                state_->call(item.bus_name, props.menu, kMenuInterface, "GetLayout",
                             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))"));
  // Child 0 of the reply is the layout's revision and child 1 the root node, itself made of id,
  // properties and children.
  auto root = own(g_variant_get_child_value(reply.get(), 1));
  auto children = own(g_variant_get_child_value(root.get(), 2));
  std::vector<SniMenuEntry> entries;
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    auto boxed = own(g_variant_get_child_value(children.get(), i));
    // Each child is boxed in a variant and has to be unwrapped before it shows the same three-part
    // shape as the root.
    auto node = own(g_variant_get_variant(boxed.get()));
    auto id = own(g_variant_get_child_value(node.get(), 0));
    auto entry_props = own(g_variant_get_child_value(node.get(), 1));
    // The protocol lets an entry omit properties that have their default value, hence true for
    // enabled and visible when they are absent.
    entries.push_back({.id = g_variant_get_int32(id.get()),
                       .label = lookup_string(entry_props.get(), "label"),
                       .separator = lookup_string(entry_props.get(), "type") == "separator",
                       .enabled = lookup_bool(entry_props.get(), "enabled", true),
                       .visible = lookup_bool(entry_props.get(), "visible", true)});
  }
  return entries;
}

// Takes the first entry whose label matches exactly, so "_Quit" is not found as "Quit". Whether
// the entry is enabled or visible is not looked at.
Status FakeSniWatcher::click(const SniItem& item, std::string_view label) {
  OQ_TRY_ASSIGN(auto entries, menu(item));
  auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.label == label; });
  if (entry == entries.end()) return failf("the menu has no entry \"{}\"", label);
  // The entries do not carry the path of their menu, so it is read again from the item.
  OQ_TRY_ASSIGN(auto props, properties(item));
  // The data and the timestamp are placeholders of zero. A reply shows that the application
  // answered the event, not that its effect is already visible.
  OQ_TRY(state_->call(item.bus_name, props.menu, kMenuInterface, "Event",
                      g_variant_new("(isvu)", entry->id, "clicked", g_variant_new_int32(0), 0U), "()"));
  return ok();
}

Status FakeSniWatcher::secondary_activate(const SniItem& item) {
  OQ_TRY(
      state_->call(item.bus_name, item.path, kItemInterface, "SecondaryActivate", g_variant_new("(ii)", 0, 0), "()"));
  return ok();
}

}  // namespace orvalquin::e2e
