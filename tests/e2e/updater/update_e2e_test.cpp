// Self-update as a user meets it: the real application, installed as a copy in a
// folder of the test's, signed in on the test desktop against the fake hosted
// backend, with a release server on this machine. The newer release is this very
// build with a higher version in its embedded configuration, packaged and signed
// by scripts/make-update-package with a key made at test time. Releases that must
// not install (an older or equal version, an older package offered under a newer
// version, a package signed with another key) are refused with the installed
// executable untouched; the good one is installed from
// the banner and the application comes back up as the new version.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/build_settings.hpp"
#include "e2e/support/app_under_test.hpp"
#include "e2e/support/e2e_desktop.hpp"
#include "e2e/support/main_window.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/file_server.hpp"
#include "platform/linux/release_updater.hpp"
#include "startup/lifecycle.hpp"
#include "support/desktop_session.hpp"
#include "support/log_lines.hpp"
#include "support/test_env.hpp"
#include "support/update_release.hpp"

namespace orvalquin::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kEmail = "updating.user@example.test";
constexpr std::string_view kPassword = "Secret123";
// How the embedded configuration starts; the version follows it.
constexpr std::string_view kVersionMark = R"({"productName":"Orvalquin","version":")";

// The version the executable's embedded configuration carries, and where it sits.
struct EmbeddedVersion {
  std::size_t offset = 0;
  std::string text;
};

Result<EmbeddedVersion> embedded_version(const std::string& executable) {
  const auto at = executable.find(kVersionMark);
  if (at == std::string::npos) return fail("the executable carries no configuration");
  if (executable.find(kVersionMark, at + 1) != std::string::npos) return fail("the configuration is there twice");
  const std::size_t start = at + kVersionMark.size();
  const std::size_t end = executable.find('"', start);
  if (end == std::string::npos) return fail("the version does not end");
  return EmbeddedVersion{start, executable.substr(start, end - start)};
}

// The next patch version, as long as it keeps the length (the bytes around it stay put).
Result<std::string> next_patch_same_length(const std::string& version) {
  const auto dot = version.rfind('.');
  if (dot == std::string::npos) return failf("{} is not MAJOR.MINOR.PATCH", version);
  const std::string next = version.substr(0, dot + 1) + std::to_string(std::stoi(version.substr(dot + 1)) + 1);
  if (next.size() != version.size()) return failf("{} does not keep the length of {}", next, version);
  return next;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// The banner's install button, idle (enabled) and offering `version`.
std::string offer_button(std::string_view version) {
  return fmt::format(
      "//div[@data-testid='update-banner']//button[contains(normalize-space(), 'Orvalquin {} is available.') and "
      "not(@disabled)]",
      version);
}

TEST(UpdateE2e, RefusesOlderAndForeignReleasesThenInstallsTheNewOneAndRestartsAsIt) {
  REQUIRE_DESKTOP();
  testing::TempDir dir;

  // The installed application, and the same build one patch version on.
  const fs::path app_dir = dir / "app";
  const fs::path installed = app_dir / "orvalquin";
  fs::create_directories(app_dir);
  fs::copy_file(ORVALQUIN_APP_PATH, installed);
  ASSERT_EQ(::chmod(installed.c_str(), 0755), 0);
  const std::string old_bytes = testing::read_text(installed);
  const auto running = embedded_version(old_bytes);
  ASSERT_TRUE(running) << running.error().to_string();
  const auto next = next_patch_same_length(running->text);
  ASSERT_TRUE(next) << next.error().to_string();
  std::string new_bytes = old_bytes;
  new_bytes.replace(running->offset, next->size(), *next);
  const fs::path next_executable = dir / "next" / "orvalquin";
  fs::create_directories(next_executable.parent_path());
  testing::write_text(next_executable, new_bytes);

  testing::FileServer server;
  const testing::MinisignKey key{dir / "keys"};
  const testing::MinisignKey stranger{dir / "stranger"};
  const auto release = testing::make_update_release(key,
                                                    {.executable = next_executable,
                                                     .version = *next,
                                                     .base_url = server.url("/releases"),
                                                     .notes = "Faster start-up"},
                                                    dir / "release");
  const std::string package_path = "/releases/" + release.package.filename().string();
  server.serve(package_path, testing::FileReply::file(release.package_bytes));
  const auto offer = [&](const Json& manifest) {
    server.serve("/latest.json", testing::FileReply::file(manifest.dump()));
  };

  testing::FakeBackend backend;
  const auto user = backend.accounts().create_user({.email = std::string(kEmail),
                                                    .password = std::string(kPassword),
                                                    .full_name = "Updating User",
                                                    .confirmed = true});
  ASSERT_TRUE(user) << user.error().to_string();
  ASSERT_TRUE(backend.profiles().put(
      {{"id", (*user)["id"]}, {"email", kEmail}, {"full_name", "Updating User"}, {"onboarding_completed", true}}));

  auto started = AppUnderTest::start(
      *desktop().session, {.env = {{build_settings::kBackendUrlSetting, backend.url()},
                                   {build_settings::kBackendAnonKeySetting, backend.accounts().anon_key()},
                                   {build_settings::kAuthConfirmUrlSetting, backend.url() + "/auth/confirmed"},
                                   {build_settings::kUpdateEndpointSetting, server.url("/latest.json")},
                                   {build_settings::kUpdatePubkeySetting, key.pubkey_setting()}},
                           .executable = installed});
  ASSERT_TRUE(started) << started.error().to_string();
  AppUnderTest& app = **started;
  ASSERT_TRUE(app.use("main"));
  ASSERT_TRUE(app.wait_for_log(testing::line_head(startup::kVersionLine, "Orvalquin", running->text)));

  // An older or the same version offers nothing, however well signed.
  for (const auto& version : {std::string("0.0.1"), running->text}) {
    Json manifest = release.manifest;
    manifest["version"] = version;
    offer(manifest);
    const auto found = app.invoke("plugin:updater|check");
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_TRUE(found->is_null()) << version << " was offered: " << found->dump();
  }

  // An older package, well signed as what it is, is not offered under a newer number, however urgent.
  const auto older = testing::make_update_release(
      key, {.executable = installed, .version = "0.0.1", .base_url = server.url("/releases"), .notes = "Old"},
      dir / "older");
  server.serve("/releases/" + older.package.filename().string(), testing::FileReply::file(older.package_bytes));
  Json downgrade = older.manifest;
  downgrade["version"] = "9.9.9";
  downgrade["notes"] = "[critical] Update now";
  offer(downgrade);
  const auto refused = app.invoke("plugin:updater|check");
  ASSERT_FALSE(refused) << "a package signed as 0.0.1 was offered as 9.9.9: " << refused->dump();
  EXPECT_NE(refused.error().to_string().find("signed as version 0.0.1, not 9.9.9"), std::string::npos)
      << refused.error().to_string();
  EXPECT_EQ(testing::read_text(installed), old_bytes) << "the installed executable changed";

  // Signed in, a release whose package another key signed is offered, but does not install.
  Json foreign = release.manifest;
  foreign["platforms"]["linux-x86_64"]["signature"] =
      testing::base64(stranger.sign(release.package, false, release.trusted_comment));
  offer(foreign);
  MainWindow main(app);
  const auto signed_in = main.sign_in(kEmail, kPassword);
  ASSERT_TRUE(signed_in) << signed_in.error().to_string() << "\n" << app.log();
  ASSERT_TRUE(main.click(offer_button(*next))) << app.log();
  ASSERT_TRUE(app.wait_for_log(testing::lead(linux_desktop::kInstallFailedLine), 60s)) << app.log();
  EXPECT_TRUE(main.find(offer_button(*next))) << "the offer did not come back after the failed install";
  EXPECT_EQ(testing::read_text(installed), old_bytes) << "the installed executable changed";
  EXPECT_EQ(names_in(app_dir), std::vector<std::string>{"orvalquin"}) << "something was left beside it";

  // The good release, found by the checks of the reloaded window, installs and restarts.
  offer(release.manifest);
  // (The driver's refresh returns once the new page has loaded, so the old page's button is gone.)
  const auto refreshed = app.driver().command("POST", "/refresh", Json::object(), 30s);
  ASSERT_TRUE(refreshed) << refreshed.error().to_string();
  ASSERT_TRUE(main.click(offer_button(*next))) << app.log();
  ASSERT_TRUE(app.wait_for_log(testing::line_head(startup::kVersionLine, "Orvalquin", *next), 90s)) << app.log();
  const std::string log = app.log();
  EXPECT_NE(log.find("updater: package signature verified"), std::string::npos) << log;
  EXPECT_NE(log.find("shell: restarting " + installed.string()), std::string::npos) << log;
  EXPECT_EQ(testing::read_text(installed), new_bytes) << "the new version is not in place";
  EXPECT_EQ(names_in(app_dir), std::vector<std::string>{"orvalquin"});
}

}  // namespace
}  // namespace orvalquin::e2e
