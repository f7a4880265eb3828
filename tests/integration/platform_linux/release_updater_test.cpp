// The release updater against a release server on this machine, with a key pair
// and packages made at test time by minisign and scripts/make-update-package. The
// installed "application" is a small program built in two versions.

#include "platform/linux/release_updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "fakes/file_server.hpp"
#include "support/child_process.hpp"
#include "support/file_io.hpp"
#include "support/test_env.hpp"
#include "support/update_release.hpp"

namespace orvalquin::linux_desktop {
namespace {

namespace fs = std::filesystem;
using json::Json;
using platform::DownloadProgress;
using testing::FileReply;
using namespace std::chrono_literals;

// Runs ReleaseUpdater's check and then its download_and_install, and judges them by the returned
// errors and by what is on disk afterwards. The fixture puts the old probe program in a private
// app folder and publishes a manifest and a package of the new one; a test then changes what the
// server hands out and builds an updater with make_updater. An install acts on the offer that the
// same updater's check found, so the check has to come first: after one that offers nothing, the
// install fails with "there is no update to install". The updater calls back into the fixture for
// the installed path, so it must not outlive it.
fs::path program(const std::string& name) { return fs::path(ORVALQUIN_TEST_PROGRAM_DIR) / name; }

// Sorted because directory_iterator gives entries in no particular order, and callers compare the
// result with an exact list. Names starting with a dot are listed too, so a hidden leftover would
// show up.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// Runs the installed program and returns what it reported.
std::string run_installed(const fs::path& executable, const std::vector<std::string>& extra = {}) {
  const testing::TempDir scratch;
  const fs::path report = scratch / "report";
  std::vector<std::string> args = {report.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  auto child = child_process::Child::spawn(executable, args);
  // Failures come back as text because gtest's ASSERT macros cannot be used in a function that
  // returns a value. The callers compare the whole string, so any such text fails their test and
  // is printed there.
  if (!child) return "cannot start: " + child.error().to_string();
  auto status = child->wait();
  // Read only after the wait, when the program has finished writing its report.
  std::string text = testing::read_text(report);
  // A bad exit status is appended even when the report itself is right, so a program that reports
  // its start and then crashes does not compare equal. "?" stands for a wait that itself failed.
  if (!status || !status->success()) text += "[" + (status ? status->to_string() : std::string("?")) + "]";
  return text;
}

class ReleaseUpdaterTest : public ::testing::Test {
 protected:
  // The order matters: make_release needs the server's address for the package URL, and serve
  // needs `release` to be set, because package_path takes the file name from it.
  void SetUp() override {
    fs::create_directories(app_dir);
    fs::copy_file(program("update_probe_old"), installed);
    // Fixes the mode instead of inheriting whatever the build gave the probe, since the install
    // test later expects exactly 0755.
    ASSERT_EQ(::chmod(installed.c_str(), 0755), 0);
    old_bytes = testing::read_text(installed);
    new_bytes = testing::read_text(program("update_probe_new"));
    release = make_release(dir / "release");
    serve(release.manifest, release.package_bytes);
  }

  // The version is one step above the 0.1.16 that make_updater reports as current, so an unchanged
  // release is offered. `legacy` selects the older of the two signature forms. Callers that make
  // several releases give each its own `out` folder.
  testing::UpdateRelease make_release(const fs::path& out, bool legacy = false) {
    return testing::make_update_release(key,
                                        {.executable = program("update_probe_new"),
                                         .version = "0.1.17",
                                         .base_url = server.url("/releases"),
                                         .notes = "Faster start-up",
                                         .legacy = legacy},
                                        out);
  }
  // The package is published under the file name of the fixture's own `release`, whichever bytes
  // are passed in. A manifest from another release therefore works here only if its package URL
  // ends in that same name.
  void serve(const Json& manifest, const std::string& package) {
    server.serve("/latest.json", FileReply::file(manifest.dump()));
    server.serve(package_path(), FileReply::file(package));
  }
  // The folder must match the base_url given in make_release, or the manifest would point at a
  // path the server does not know.
  std::string package_path() const { return "/releases/" + release.package.filename().string(); }

  // The stall limit is long unless a test wants a stall: a loaded machine's pause
  // must not read as a server gone silent.
  std::unique_ptr<ReleaseUpdater> make_updater(std::string pubkey, std::chrono::milliseconds stall_timeout = 10s) {
    // installed_executable names the copy in app_dir, so the updater replaces that file and not
    // the test binary that is running.
    return std::make_unique<ReleaseUpdater>(
        ReleaseUpdaterConfig{.endpoint = server.url("/latest.json"),
                             .pubkey = std::move(pubkey),
                             .current_version = "0.1.16",
                             .installed_executable = [this]() -> Result<fs::path> { return installed; }},
        ReleaseUpdaterTimings{.stall_timeout = stall_timeout, .wait_slice = 20ms},
        ReleaseUpdaterLimits{.progress_step_bytes = 4096});
  }
  std::unique_ptr<ReleaseUpdater> make_updater() { return make_updater(key.pubkey_setting()); }

  // Compares contents and the folder listing, because a refused install could keep the executable
  // intact and still leave a partial download or a backup next to it.
  void expect_installed_unchanged() {
    EXPECT_EQ(testing::read_text(installed), old_bytes) << "the installed executable changed";
    EXPECT_EQ(names_in(app_dir), std::vector<std::string>{"orvalquin"}) << "something was left beside it";
  }

  // Declaration order is initialisation order: the key folder, app_dir and installed are all built
  // from `dir`, so it has to stay first. Being first, it is also destroyed last, after the server
  // and key that were set up with it.
  testing::TempDir dir;
  testing::FileServer server;
  testing::MinisignKey key{dir / "keys"};
  fs::path app_dir = dir / "app";
  fs::path installed = app_dir / "orvalquin";
  std::string old_bytes;
  std::string new_bytes;
  testing::UpdateRelease release;
};

TEST_F(ReleaseUpdaterTest, ASignedNewerReleaseInstallsInPlace) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    const auto made = make_release(dir / (legacy ? "legacy" : "prehashed"), legacy);
    serve(made.manifest, made.package_bytes);
    // The first round leaves the new version in place. Without putting the old one back, the
    // second round would find the expected bytes even if its install wrote nothing.
    fs::copy_file(program("update_probe_old"), installed, fs::copy_options::overwrite_existing);
    auto updater = make_updater();

    const auto found = updater->check({});
    ASSERT_TRUE(found) << found.error().to_string();
    ASSERT_TRUE(*found);
    // `found` holds a result around an optional, hence the two dereferences. The date is pasted in
    // with dump(), which keeps its JSON quotes, and both sides are compared as parsed values, so
    // spacing does not matter.
    EXPECT_EQ(json::Json(platform::to_json(**found)),
              Json::parse(R"({"version":"0.1.17","currentVersion":"0.1.16","notes":"Faster start-up","date":)" +
                          made.manifest["pub_date"].dump() + "}"));

    std::vector<DownloadProgress> events;
    const auto installed_ok =
        updater->download_and_install([&](const DownloadProgress& p) { events.push_back(p); }, {});
    ASSERT_TRUE(installed_ok) << installed_ok.error().to_string();

    // Fatal, because front() and back() below need a non-empty list, and a start, some progress
    // and an end are the least a download may report.
    ASSERT_GE(events.size(), 3U);
    EXPECT_EQ(events.front().kind, DownloadProgress::Kind::Started);
    EXPECT_EQ(events.front().content_length, made.package_bytes.size());
    EXPECT_EQ(events.back().kind, DownloadProgress::Kind::Finished);
    std::uint64_t received = 0;
    // Skips the first and last events, checked above: of 5 events, indexes 1 to 3 must be
    // progress. Writing i + 1 < size() avoids subtracting from an unsigned size.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, DownloadProgress::Kind::Progress);
      received += events[i].chunk_length;
    }
    // Each chunk_length counts only the bytes since the event before, not a running total, so the
    // sum must come to the package size exactly.
    EXPECT_EQ(received, made.package_bytes.size());

    EXPECT_EQ(testing::read_text(installed), new_bytes);
    struct stat info {};
    ASSERT_EQ(::stat(installed.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries. The new executable has to end
    // up with the mode of the one it replaced.
    EXPECT_EQ(info.st_mode & 0777, 0755U);
    EXPECT_EQ(names_in(app_dir), std::vector<std::string>{"orvalquin"});
    EXPECT_EQ(run_installed(installed), "started 0.1.17\n");
  }
}

// No updater is built in this process: the old probe gets the manifest address and the key as
// arguments and does the update itself. Both starts write to one report, and a new version that
// updated again would add a third line.
TEST_F(ReleaseUpdaterTest, TheRestartedApplicationIsTheNewVersion) {
  // The old version updates the very file it runs from, then executes that path again.
  EXPECT_EQ(run_installed(installed, {"--update", server.url("/latest.json"), key.pubkey_setting()}),
            "started 0.1.16\nstarted 0.1.17\n");
  EXPECT_EQ(testing::read_text(installed), new_bytes);
}

// Each row is served to a new updater, which must give the expected answer to the check, fail the
// install with the expected text and leave the app folder as it was. Faults visible in the
// manifest or the signed comment stop at the check; those that need the package's bytes are
// offered first and refused during the install.
TEST_F(ReleaseUpdaterTest, FaultyReleasesAreRefusedAndTheInstalledExecutableStays) {
  const std::string& package = release.package_bytes;
  const testing::MinisignKey other(dir / "other-keys");
  testing::write_text(dir / "package-copy", package);
  // Another key, though with the comment the release carries: only the key is wrong.
  const std::string other_signature = testing::base64(other.sign(dir / "package-copy", false, release.trusted_comment));
  // Our key, with comments that do not name these bytes as this release.
  const auto signed_as = [&](const std::string& comment) {
    return testing::base64(key.sign(dir / "package-copy", false, comment));
  };
  // The digest is the last word of the signed comment, whose form is "Orvalquin 0.1.17
  // linux-x86_64 <digest>".
  const std::string sha256 = release.trusted_comment.substr(release.trusted_comment.rfind(' ') + 1);
  // 64 zeros have the length of a SHA-256 in hex, so the comment is well formed and the check
  // offers the release. The signature itself is genuine, so only comparing the digest with the
  // downloaded bytes can refuse it.
  const std::string other_bytes_signature = signed_as("Orvalquin 0.1.17 linux-x86_64 " + std::string(64, '0'));
  const std::string other_platform_signature = signed_as("Orvalquin 0.1.17 darwin-aarch64 " + sha256);
  const std::string default_comment_signature = signed_as("timestamp:1700000000\tfile:package-copy\tprehashed");
  // An older release, well signed as what it is, offered under the newer version.
  const auto downgrade = testing::make_update_release(key,
                                                      {.executable = program("update_probe_old"),
                                                       .version = "0.1.2",
                                                       .base_url = server.url("/releases"),
                                                       .notes = "Old"},
                                                      dir / "downgrade");

  // Works on a copy, so one row's change does not reach the next row or the fixture's manifest.
  auto with = [&](auto change) {
    Json manifest = release.manifest;
    change(manifest);
    return manifest;
  };
  std::string flipped = package;
  // XOR with 0x20 flips one bit, so the byte is sure to differ (0x41 becomes 0x61) while the
  // length stays the same. A size check could not notice it.
  flipped[flipped.size() / 2] ^= 0x20;
  FileReply cut_short = FileReply::file(package);
  cut_short.close_after = package.size() / 2;
  FileReply stalls = FileReply::file(package);
  // Goes quiet partway through the body, so it is the wait for more data that has to time out, not
  // the connection or the response headers.
  stalls.hold_after = 1000;
  FileReply manifest_stalls = FileReply::file(release.manifest.dump());
  manifest_stalls.hold_after = 10;

  struct Case {
    const char* name;
    Json manifest;
    FileReply manifest_reply;  // used when it has a body
    FileReply package;
    std::string check;    // "offer", "none", or the start of the check's error
    std::string install;  // what the install's error contains
    // Rows leave this out unless they need it. In the table, `stalls` is the FileReply above, and
    // this flag is the trailing `true`.
    bool stalls = false;  // a server goes silent: the stall limit is short
  };
  // The texts are matched against real error messages, so rewording one in the updater means
  // changing it here. The shortened package relies on the real one being longer than 5000 bytes,
  // as substr would otherwise return it whole.
  const Case cases[] = {
      {"a package whose bytes were changed",
       release.manifest,
       {},
       FileReply::file(flipped),
       "offer",
       "the package's signature is not valid: the signature does not match the file"},
      {"a package signed by another key",
       with([&](Json& m) { m["platforms"]["linux-x86_64"]["signature"] = other_signature; }),
       {},
       FileReply::file(package),
       "offer",
       "the package's signature is not valid: signed with another key"},
      {"an older package offered as this version",
       with([&](Json& m) { m["platforms"]["linux-x86_64"]["signature"] = testing::base64(downgrade.signature); }),
       {},
       FileReply::file(downgrade.package_bytes),
       "the package's signature: the package is signed as version 0.1.2, not 0.1.17",
       "there is no update to install"},
      {"an older package offered as a far newer version",
       with([&](Json& m) {
         // Only the manifest claims 9.9.9. The signature is still the one made for 0.1.2, and the
         // check compares the two versions, so a high number in the manifest does not help an old
         // package.
         m["version"] = "9.9.9";
         m["notes"] = "[critical] Update now";
         m["platforms"]["linux-x86_64"]["signature"] = testing::base64(downgrade.signature);
       }),
       {},
       FileReply::file(downgrade.package_bytes),
       "the package's signature: the package is signed as version 0.1.2, not 9.9.9",
       "there is no update to install"},
      {"a signature naming other bytes",
       with([&](Json& m) { m["platforms"]["linux-x86_64"]["signature"] = other_bytes_signature; }),
       {},
       FileReply::file(package),
       "offer",
       "the package is not the release offered: the package's SHA-256 is " + sha256},
      {"a signature for another platform",
       with([&](Json& m) { m["platforms"]["linux-x86_64"]["signature"] = other_platform_signature; }),
       {},
       FileReply::file(package),
       "the package's signature: the package is signed for darwin-aarch64, not linux-x86_64",
       "there is no update to install"},
      {"a signature with minisign's own comment",
       with([&](Json& m) { m["platforms"]["linux-x86_64"]["signature"] = default_comment_signature; }),
       {},
       FileReply::file(package),
       "the package's signature: the signed comment",
       "there is no update to install"},
      {"a download that breaks off", release.manifest, {}, cut_short, "offer", "cannot download"},
      {"a shortened package served whole",
       release.manifest,
       {},
       FileReply::file(package.substr(0, 5000)),
       "offer",
       "the signature does not match the file"},
      {"a package server that stalls", release.manifest, {}, stalls, "offer", "no data received for 400 ms", true},
      {"a package that is not there",
       release.manifest,
       {},
       FileReply::error(404),
       "offer",
       "the release server answered 404 Not Found"},
      {"a package moved elsewhere",
       release.manifest,
       {},
       FileReply::redirect("http://127.0.0.1:9/p.br"),
       "offer",
       "cannot download"},
      {"an older release",
       with([](Json& m) { m["version"] = "0.1.15"; }),
       {},
       FileReply::file(package),
       "none",
       "there is no update to install"},
      {"the running release",
       with([](Json& m) { m["version"] = "0.1.16"; }),
       {},
       FileReply::file(package),
       "none",
       "there is no update to install"},
      {"a release without this platform",
       with([](Json& m) {
         // The right side copies the linux entry before the assignment replaces the whole object,
         // leaving a complete entry under another platform's name only.
         m["platforms"] = {{"darwin-aarch64", m["platforms"]["linux-x86_64"]}};
       }),
       {},
       FileReply::file(package),
       "release 0.1.17 has no package for linux-x86_64",
       "there is no update to install"},
      {"a package over plain HTTP",
       with([](Json& m) { m["platforms"]["linux-x86_64"]["url"] = "http://releases.example.com/p.br"; }),
       {},
       FileReply::file(package),
       "the package's address: http://releases.example.com is not HTTPS",
       "there is no update to install"},
      {"a release server that stalls", release.manifest, manifest_stalls, FileReply::file(package),
       "cannot read the release manifest", "there is no update to install", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.serve("/latest.json", c.manifest_reply.body.empty() ? FileReply::file(c.manifest.dump()) : c.manifest_reply);
    server.serve(package_path(), c.package);
    // A new updater for each row, so no offer from an earlier row can be installed. The 400 ms
    // must agree with the text expected of the stalled package.
    auto updater = make_updater(key.pubkey_setting(), c.stalls ? 400ms : 10s);

    const auto found = updater->check({});
    const std::string& check = c.check;
    if (check == "offer") {
      // On failure the message tells the two causes apart: the check succeeded but offered
      // nothing, or it returned an error.
      ASSERT_TRUE(found && *found) << (found ? "nothing found" : found.error().to_string());
    } else if (check == "none") {
      ASSERT_TRUE(found && !*found) << (found ? "an update was offered" : found.error().to_string());
    } else {
      ASSERT_FALSE(found);
      EXPECT_TRUE(found.error().to_string().starts_with(check)) << found.error().to_string();
    }
    // Called even when the check refused or found nothing, to show that such a check leaves
    // nothing installable behind. The empty progress callback must be accepted as well.
    const auto installed_ok = updater->download_and_install({}, {});
    ASSERT_FALSE(installed_ok);
    EXPECT_NE(installed_ok.error().to_string().find(c.install), std::string::npos) << installed_ok.error().to_string();
    expect_installed_unchanged();
    // Lets go of a reply that a stalling row left held, before the next row changes what is
    // served.
    server.release();
  }
}

// The check passes without a usable key, so the refusal comes from the install. One value is empty
// and the other is not a valid key, and each must give its own message.
TEST_F(ReleaseUpdaterTest, WithoutAKeyNothingInstalls) {
  for (const std::string& pubkey : {std::string(), std::string("bm90IGEga2V5")}) {
    auto updater = make_updater(pubkey);
    ASSERT_TRUE(updater->check({}));
    const auto installed_ok = updater->download_and_install({}, {});
    ASSERT_FALSE(installed_ok);
    EXPECT_NE(installed_ok.error().to_string().find(pubkey.empty() ? "no update public key is configured"
                                                                   : "the configured update key"),
              std::string::npos)
        << installed_ok.error().to_string();
    expect_installed_unchanged();
  }
}

TEST_F(ReleaseUpdaterTest, OneInstallRunsAtATimeAndAStopRequestEndsIt) {
  FileReply held = FileReply::file(release.package_bytes);
  held.hold_after = 100;
  server.serve(package_path(), held);
  auto updater = make_updater();
  ASSERT_TRUE(updater->check({}));

  std::stop_source stop;
  Status first = ok();
  std::thread installing([&] { first = updater->download_and_install({}, stop.get_token()); });
  // Makes sure the first install is in the middle of its download before the second is tried;
  // otherwise either of them could be the one refused.
  ASSERT_TRUE(server.wait_until_holding(5s));
  // Must return at once with an error instead of queueing behind the first, which cannot finish
  // while its package is held.
  const auto second = updater->download_and_install({}, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "an update is already being installed");
  stop.request_stop();
  // `first` is written by the other thread, so it may be read only after the join.
  installing.join();
  ASSERT_FALSE(first);
  // The stall limit here is 10 s, so an install that ignored the stop would fail with a different
  // text.
  EXPECT_NE(first.error().to_string().find("stopped"), std::string::npos) << first.error().to_string();
  expect_installed_unchanged();
  server.release();

  // Once it has ended, the next install runs.
  server.serve(package_path(), FileReply::file(release.package_bytes));
  // No second check is made: the offer found before the stopped install is still there to be
  // installed.
  ASSERT_TRUE(updater->download_and_install({}, {}));
  EXPECT_EQ(testing::read_text(installed), new_bytes);
}

}  // namespace
}  // namespace orvalquin::linux_desktop
