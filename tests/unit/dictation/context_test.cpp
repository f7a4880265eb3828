#include "dictation/context.hpp"

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/sim/sim_desktop.hpp"
#include "support/log.hpp"

namespace orvalquin::context {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr std::int32_t kApp = 700;

sim::SimApp app_with(std::optional<std::string> bundle, std::optional<sim::SimElement> focused) {
  return {.pid = kApp, .bundle_id = std::move(bundle), .window_title = "Inbox", .focused = std::move(focused)};
}

TEST(ContextFieldText, CutAtFiveHundredBytesOnACharacterBoundary) {
  const std::string e_acute = "\u00e9";  // 2 bytes
  const std::string euro = "\u20ac";     // 3 bytes
  struct Case {
    const char* name;
    std::string value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"600 ASCII characters", std::string(600, 'a'), std::string(500, 'a') + "\u2026"},
      {"exactly 500 bytes", std::string(500, 'a'), std::string(500, 'a')},
      {"exactly 500 bytes ending in a 2-byte character", std::string(498, 'a') + e_acute,
       std::string(498, 'a') + e_acute},
      {"2-byte character straddling byte 500", std::string(499, 'a') + e_acute, std::string(499, 'a') + "\u2026"},
      {"3-byte character straddling byte 500", std::string(498, 'a') + euro + "b", std::string(498, 'a') + "\u2026"},
      {"character ending at byte 500 is kept", std::string(497, 'a') + euro + "b",
       std::string(497, 'a') + euro + "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut_field_text(c.value), c.expected);
  }

  // Through the query: what a reader of a long document gets.
  sim::SimDesktop desk;
  desk.add_app(app_with("org.example.Notes", sim::SimElement{.value = std::string(600, 'x')}));
  const ScreenContext context = screen_context_with_bundle(desk.accessibility(), kApp, "org.example.Notes");
  EXPECT_EQ(context.field_text, std::string(500, 'x') + "\u2026");
}

TEST(ContextScreenContext, SecretsAreNeverRead) {
  const sim::SimElement text_area{.role = "AXTextArea", .value = "hunter2", .selected_text = "hunter"};
  struct Case {
    std::optional<std::string> bundle;
    sim::SimElement element;
    bool reads_field;
  };
  auto with_role = [&](std::string role, std::optional<std::string> subrole = std::nullopt) {
    sim::SimElement e = text_area;
    e.role = std::move(role);
    e.subrole = std::move(subrole);
    return e;
  };
  const std::vector<Case> cases = {
      {"com.apple.TextEdit", text_area, true},
      {std::nullopt, text_area, true},
      {"", text_area, true},
      // Password managers by id, in any letter case.
      {"com.bitwarden.desktop", text_area, false},
      {"COM.BITWARDEN.DESKTOP", text_area, false},
      {"com.apple.Passwords", text_area, false},
      {"com.enpass.Enpass-Desktop", text_area, false},
      // ... by a word in the id.
      {"com.example.MyVAULTapp", text_area, false},
      {"net.example.passwdtool", text_area, false},
      // ... and their Linux window classes and prompts.
      {"KeePassXC", text_area, false},
      {"Bitwarden", text_area, false},
      {"Seahorse", text_area, false},
      {"Gcr-prompter", text_area, false},
      {"Pinentry-gtk-2", text_area, false},
      {"Polkit-gnome-authentication-agent-1", text_area, false},
      {"kwalletmanager5", text_area, false},
      // Secure fields in ordinary applications.
      {"com.apple.Safari", with_role("AXSecureTextField"), false},
      {"com.apple.Safari", with_role("AXTextField", "AXSecureTextField"), false},
      {"com.apple.Safari", with_role("MySecureInput"), false},
      {"com.apple.Safari", with_role("AXTextField", "AXSearchField"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle.value_or("<no bundle id>") + " / " + c.element.role);
    sim::SimDesktop desk;
    desk.add_app(app_with(c.bundle, c.element));
    const ScreenContext context = screen_context_with_bundle(desk.accessibility(), kApp, c.bundle);
    EXPECT_EQ(context.window_title, "Inbox");
    if (c.reads_field) {
      EXPECT_EQ(context.field_text, "hunter2");
      EXPECT_EQ(context.selected_text, "hunter");
    } else {
      EXPECT_EQ(context.field_text, std::nullopt);
      EXPECT_EQ(context.selected_text, std::nullopt);
    }
    // The selection check follows the same rules.
    desk.set_frontmost(kApp);
    EXPECT_EQ(frontmost_other_app_has_selection(desk.workspace(), desk.accessibility()), c.reads_field);
  }
}

TEST(ContextScreenContext, MissingOrEmptyPartsAreAbsent) {
  sim::SimDesktop desk;
  desk.add_app({.pid = kApp, .focused = sim::SimElement{.value = "", .selected_text = "bad \xff byte"}});
  ScreenContext context = screen_context_with_bundle(desk.accessibility(), kApp, std::nullopt);
  EXPECT_EQ(context, (ScreenContext{.selected_text = "bad \ufffd byte"}));
  EXPECT_EQ(desk.app(kApp)->prime_count, 2);

  desk.with_app(kApp, [](sim::SimApp& a) { a.ax_unavailable = true; });
  EXPECT_EQ(screen_context_with_bundle(desk.accessibility(), kApp, std::nullopt), ScreenContext{});
  EXPECT_EQ(screen_context_with_bundle(desk.accessibility(), 999, std::nullopt), ScreenContext{});

  // The re-read after a paste, on the blocking pool.
  desk.with_app(kApp, [](sim::SimApp& a) {
    a.ax_unavailable = false;
    a.focused->value = "after";
  });
  auto reread = read_field_text_blocking(desk.accessibility(), kApp, std::nullopt).recv();
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(*reread, "after");
}

TEST(ContextEditability, Table) {
  struct Case {
    const char* name;
    std::optional<std::string> bundle;
    std::optional<sim::SimElement> focused;
    int focus_read_failures;
    bool editable;
  };
  auto role = [](std::string r, std::optional<std::string> subrole = std::nullopt) {
    return sim::SimElement{.role = std::move(r), .subrole = std::move(subrole)};
  };
  const std::vector<Case> cases = {
      {"Finder, no focused element", "com.apple.finder", std::nullopt, 0, false},
      {"ordinary app, no focused element", "com.example.App", std::nullopt, 0, true},
      {"Finder text field", "com.apple.finder", role("AXTextField"), 0, true},
      {"Finder element of neither list", "com.apple.finder", role("AXGroup"), 0, false},
      {"ordinary element of neither list", "com.example.App", role("AXGroup"), 0, true},
      {"Finder with no role", "com.apple.finder", role(""), 0, false},
      {"ordinary app with no role", "com.example.App", role(""), 0, true},
      {"strict ids compare exactly", "com.apple.Finder", role("AXGroup"), 0, true},
      {"Linux file manager", "org.gnome.Nautilus", role("AXGroup"), 0, false},
      {"Linux file manager's location bar", "Org.gnome.Nautilus", role("AXTextField"), 0, true},
      {"button", "com.example.App", role("AXButton"), 0, false},
      {"web area", "com.example.App", role("AXWebArea"), 0, false},
      {"secure text field", "com.example.App", role("AXSecureTextField"), 0, false},
      {"role naming Secure", "com.example.App", role("SecureEntry"), 0, false},
      {"secure subrole", "com.example.App", role("AXTextField", "AXSecureTextField"), 0, false},
      {"focus settles on the third look", "com.apple.finder", role("AXTextArea"), 2, true},
      {"focus never settles in Finder", "com.apple.finder", role("AXTextArea"), 3, false},
      {"focus never settles elsewhere", "com.example.App", role("AXButton"), 3, true},
  };
  const Timings no_wait{.focus_retry = 0ms};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimDesktop desk;
    auto app = app_with(c.bundle, c.focused);
    app.focus_read_failures = c.focus_read_failures;
    desk.add_app(app);
    EXPECT_EQ(focused_element_is_editable(desk.accessibility(), kApp, c.bundle, no_wait), c.editable);
  }

  sim::SimDesktop desk;
  desk.add_app(app_with("com.example.App", sim::SimElement{.role = ""}));
  log::Capture capture;
  EXPECT_FALSE(focused_element_is_editable(desk.accessibility(), 999, std::nullopt, no_wait));
  EXPECT_TRUE(focused_element_is_editable(desk.accessibility(), kApp, "com.example.App", no_wait));
  EXPECT_TRUE(capture.contains(log::Level::Debug, fmt::format(kNoAppRefLine, 999)));
  EXPECT_TRUE(
      capture.contains(log::Level::Debug, fmt::format(kEditableVerdictLine, kApp, std::string_view("<none>"), true)));
}

TEST(ContextFrontmost, WaitWithAZeroTimeOutLooksOnceWithoutSleeping) {
  sim::SimDesktop desk;
  desk.add_app({.pid = kApp});
  // A poll interval no test could sit through: a sleep would hang until stopped.
  const Timings never{.frontmost_poll = 1h};
  for (const bool in_front : {true, false}) {
    SCOPED_TRACE(in_front ? "frontmost" : "in the background");
    desk.set_frontmost(in_front ? std::optional(kApp) : std::nullopt);
    std::stop_source guard;
    auto answer = std::async(std::launch::async,
                             [&] { return wait_for_frontmost(desk.workspace(), kApp, 0ms, never, guard.get_token()); });
    const bool returned = answer.wait_for(30s) == std::future_status::ready;
    guard.request_stop();
    EXPECT_TRUE(returned) << "wait_for_frontmost slept with a zero time-out";
    EXPECT_EQ(answer.get(), in_front);
  }
}

TEST(ContextFrontmost, WaitSeesActivationAndGivesUp) {
  sim::SimDesktop desk;
  desk.add_app({.pid = kApp, .bundle_id = "org.example.Target", .refuses_activation = true});
  desk.add_app({.pid = 800, .bundle_id = "org.example.Other"});
  desk.set_frontmost(800);
  const Timings quick{.frontmost_poll = 1ms};

  activate_app(desk.workspace(), kApp);
  activate_app(desk.workspace(), 12345);  // no such application: nothing happens
  EXPECT_EQ(desk.workspace().activation_requests(), (std::vector<std::int32_t>{kApp, 12345}));
  EXPECT_FALSE(wait_for_frontmost(desk.workspace(), kApp, 20ms, quick));

  auto waited = std::async(std::launch::async, [&] { return wait_for_frontmost(desk.workspace(), kApp, 1h, quick); });
  desk.set_frontmost(kApp);
  EXPECT_TRUE(waited.get());
}

TEST(ContextFrontmost, FrontmostApp) {
  sim::SimDesktop desk;
  log::Capture capture;
  EXPECT_EQ(frontmost_app(desk.workspace()), std::nullopt);
  EXPECT_TRUE(capture.contains(log::Level::Warn, kNoFrontmostLine));

  struct Case {
    std::optional<std::string> reported;
    std::optional<std::string> expected;
  };
  for (const auto& c : {Case{std::nullopt, std::nullopt}, Case{"", ""}, Case{"com.example.App", "com.example.App"},
                        Case{"bad\xc3(", "bad\ufffd("}}) {
    desk.add_app({.pid = kApp, .bundle_id = c.reported});
    desk.set_frontmost(kApp);
    EXPECT_EQ(frontmost_app(desk.workspace()), (FrontmostApp{c.expected, kApp}));
  }
}

TEST(ContextReplaceSelection, Table) {
  struct Case {
    const char* name;
    std::optional<sim::SimElement> focused;
    std::string text;
    bool accepted;
    std::string value_after;
  };
  const sim::SimElement selected{.value = "Hello wrld!", .selected_text = "wrld"};
  auto with = [&](bool refuses, bool ignores) {
    sim::SimElement e = selected;
    e.refuses_writes = refuses;
    e.ignores_writes = ignores;
    return e;
  };
  const std::vector<Case> cases = {
      {"selection replaced", selected, "world", true, "Hello world!"},
      {"control characters filtered", selected, "wor\x07ld", true, "Hello world!"},
      {"refused by the safety filter", selected, "; rm -rf ~", false, "Hello wrld!"},
      {"write rejected", with(true, false), "world", false, "Hello wrld!"},
      {"write accepted that changes nothing", with(false, true), "world", true, "Hello wrld!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimDesktop desk;
    desk.add_app(app_with("com.example.App", c.focused));
    EXPECT_EQ(replace_selection_via_ax(desk.accessibility(), kApp, c.text), c.accepted);
    EXPECT_EQ(desk.focused(kApp)->value, c.value_after);
  }
  sim::SimDesktop desk;
  desk.add_app(app_with("com.example.App", std::nullopt));
  EXPECT_FALSE(replace_selection_via_ax(desk.accessibility(), kApp, "world"));
  EXPECT_FALSE(replace_selection_via_ax(desk.accessibility(), 999, "world"));
}

TEST(ContextCursorScreen, Table) {
  // Primary 1440 × 900 with a 70-point dock and a 25-point top panel; a second
  // screen to its right whose bottom is 100 points higher, at scale 2; a third one
  // above the primary, whose top is the desktop's.
  const platform::ScreenInfo primary{.frame = {0, 800, 1440, 900}, .visible_frame = {0, 825, 1440, 805}};
  const platform::ScreenInfo right{
      .frame = {1440, 520, 1920, 1080}, .visible_frame = {1440, 520, 1920, 1080}, .backing_scale = 2};
  const platform::ScreenInfo above{.frame = {0, 0, 1280, 800}, .visible_frame = {0, 25, 1280, 775}};
  const std::vector<platform::ScreenInfo> screens = {primary, right, above};

  const CursorScreen primary_answer{.x = 0, .y = 800, .width = 1440, .height = 900, .scale = 1, .bottom_inset = 70};
  const CursorScreen right_answer{.x = 1440, .y = 520, .width = 1920, .height = 1080, .scale = 2, .bottom_inset = 0};
  const CursorScreen above_answer{.x = 0, .y = 0, .width = 1280, .height = 800, .scale = 1, .bottom_inset = 0};

  struct Case {
    const char* name;
    std::optional<platform::Point> mouse;
    std::vector<platform::ScreenInfo> screens;
    std::optional<CursorScreen> expected;
  };
  const std::vector<Case> cases = {
      {"on the primary", platform::Point{700, 1250}, screens, primary_answer},
      {"on the primary's left and top edges", platform::Point{0, 800}, screens, primary_answer},
      {"on the second screen", platform::Point{2000, 1200}, screens, right_answer},
      {"above the primary", platform::Point{100, 700}, screens, above_answer},
      {"on the desktop's top left corner", platform::Point{0, 0}, screens, above_answer},
      {"on the primary's right edge: the next screen", platform::Point{1440, 1200}, screens, right_answer},
      {"just above the primary's top edge: the screen above", platform::Point{100, 799.5}, screens, above_answer},
      {"on the primary's bottom edge: no screen, so the primary", platform::Point{100, 1700}, screens, primary_answer},
      {"between screens: the primary", platform::Point{3000, 1650}, screens, primary_answer},
      {"no screens", platform::Point{0, 0}, {}, std::nullopt},
      {"no mouse", std::nullopt, screens, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimScreens sim_screens;
    sim_screens.set_mouse(c.mouse);
    sim_screens.set_screens(c.screens);
    EXPECT_EQ(cursor_screen(sim_screens), c.expected);
  }
}

}  // namespace
}  // namespace orvalquin::context
