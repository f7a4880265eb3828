// The overlay panel's window hints under a real window manager: it floats above
// other windows on every workspace, out of the taskbar, shows without taking the
// focus from the user's application, takes it only while allowed (and then only
// borrows it), and reports the pointer entering and leaving.

// The backend's X headers first: they take back the macros X defines that clash.
#include "platform/linux/x11_display.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>

#include <gtest/gtest.h>

#include "e2e/support/e2e_desktop.hpp"
#include "platform/linux/gtk_overlay_panel.hpp"

namespace orvalquin::e2e {
namespace {

using linux_desktop::X11Display;

// The window manager's state atoms on a client window, by name.
std::vector<std::string> wm_state(Window window) {
  auto display = X11Display::open();
  if (!display) return {};
  X11Display::Lock x(**display);
  std::vector<std::string> names;
  for (long atom : x.cardinals(window, "_NET_WM_STATE", XA_ATOM).value_or(std::vector<long>{})) {
    if (char* name = XGetAtomName(x.dpy(), static_cast<Atom>(atom))) {
      names.emplace_back(name);
      XFree(name);
    }
  }
  return names;
}

long desktop_of(Window window) {
  auto display = X11Display::open();
  if (!display) return -1;
  X11Display::Lock x(**display);
  auto value = x.cardinals(window, "_NET_WM_DESKTOP", XA_CARDINAL);
  return value && !value->empty() ? (*value)[0] : -1;
}

bool has(const std::vector<std::string>& all, const std::string& one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

TEST(OverlayE2e, APanelFloatsAboveWithoutTakingTheFocusAndReportsThePointer) {
  REQUIRE_DESKTOP();
  auto started = TargetApp::start();
  ASSERT_TRUE(started) << started.error().to_string();
  TargetApp& target = **started;

  GtkWindow* overlay = on_main([] {
    // As the shell makes the overlay: undecorated, 160 x 36.
    GtkWindow* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_default_size(w, 160, 36);
    gtk_window_move(w, 560, 752);
    return w;
  });
  linux_desktop::GtkOverlayPanel panel(
      [overlay](std::string_view label) { return label == "overlay" ? overlay : nullptr; });
  panel.lend_focus_through(desktop().backend->focus_loan());
  std::atomic<int> enters{0};
  std::atomic<int> exits{0};
  std::atomic<int> shown_or_hidden{0};
  const bool installed = on_main([&] {
    return panel.convert_to_panel("overlay", {}).has_value() &&
           panel
               .install_hover_tracking("overlay", {.on_enter = [&] { ++enters; },
                                                   .on_exit = [&] { ++exits; },
                                                   .on_shown_or_hidden = [&] { ++shown_or_hidden; }})
               .has_value() &&
           panel.install_focus_guard("overlay").has_value();
  });
  ASSERT_TRUE(installed);
  const Window xid = on_main([&] {
    gtk_widget_show_all(GTK_WIDGET(overlay));
    return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(overlay)));
  });
  EXPECT_EQ(shown_or_hidden, 1);

  // Managed by the window manager: above, on every workspace, in no taskbar.
  std::vector<std::string> state;
  ASSERT_TRUE(eventually([&] { return has(state = wm_state(xid), "_NET_WM_STATE_ABOVE"); }))
      << ::testing::PrintToString(state);
  // On every workspace: openbox says so with the desktop number "all".
  EXPECT_TRUE(eventually([&] { return desktop_of(xid) == 0xFFFFFFFFL; })) << desktop_of(xid);
  EXPECT_TRUE(has(state, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(has(state, "_NET_WM_STATE_SKIP_PAGER"));
  // The user's application keeps the focus.
  EXPECT_EQ(desktop().backend->workspace().frontmost_app()->pid, target.pid());
  EXPECT_TRUE(target.state().value("active", false));
  EXPECT_FALSE(on_main([&] { return panel.has_focus("overlay"); }));

  // Its frame is where the window was moved to, in the coordinates the pointer's
  // location comes in.
  EXPECT_TRUE(eventually([&] {
    return on_main([&] { return panel.frame("overlay"); }) == platform::Rect{560, 752, 160, 36};
  })) << ::testing::PrintToString(on_main([&] { return panel.frame("overlay"); }));

  target.move_pointer(600, 770);
  EXPECT_TRUE(eventually([&] { return enters > 0; }));
  EXPECT_EQ(desktop().backend->screens().mouse_location(), (platform::Point{600, 770}));
  target.move_pointer(10, 10);
  EXPECT_TRUE(eventually([&] { return exits > 0; }));
  // The panel moving under a pointer that stays still is a crossing too, both ways.
  const int entered = enters;
  const int left = exits;
  on_main([&] { gtk_window_move(overlay, 0, 0); });
  EXPECT_TRUE(eventually([&] { return enters > entered; }));
  on_main([&] { gtk_window_move(overlay, 560, 752); });
  EXPECT_TRUE(eventually([&] { return exits > left; }));

  // Asked to become key while not allowed, it stays out of the way; allowed, it takes the focus.
  on_main([&] { panel.take_focus("overlay"); });
  EXPECT_FALSE(on_main([&] { return panel.has_focus("overlay"); }));
  on_main([&] {
    panel.set_focus_allowed("overlay", true);
    panel.take_focus("overlay");
  });
  EXPECT_TRUE(eventually([&] { return on_main([&] { return panel.has_focus("overlay"); }); }));
  EXPECT_FALSE(target.state().value("active", true));
  // The panel only borrows the focus: the user's application stays the frontmost
  // one, and gets the focus back when the panel lets it go.
  EXPECT_EQ(desktop().backend->workspace().frontmost_app()->pid, target.pid());
  on_main([&] {
    panel.release_focus("overlay");
    panel.set_focus_allowed("overlay", false);
  });
  EXPECT_TRUE(eventually([&] { return target.state().value("active", false); }));
  EXPECT_FALSE(on_main([&] { return panel.has_focus("overlay"); }));

  on_main([&] { gtk_widget_hide(GTK_WIDGET(overlay)); });
  EXPECT_EQ(shown_or_hidden, 2);
  on_main([&] { gtk_widget_destroy(GTK_WIDGET(overlay)); });
}

TEST(OverlayE2e, AnUnknownLabelFailsAndSaysWhy) {
  REQUIRE_DESKTOP();
  linux_desktop::GtkOverlayPanel panel;
  auto converted = on_main([&] { return panel.convert_to_panel("overlay", {}); });
  ASSERT_FALSE(converted);
  EXPECT_NE(converted.error().message().find("no such window"), std::string::npos);
  EXPECT_FALSE(panel.panel_exists("overlay"));
}

}  // namespace
}  // namespace orvalquin::e2e
