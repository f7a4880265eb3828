// The tray: what it shows, and what its icon events and menu items do.

#include "startup/tray.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/sim/sim_desktop.hpp"

namespace orvalquin::tray {
namespace {

using platform::ButtonState;
using platform::MouseButton;
using platform::TrayIconEvent;
using Kind = platform::TrayIconEvent::Kind;

// Tests install the tray on a simulated desktop, inject an icon event or a menu choice, pump the
// loop, then read the outcome back from the journal, window state, web view events and exit code.
// The main window starts hidden, so showing it is a change that can be seen. GoogleTest builds a
// new fixture for each test, so nothing carries over between them.
class TrayTest : public ::testing::Test {
 protected:
  TrayTest() {
    desk.windows().add_window({.label = "main", .visible = false});
    desk.windows().add_window({.label = "overlay"});
  }
  // The window calls and events since the tray was installed.
  std::vector<std::string> calls() {
    auto all = desk.journal();
    auto from = std::find(all.begin(), all.end(), "tray");
    // Skips the "tray" entry itself: {"a", "tray", "show:main"} gives {"show:main"}. Without that
    // entry the whole journal is returned, since stepping past end() would be undefined.
    return {from == all.end() ? all.begin() : from + 1, all.end()};
  }
  sim::SimDesktop desk;
};

TEST_F(TrayTest, InstallsTheIconAndMenu) {
  ASSERT_TRUE(install(desk.platform()));
  const auto spec = desk.tray().installed();
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->id, "main-tray");
  EXPECT_EQ(spec->tooltip, "Orvalquin \u2014 voice dictation");
  EXPECT_TRUE(spec->template_image);
  EXPECT_FALSE(spec->menu_on_left_click);
  // Two PNGs of 44 x 44 pixels, 8-bit RGBA: one drawing for light panels, one for dark ones
  // (their colours are checked where a PNG can be decoded, in the tray's end-to-end test).
  EXPECT_NE(spec->png, spec->png_for_dark_panel);
  for (const auto* png : {&spec->png, &spec->png_for_dark_panel}) {
    // A PNG opens with an 8-byte signature and a 25-byte IHDR chunk, 33 bytes in all, so the
    // header reads below stay in bounds.
    ASSERT_GT(png->size(), 33u);
    const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png->begin()));
    // The width fills bytes 16 to 19, so its lowest byte comes last; 44 fits in that one byte.
    EXPECT_EQ((*png)[19], 44);  // width, big-endian
    EXPECT_EQ((*png)[23], 44);  // height
    EXPECT_EQ((*png)[24], 8);   // bit depth
    EXPECT_EQ((*png)[25], 6);   // RGBA
  }

  std::vector<std::string> menu;
  for (const auto& item : spec->menu) {
    EXPECT_TRUE(item.enabled);
    menu.push_back(item.separator ? "---" : item.id + "=" + item.text);
  }
  EXPECT_EQ(menu, (std::vector<std::string>{"open=Open Orvalquin", "history=History\u2026", "---", "quit=Quit"}));
}

TEST_F(TrayTest, InstallFailureIsReturned) {
  // Must be set before install(), which is the call that creates the icon.
  desk.tray().set_fails(true);
  auto status = install(desk.platform());
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().to_string().find("tray icon could not be created"), std::string::npos);
}

TEST_F(TrayTest, OnlyALeftButtonReleaseShowsMain) {
  ASSERT_TRUE(install(desk.platform()));
  const std::pair<TrayIconEvent, bool> cases[] = {
      {{Kind::Click, MouseButton::Left, ButtonState::Up}, true},
      {{Kind::Click, MouseButton::Left, ButtonState::Down}, false},
      {{Kind::Click, MouseButton::Right, ButtonState::Up}, false},
      {{Kind::Click, MouseButton::Middle, ButtonState::Up}, false},
      {{Kind::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
      {{Kind::Enter, MouseButton::Left, ButtonState::Up}, false},
      {{Kind::Move, MouseButton::Left, ButtonState::Up}, false},
      {{Kind::Leave, MouseButton::Left, ButtonState::Up}, false},
  };
  for (const auto& [event, shows] : cases) {
    // Hides main again, or the first case would leave it visible and the last check would fail for
    // the second.
    desk.windows().with_window("main", [](sim::SimWindow& w) { w.visible = false; });
    // The journal grows across cases, so only entries past this count belong to the current event.
    const auto before = calls().size();
    desk.tray().icon_event(event);
    desk.loop().pump();
    const auto after = calls();
    const std::vector<std::string> seen(after.begin() + static_cast<std::ptrdiff_t>(before), after.end());
    const std::vector<std::string> expected =
        shows ? std::vector<std::string>{"show:main", "focus:main"} : std::vector<std::string>{};
    EXPECT_EQ(seen, expected) << static_cast<int>(event.kind) << "/" << static_cast<int>(event.button) << "/"
                              << static_cast<int>(event.state);
    EXPECT_EQ(desk.windows().window("main")->visible, shows);
  }
}

TEST_F(TrayTest, MenuItems) {
  struct Case {
    const char* id;
    std::vector<std::string> calls;
    std::vector<std::string> events;
    // Empty means no exit was requested, which differs from a requested exit with code 0.
    std::optional<int> exit;
  };
  const Case cases[] = {
      {"open", {"show:main", "focus:main"}, {}, std::nullopt},
      {"history", {"show:main", "focus:main"}, {"main app://navigate \"/history\""}, std::nullopt},
      {"quit", {"exit:0"}, {}, 0},
      {"unknown", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Exit codes and events would outlive a case on a shared desktop: the 0 from "quit" would fail
    // "unknown", which expects none.
    sim::SimDesktop fresh;
    fresh.windows().add_window({.label = "main", .visible = false});
    ASSERT_TRUE(install(fresh.platform()));
    fresh.tray().menu_item(c.id);
    fresh.loop().pump();
    auto journal = fresh.journal();
    // The + 1 removes the marker too and relies on install() having journaled "tray".
    journal.erase(journal.begin(), std::find(journal.begin(), journal.end(), "tray") + 1);
    EXPECT_EQ(journal, c.calls) << c.id;
    std::vector<std::string> events;
    // dump() keeps the JSON quotes, hence "\"/history\"" in the table; "*" marks an event without
    // a target.
    for (const auto& e : fresh.web_views().events())
      events.push_back(e.target.value_or("*") + " " + e.name + " " + e.payload.dump());
    EXPECT_EQ(events, c.events) << c.id;
    EXPECT_EQ(fresh.loop().exit_code(), c.exit) << c.id;
  }
}

TEST_F(TrayTest, WindowFailuresAreIgnored) {
  ASSERT_TRUE(install(desk.platform()));
  desk.windows().with_window("main", [](sim::SimWindow& w) { w.ops_fail = true; });
  desk.web_views().set_emit_fails(true);
  // "history" both shows main and emits an event, so this one choice meets both failures.
  desk.tray().menu_item("history");
  desk.loop().pump();
  EXPECT_FALSE(desk.loop().exit_code());

  // Without a main window there is nothing to show, and no error either.
  sim::SimDesktop bare;
  ASSERT_TRUE(install(bare.platform()));
  bare.tray().menu_item("open");
  bare.loop().pump();
  // The only entry is the one from install(), so "open" made no window call.
  EXPECT_EQ(bare.journal(), std::vector<std::string>{"tray"});
}

TEST(TrayEmitTo, RefusesAnInvalidEventNameAndSendsTextAsJsonString) {
  sim::SimDesktop desk;
  WebViewsEmitTo emitter(desk.web_views());
  auto refused = emitter.emit_to("main", "bad event!", "/history");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("bad event!"), std::string::npos);
  ASSERT_TRUE(emitter.emit_to("main", "app://navigate", "/history"));
  // A count of one also proves that the refused event was never sent.
  ASSERT_EQ(desk.web_views().events().size(), 1u);
  EXPECT_EQ(desk.web_views().events()[0].target, "main");
  // The text is wrapped as a JSON string, not parsed; a bare /history is not valid JSON.
  EXPECT_EQ(desk.web_views().events()[0].payload, json::Json("/history"));
}

}  // namespace
}  // namespace orvalquin::tray
