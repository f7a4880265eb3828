#pragma once
// Focus and selection changes on an X desktop with AT-SPI2, for the trackers.
//
//   - the frontmost window: PropertyNotify of _NET_ACTIVE_WINDOW on the root
//     window, read on a connection and a thread of its own (only when an EWMH
//     window manager keeps that property);
//   - the focus and the selection inside applications: the AT-SPI events
//     "object:state-changed:focused", "object:text-selection-changed", "focus:"
//     and "window:activate", registered with the accessibility registry (so
//     applications send them) and counted by a filter on a private connection to
//     the accessibility bus, on GDBus's own thread: nothing wakes the main loop.
//
// Without either source (no window manager, no accessibility bus) nothing is
// announced and changes() has no count; a lost bus is looked for again at most
// every `reconnect_after`.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/focus_watch.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/linux/x11_event_thread.hpp"

using GDBusConnection = struct _GDBusConnection;
using GDBusMessage = struct _GDBusMessage;

namespace orvalquin::linux_desktop {

class DesktopFocusWatch final : public platform::FocusWatch {
 public:
  // `display` is the watch's own connection; none leaves the frontmost window
  // unwatched (and the count absent).
  explicit DesktopFocusWatch(std::shared_ptr<X11Display> display,
                             std::chrono::milliseconds reconnect_after = std::chrono::seconds(5));
  ~DesktopFocusWatch() override;
  DesktopFocusWatch(const DesktopFocusWatch&) = delete;
  DesktopFocusWatch& operator=(const DesktopFocusWatch&) = delete;

  [[nodiscard]] std::optional<std::uint64_t> changes() const override;

 private:
  // --- the frontmost window ---
  bool watch_root();
  void handle_event(X11Display::Lock& x, const XEvent& event);
  // --- the accessibility bus; under bus_mutex_ ---
  bool bus_listening() const;
  void subscribe() const;
  static GDBusMessage* on_message(GDBusConnection* bus, GDBusMessage* message, int incoming, void* self);

  std::shared_ptr<X11Display> display_;
  unsigned long active_window_atom_ = 0;
  unsigned long wm_check_atom_ = 0;
  std::atomic<bool> x_listening_{false};
  std::atomic<bool> wm_present_{false};
  X11EventThread listener_;

  const std::chrono::milliseconds reconnect_after_;
  mutable std::mutex bus_mutex_;
  mutable GDBusConnection* bus_ = nullptr;
  mutable unsigned filter_ = 0;
  mutable std::chrono::steady_clock::time_point next_try_{};

  mutable std::atomic<std::uint64_t> changes_{0};
};

}  // namespace orvalquin::linux_desktop
