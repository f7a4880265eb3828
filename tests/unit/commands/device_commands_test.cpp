// The microphone list, the prompt-capture switch and the restart, through the ports.

#include "commands/device_commands.hpp"

#include <gtest/gtest.h>

#include "platform/sim/sim_desktop.hpp"

namespace orvalquin::testing {
namespace {

// Each case gets its own desktop, so devices from one row cannot leak into the next. Five devices
// become three names: the one with no name and the one holding the byte 0xff are left out, while
// the repeated "USB Mic" stays.
TEST(ListMicrophones, NamesInTheHostsOrder) {
  struct Case {
    const char* name;
    std::vector<sim::SimAudioDevice> devices;
    bool enumeration_fails;
    std::string expected;
  };
  const Case cases[] = {
      {"no input device", {}, false, "[]"},
      {"names kept in order, duplicates too, unreadable ones left out",
       {{.id = "2", .name = "USB Mic"},
        {.id = "0", .name = "Built-in"},
        {.id = "5", .name = std::nullopt},
        {.id = "6", .name = std::string("Bad \xff name")},
        {.id = "7", .name = "USB Mic"}},
       false,
       R"(["USB Mic","Built-in","USB Mic"])"},
      {"the list cannot be read", {{.id = "1", .name = "Mic"}}, true, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimDesktop desk;
    for (const auto& device : c.devices) desk.audio().add_device(device);
    // The failing case still has a device, so its empty list can only come from the failed
    // enumeration, which is reported as no microphones rather than as an error.
    desk.audio().set_enumeration_fails(c.enumeration_fails);
    EXPECT_EQ(commands::list_microphones(desk.audio()).dump(), c.expected);
  }
}

// Arming must leave an earlier selection usable, so the cache is filled before the first call and
// read back after it.
TEST(PromptCapture, OnlyDisarmingDropsTheCachedSelection) {
  auto settings = std::make_shared<SharedSettings>(Settings{});
  AppState state("http://127.0.0.1:9", nullptr, settings, nullptr, nullptr);
  const CachedSelection cached{"picked words", "org.example.Editor", 501, {}};
  state.cached_selection.replace(cached);

  commands::set_prompt_capture_armed(state, true);
  EXPECT_TRUE(state.prompt_capture_armed.load());
  ASSERT_TRUE(state.cached_selection.get());
  EXPECT_EQ(state.cached_selection.get()->selection_text, "picked words");

  // The second pass disarms when the switch is already off and the cache already empty, which must
  // change nothing.
  for (int i = 0; i < 2; ++i) {
    commands::set_prompt_capture_armed(state, false);
    EXPECT_FALSE(state.prompt_capture_armed.load());
    EXPECT_FALSE(state.cached_selection.get());
  }
}

// The restart request carries the arguments to be dropped, here exactly --autostart.
TEST(RelaunchApp, AsksTheShellToRestart) {
  sim::SimDesktop desk;
  commands::relaunch_app(desk.loop());
  EXPECT_TRUE(desk.loop().restart_requested());
  EXPECT_EQ(desk.loop().restart_dropped_args(), std::vector<std::string>{"--autostart"});
}

}  // namespace
}  // namespace orvalquin::testing
