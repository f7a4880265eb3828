// The login item as an autostart entry: written so that a desktop session starts
// exactly this executable, and read back the way the session reads it.

#include "platform/linux/xdg_autostart.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace orvalquin::linux_desktop::xdg_autostart {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The paths hold characters that are special in an Exec line or a key file: spaces, quotes, dollar
// signs, backticks, backslashes and percent signs. Each must read back as the very path that was
// written.
TEST(XdgAutostart, ProgramPathsSurviveTheRoundTrip) {
  TempDir dir;
  // The test does not make the autostart folder itself, so enable has to. Later rounds write over
  // the entry of the round before.
  const fs::path entry = dir.path() / "autostart" / "orvalquin.desktop";
  const char* programs[] = {
      "/usr/bin/orvalquin",        "/opt/My Apps/orvalquin",          "/home/me/build \"x\"/orvalquin",
      "/tmp/$HOME/`id`/orvalquin", "/tmp/back\\slash/100%/orvalquin", "/tmp/caf\u00e9/orvalquin",
  };
  for (const char* program : programs) {
    ASSERT_TRUE(enable(program, {"--autostart"}, entry)) << program;
    EXPECT_EQ(enabled(entry), true) << program;
    // The qualified name is needed because the loop variable hides the function called program.
    auto read = xdg_autostart::program(entry);
    ASSERT_TRUE(read) << program << ": " << read.error().to_string();
    EXPECT_EQ(read->string(), program);
  }
  // This is the entry of the last path in the list. The argument needs no quoting and closes the
  // Exec line.
  const std::string text = read_text(entry);
  EXPECT_NE(text.find("[Desktop Entry]"), std::string::npos);
  EXPECT_NE(text.find("Type=Application"), std::string::npos);
  EXPECT_NE(text.find(" --autostart\n"), std::string::npos) << text;
}

TEST(XdgAutostart, EnabledState) {
  TempDir dir;
  const fs::path entry = dir.path() / "orvalquin.desktop";
  // A missing entry means the login item is off.
  EXPECT_EQ(enabled(entry), false);
  EXPECT_TRUE(disable(entry));  // nothing to remove is fine

  // Either key can switch an entry off by itself: Hidden=true or X-GNOME-Autostart-enabled=false.
  // When neither is present the entry is on.
  const std::pair<const char*, bool> cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=/usr/bin/orvalquin --autostart\n", true},
      {"[Desktop Entry]\nType=Application\nExec=orvalquin\nHidden=true\n", false},
      {"[Desktop Entry]\nType=Application\nExec=orvalquin\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nType=Application\nExec=orvalquin\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
  };
  for (const auto& [text, on] : cases) {
    write_text(entry, text);
    EXPECT_EQ(enabled(entry), on) << text;
  }
  // Disabling removes the file instead of marking it hidden.
  ASSERT_TRUE(disable(entry));
  EXPECT_FALSE(fs::exists(entry));

  write_text(entry, "this is not a key file\n");
  EXPECT_FALSE(enabled(entry));
  EXPECT_FALSE(program(entry));
}

TEST(XdgAutostart, ReadsEntriesWrittenByHand) {
  TempDir dir;
  const fs::path entry = dir.path() / "orvalquin.desktop";
  // The third line has four backslashes in the file. Key-file escaping leaves two, and the Exec
  // quoting leaves the one in the expected path. In the last line "%%" stands for a single percent
  // sign.
  const std::pair<const char*, const char*> cases[] = {
      {"Exec=\"/opt/My Apps/orvalquin\" --autostart", "/opt/My Apps/orvalquin"},
      {"Exec=/usr/local/bin/orvalquin", "/usr/local/bin/orvalquin"},
      // Key-file escaping first (\\\\ is one backslash in the value), then the Exec quoting.
      {"Exec=\"/tmp/a\\\\\\\\b/orvalquin\" --autostart", "/tmp/a\\b/orvalquin"},
      {"Exec=/tmp/50%%/orvalquin", "/tmp/50%/orvalquin"},
  };
  for (const auto& [line, expected] : cases) {
    write_text(entry, std::string("[Desktop Entry]\nType=Application\n") + line + "\n");
    auto read = program(entry);
    ASSERT_TRUE(read) << line << ": " << read.error().to_string();
    EXPECT_EQ(read->string(), expected) << line;
  }
  // A well-formed entry without an Exec line names no program, so reading it must fail.
  write_text(entry, "[Desktop Entry]\nType=Application\n");
  EXPECT_FALSE(program(entry));
}

}  // namespace
}  // namespace orvalquin::linux_desktop::xdg_autostart
