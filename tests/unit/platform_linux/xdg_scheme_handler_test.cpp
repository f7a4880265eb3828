/*
 * Checks how the program registers itself as the handler of a URL scheme. One call writes a
 * desktop entry into the applications folder and names that entry as the scheme's default in the
 * user's mimeapps.list. The list belongs to the user, so the tests look at what surrounds the new
 * line as closely as at the line itself.
 */
#include "platform/linux/xdg_scheme_handler.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace orvalquin::linux_desktop {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

TEST(XdgSchemeHandler, WritesTheEntryAndMakesItTheDefaultKeepingTheUsersOtherDefaults) {
  orvalquin::testing::TempDir dir;
  const fs::path apps = dir.path() / "share" / "applications";
  const fs::path list = dir.path() / "config" / "mimeapps.list";
  fs::create_directories(list.parent_path());
  // A comment, another default and a second group are there to show that each kind of content
  // outlives the change.
  orvalquin::testing::write_text(list,
                                 "# mine\n[Default Applications]\ntext/html=firefox.desktop\n\n"
                                 "[Added Associations]\nimage/png=gimp.desktop;\n");

  ASSERT_TRUE(xdg_scheme::register_handler("/opt/Orval Quin/orvalquin", "orvalquin", apps, list));
  const std::string entry = read_text(apps / "orvalquin.desktop");
  // The path is quoted because it contains a space, and %u is where the desktop puts the URL being
  // opened.
  EXPECT_NE(entry.find("Exec=\"/opt/Orval Quin/orvalquin\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/orvalquin;\n"), std::string::npos) << entry;

  const std::string defaults = read_text(list);
  EXPECT_NE(defaults.find("# mine"), std::string::npos) << defaults;
  EXPECT_NE(defaults.find("text/html=firefox.desktop"), std::string::npos);
  EXPECT_NE(defaults.find("image/png=gimp.desktop;"), std::string::npos);
  EXPECT_NE(defaults.find("x-scheme-handler/orvalquin=orvalquin.desktop"), std::string::npos);

  // Again: nothing changes.
  const auto before = fs::last_write_time(list);
  // The list already has the right default, so it must not be written at all. Comparing the time
  // of the last write shows this, where comparing the text would not.
  ASSERT_TRUE(xdg_scheme::register_handler("/opt/Orval Quin/orvalquin", "orvalquin", apps, list));
  EXPECT_EQ(fs::last_write_time(list), before);
}

TEST(XdgSchemeHandler, AFirstRunMakesTheFoldersAndTheList) {
  orvalquin::testing::TempDir dir;
  const fs::path list = dir.path() / "config" / "mimeapps.list";
  ASSERT_TRUE(xdg_scheme::register_handler("/usr/bin/orvalquin", "orvalquin", dir.path() / "apps", list));
  // The whole text is compared, so a new list holds this group and this key and nothing more.
  // Neither folder exists beforehand.
  EXPECT_EQ(read_text(list), "[Default Applications]\nx-scheme-handler/orvalquin=orvalquin.desktop\n");
  EXPECT_TRUE(fs::exists(dir.path() / "apps" / "orvalquin.desktop"));
}

TEST(XdgSchemeHandler, ALinkedListIsWrittenWhereItLives) {
  orvalquin::testing::TempDir dir;
  const fs::path real = dir.path() / "dotfiles" / "mimeapps.list";
  fs::create_directories(real.parent_path());
  orvalquin::testing::write_text(real, "[Default Applications]\ntext/plain=gedit.desktop\n");
  fs::create_directories(dir.path() / "config");
  const fs::path list = dir.path() / "config" / "mimeapps.list";
  fs::create_symlink(real, list);

  ASSERT_TRUE(xdg_scheme::register_handler("/usr/bin/orvalquin", "orvalquin", dir.path() / "apps", list));
  // Replacing the list by renaming a new file over it would turn the link into a plain file. The
  // link must remain, and both the new and the old default must be in the file it points to.
  EXPECT_TRUE(fs::is_symlink(list));
  EXPECT_NE(read_text(real).find("x-scheme-handler/orvalquin=orvalquin.desktop"), std::string::npos);
  EXPECT_NE(read_text(real).find("text/plain=gedit.desktop"), std::string::npos);
}

TEST(XdgSchemeHandler, AnUnreadableListIsAnErrorNotOverwritten) {
  orvalquin::testing::TempDir dir;
  const fs::path list = dir.path() / "mimeapps.list";
  orvalquin::testing::write_text(list, "this is [ not a key file\n=");
  // A list that cannot be parsed cannot be merged with, so registering fails and the user's text
  // stays byte for byte.
  EXPECT_FALSE(xdg_scheme::register_handler("/usr/bin/orvalquin", "orvalquin", dir.path() / "apps", list));
  EXPECT_EQ(read_text(list), "this is [ not a key file\n=");
}

}  // namespace
}  // namespace orvalquin::linux_desktop
