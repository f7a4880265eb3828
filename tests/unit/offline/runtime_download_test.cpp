// Downloading and installing the llama-server runtime from its release archive.

#include <sys/stat.h>

#include "components_fixture.hpp"
#include "offline/file_digest.hpp"
#include "offline/runtime_install.hpp"
#include "platform/event_names.hpp"
#include "support/log.hpp"
#include "tar_archive.hpp"

namespace orvalquin::testing {
namespace {

using platform::Json;

// Builds release archives and puts them on the test server. A test calls offer() first and
// download() after, since offer() sets both the served bytes and the digest they are checked
// against.
class RuntimeDownload : public ComponentsTest {
 protected:
  std::string digest_of(const std::string& content) {
    const fs::path scratch = data_ / "digest-input";
    write_text(scratch, content);
    auto hex = file_digest::sha256_hex(scratch).value();
    fs::remove(scratch);
    return hex;
  }

  // Adds the leading llama-b9444/ folder that the installer drops: llama-b9444/libggml.so ends up
  // as runtime/llama-cpp/libggml.so. Callers write that prefix in their own member names.
  std::string release_archive(std::vector<TarMember> members) {
    members.insert(members.begin(), TarMember::dir("llama-b9444/"));
    members.push_back(TarMember::file("llama-b9444/LICENSE", noise(200)));
    return tar_gz(members, data_.path());
  }

  // The program is stored with mode 0644, so an executable result can only come from the
  // installer. The link is relative and stays within the folder, which is the kind that must be
  // accepted.
  std::string good_archive() {
    return release_archive({
        TarMember::file("llama-b9444/llama-server", "#!/bin/sh\necho llama-server\n", 0644),
        TarMember::file("llama-b9444/libggml.so.0.0.1", noise(100)),
        TarMember::symlink("llama-b9444/libggml.so", "libggml.so.0.0.1"),
    });
  }

  // Serves `archive` as the runtime source, expecting `digest` (its own when none).
  void offer(const std::string& archive, const std::optional<std::string>& digest = std::nullopt) {
    server_.serve("/runtime.tar.gz", FileReply::file(archive));
    config_.sources.runtime.sha256 = digest.value_or(digest_of(archive));
    // Without this a components object made for an earlier archive would stay in use, along with
    // any failure it had recorded.
    components_.reset();
  }
};

TEST_F(RuntimeDownload, InstallsAGoodArchiveAsAnExecutableProgram) {
  offer(good_archive());
  // Has to exist before the download starts, or the lines logged by it would be missed.
  log::Capture capture;
  ASSERT_TRUE(download(Component::Runtime).has_value());

  struct stat st {};
  ASSERT_EQ(::stat(runtime_program().c_str(), &st), 0);
  // The mask keeps the permission, set-id and sticky bits and drops the file type. The archive
  // says 0644, so 0755 is the installer's doing.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(read_text(runtime_program()), "#!/bin/sh\necho llama-server\n");
  EXPECT_EQ(fs::read_symlink(data("runtime/llama-cpp/libggml.so")), "libggml.so.0.0.1");
  EXPECT_FALSE(fs::exists(runtime_partial()));
  EXPECT_FALSE(fs::exists(data("runtime/.llama-cpp-staging")));
  EXPECT_EQ(language_drops_, 1);

  const auto runtime_dir = data("runtime/llama-cpp").string();
  EXPECT_TRUE(capture.contains(log::Level::Info, fmt::format(fmt::runtime(local_components::kRuntimeFetchLine),
                                                             server_.url("/runtime.tar.gz"))));
  EXPECT_TRUE(
      capture.contains(log::Level::Info, fmt::format(fmt::runtime(runtime_install::kExtractingLine), runtime_dir)));
  EXPECT_TRUE(capture.contains(log::Level::Info, fmt::format(fmt::runtime(local_components::kRuntimeInstalledLine),
                                                             runtime_program().string())));
  const Json ready = {{"state", "ready"}, {"path", runtime_program().string()}, {"bundled", true}};
  EXPECT_EQ(status(Component::Runtime), ready);
  EXPECT_EQ(events(events::kLocalAiRuntimeStatus).back(), ready);
}

TEST_F(RuntimeDownload, ABadArchiveNeverCountsAsInstalled) {
  struct Case {
    const char* name;
    std::string archive;
    std::optional<std::string> digest;  // none: the archive's own
    std::string expected;               // a prefix of the message
    bool partial_kept;
  };
  // Noise is no gzip stream, but offer() computes a matching digest for it, so it passes the
  // integrity check and fails only in tar.
  const std::string corrupt = noise(500);
  // partial_kept is true for one row: when tar itself fails, the fetched archive stays, while a
  // wrong digest, a missing program or a refused member removes it.
  const Case cases[] = {
      {"wrong digest", good_archive(), std::string(64, '0'), "Runtime archive failed its integrity check (SHA-256 ",
       false},
      {"corrupt with a matching digest", corrupt, std::nullopt, "tar extract failed: ", true},
      {"without the program", release_archive({TarMember::file("llama-b9444/README.md", "read me")}), std::nullopt,
       "extraction succeeded but llama-server missing at " + runtime_program().string(), false},
      {"a member climbing out",
       release_archive(
           {TarMember::file("llama-b9444/llama-server", "x"), TarMember::file("llama-b9444/../../evil", "gotcha")}),
       std::nullopt, "Runtime archive refused: member \"llama-b9444/../../evil\" would land outside the runtime folder",
       false},
      {"a link leading out",
       release_archive({TarMember::file("llama-b9444/llama-server", "x"),
                        TarMember::symlink("llama-b9444/lib", data_.path().string())}),
       std::nullopt, "Runtime archive refused: \"lib\" links outside the runtime folder", false},
      {"the program as a link leading out",
       release_archive({TarMember::symlink("llama-b9444/llama-server", "../../../../bin/sh")}), std::nullopt,
       "Runtime archive refused: \"llama-server\" links outside the runtime folder", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer(c.archive, c.digest);
    const auto result = download(Component::Runtime);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message().starts_with(c.expected)) << result.error().message();
    EXPECT_FALSE(fs::exists(data("runtime/llama-cpp")));
    EXPECT_FALSE(fs::exists(data("runtime/.llama-cpp-staging")));
    EXPECT_FALSE(fs::exists(data_.path().parent_path() / "evil"));
    // With the first folder dropped, llama-b9444/../../evil counted from a folder directly under
    // runtime lands here, beside runtime.
    EXPECT_FALSE(fs::exists(data("evil")));
    EXPECT_EQ(fs::exists(runtime_partial()), c.partial_kept);
    EXPECT_EQ(status(Component::Runtime), (Json{{"state", "failed"}, {"message", result.error().message()}}));
    EXPECT_EQ(language_drops_, 0);
    // The corrupt row leaves its partial file; removing it keeps the next row's check about that
    // row alone. Removing a missing file is no error.
    fs::remove(runtime_partial());
  }
}

TEST_F(RuntimeDownload, HasItsOwnFloorMessage) {
  // One byte under the floor: 64 - 1 = 63, as the message says. The noise has a matching digest
  // but is no archive, so this message shows that the size is judged before extraction.
  offer(noise(kRuntimeFloor - 1));
  const auto result = download(Component::Runtime);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Downloaded file too small (63 bytes)");
  EXPECT_FALSE(fs::exists(runtime_partial()));
}

TEST_F(RuntimeDownload, OnlyTheApplicationsOwnRuntimeCountsAsInstalled) {
  const fs::path system_server = data_ / "usr-bin" / "llama-server";
  put(system_server, "elsewhere");
  // A program elsewhere makes the status ready but does not stand in the way of a download; once
  // both exist the application's own is reported.
  elsewhere_ = system_server;
  EXPECT_EQ(status(Component::Runtime),
            (Json{{"state", "ready"}, {"path", system_server.string()}, {"bundled", false}}));

  offer(good_archive());
  ASSERT_TRUE(download(Component::Runtime).has_value());
  EXPECT_EQ(status(Component::Runtime)["bundled"], true);

  // Counted just before the second attempt, so the equal count below shows that the refusal comes
  // before any request.
  const auto requests = server_.requested().size();
  const auto again = download(Component::Runtime);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "Runtime already installed");
  EXPECT_EQ(server_.requested().size(), requests);
}

TEST_F(RuntimeDownload, RefusesToFetchWithoutADigestToCheck) {
  server_.serve("/runtime.tar.gz", FileReply::file(good_archive()));
  // offer() is not used here because it sets a digest in every case. The archive itself is good
  // and on the server, so the missing digest alone causes the refusal.
  config_.sources.runtime.sha256.reset();
  const auto result = download(Component::Runtime);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "No SHA-256 digest is configured for the runtime archive; refusing to install it");
  EXPECT_TRUE(server_.requested().empty());
  EXPECT_FALSE(fs::exists(data("runtime/llama-cpp")));
}

TEST_F(RuntimeDownload, ReplacesAnUnusableRuntimeFolderWhole) {
  put(runtime_program(), "");  // an empty program is no runtime
  // Nothing in the new archive has this name, so it would survive if the files were merely
  // unpacked over the old folder.
  put(data("runtime/llama-cpp/stale.so"), "old");
  offer(good_archive());
  ASSERT_TRUE(download(Component::Runtime).has_value());
  EXPECT_EQ(read_text(runtime_program()), "#!/bin/sh\necho llama-server\n");
  EXPECT_FALSE(fs::exists(data("runtime/llama-cpp/stale.so")));
}

}  // namespace
}  // namespace orvalquin::testing
