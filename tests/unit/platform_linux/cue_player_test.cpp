#include "platform/linux/cue_player.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace orvalquin::linux_desktop {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

using testing::eventually;

// A stand-in sound player: a script that notes its process id and argument.
std::string make_player(const TempDir& dir, const std::string& body) {
  const auto path = dir / "player";
  testing::write_text(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
  return path.string();
}

TEST(CuePlayer, PlaysTheFirstSoundThatExistsAndReapsThePlayer) {
  TempDir dir;
  const auto sound = dir / "pop.oga";
  testing::write_text(sound, "ogg");
  const auto note = dir / "played";
  CuePlayer player({.sounds = {dir / "missing.oga", sound},
                    .players = {"no-such-player-here", make_player(dir, "echo $$ \"$1\" > " + note.string())},
                    .max_play = 10s});
  ASSERT_TRUE(player.play_cue());
  ASSERT_TRUE(eventually([&] { return !testing::read_text(note).empty() && player.playing() == 0; }));

  const std::string played = testing::read_text(note);
  const pid_t pid = std::stoi(played);
  EXPECT_EQ(played.substr(played.find(' ') + 1), sound.string() + "\n");
  // Reaped: not even a zombie answers any more.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(CuePlayer, APlayerThatHangsIsKilledAndReaped) {
  TempDir dir;
  const auto sound = dir / "pop.oga";
  testing::write_text(sound, "ogg");
  // Long enough that the count read straight after the start still sees the
  // player, however late this thread runs again; short beside the player's own 30 s.
  CuePlayer player({.sounds = {sound}, .players = {make_player(dir, "exec sleep 30")}, .max_play = 1s});
  ASSERT_TRUE(player.play_cue());
  EXPECT_EQ(player.playing(), 1);
  EXPECT_TRUE(eventually([&] { return player.playing() == 0; }));
}

TEST(CuePlayer, NoPlayerOrNoSoundIsAnError) {
  TempDir dir;
  const auto sound = dir / "pop.oga";
  testing::write_text(sound, "ogg");
  CuePlayer no_player({.sounds = {sound}, .players = {"no-such-player-here"}, .max_play = 1s});
  auto missing_player = no_player.play_cue();
  ASSERT_FALSE(missing_player);
  EXPECT_NE(missing_player.error().message().find("no sound player"), std::string::npos);

  CuePlayer no_sound({.sounds = {dir / "missing.oga"}, .players = {make_player(dir, "true")}, .max_play = 1s});
  auto missing_sound = no_sound.play_cue();
  ASSERT_FALSE(missing_sound);
  EXPECT_EQ(missing_sound.error().message(), "no cue sound found");
}

}  // namespace
}  // namespace orvalquin::linux_desktop
