// The Offline page in the real application: the speech model downloaded from a
// loopback file server, its progress followed on the card to "ready", the file
// on disk, and a delete that takes the card back to where it started.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/build_settings.hpp"
#include "e2e/pages/signed_in_app.hpp"
#include "e2e/support/e2e_desktop.hpp"
#include "fakes/file_server.hpp"
#include "support/desktop_session.hpp"
#include "support/test_env.hpp"

namespace orvalquin::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSpeechCard = "//*[@data-testid='speech-model-card']";
constexpr const char* kSpeechLine = "[data-testid='speech-model-card'] [data-testid='piece-line']";

TEST(OfflinePageE2e, DownloadsTheSpeechModelWithProgressThenDeletesIt) {
  REQUIRE_DESKTOP();
  // A stand-in for the model: what matters is that its bytes arrive in pieces,
  // and that the download stops half-way until the test lets it go on.
  std::string model(std::size_t{64} * 1024, '\0');
  for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>(i * 31 % 251);
  testing::FileServer files;
  testing::FileReply reply = testing::FileReply::file(model);
  reply.piece_size = 4096;
  reply.piece_delay = 20ms;
  reply.hold_after = model.size() / 2;
  files.serve("/ggml-tiny.bin", reply);

  testing::FakeBackend backend;
  auto started = start_signed_in(backend, {{build_settings::kSpeechModelUrlSetting, files.url("/ggml-tiny.bin")}});
  ASSERT_TRUE(started) << started.error().to_string();
  AppUnderTest& app = *started->app;
  MainWindow& main = *started->main;

  ASSERT_TRUE(main.open_page("Offline"));
  ASSERT_TRUE(main.at("/offline"));
  ASSERT_TRUE(testing::wait_until([&] { return main.text_of(kSpeechLine) == "~474 MB · Not downloaded"; }, 15s))
      << main.text_of(kSpeechLine);
  // Every line the card shows from now on, in order.
  ASSERT_TRUE(app.driver().execute(R"js(
    window.__lines = [];
    const card = document.querySelector('[data-testid="speech-model-card"]');
    new MutationObserver(() => {
      const line = card.querySelector('[data-testid="piece-line"]').textContent;
      if (window.__lines[window.__lines.length - 1] !== line) window.__lines.push(line);
    }).observe(card, { subtree: true, childList: true, characterData: true });
    return true;
  )js"));

  ASSERT_TRUE(main.click(std::string(kSpeechCard) + "//button[normalize-space()='Download']"));
  ASSERT_TRUE(files.wait_until_holding(15s)) << app.log();
  ASSERT_TRUE(testing::wait_until([&] { return main.text_of(kSpeechLine).starts_with("Downloading… "); }, 10s))
      << main.text_of(kSpeechLine);
  ASSERT_TRUE(main.find(std::string(kSpeechCard) + "//*[@role='progressbar']"));
  ASSERT_TRUE(main.find(std::string(kSpeechCard) + "//button[normalize-space()='Cancel']"));
  main.snapshot("offline-e2e-downloading");

  files.release();
  ASSERT_TRUE(testing::wait_until([&] { return main.text_of(kSpeechLine) == "0.00 GB on disk"; }, 15s))
      << main.text_of(kSpeechLine) << "\n"
      << app.log();
  const auto installed = app.data_dir() / "models" / "ggml-large-v3-turbo-q4_k.bin";
  EXPECT_EQ(testing::read_text(installed), model);
  auto lines = app.driver().execute("return window.__lines;");
  ASSERT_TRUE(lines);
  ASSERT_GE(lines->size(), 2u) << lines->dump();
  // Progress between the start and the end, never beyond half the file while it was held.
  std::vector<int> percents;
  for (const auto& line : *lines) {
    int percent = -1;
    if (std::sscanf(line.get<std::string>().c_str(), "Downloading… %d%%", &percent) == 1) percents.push_back(percent);
  }
  ASSERT_FALSE(percents.empty()) << lines->dump();
  EXPECT_TRUE(std::ranges::is_sorted(percents)) << lines->dump();
  EXPECT_LE(percents.front(), 50) << lines->dump();
  EXPECT_EQ(lines->back(), "0.00 GB on disk");
  main.snapshot("offline-e2e-ready");

  ASSERT_TRUE(main.click(std::string(kSpeechCard) + "//button[normalize-space()='Delete']"));
  EXPECT_TRUE(testing::wait_until([&] { return main.text_of(kSpeechLine) == "~474 MB · Not downloaded"; }, 15s))
      << main.text_of(kSpeechLine);
  EXPECT_FALSE(std::filesystem::exists(installed));
  EXPECT_TRUE(main.find(std::string(kSpeechCard) + "//button[normalize-space()='Download']"));
}

}  // namespace
}  // namespace orvalquin::e2e
