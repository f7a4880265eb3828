// What the core learns about the application that receives the text, on a real
// X desktop (the frontmost application is shown with the workspace): the focused
// window's title with the focused field's text and selection read over AT-SPI,
// never from a password field or a password manager.

#include <gtest/gtest.h>

#include "dictation/context.hpp"
#include "e2e/support/e2e_desktop.hpp"

namespace orvalquin::e2e {
namespace {

namespace ax = platform::ax;

std::optional<context::FrontmostApp> frontmost() { return context::frontmost_app(desktop().backend->workspace()); }

// The window manager announces the new active window a little after GTK reports
// the window active, so the frontmost application is awaited, not read once.
std::optional<context::FrontmostApp> frontmost_once_it_is(pid_t pid) {
  std::optional<context::FrontmostApp> app;
  eventually([&] {
    app = frontmost();
    return app && app->pid == pid;
  });
  return app;
}

// The context of `pid` once it equals `expected` (AT-SPI hears of selection
// changes a little after the widget makes them); the last read otherwise.
context::ScreenContext context_settled(pid_t pid, const std::optional<std::string>& bundle_id,
                                       const context::ScreenContext& expected) {
  context::ScreenContext read;
  eventually([&] {
    read = context::screen_context_with_bundle(desktop().backend->accessibility(), pid, bundle_id);
    return read == expected;
  });
  return read;
}

TEST(ContextE2e, ReadsTheWindowTitleFieldTextAndSelection) {
  REQUIRE_DESKTOP();
  auto started = TargetApp::start({.klass = "OrvalquinTarget", .title = "Notes — draft", .dock_height = 0});
  ASSERT_TRUE(started) << started.error().to_string();
  TargetApp& target = **started;
  const auto app = frontmost_once_it_is(target.pid());
  ASSERT_EQ(app, (context::FrontmostApp{"OrvalquinTarget", target.pid()}));

  const std::string a499(499, 'a');
  struct Case {
    std::string widget;
    std::string text;
    int start, end;
    std::string role;
    std::optional<std::string> field;
    std::optional<std::string> selected;
  };
  const Case cases[] = {
      {"entry", "Hello wörld", 6, 11, "AXTextField", "Hello wörld", "wörld"},
      {"textview", "first line\nsecond line", 0, 5, "AXTextArea", "first line\nsecond line", "first"},
      {"entry", "nothing selected", 3, 3, "AXTextField", "nothing selected", std::nullopt},
      {"entry", "", 0, 0, "AXTextField", std::nullopt, std::nullopt},
      // A long value is cut at 500 bytes, and "é" (bytes 500 and 501) goes whole.
      {"entry", a499 + "é" + std::string(100, 'b'), 0, 3, "AXTextField", a499 + "\u2026", "aaa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widget + ": " + c.text.substr(0, 40));
    target.set(c.widget, c.text);
    target.focus(c.widget);
    target.select(c.widget, c.start, c.end);
    ASSERT_TRUE(ax_focused_with_role(target.pid(), c.role));
    const context::ScreenContext expected{"Notes — draft", c.field, c.selected};
    EXPECT_EQ(context_settled(target.pid(), app->bundle_id, expected), expected);
  }
}

// A password field, and any field of a password manager, give the title only,
// although the bus would tell the manager's text to anyone who asked.
TEST(ContextE2e, SecretsGiveTheWindowTitleOnly) {
  REQUIRE_DESKTOP();
  struct Case {
    std::string klass;
    std::string widget;
    std::string role;
    std::optional<std::string> bus_value;
  };
  const Case cases[] = {
      {"OrvalquinTarget", "password", "AXSecureTextField", std::nullopt},
      {"KeePassXC", "entry", "AXTextField", "hunter2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.klass + " " + c.widget);
    auto started = TargetApp::start({.klass = c.klass, .title = "Sign in", .dock_height = 0});
    ASSERT_TRUE(started) << started.error().to_string();
    TargetApp& target = **started;
    target.set(c.widget, "hunter2");
    target.focus(c.widget);
    target.select(c.widget, 0, 7);
    const platform::AxRef focused = ax_focused_with_role(target.pid(), c.role);
    ASSERT_TRUE(focused);
    EXPECT_TRUE(eventually(
        [&] { return desktop().backend->accessibility().string_value(focused, ax::kValue) == c.bus_value; }));
    const auto app = frontmost_once_it_is(target.pid());
    ASSERT_TRUE(app && app->pid == target.pid());

    const context::ScreenContext title_only{"Sign in", std::nullopt, std::nullopt};
    EXPECT_EQ(context::screen_context_with_bundle(desktop().backend->accessibility(), target.pid(), app->bundle_id),
              title_only);
  }
}

}  // namespace
}  // namespace orvalquin::e2e
