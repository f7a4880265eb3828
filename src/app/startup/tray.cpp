#include "app/startup/tray.hpp"

#include "app/context.hpp"
#include "app/startup/tray_icon.hpp"

namespace orvalquin::tray {

Status ShellEmitTo::emit_to(std::string_view label, std::string_view event, std::string_view payload) {
  if (!platform::is_valid_event_name(event)) return failf("invalid event name `{}`", event);
  return shell_.emit_to(label, event, json::Json(std::string(payload)));
}

platform::TraySpec tray_spec() {
  const auto png = icon_png();
  return platform::TraySpec{
      .id = std::string(kTrayId),
      .png = {png.begin(), png.end()},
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

Status install(platform::Shell& shell) {
  OQ_TRY_CTX(shell.install_tray(
                 tray_spec(), [&shell](const platform::TrayIconEvent& event) { on_icon_event(shell, event); },
                 [&shell](std::string_view id) {
                   ShellEmitTo emitter(shell);
                   on_menu_item(shell, emitter, id);
                 }),
             "tray icon");
  return ok();
}

void show_main(platform::Shell& shell) {
  const std::string_view main = app_context::kMainWindow;
  if (!shell.has_window(main)) return;
  (void)shell.show(main);
  (void)shell.set_focus(main);
}

void on_icon_event(platform::Shell& shell, const platform::TrayIconEvent& event) {
  using Kind = platform::TrayIconEvent::Kind;
  if (event.kind == Kind::Click && event.button == platform::MouseButton::Left &&
      event.state == platform::ButtonState::Up) {
    show_main(shell);
  }
}

void on_menu_item(platform::Shell& shell, EmitTo& emitter, std::string_view id) {
  if (id == "open") {
    show_main(shell);
  } else if (id == "history") {
    show_main(shell);
    (void)emitter.emit_to(app_context::kMainWindow, kNavigateEvent, kHistoryRoute);
  } else if (id == "quit") {
    shell.exit(0);
  }
}

}  // namespace orvalquin::tray
