// The workspace and screens on a real X desktop: which application is in front
// (EWMH active window, its process id and class, as the context module reports
// it), bringing one forward, and the screen, its visible frame and the pointer in
// points from the desktop's top left.

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "dictation/context.hpp"
#include "e2e/support/e2e_desktop.hpp"

namespace orvalquin::e2e {
namespace {

// Shrunk so a poll never waits for the design's interval.
constexpr context::Timings kFast{.frontmost_poll = 5ms, .focus_retry = 5ms};

std::optional<context::FrontmostApp> frontmost() { return context::frontmost_app(desktop().backend->workspace()); }

TEST(WorkspaceE2e, FrontmostNamesTheActiveApplicationByItsClassAndActivationSwitchesIt) {
  REQUIRE_DESKTOP();
  auto first = TargetApp::start({.klass = "FirstTarget", .title = "first", .dock_height = 0});
  ASSERT_TRUE(first) << first.error().to_string();
  auto second = TargetApp::start({.klass = "SecondTarget", .title = "second", .dock_height = 0});
  ASSERT_TRUE(second) << second.error().to_string();
  auto& workspace = desktop().backend->workspace();

  ASSERT_TRUE(context::wait_for_frontmost(workspace, (*second)->pid(), 5s, kFast));
  EXPECT_EQ(frontmost(), (context::FrontmostApp{"SecondTarget", (*second)->pid()}));

  context::activate_app(workspace, (*first)->pid());
  ASSERT_TRUE(context::wait_for_frontmost(workspace, (*first)->pid(), 5s, kFast));
  EXPECT_EQ(frontmost(), (context::FrontmostApp{"FirstTarget", (*first)->pid()}));
  EXPECT_TRUE(eventually([&] { return (*first)->state().value("active", false); }));
  EXPECT_FALSE(context::wait_for_frontmost(workspace, (*second)->pid(), 0ms, kFast));

  EXPECT_FALSE(workspace.activate(0x7ffffff0)) << "no window has that process id";
  EXPECT_EQ(workspace.own_pid(), getpid());
}

// What the selection tracker relies on to skip its probes: another window in
// front, the focus moving inside an application and a new text selection each
// move the focus watch's count.
TEST(FocusWatchE2e, FrontWindowFocusAndSelectionChangesAreAnnounced) {
  REQUIRE_DESKTOP();
  auto first = TargetApp::start({.klass = "FirstTarget", .title = "first", .dock_height = 0});
  ASSERT_TRUE(first) << first.error().to_string();
  auto second = TargetApp::start({.klass = "SecondTarget", .title = "second", .dock_height = 0});
  ASSERT_TRUE(second) << second.error().to_string();
  auto& workspace = desktop().backend->workspace();
  ASSERT_TRUE(context::wait_for_frontmost(workspace, (*second)->pid(), 5s, kFast));
  (*first)->set("entry", "some words");
  ASSERT_TRUE(ax_application((*first)->pid())) << "the target never joined the accessibility bus";

  const auto& watch = desktop().backend->focus();
  const auto moves = [&](const char* what, const std::function<void()>& change) {
    const auto before = watch.changes();
    ASSERT_TRUE(before) << "no count before: " << what;
    change();
    EXPECT_TRUE(eventually([&] { return watch.changes() != before; })) << what << " was not announced";
  };
  moves("another window in front", [&] { context::activate_app(workspace, (*first)->pid()); });
  ASSERT_TRUE(context::wait_for_frontmost(workspace, (*first)->pid(), 5s, kFast));
  moves("the focus moving to another field", [&] { (*first)->focus("textview"); });
  (*first)->focus("entry");
  ASSERT_TRUE(ax_focused_with_role((*first)->pid(), "AXTextField"));
  moves("a selection", [&] { (*first)->select("entry", 0, 4); });
}

TEST(ScreensE2e, TheXvfbScreenAndThePointerInPointsFromTheTopLeft) {
  REQUIRE_DESKTOP();
  auto target = TargetApp::start();
  ASSERT_TRUE(target) << target.error().to_string();
  auto& screens = desktop().backend->screens();
  const double width = desktop().session->width();
  const double height = desktop().session->height();

  const auto all = screens.screens();
  ASSERT_EQ(all.size(), 1U);
  EXPECT_EQ(all[0].frame, (platform::Rect{0, 0, width, height}));
  EXPECT_EQ(all[0].visible_frame, all[0].frame);
  EXPECT_EQ(all[0].backing_scale, 1.0);

  (*target)->move_pointer(100, 200);
  EXPECT_EQ(screens.mouse_location(), (platform::Point{100, 200}));
  (*target)->move_pointer(0, static_cast<int>(height) - 1);
  EXPECT_EQ(screens.mouse_location(), (platform::Point{0, height - 1}));
  // What overlay placement works from: the whole screen.
  EXPECT_EQ(context::cursor_screen(screens), (context::CursorScreen{0, 0, width, height, 1, 0}));
}

TEST(ScreensE2e, ADockStrutShrinksTheVisibleFrame) {
  REQUIRE_DESKTOP();
  auto target = TargetApp::start({.klass = "OrvalquinTarget", .title = "dock", .dock_height = 40});
  ASSERT_TRUE(target) << target.error().to_string();
  auto& screens = desktop().backend->screens();
  const double width = desktop().session->width();
  const double height = desktop().session->height();
  std::vector<platform::ScreenInfo> all;
  EXPECT_TRUE(eventually([&] {
    all = screens.screens();
    return all.size() == 1 && all[0].visible_frame != all[0].frame;
  }));
  ASSERT_EQ(all.size(), 1U);
  EXPECT_EQ(all[0].frame, (platform::Rect{0, 0, width, height}));
  EXPECT_EQ(all[0].visible_frame, (platform::Rect{0, 0, width, height - 40}));
  // The overlay keeps clear of the dock by this much.
  EXPECT_EQ(context::cursor_screen(screens), (context::CursorScreen{0, 0, width, height, 1, 40}));
}

TEST(ShellE2e, PrimaryMonitorIsTheXvfbScreenInPixels) {
  REQUIRE_DESKTOP();
  auto monitor = desktop().backend->screens().primary_monitor();
  ASSERT_TRUE(monitor) << monitor.error().to_string();
  ASSERT_TRUE(monitor->has_value());
  EXPECT_EQ((*monitor)->size, (platform::PhysicalSize{static_cast<std::uint32_t>(desktop().session->width()),
                                                      static_cast<std::uint32_t>(desktop().session->height())}));
  EXPECT_EQ((*monitor)->scale_factor, 1.0);
}

TEST(PermissionsE2e, TrustedWhenTheAccessibilityBusAnswers) {
  REQUIRE_DESKTOP();
  auto& permissions = desktop().backend->permissions();
  EXPECT_TRUE(permissions.accessibility_trusted());
  // The microphone follows the sound server, which this desktop does not start
  // (the commands' end-to-end test runs one).
}

}  // namespace
}  // namespace orvalquin::e2e
