/*
 * Describes the tray icon and its menu to the platform and turns what the user does there into
 * actions on the main window or the event loop. install registers two callbacks: icon events go to
 * on_icon_event, menu ids to on_menu_item, and both reach the window through show_main. The
 * callbacks hold `app` by reference, so it must outlive them.
 */
#include "startup/tray.hpp"

#include "app/context.hpp"
#include "platform/event_names.hpp"
#include "startup/tray_icon.hpp"

namespace orvalquin::tray {

Status WebViewsEmitTo::emit_to(std::string_view label, std::string_view event, std::string_view payload) {
  if (!platform::is_valid_event_name(event)) return failf("invalid event name `{}`", event);
  return web_views_.emit_to(label, event, json::Json(std::string(payload)));
}

// The menu ids are the strings on_menu_item compares, so change both together: an id without a
// branch there does nothing.
platform::TraySpec tray_spec() {
  const auto png = icon_png();
  const auto light = icon_png_for_dark_panel();
  return platform::TraySpec{
      .id = std::string(kTrayId),
      .png = {png.begin(), png.end()},
      .png_for_dark_panel = {light.begin(), light.end()},
      .template_image = true,
      .tooltip = std::string(kTooltip),
      .menu =
          {
              {.id = "open", .text = "Open Orvalquin"},
              {.id = "history", .text = "History\u2026"},
              {.id = "", .text = "", .separator = true},
              {.id = "quit", .text = "Quit"},
          },
      .menu_on_left_click = false,
  };
}

Status install(platform::Platform& app) {
  OQ_TRY_CTX(app.tray.install(
                 tray_spec(), [&app](const platform::TrayIconEvent& event) { on_icon_event(app.windows, event); },
                 [&app](std::string_view id) {
                   WebViewsEmitTo emitter(app.web_views);
                   on_menu_item(app, emitter, id);
                 }),
             "tray icon");
  return ok();
}

void show_main(platform::Windows& windows) {
  const std::string_view main = app_context::kMainWindow;
  // Without a main window there is nothing to show, and none is created here.
  if (!windows.has_window(main)) return;
  (void)windows.show(main);
  (void)windows.set_focus(main);
}

void on_icon_event(platform::Windows& windows, const platform::TrayIconEvent& event) {
  using Kind = platform::TrayIconEvent::Kind;
  if (event.kind == Kind::Click && event.button == platform::MouseButton::Left &&
      event.state == platform::ButtonState::Up) {
    show_main(windows);
  }
}

void on_menu_item(platform::Platform& app, EmitTo& emitter, std::string_view id) {
  if (id == "open") {
    show_main(app.windows);
  } else if (id == "history") {
    // The window is shown before the route is sent; a failure to send is dropped and leaves the
    // window open on whatever page it had.
    show_main(app.windows);
    (void)emitter.emit_to(app_context::kMainWindow, events::kNavigate, kHistoryRoute);
  } else if (id == "quit") {
    app.loop.exit(0);
  }
}

}  // namespace orvalquin::tray
