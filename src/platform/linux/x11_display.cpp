#include "platform/linux/x11_display.hpp"

#include <algorithm>
#include <cstdlib>

#include "support/log.hpp"

namespace orvalquin::linux_desktop {

namespace {

// Connections of ours, by their Xlib handle, for the error handler.
std::mutex g_registry_mutex;
std::unordered_map<Display*, X11Display*>& registry() {
  static auto* map = new std::unordered_map<Display*, X11Display*>();
  return *map;
}
XErrorHandler g_previous_handler = nullptr;
std::once_flag g_handler_once;

}  // namespace

// Runs inside the Xlib call that raised the error, on the thread that holds the
// connection's lock, so the record needs no lock of its own. Errors on
// connections that are not ours (GTK's) go to the handler that was there before.
int record_x_error(Display* dpy, XErrorEvent* event) {
  X11Display* ours = nullptr;
  {
    std::lock_guard lock(g_registry_mutex);
    if (auto it = registry().find(dpy); it != registry().end()) ours = it->second;
  }
  if (ours != nullptr) {
    if (ours->first_error_ == 0) ours->first_error_ = event->error_code;
    return 0;
  }
  return g_previous_handler != nullptr ? g_previous_handler(dpy, event) : 0;
}

Result<std::shared_ptr<X11Display>> X11Display::open(const std::string& name) {
  std::string display_name = name;
  if (display_name.empty()) {
    const char* env = std::getenv("DISPLAY");
    if (env == nullptr || *env == '\0') return fail("no X display: DISPLAY is not set");
    display_name = env;
  }
  std::call_once(g_handler_once, [] { g_previous_handler = XSetErrorHandler(record_x_error); });
  Display* dpy = XOpenDisplay(display_name.c_str());
  if (dpy == nullptr) return failf("cannot open X display {}", display_name);
  std::shared_ptr<X11Display> display(new X11Display(dpy, display_name));
  std::lock_guard lock(g_registry_mutex);
  registry()[dpy] = display.get();
  return display;
}

X11Display::~X11Display() {
  {
    std::lock_guard lock(g_registry_mutex);
    registry().erase(dpy_);
  }
  XCloseDisplay(dpy_);
}

Atom X11Display::Lock::atom(std::string_view name) {
  auto& atoms = display_.atoms_;
  std::string key(name);
  if (auto it = atoms.find(key); it != atoms.end()) return it->second;
  const Atom atom = XInternAtom(display_.dpy_, key.c_str(), False);
  atoms.emplace(std::move(key), atom);
  return atom;
}

int X11Display::Lock::sync() {
  XSync(display_.dpy_, False);
  return take_error();
}

int X11Display::Lock::take_error() { return std::exchange(display_.first_error_, 0); }

namespace {

struct PropertyData {
  Atom type = kXNone;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
  ~PropertyData() {
    if (data != nullptr) XFree(data);
  }
};

// Reads a whole property (up to 1 MiB). False when it is absent or the read failed.
bool read_property(X11Display::Lock& x, Window window, Atom property, Atom type, PropertyData& out) {
  constexpr long kMaxLongs = 1L << 18;
  unsigned long bytes_after = 0;
  const int status = XGetWindowProperty(x.dpy(), window, property, 0, kMaxLongs, False, type, &out.type, &out.format,
                                        &out.count, &bytes_after, &out.data);
  if (x.take_error() != 0 || status != Success) return false;
  return out.type != kXNone && out.data != nullptr;
}

}  // namespace

std::optional<std::vector<long>> X11Display::Lock::cardinals(Window window, std::string_view property, Atom type) {
  PropertyData prop;
  if (!read_property(*this, window, atom(property), type, prop) || prop.format != 32 || prop.type != type) {
    return std::nullopt;
  }
  // Xlib hands 32-bit items over as longs, whatever the width of long, and
  // sign-extends them: 0xFFFFFFFF ("all desktops") would read as -1.
  const auto* items = reinterpret_cast<const long*>(prop.data);
  std::vector<long> out(items, items + prop.count);
  for (long& item : out) item &= 0xFFFFFFFFL;
  return out;
}

std::optional<Window> X11Display::Lock::window_property(Window window, std::string_view property) {
  auto items = cardinals(window, property, XA_WINDOW);
  if (!items || items->empty() || (*items)[0] == 0) return std::nullopt;
  return static_cast<Window>((*items)[0]);
}

std::optional<std::string> X11Display::Lock::bytes(Window window, std::string_view property) {
  PropertyData prop;
  if (!read_property(*this, window, atom(property), AnyPropertyType, prop) || prop.format != 8) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(prop.data), prop.count);
}

std::optional<Window> wm_check_window(X11Display::Lock& x) {
  auto check = x.window_property(x.root(), "_NET_SUPPORTING_WM_CHECK");
  if (!check) return std::nullopt;
  // A window manager that died leaves the root property behind; its check window
  // is then gone or no longer points at itself.
  auto self = x.window_property(*check, "_NET_SUPPORTING_WM_CHECK");
  if (!self || *self != *check) return std::nullopt;
  return check;
}

}  // namespace orvalquin::linux_desktop
