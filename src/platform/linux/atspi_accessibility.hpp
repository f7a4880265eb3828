#pragma once
// Accessibility of other applications over AT-SPI2, in the AX vocabulary of the
// port: the application by process id, AXFocusedWindow (its active window),
// AXFocusedUIElement (found by a bounded depth-first search for the focused
// state), roles mapped onto AX roles, AXValue and AXSelectedText from the Text
// interface, AXSelectedText written through EditableText.
//
// The protocol is spoken over a private D-Bus connection to the accessibility
// bus, not through libatspi: inside a GTK process that library shares its bus
// connection with GTK's own accessibility bridge, whose main loop then reads the
// replies meant for a caller on another thread (which waits out its time-out);
// it also keeps process-wide caches that go stale, and aborts the process when
// no bus can be reached. Here every call is a plain D-Bus call with a short
// time-out, made on the calling thread, never on the main loop; nothing is cached
// between calls.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform/accessibility.hpp"

using GDBusConnection = struct _GDBusConnection;

namespace orvalquin::linux_desktop {

struct AtspiTimings {
  // One D-Bus call to an application; a hung application costs at most this per call.
  std::chrono::milliseconds call_timeout{500};
  // The whole search for the focused element, however large the tree.
  std::chrono::milliseconds search_budget{1000};
  std::size_t max_nodes = 4000;
  int max_depth = 64;
  // After the bus could not be reached, how long before it is tried again.
  std::chrono::milliseconds reconnect_after{5000};
};

// A new private connection to the accessibility bus (found through its launcher
// on the session bus), or null with the reason in `why`.
GDBusConnection* connect_accessibility_bus(std::string& why);

class AtspiAccessibility final : public platform::Accessibility {
 public:
  explicit AtspiAccessibility(AtspiTimings timings = {});
  ~AtspiAccessibility() override;
  AtspiAccessibility(const AtspiAccessibility&) = delete;
  AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

  // Whether the accessibility bus answers (connecting to it if need be).
  bool bus_reachable();

  platform::AxRef application(std::int32_t pid) override;
  platform::AxRef element(const platform::AxRef& of, std::string_view attribute) override;
  std::optional<std::string> string_value(const platform::AxRef& of, std::string_view attribute) override;
  bool set_bool(const platform::AxRef& of, std::string_view attribute, bool value) override;
  bool set_string(const platform::AxRef& of, std::string_view attribute, std::string_view value) override;

 private:
  // The connection to the accessibility bus (a new reference), or null when
  // there is none yet and it cannot be made now.
  GDBusConnection* connection();

  AtspiTimings timings_;
  std::mutex mutex_;  // the connection and the reconnect time
  GDBusConnection* bus_ = nullptr;
  std::chrono::steady_clock::time_point next_try_{};
  bool warned_ = false;
};

}  // namespace orvalquin::linux_desktop
