// The Vocabulary page in the real application with its data folder on a full
// disk: a small tmpfs mounted over the folder and then filled. The word whose
// save the native side refuses stays in the field with the reason in words, the
// stored list is unchanged, and once there is room again the same word is saved.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/pages/signed_in_app.hpp"
#include "e2e/support/e2e_desktop.hpp"
#include "support/desktop_session.hpp"

namespace orvalquin::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kWordField = "input[aria-label='Word or phrase']";

// A 32 MB tmpfs over `at`, detached at the end of the test even when
// the application still holds files in it.
class SmallDisk {
 public:
  // The errno of a refused mount, 0 when mounted.
  int mount(const fs::path& at) {
    if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=32m,mode=0700") != 0) return errno;
    at_ = at;
    return 0;
  }
  ~SmallDisk() {
    if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }

  // Takes every free byte with one file, down to the last page.
  Status fill() {
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(Error::from_errno("cannot create the filler", errno));
    const std::vector<char> zeros(1 << 20, '\0');
    for (std::size_t chunk = zeros.size(); chunk > 0; chunk /= 2) {
      while (::write(fd, zeros.data(), chunk) > 0) {
      }
      if (errno != ENOSPC) {
        const int err = errno;
        ::close(fd);
        return fail(Error::from_errno("cannot fill the disk", err));
      }
    }
    ::close(fd);
    return ok();
  }
  void make_room() { fs::remove(filler()); }

 private:
  [[nodiscard]] fs::path filler() const { return at_ / "filler"; }
  fs::path at_;
};

Json stored_vocabulary(AppUnderTest& app) {
  auto settings = app.invoke("get_settings");
  return settings ? (*settings)["customVocabulary"] : Json(settings.error().to_string());
}

std::string field_value(AppUnderTest& app) {
  auto value = app.driver().execute("const e = document.querySelector(arguments[0]); return e ? e.value : null;",
                                    Json::array({kWordField}));
  return value && value->is_string() ? value->get<std::string>() : std::string("<no field>");
}

TEST(VocabularyPageE2e, AWordRefusedByAFullDiskStaysInTheFieldWithTheReason) {
  REQUIRE_DESKTOP();
  testing::TempDir home;
  const fs::path data = home.path() / "data" / "orvalquin";
  fs::create_directories(data);
  SmallDisk disk;
  if (const int refused = disk.mount(data); refused != 0) {
    if (refused == EPERM) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN, which this test run lacks";
    FAIL() << "cannot mount a tmpfs over the data folder: " << std::strerror(refused);
  }

  testing::FakeBackend backend;
  auto started = start_signed_in(backend, {}, home.path());
  ASSERT_TRUE(started) << started.error().to_string();
  AppUnderTest& app = *started->app;
  MainWindow& main = *started->main;

  ASSERT_TRUE(main.open_page("Vocabulary"));
  ASSERT_TRUE(main.type_into("//input[@aria-label='Word or phrase']", "Kubernetes"));
  ASSERT_TRUE(main.press("Add"));
  ASSERT_TRUE(main.find("//ul[@aria-label='Your words']//span[normalize-space()='Kubernetes']"));
  EXPECT_EQ(stored_vocabulary(app), Json::array({"Kubernetes"}));

  ASSERT_TRUE(disk.fill());
  ASSERT_TRUE(main.type_into("//input[@aria-label='Word or phrase']", "kubectl"));
  ASSERT_TRUE(main.press("Add"));
  EXPECT_TRUE(main.shows("Could not save: the disk is full. Free up some space and try again.")) << app.log();
  EXPECT_EQ(field_value(app), "kubectl");
  EXPECT_EQ(stored_vocabulary(app), Json::array({"Kubernetes"}));
  main.snapshot("vocabulary-e2e-full-disk");

  // With room again, the word still in the field is saved as it is.
  disk.make_room();
  ASSERT_TRUE(main.press("Add"));
  ASSERT_TRUE(main.find("//ul[@aria-label='Your words']//span[normalize-space()='kubectl']"));
  EXPECT_TRUE(testing::wait_until([&] { return field_value(app).empty(); }, 10s)) << field_value(app);
  EXPECT_FALSE(main.shows("Could not save", 0ms));
  EXPECT_EQ(stored_vocabulary(app), Json::array({"Kubernetes", "kubectl"}));
}

}  // namespace
}  // namespace orvalquin::e2e
