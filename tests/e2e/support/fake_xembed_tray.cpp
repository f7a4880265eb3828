/*
 * Plays a system tray against a real X server: it claims the tray selection, shows a panel window
 * and moves icon windows that ask to dock into it. start does the set-up on one X connection and
 * then hands that connection to a thread, where run receives dock requests and passes them to
 * dock. The list of docked icons is shared between threads under a mutex, while the options and
 * the panel id stay fixed once the thread runs. wait_for_drawn_icon judges the result from
 * outside, reading the panel's pixels over a second connection.
 */
#include "e2e/support/fake_xembed_tray.hpp"

#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <thread>

#include "platform/linux/x11_headers.hpp"
#include "support/desktop_session.hpp"

namespace orvalquin::e2e {

namespace {

constexpr long kRequestDock = 0;           // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kXembedEmbeddedNotify = 0;  // XEMBED_EMBEDDED_NOTIFY

// Red goes into bits 16 to 23, green into 8 to 15 and blue into 0 to 7, so {0x20, 0x40, 0x60}
// becomes 0x204060; rgb_of undoes this.
unsigned long pixel_of(TrayRgb c) {
  // Xvfb's screens are 24-bit TrueColor.
  return (static_cast<unsigned long>(c.r) << 16) | (static_cast<unsigned long>(c.g) << 8) | c.b;
}

TrayRgb rgb_of(unsigned long pixel) {
  return {static_cast<std::uint8_t>((pixel >> 16) & 0xff), static_cast<std::uint8_t>((pixel >> 8) & 0xff),
          static_cast<std::uint8_t>(pixel & 0xff)};
}

// Turns an sRGB byte into linear light. 10 / 255 = 0.039 takes the straight part of the curve, 11
// / 255 = 0.043 the power part; the default panel's 0x20 gives about 0.014.
double channel(std::uint8_t v) {
  const double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

double luminance(TrayRgb c) { return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b); }

struct FakeXembedTray::State {
  Options options;
  Display* display = nullptr;
  Window panel = 0;
  std::array<int, 2> wake{-1, -1};  // written to stop the thread
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<unsigned long> docked;

  Atom opcode = 0;
  Atom xembed = 0;

  ~State() {
    // The thread polls the pipe and uses the display, so it is woken and joined before either is
    // closed. When start failed early, the -1 descriptors, the unjoined thread and the null
    // display are each skipped.
    if (wake[1] >= 0) {
      (void)!::write(wake[1], "x", 1);
    }
    if (thread.joinable()) thread.join();
    if (display != nullptr) XCloseDisplay(display);
    for (const int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  // Runs on the tray's thread. Icons sit side by side in docking order: with 24-pixel icons the
  // third gets slot 2 and x = 48. Nothing leaves the list, so a slot is never handed out twice.
  // The window is mapped last, once it has its place and size.
  void dock(Window icon) {
    const int size = options.icon_size;
    std::size_t slot = 0;
    {
      std::lock_guard lock(mutex);
      slot = docked.size();
      docked.push_back(icon);
    }
    XReparentWindow(display, icon, panel, static_cast<int>(slot) * size, 0);
    XResizeWindow(display, icon, static_cast<unsigned>(size), static_cast<unsigned>(size));
    XEvent notify{};
    notify.xclient.type = ClientMessage;
    notify.xclient.window = icon;
    notify.xclient.message_type = xembed;
    notify.xclient.format = 32;
    notify.xclient.data.l[0] = CurrentTime;
    notify.xclient.data.l[1] = kXembedEmbeddedNotify;
    notify.xclient.data.l[2] = 0;
    notify.xclient.data.l[3] = static_cast<long>(panel);
    notify.xclient.data.l[4] = 0;  // protocol version
    // With an empty event mask the server delivers the message to the client that created the icon
    // window.
    XSendEvent(display, icon, False, NoEventMask, &notify);
    XMapRaised(display, icon);
    XFlush(display);
  }

  void run() {
    while (true) {
      // Drain Xlib's queue before sleeping: events it has already read from the socket no longer
      // make the descriptor readable, so poll alone could sleep on a waiting dock request.
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.message_type == opcode &&
            event.xclient.data.l[1] == kRequestDock) {
          dock(static_cast<Window>(event.xclient.data.l[2]));
        }
      }
      std::array<pollfd, 2> fds{{{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if ((fds[1].revents & POLLIN) != 0) return;
    }
  }
};

Result<std::unique_ptr<FakeXembedTray>> FakeXembedTray::start(Options options) {
  auto state = std::make_shared<State>();
  state->options = options;
  state->display = XOpenDisplay(nullptr);
  if (state->display == nullptr) return fail("the tray cannot open the display");
  Display* dpy = state->display;
  const int screen = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, screen);
  const Atom selection = XInternAtom(dpy, fmt::format("_NET_SYSTEM_TRAY_S{}", screen).c_str(), False);
  state->opcode = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
  state->xembed = XInternAtom(dpy, "_XEMBED", False);
  // Look before claiming, because XSetSelectionOwner would take the selection away from a tray
  // that already runs.
  if (XGetSelectionOwner(dpy, selection) != kXNone) return fail("another system tray runs on this display");

  // The panel: a strip of the panel's colour that the window manager leaves alone.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = pixel_of(options.panel);
  attributes.event_mask = SubstructureNotifyMask;
  state->panel = XCreateWindow(dpy, root, 0, 0, static_cast<unsigned>(options.icon_size * 4),
                               static_cast<unsigned>(options.icon_size), 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  // Xlib reads format 32 property data as an array of long, even where long has 64 bits.
  const long horizontal = 0;
  XChangeProperty(dpy, state->panel, XInternAtom(dpy, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&horizontal), 1);
  if (options.foreground) {
    // Foreground, error, warning and success colours, 16 bits a channel.
    const TrayRgb fg = *options.foreground;
    std::array<long, 12> colours{};
    for (std::size_t i = 0; i < colours.size(); i += 3) {
      // Multiplying by 257 repeats the byte, so 0x20 becomes 0x2020 and 0xff becomes 0xffff. All
      // four colours get the same foreground.
      colours[i] = fg.r * 257L;
      colours[i + 1] = fg.g * 257L;
      colours[i + 2] = fg.b * 257L;
    }
    XChangeProperty(dpy, state->panel, XInternAtom(dpy, "_NET_SYSTEM_TRAY_COLORS", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(colours.data()),
                    static_cast<int>(colours.size()));
  }
  XMapRaised(dpy, state->panel);

  XSetSelectionOwner(dpy, selection, state->panel, CurrentTime);
  // XSetSelectionOwner does not report a refusal, so the owner is read back before the tray
  // announces itself.
  if (XGetSelectionOwner(dpy, selection) != state->panel) return fail("the tray could not own its selection");
  XEvent manager{};
  manager.xclient.type = ClientMessage;
  manager.xclient.window = root;
  manager.xclient.message_type = XInternAtom(dpy, "MANAGER", False);
  manager.xclient.format = 32;
  manager.xclient.data.l[0] = CurrentTime;
  manager.xclient.data.l[1] = static_cast<long>(selection);
  manager.xclient.data.l[2] = static_cast<long>(state->panel);
  XSendEvent(dpy, root, False, StructureNotifyMask, &manager);
  XSync(dpy, False);

  if (::pipe(state->wake.data()) != 0) return fail("the tray cannot make its wake-up pipe");
  // The thread gets a plain pointer: a shared one would keep State alive, and ~State, which stops
  // the thread, would never run. The pipe has to exist by now because run polls it.
  state->thread = std::thread([s = state.get()] { s->run(); });
  return std::unique_ptr<FakeXembedTray>(new FakeXembedTray(std::move(state)));
}

FakeXembedTray::~FakeXembedTray() = default;

std::vector<unsigned long> FakeXembedTray::docked() const {
  std::lock_guard lock(state_->mutex);
  return state_->docked;
}

// Looks at the first slot only, so it judges the icon that docked first. An icon is listed before
// its window is moved, which is why a non-empty list is not enough and the pixels are read too. On
// a time-out the result stays empty.
std::optional<DockedIconLook> FakeXembedTray::wait_for_drawn_icon(std::chrono::milliseconds timeout) {
  // A connection of the caller's own: the tray's belongs to its thread.
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return std::nullopt;
  const int size = state_->options.icon_size;
  const unsigned long background = pixel_of(state_->options.panel);
  std::optional<DockedIconLook> look;
  (void)testing::wait_until(
      [&] {
        if (docked().empty()) return false;
        XImage* image = XGetImage(dpy, state_->panel, 0, 0, static_cast<unsigned>(size), static_cast<unsigned>(size),
                                  AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        DockedIconLook seen;
        for (int y = 0; y < size; ++y) {
          for (int x = 0; x < size; ++x) {
            // Drop the bits above the 24 colour bits, which would spoil the comparison with the
            // background.
            const unsigned long pixel = XGetPixel(image, x, y) & 0xffffff;
            if (pixel == background) continue;
            ++seen.drawn_pixels;
            const double l = luminance(rgb_of(pixel));
            // darkest starts at 1 and brightest at 0, so the first drawn pixel sets both.
            seen.darkest = std::min(seen.darkest, l);
            seen.brightest = std::max(seen.brightest, l);
          }
        }
        XDestroyImage(image);
        // A few stray pixels are not an icon yet.
        if (seen.drawn_pixels < 10) return false;
        look = seen;
        return true;
      },
      timeout);
  XCloseDisplay(dpy);
  return look;
}

}  // namespace orvalquin::e2e
