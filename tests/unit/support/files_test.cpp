#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include <gtest/gtest.h>

#include "support/file_io.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"
#include "support/test_env.hpp"

namespace orvalquin {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(AtomicWrite, ReplacesContentPrivatelyAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto file = dir / "settings.json";
  ASSERT_TRUE(file_io::write_file_atomic(file, "first").has_value());
  ASSERT_TRUE(file_io::write_file_atomic(file, "second").has_value());
  EXPECT_EQ(file_io::read_file(file).value(), "second");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicWrite, FailedRenameLeavesNoTemporaryFile) {
  TempDir dir;
  // A non-empty folder where the file should go: the rename fails even for root.
  const auto file = dir / "settings.json";
  fs::create_directory(file);
  testing::write_text(file / "keep", "x");
  auto written = file_io::write_file_atomic(file, "new");
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().to_string().find("settings.json"), std::string::npos);
  EXPECT_EQ(testing::read_text(file / "keep"), "x");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Lowers the process's file-size limit, so a write past it fails (EFBIG) instead of
// raising SIGXFSZ: the way a full disk or a crash cuts a write short.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST(AtomicWrite, AWriteCutShortLeavesTheOldFileWhole) {
  TempDir dir;
  const auto file = dir / "settings.json";
  const std::string old_text = R"({"language":"de"})";
  ASSERT_TRUE(file_io::write_file_atomic(file, old_text).has_value());
  {
    // Writing in place (truncate, then write) would leave 64 bytes of the new text here.
    FileSizeLimit limit(64);
    auto written = file_io::write_file_atomic(file, std::string(4096, 'x'));
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().to_string().find("settings.json"), std::string::npos) << written.error().to_string();
  }
  EXPECT_EQ(file_io::read_file(file).value(), old_text);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(StrictJson, RejectsDuplicateKeysAtAnyDepthAndKeepsOrder) {
  auto good = json::parse_strict(R"({"b":1,"a":{"x":[1,{"y":2}]}})");
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->begin().key(), "b");

  EXPECT_EQ(json::parse_strict(R"({"a":1,"a":2})").error().to_string(), "invalid JSON: duplicate key \"a\"");
  EXPECT_FALSE(json::parse_strict(R"({"a":{"k":1,"k":1}})").has_value());
  EXPECT_TRUE(json::parse_strict(R"([{"k":1},{"k":2}])").has_value());  // same key in sibling objects
  EXPECT_FALSE(json::parse_strict("{} x").has_value());
}

TEST(Paths, FollowXdgAndFallBackWithoutHome) {
  TempDir dir;
  {
    ScopedEnv env;
    env.set("HOME", dir.path().string()).set("XDG_DATA_HOME", std::nullopt).set("XDG_STATE_HOME", std::nullopt);
    EXPECT_EQ(paths::data_dir(), dir.path() / ".local/share/orvalquin");
    EXPECT_EQ(paths::log_dir(), dir.path() / ".local/state/Orvalquin");
    env.set("XDG_DATA_HOME", (dir / "data").string()).set("XDG_STATE_HOME", "relative/ignored");
    EXPECT_EQ(paths::data_dir(), dir.path() / "data/orvalquin");
    EXPECT_EQ(paths::log_dir(), dir.path() / ".local/state/Orvalquin");
  }
  EXPECT_EQ(paths::no_home_fallback_dir(), fs::path("/tmp/Orvalquin-" + std::to_string(::getuid())));
}

TEST(Paths, PrivateDirIsCreated0700AndSymlinksRefused) {
  TempDir dir;
  const auto target = dir / "a/b/c";
  ASSERT_TRUE(paths::ensure_private_dir(target).has_value());
  EXPECT_EQ(mode_of(target), 0700u);

  fs::create_directory_symlink(target, dir / "link");
  auto refused = paths::ensure_private_dir(dir / "link");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().to_string().find("symbolic link"), std::string::npos);
}

TEST(Paths, PrivateDirOnlyEverTakesRightsAway) {
  struct Case {
    mode_t before;
    mode_t after;
    bool usable;
  };
  const Case cases[] = {
      {0700, 0700, true},
      {0755, 0700, true},
      {0770, 0700, true},
      {0711, 0700, true},
      // Made read-only (or unreadable) by its owner: kept so, and refused by name.
      {0500, 0500, false},
      {0555, 0500, false},
      {0300, 0300, false},
      {0600, 0600, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto target = dir / "data";
    fs::create_directory(target);
    ::chmod(target.c_str(), c.before);
    auto checked = paths::ensure_private_dir(target);
    EXPECT_EQ(checked.has_value(), c.usable) << std::oct << c.before;
    EXPECT_EQ(mode_of(target), c.after) << std::oct << c.before;
    if (!c.usable) {
      EXPECT_NE(checked.error().to_string().find(target.string() + " is not writable"), std::string::npos)
          << checked.error().to_string();
    }
    ::chmod(target.c_str(), 0700);
  }
}

// The no-home fallback lives in /tmp, where any user could have made the folder first.
TEST(Paths, SharedRootIsRefusedUnlessOursAlone) {
  const auto other_users_folder = [](const TempDir& dir) {
    auto p = dir / "root";
    fs::create_directory(p);
    ::chmod(p.c_str(), 0700);
    if (::getuid() == 0) {
      if (::chown(p.c_str(), 65534, 65534) != 0) return fs::path();
      return p;
    }
    return fs::path("/");  // root's own folder, seen by anybody else
  };
  struct Case {
    const char* name;
    std::function<fs::path(const TempDir&)> arrange;
    std::string refusal;
  };
  const Case cases[] = {
      {"a link to our own folder",
       [](const TempDir& dir) {
         fs::create_directory(dir / "real");
         ::chmod((dir / "real").c_str(), 0700);
         fs::create_directory_symlink(dir / "real", dir / "root");
         return dir / "root";
       },
       "is a symbolic link"},
      {"a file",
       [](const TempDir& dir) {
         testing::write_text(dir / "root", "x");
         return dir / "root";
       },
       "is not a directory"},
      {"open to the group",
       [](const TempDir& dir) {
         fs::create_directory(dir / "root");
         ::chmod((dir / "root").c_str(), 0770);
         return dir / "root";
       },
       "is open to other users (mode 0770)"},
      {"open to everybody",
       [](const TempDir& dir) {
         fs::create_directory(dir / "root");
         ::chmod((dir / "root").c_str(), 01777);
         return dir / "root";
       },
       "is open to other users (mode 0777)"},
      {"another user's", other_users_folder, "belongs to another user"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path root = c.arrange(dir);
    ASSERT_FALSE(root.empty()) << c.name;
    const auto data = root / "data";
    auto refused = paths::ensure_private_dir_within(root, data);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_NE(refused.error().to_string().find(root.string() + " " + c.refusal), std::string::npos)
        << c.name << ": " << refused.error().to_string();
    // Nothing is put below a root that failed, and its rights are left as they were.
    EXPECT_FALSE(fs::exists(data)) << c.name;
  }
}

TEST(Paths, SharedRootAndItsFoldersAreCreatedPrivateWhateverTheUmask) {
  TempDir dir;
  const mode_t saved = ::umask(0);
  const auto root = dir / "Orvalquin-test";
  auto made = paths::ensure_private_dir_within(root, root / "config" / "orvalquin");
  ::umask(saved);
  ASSERT_TRUE(made.has_value()) << made.error().to_string();
  for (const auto& p : {root, root / "config", root / "config" / "orvalquin"}) EXPECT_EQ(mode_of(p), 0700u) << p;
  // A second start finds them as it left them.
  EXPECT_TRUE(paths::ensure_private_dir_within(root, root / "config").has_value());
}

}  // namespace
}  // namespace orvalquin
