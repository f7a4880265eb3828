/*
 * Checks that the overlay can take the focus only while it has been allowed to. The guard needs a
 * panel, so the window is converted before install; become_key and resign_key then switch the
 * permission and the focus together.
 */
#include "dictation/overlay_key.hpp"

#include <gtest/gtest.h>

#include "platform/sim/sim_desktop.hpp"
#include "support/log.hpp"

namespace orvalquin::overlay_key {
namespace {

constexpr std::string_view kOverlay = "overlay";

TEST(OverlayKey, WithoutAPanelTheOverrideIsSkipped) {
  sim::SimDesktop desk;
  desk.windows().add_window({.label = "overlay"});
  log::Capture capture;
  install(desk.windows());
  EXPECT_TRUE(capture.contains(log::Level::Warn, kNotAPanelLine));
  EXPECT_FALSE(desk.windows().window(kOverlay)->focus_guard);
}

TEST(OverlayKey, KeyOnlyWhileTheInterfaceAsks) {
  sim::SimDesktop desk;
  desk.windows().add_window({.label = "overlay"});
  ASSERT_TRUE(desk.windows().convert_to_panel(kOverlay, {}).has_value());
  // The permission is not part of the simulated desktop, so it is set explicitly rather than taken
  // over from an earlier test.
  set_allow_key(desk.windows(), false);
  log::Capture capture;
  install(desk.windows());
  EXPECT_TRUE(capture.contains(log::Level::Info, kGuardInstalledLine));

  desk.windows().take_focus(kOverlay);
  EXPECT_FALSE(desk.windows().has_focus(kOverlay));

  become_key(desk.windows());
  EXPECT_TRUE(can_become_key());
  EXPECT_TRUE(desk.windows().has_focus(kOverlay));

  resign_key(desk.windows());
  EXPECT_FALSE(can_become_key());
  EXPECT_FALSE(desk.windows().has_focus(kOverlay));
  // Resigning also withdraws the permission: asking for the focus again is refused, not just the
  // current focus dropped.
  desk.windows().take_focus(kOverlay);
  EXPECT_FALSE(desk.windows().has_focus(kOverlay));
}

}  // namespace
}  // namespace orvalquin::overlay_key
