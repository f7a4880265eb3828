#include "platform/linux/atspi_accessibility.hpp"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>

#include "platform/linux/ax_roles.hpp"
#include "platform/linux/x11_display.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"

namespace orvalquin::linux_desktop {

namespace {

namespace ax = platform::ax;
using Clock = std::chrono::steady_clock;

constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kEditableText = "org.a11y.atspi.EditableText";

// A field's value is read up to this many characters. Readers keep far less
// (the context keeps 500 bytes), and a whole large document would cost a long
// transfer on every read.
constexpr gint kMaxValueChars = 1 << 16;

// An object on the accessibility bus.
struct ObjectRef {
  std::string bus;
  std::string path;
};

class AtspiElement final : public platform::AxElement {
 public:
  AtspiElement(ObjectRef ref, bool is_application) : ref_(std::move(ref)), application_(is_application) {}
  [[nodiscard]] const ObjectRef& ref() const { return ref_; }
  [[nodiscard]] bool is_application() const { return application_; }
  // The application an element belongs to: the root object of its connection.
  [[nodiscard]] ObjectRef application_ref() const { return {ref_.bus, kRootPath}; }

 private:
  ObjectRef ref_;
  bool application_;
};

const AtspiElement* unwrap(const platform::AxRef& ref) { return dynamic_cast<const AtspiElement*>(ref.get()); }

platform::AxRef wrap(ObjectRef ref, bool is_application) {
  return std::make_shared<const AtspiElement>(std::move(ref), is_application);
}

// Owns one reference to a GVariant.
class Variant {
 public:
  explicit Variant(GVariant* value = nullptr) : value_(value) {}
  Variant(Variant&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  Variant& operator=(Variant&& other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() {
    if (value_ != nullptr) g_variant_unref(value_);
  }
  [[nodiscard]] GVariant* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  GVariant* value_;
};

// The calls of one operation, on one connection, each with the time-out.
class Calls {
 public:
  Calls(GDBusConnection* bus, std::chrono::milliseconds timeout)
      : bus_(bus), timeout_ms_(static_cast<int>(timeout.count())) {}
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;
  ~Calls() { g_object_unref(bus_); }

  // `params` is consumed (a floating GVariant, or null for none).
  Variant call(const ObjectRef& at, const char* interface, const char* method, GVariant* params,
               const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, at.bus.c_str(), at.path.c_str(), interface, method, params,
                                                  G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  timeout_ms_, nullptr, &error);
    if (error != nullptr) {
      log::debug(kLogTarget, "accessibility: {}.{} on {} failed: {}", interface, method, at.bus, error->message);
      g_error_free(error);
    }
    return Variant(reply);
  }

  Variant property(const ObjectRef& at, const char* interface, const char* name) {
    Variant reply = call(at, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), "(v)");
    if (!reply) return Variant();
    GVariant* inner = nullptr;
    g_variant_get(reply.get(), "(v)", &inner);
    return Variant(inner);
  }

  std::optional<std::uint32_t> bus_pid(const std::string& bus_name) {
    Variant reply = call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), "(u)");
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return pid;
  }

  std::vector<ObjectRef> children(const ObjectRef& of) {
    std::vector<ObjectRef> out;
    Variant reply = call(of, kAccessible, "GetChildren", nullptr, "(a(so))");
    if (!reply) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(so))", &iter);
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", &bus, &path)) {
      if (std::string_view(path) != kNullPath) out.push_back({bus, path});
    }
    g_variant_iter_free(iter);
    return out;
  }

  // The state bits (bit n is AT-SPI state n).
  std::optional<std::uint64_t> states(const ObjectRef& of) {
    Variant reply = call(of, kAccessible, "GetState", nullptr, "(au)");
    if (!reply) return std::nullopt;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(au)", &iter);
    std::uint64_t bits = 0;
    guint32 word = 0;
    for (int i = 0; i < 2 && g_variant_iter_next(iter, "u", &word); ++i) bits |= std::uint64_t{word} << (32 * i);
    g_variant_iter_free(iter);
    return bits;
  }

  std::optional<AtspiRole> role(const ObjectRef& of) {
    Variant reply = call(of, kAccessible, "GetRole", nullptr, "(u)");
    if (!reply) return std::nullopt;
    guint32 role = 0;
    g_variant_get(reply.get(), "(u)", &role);
    return static_cast<AtspiRole>(role);
  }

  std::optional<std::string> name(const ObjectRef& of) {
    Variant value = property(of, kAccessible, "Name");
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
    return std::string(g_variant_get_string(value.get(), nullptr));
  }

  bool has_interface(const ObjectRef& of, std::string_view interface) {
    Variant reply = call(of, kAccessible, "GetInterfaces", nullptr, "(as)");
    if (!reply) return false;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(as)", &iter);
    const gchar* name = nullptr;
    bool found = false;
    while (!found && g_variant_iter_next(iter, "&s", &name)) found = interface == name;
    g_variant_iter_free(iter);
    return found;
  }

  std::optional<gint> int_property(const ObjectRef& of, const char* interface, const char* name) {
    Variant value = property(of, interface, name);
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
    return g_variant_get_int32(value.get());
  }

  std::optional<gint> int_call(const ObjectRef& of, const char* interface, const char* method, GVariant* params) {
    Variant reply = call(of, interface, method, params, "(i)");
    if (!reply) return std::nullopt;
    gint value = 0;
    g_variant_get(reply.get(), "(i)", &value);
    return value;
  }

  bool bool_call(const ObjectRef& of, const char* interface, const char* method, GVariant* params) {
    Variant reply = call(of, interface, method, params, "(b)");
    if (!reply) return false;
    gboolean value = FALSE;
    g_variant_get(reply.get(), "(b)", &value);
    return value != FALSE;
  }

  std::optional<std::string> text(const ObjectRef& of, gint start, gint end) {
    Variant reply = call(of, kText, "GetText", g_variant_new("(ii)", start, end), "(s)");
    if (!reply) return std::nullopt;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return std::string(text);
  }

  struct Range {
    gint start = 0;
    gint end = 0;
  };
  // The first selection, ordered; none when there is none or it cannot be read.
  std::optional<Range> selection(const ObjectRef& of) {
    const auto count = int_call(of, kText, "GetNSelections", nullptr);
    if (!count || *count <= 0) return std::nullopt;
    Variant reply = call(of, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)");
    if (!reply) return std::nullopt;
    Range r;
    g_variant_get(reply.get(), "(ii)", &r.start, &r.end);
    if (r.start > r.end) std::swap(r.start, r.end);
    return r;
  }

 private:
  GDBusConnection* bus_;
  int timeout_ms_;
};

bool has_state(std::uint64_t bits, AtspiStateType state) {
  const auto n = static_cast<unsigned>(state);
  return n < 64 && ((bits >> n) & 1U) != 0;
}

struct Search {
  Clock::time_point deadline;
  std::size_t nodes = 0;
  std::size_t max_nodes = 0;
  int max_depth = 0;
  [[nodiscard]] bool exhausted() const { return nodes >= max_nodes || Clock::now() >= deadline; }
};

// Depth first, the element before its children. Hidden parts (other tabs,
// collapsed panes) are searched too: some toolkits report a focused field there
// as not showing. Lists and tables that manage their descendants are not entered;
// their focused state is on the list itself.
std::optional<ObjectRef> find_focused(Calls& calls, const ObjectRef& node, int depth, Search& search) {
  if (search.exhausted()) return std::nullopt;
  ++search.nodes;
  const auto states = calls.states(node);
  if (!states || has_state(*states, ATSPI_STATE_DEFUNCT)) return std::nullopt;
  if (has_state(*states, ATSPI_STATE_FOCUSED)) return node;
  if (has_state(*states, ATSPI_STATE_MANAGES_DESCENDANTS) || depth >= search.max_depth) return std::nullopt;
  for (const ObjectRef& child : calls.children(node)) {
    if (auto found = find_focused(calls, child, depth + 1, search)) return found;
    if (search.exhausted()) break;
  }
  return std::nullopt;
}

std::optional<std::string> text_value(Calls& calls, const ObjectRef& of, bool selection_only) {
  if (!selection_only) {
    const auto count = calls.int_property(of, kText, "CharacterCount");
    if (!count || *count < 0) return std::nullopt;
    return calls.text(of, 0, std::min(*count, kMaxValueChars));
  }
  const auto count = calls.int_call(of, kText, "GetNSelections", nullptr);
  if (!count) return std::nullopt;
  const auto range = calls.selection(of);
  if (!range || range->start == range->end) return std::string();
  return calls.text(of, range->start, range->end);
}

bool replace_selection(Calls& calls, const ObjectRef& of, std::string_view value) {
  const auto states = calls.states(of);
  if (!states || !has_state(*states, ATSPI_STATE_EDITABLE) || !calls.has_interface(of, kEditableText)) return false;
  // The selection, or the caret as an empty range when nothing is selected.
  auto range = calls.selection(of);
  if (!range) {
    const auto caret = calls.int_property(of, kText, "CaretOffset");
    if (!caret || *caret < 0) return false;
    range = Calls::Range{*caret, *caret};
  }
  if (range->end > range->start &&
      !calls.bool_call(of, kEditableText, "DeleteText", g_variant_new("(ii)", range->start, range->end))) {
    return false;
  }
  const std::string text(value);
  if (!calls.bool_call(of, kEditableText, "InsertText",
                       g_variant_new("(isi)", range->start, text.c_str(), static_cast<gint>(text.size())))) {
    return false;
  }
  // The caret after the new text, as typing would leave it.
  const auto inserted = static_cast<gint>(unicode::code_point_count(value));
  calls.bool_call(of, kText, "SetCaretOffset", g_variant_new("(i)", range->start + inserted));
  return true;
}

}  // namespace

GDBusConnection* connect_accessibility_bus(std::string& why) {
  // The accessibility bus's address comes from its launcher on the session bus.
  // Private connections throughout: a shared one would end the process when it
  // closes, and would be shared with GTK.
  constexpr auto kFlags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GError* error = nullptr;
  std::string address;
  if (gchar* session_address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
    GDBusConnection* session =
        g_dbus_connection_new_for_address_sync(session_address, kFlags, nullptr, nullptr, &error);
    g_free(session_address);
    if (session != nullptr) {
      // The launcher may be started on demand: it gets longer than one call.
      GVariant* reply =
          g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      if (reply != nullptr) {
        const gchar* a11y = nullptr;
        g_variant_get(reply, "(&s)", &a11y);
        address = a11y;
        g_variant_unref(reply);
      }
      g_dbus_connection_close_sync(session, nullptr, nullptr);
      g_object_unref(session);
    }
  }
  GDBusConnection* bus = nullptr;
  if (!address.empty()) bus = g_dbus_connection_new_for_address_sync(address.c_str(), kFlags, nullptr, nullptr, &error);
  if (bus == nullptr) why = error != nullptr ? error->message : "no address";
  if (error != nullptr) g_error_free(error);
  return bus;
}

AtspiAccessibility::AtspiAccessibility(AtspiTimings timings) : timings_(timings) {}

AtspiAccessibility::~AtspiAccessibility() {
  if (bus_ != nullptr) g_object_unref(bus_);
}

GDBusConnection* AtspiAccessibility::connection() {
  std::lock_guard lock(mutex_);
  if (bus_ != nullptr && !g_dbus_connection_is_closed(bus_)) return G_DBUS_CONNECTION(g_object_ref(bus_));
  if (bus_ != nullptr) {
    g_object_unref(bus_);
    bus_ = nullptr;
    log::info(kLogTarget, "accessibility: the accessibility bus went away — reconnecting");
  }
  const auto now = Clock::now();
  if (now < next_try_) return nullptr;

  std::string why;
  bus_ = connect_accessibility_bus(why);
  if (bus_ == nullptr) {
    next_try_ = now + timings_.reconnect_after;
    if (!warned_) {
      log::warn(kLogTarget, "accessibility: the accessibility bus cannot be reached — {}", why);
      warned_ = true;
    }
    return nullptr;
  }
  warned_ = false;
  log::debug(kLogTarget, "accessibility: connected to the accessibility bus");
  return G_DBUS_CONNECTION(g_object_ref(bus_));
}

bool AtspiAccessibility::bus_reachable() {
  GDBusConnection* bus = connection();
  if (bus == nullptr) return false;
  g_object_unref(bus);
  return true;
}

platform::AxRef AtspiAccessibility::application(std::int32_t pid) {
  if (pid <= 0) return nullptr;
  // Our own tree is served by our main loop: asking for it from the main
  // thread would wait for an answer that cannot come.
  if (pid == static_cast<std::int32_t>(getpid()) && g_main_context_is_owner(g_main_context_default())) {
    log::debug(kLogTarget, "accessibility: own process not queried from the main thread");
    return nullptr;
  }
  GDBusConnection* bus = connection();
  if (bus == nullptr) return nullptr;
  Calls calls(bus, timings_.call_timeout);
  for (const ObjectRef& app : calls.children({kRegistry, kRootPath})) {
    if (calls.bus_pid(app.bus) == static_cast<std::uint32_t>(pid)) return wrap({app.bus, kRootPath}, true);
  }
  return nullptr;
}

platform::AxRef AtspiAccessibility::element(const platform::AxRef& of, std::string_view attribute) {
  const AtspiElement* element = unwrap(of);
  if (element == nullptr) return nullptr;
  const bool window = attribute == ax::kFocusedWindow;
  if (!window && attribute != ax::kFocusedUIElement) return nullptr;
  GDBusConnection* bus = connection();
  if (bus == nullptr) return nullptr;
  Calls calls(bus, timings_.call_timeout);

  // The application's windows, the active one first.
  std::vector<ObjectRef> roots;
  if (element->is_application() || window) {
    std::vector<std::pair<ObjectRef, bool>> windows;
    for (ObjectRef& w : calls.children(element->application_ref())) {
      const auto states = calls.states(w);
      windows.emplace_back(std::move(w), states && has_state(*states, ATSPI_STATE_ACTIVE));
    }
    std::stable_partition(windows.begin(), windows.end(), [](const auto& w) { return w.second; });
    if (window) {
      if (windows.empty() || !windows.front().second) return nullptr;
      return wrap(std::move(windows.front().first), false);
    }
    for (auto& w : windows) roots.push_back(std::move(w.first));
  } else {
    roots.push_back(element->ref());
  }

  Search search{Clock::now() + timings_.search_budget, 0, timings_.max_nodes, timings_.max_depth};
  for (const ObjectRef& root : roots) {
    if (auto found = find_focused(calls, root, 0, search)) return wrap(std::move(*found), false);
    if (search.exhausted()) {
      log::debug(kLogTarget, "accessibility: focus search gave up after {} element(s)", search.nodes);
      break;
    }
  }
  return nullptr;
}

std::optional<std::string> AtspiAccessibility::string_value(const platform::AxRef& of, std::string_view attribute) {
  const AtspiElement* element = unwrap(of);
  if (element == nullptr) return std::nullopt;
  GDBusConnection* bus = connection();
  if (bus == nullptr) return std::nullopt;
  Calls calls(bus, timings_.call_timeout);
  const ObjectRef& ref = element->ref();
  if (attribute == ax::kTitle) return calls.name(ref);
  if (attribute != ax::kRole && attribute != ax::kSubrole && attribute != ax::kValue &&
      attribute != ax::kSelectedText) {
    return std::nullopt;
  }
  const auto role = calls.role(ref);
  if (!role) return std::nullopt;
  if (attribute == ax::kRole || attribute == ax::kSubrole) {
    const std::uint64_t states = calls.states(ref).value_or(0);
    const AxRole mapped = ax_role_for(*role, {.editable = has_state(states, ATSPI_STATE_EDITABLE),
                                              .single_line = has_state(states, ATSPI_STATE_SINGLE_LINE)});
    if (attribute == ax::kRole) return std::string(mapped.role);
    if (!mapped.subrole) return std::nullopt;
    return std::string(*mapped.subrole);
  }
  // A password field's text is never read, whoever asks.
  if (*role == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
  return text_value(calls, ref, attribute == ax::kSelectedText);
}

bool AtspiAccessibility::set_bool(const platform::AxRef& of, std::string_view attribute, bool /*value*/) {
  // The priming switches that some desktops need before they expose a full tree:
  // AT-SPI applications expose theirs anyway, so the request is accepted.
  return unwrap(of) != nullptr && (attribute == ax::kManualAccessibility || attribute == ax::kEnhancedUserInterface);
}

bool AtspiAccessibility::set_string(const platform::AxRef& of, std::string_view attribute, std::string_view value) {
  const AtspiElement* element = unwrap(of);
  if (element == nullptr || element->is_application()) return false;
  if (attribute != ax::kSelectedText && attribute != ax::kValue) return false;
  GDBusConnection* bus = connection();
  if (bus == nullptr) return false;
  Calls calls(bus, timings_.call_timeout);
  const ObjectRef& ref = element->ref();
  if (attribute == ax::kSelectedText) return replace_selection(calls, ref, value);
  const auto states = calls.states(ref);
  if (!states || !has_state(*states, ATSPI_STATE_EDITABLE) || !calls.has_interface(ref, kEditableText)) return false;
  const std::string text(value);
  return calls.bool_call(ref, kEditableText, "SetTextContents", g_variant_new("(s)", text.c_str()));
}

}  // namespace orvalquin::linux_desktop
