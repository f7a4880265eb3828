#pragma once
// A thread that hands one X connection's events to a handler as they arrive,
// until it is stopped or the connection closes. The focus watch and the key
// state each follow a connection of their own with one.
//
// The thread sleeps in poll() on the connection and on a wake pipe; a byte on
// the pipe ends it. Before each sleep it drains what Xlib has queued, so an
// event read with another request's reply is not left waiting.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/linux/x11_display.hpp"
#include "support/log.hpp"

namespace orvalquin::linux_desktop {

class X11EventThread {
 public:
  // Runs on the thread, under the display's lock, for each event.
  using Handler = std::function<void(X11Display::Lock&, XEvent&)>;

  struct Labels {
    std::string thread_name;  // as `ps` and the debugger show it
    std::string who;          // the log lines' prefix
    // What the owner does once the connection closed, and how loudly it says so:
    // "<who>: the X connection closed — <after_close>".
    std::string after_close;
    log::Level close_level = log::Level::Warn;
  };

  X11EventThread() = default;
  ~X11EventThread() { stop(); }
  X11EventThread(const X11EventThread&) = delete;
  X11EventThread& operator=(const X11EventThread&) = delete;

  // Starts following `display`. `on_end` runs on the thread as it ends, stopped
  // or not. False, with nothing started, when the wake pipe cannot be made.
  bool start(std::shared_ptr<X11Display> display, Labels labels, Handler on_event, std::function<void()> on_end = {});
  // Ends the thread and waits for it; does nothing when none runs.
  void stop();
  [[nodiscard]] bool started() const { return thread_.joinable(); }

 private:
  void listen(X11Display& display, const Labels& labels, const Handler& on_event) const;

  int wake_fds_[2] = {-1, -1};  // a byte on [1] ends the thread
  std::thread thread_;
};

}  // namespace orvalquin::linux_desktop
