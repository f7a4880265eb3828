#pragma once
// The overlay follows the pointer even while this application is inactive: when
// the pointer enters it, it may take the keyboard focus and shows the pointing
// hand; when the pointer leaves, it lets the focus go and the arrow comes back. The hover
// tracker asks whether the mouse is over it, to tell the page.
//
// With the tracking installed, every crossing and every show or hide of the
// overlay is also counted (HoverChanges, a record of the state registry), so the
// hover tracker can wait for one instead of asking many times a second.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

#include "platform/platform.hpp"

namespace orvalquin::overlay_hover {

inline constexpr std::string_view kLogTarget = "orvalquin_lib::overlay_hover";
inline constexpr std::string_view kTrackingInstalledLine =
    "overlay_hover: enter/leave tracking installed (also while inactive)";
inline constexpr std::string_view kNoNativeWindowLine = "overlay_hover: native window was null, skipping";

// A count of what may change whether the mouse is over the visible overlay: the
// pointer entering or leaving it, the overlay shown or hidden. Any thread.
class HoverChanges {
 public:
  void announce();
  [[nodiscard]] std::uint64_t count() const;
  // Blocks until the count passes `seen`, `timeout` runs out or `stop` is
  // requested; true when it passed.
  bool wait_for_change(std::uint64_t seen, std::chrono::nanoseconds timeout, std::stop_token stop) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::uint64_t count_ = 0;
};

// Installs the enter, exit and show/hide handlers on the overlay and registers
// the HoverChanges they announce to; once per process, at start-up, on the main
// thread. Without a native window it warns and does nothing.
void install(platform::Platform& desktop);

// What the handlers do, as the panel reports the pointer (main thread).
void on_pointer_enter(platform::OverlayPanel& panel, platform::Screens& screens);
void on_pointer_exit(platform::OverlayPanel& panel, platform::Screens& screens);

// Whether the mouse is over the visible overlay, edges included; none when the
// overlay is missing or hidden, or the mouse or the overlay's frame cannot be
// read. Main thread.
std::optional<bool> cursor_is_over_overlay_main(platform::Platform& desktop);

}  // namespace orvalquin::overlay_hover
