#pragma once
// The tray icon and its menu. Installed once; the handlers run on the main thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace orvalquin::platform {

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
  bool separator = false;
};

struct TraySpec {
  std::string id;
  std::vector<std::uint8_t> png;  // RGBA PNG
  // The same image drawn light, for a dark tray panel; empty: `png` on any panel.
  std::vector<std::uint8_t> png_for_dark_panel;
  bool template_image = false;  // let the desktop tint it
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = false;
};

enum class MouseButton : std::uint8_t { Left, Right, Middle };
enum class ButtonState : std::uint8_t { Up, Down };

struct TrayIconEvent {
  enum class Kind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};
using TrayIconHandler = std::function<void(const TrayIconEvent&)>;
using TrayMenuHandler = std::function<void(std::string_view item_id)>;

class Tray {
 public:
  virtual ~Tray() = default;
  // Shows the icon with its menu (main thread). Fails when it cannot be shown.
  virtual Status install(TraySpec spec, TrayIconHandler on_icon, TrayMenuHandler on_menu) = 0;
};

}  // namespace orvalquin::platform
