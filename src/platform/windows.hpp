#pragma once
// The application's windows, by label: showing, hiding and focusing them, their
// size, position and scale, whether they float above others, and the events the
// desktop reports about them (close requests, focus, moves).
//
// Window positions are global logical points from the top left of the desktop, as
// screens are (platform/geometry.hpp); window sizes come back in device pixels
// with their scale factor. Calls are answered on any thread; the backend does the
// window work on the main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/geometry.hpp"
#include "support/error.hpp"

namespace orvalquin::platform {

// One window the shell creates when its loop first becomes ready, with the
// settings of the application configuration (docs/platform.md gives each one's
// form on X11).
struct WindowDef {
  std::string label{};
  std::string title{};
  std::string url{};   // page of the embedded user interface, "index.html?window=overlay"
  double width = 800;  // inner size, logical points
  double height = 600;
  std::optional<double> min_width{};
  std::optional<double> min_height{};
  std::optional<double> x{};  // unset: the window manager places it
  std::optional<double> y{};
  bool center = false;
  bool visible = true;
  bool focus = true;      // takes the focus when shown
  bool focusable = true;  // may take the focus at all
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool hidden_title = false;  // the page runs under a transparent title bar
  bool visible_on_all_workspaces = false;
  bool fullscreen = false;
  bool maximized = false;
};

enum class WindowEventKind : std::uint8_t {
  CloseRequested,
  Destroyed,
  Focused,
  Unfocused,
  Moved,
  Resized,
  ScaleChanged
};

struct WindowEvent {
  WindowEventKind kind;
  // Only for CloseRequested: keeps the window open.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};
// Called on the main thread.
using WindowEventHandler = std::function<void(std::string_view label, WindowEvent& event)>;

class Windows {
 public:
  virtual ~Windows() = default;
  // Set before the loop runs.
  virtual void set_event_handler(WindowEventHandler handler) = 0;

  [[nodiscard]] virtual bool has_window(std::string_view label) const = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status set_focus(std::string_view label) = 0;
  // As if the user closed it: the window-event handler may keep it open.
  virtual Status close(std::string_view label) = 0;
  // Lets the user move the window with the pointer whose button is down.
  virtual Status start_dragging(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) const = 0;
  virtual Result<bool> is_focused(std::string_view label) const = 0;
  virtual Result<PhysicalSize> outer_size(std::string_view label) const = 0;
  virtual Result<double> scale_factor(std::string_view label) const = 0;
  virtual Status set_size(std::string_view label, LogicalSize size) = 0;
  virtual Status set_position(std::string_view label, LogicalPosition position) = 0;
  virtual Status set_always_on_top(std::string_view label, bool on_top) = 0;
};

}  // namespace orvalquin::platform
