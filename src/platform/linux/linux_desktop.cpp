/*
 * Assembles the desktop's ports in dependency order and hands them out as one bundle. Opening
 * gives keys, input, general queries and the focus watch separate X connections; a failure in the
 * first three, or in creating the keys or input port, ends the start-up with an error, while the
 * focus watch may go without. The bundle dereferences pointers that only opening fills, so it can
 * be taken only from a desktop that opened successfully.
 */
#include "platform/linux/linux_desktop.hpp"

#include "support/log.hpp"

namespace orvalquin::linux_desktop {

Result<std::unique_ptr<LinuxDesktop>> LinuxDesktop::open(const DesktopOptions& options) {
  // Held by the unique_ptr from the start, so an early return below also frees a half-built
  // desktop.
  std::unique_ptr<LinuxDesktop> desktop(new LinuxDesktop(options));
  OQ_TRY_ASSIGN_CTX(auto keys_display, X11Display::open(), "desktop");
  OQ_TRY_ASSIGN_CTX(auto input_display, X11Display::open(), "desktop");
  OQ_TRY_ASSIGN_CTX(auto general_display, X11Display::open(), "desktop");
  OQ_TRY_ASSIGN_CTX(desktop->keys_, X11Keys::create(std::move(keys_display)), "desktop keys");
  OQ_TRY_ASSIGN_CTX(desktop->input_, XTestInput::create(std::move(input_display), options.input), "desktop input");
  // The loan must exist before the next two lines: the overlay and the workspace have to share
  // this one object.
  desktop->focus_loan_ = std::make_shared<PanelFocusLoan>(general_display);
  desktop->overlay_.lend_focus_through(desktop->focus_loan_);
  desktop->workspace_ = std::make_unique<EwmhWorkspace>(general_display, desktop->focus_loan_);
  desktop->screens_ = std::make_unique<XrandrScreens>(general_display);
  // Its own connection: its thread waits on it for the root window's events.
  auto focus_display = X11Display::open();
  if (!focus_display) log::warn(kLogTarget, "focus watch: {}", focus_display.error().to_string());
  // Without a connection the watch is built on a null display and start-up goes on.
  desktop->focus_ = std::make_unique<DesktopFocusWatch>(focus_display ? std::move(*focus_display) : nullptr,
                                                        options.accessibility.reconnect_after);
  desktop->permissions_ = std::make_unique<DesktopPermissions>(desktop->accessibility_, true);
  // The windows and their pages come up with the loop, before the setup hook.
  auto* windows = &desktop->windows_;
  // The raw pointer stays valid after the return, because moving the unique_ptr does not move the
  // desktop that holds both `windows_` and `loop_`.
  desktop->loop_.set_window_factory([windows](const platform::ShellLaunch& launch) { return windows->create(launch); });
  desktop->loop_.at_loop_end([windows] { windows->destroy(); });
  return desktop;
}

platform::Platform LinuxDesktop::platform(platform::AudioHost& audio) {
  // One object serves as both `windows` and `web_views`, so a label means the same window in
  // either port.
  return platform::Platform{.loop = loop_,
                            .windows = windows_,
                            .web_views = windows_,
                            .tray = tray_,
                            .login_item = login_item_,
                            .urls = urls_,
                            .schemes = schemes_,
                            .paths = paths_,
                            .state = state_,
                            .keys = *keys_,
                            .input = *input_,
                            .clipboard = clipboard_,
                            .workspace = *workspace_,
                            .accessibility = accessibility_,
                            .focus = *focus_,
                            .screens = *screens_,
                            .overlay = overlay_,
                            .audio = audio,
                            .permissions = *permissions_,
                            .sound = sound_,
                            .clock = platform::system_clock()};
}

}  // namespace orvalquin::linux_desktop
