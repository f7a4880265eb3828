/*
 * Runs one X connection's event loop on a thread of its own. start makes the wake pipe before the
 * thread; the loop then alternates between draining Xlib's queue under the display lock and
 * sleeping in poll without it. stop writes to the pipe, joins, and only then closes both ends, so
 * the loop cannot poll a closed descriptor.
 */
#include "platform/linux/x11_event_thread.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "support/runtime.hpp"

namespace orvalquin::linux_desktop {

bool X11EventThread::start(std::shared_ptr<X11Display> display, Labels labels, Handler on_event,
                           std::function<void()> on_end) {
  // started() is tested first so that a second start cannot overwrite the pipe of a running
  // thread. A thread whose loop has ended by itself still counts as started until stop joins it.
  if (started() || ::pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  thread_ = std::thread([this, display = std::move(display), labels = std::move(labels), on_event = std::move(on_event),
                         on_end = std::move(on_end)] {
    runtime::set_current_thread_name(labels.thread_name);
    listen(*display, labels, on_event);
    if (on_end) on_end();
  });
  return true;
}

void X11EventThread::stop() {
  if (thread_.joinable()) {
    const char stop = 1;
    (void)::write(wake_fds_[1], &stop, 1);
    thread_.join();
  }
  for (int& fd : wake_fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void X11EventThread::listen(X11Display& display, const Labels& labels, const Handler& on_event) const {
  const int x_fd = [&] {
    X11Display::Lock x(display);
    return ConnectionNumber(x.dpy());
  }();
  while (true) {
    {
      X11Display::Lock x(display);
      // Events Xlib already read (with a reply, or on an earlier pass) first.
      while (XPending(x.dpy()) > 0) {
        XEvent event;
        XNextEvent(x.dpy(), &event);
        on_event(x, event);
      }
    }
    // revents start at zero, so when a signal interrupts poll both tests below fail and the loop
    // simply goes round again.
    pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      log::error(kLogTarget, "{}: waiting for X events failed: {}", labels.who, std::strerror(errno));
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
      log::log(labels.close_level, kLogTarget, "{}: the X connection closed — {}", labels.who, labels.after_close);
      return;
    }
  }
}

}  // namespace orvalquin::linux_desktop
