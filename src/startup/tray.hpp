#pragma once
// The tray icon and its menu: the way back to the main window while it is hidden,
// to the history page, and to quitting. Installed once at start-up; the tray keeps
// it for the life of the process. The handlers run on the main thread.

#include <string_view>

#include "platform/platform.hpp"
#include "support/error.hpp"

namespace orvalquin::tray {

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTooltip = "Orvalquin \u2014 voice dictation";
inline constexpr std::string_view kHistoryRoute = "/history";

// Sending one event to one window.
class EmitTo {
 public:
  virtual ~EmitTo() = default;
  // An event name the web views do not accept fails with that name; otherwise
  // `payload` goes as a JSON string to the window `label` only.
  virtual Status emit_to(std::string_view label, std::string_view event, std::string_view payload) = 0;
};

class WebViewsEmitTo final : public EmitTo {
 public:
  explicit WebViewsEmitTo(platform::WebViews& web_views) : web_views_(web_views) {}
  Status emit_to(std::string_view label, std::string_view event, std::string_view payload) override;

 private:
  platform::WebViews& web_views_;
};

// The icon, its tooltip and the menu "Open Orvalquin", "History…", a separator and "Quit".
platform::TraySpec tray_spec();

// Builds the menu and the icon and registers the handlers below. The first error
// met is returned; start-up treats it as fatal.
Status install(platform::Platform& app);

// Shows `main` and gives it the focus; every failure is ignored.
void show_main(platform::Windows& windows);

// A left click, acted on when the button comes up, shows `main`; every other
// icon event is ignored.
void on_icon_event(platform::Windows& windows, const platform::TrayIconEvent& event);

// The menu items by id: "open", "history" (then the route to `main`), "quit" (exit code 0).
void on_menu_item(platform::Platform& app, EmitTo& emitter, std::string_view id);

}  // namespace orvalquin::tray
