// The selection commands and the test transcription on the real Linux backend:
// a private X desktop with the GTK target application, AT-SPI for reading and
// writing its selection, XTest and the X clipboard for the paste, a private
// PulseAudio server as the microphone, and the fake hosted backend as the
// language model and the transcription service.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "app/db.hpp"
#include "commands/selection_transform.hpp"
#include "commands/test_transcription.hpp"
#include "dictation/audio.hpp"
#include "dictation/dictation.hpp"
#include "e2e/support/e2e_desktop.hpp"
#include "fakes/fake_backend.hpp"
#include "platform/linux/pulse_host.hpp"
#include "speech/wav_reader.hpp"
#include "support/http.hpp"
#include "support/pulse_server.hpp"
#include "support/test_env.hpp"

namespace orvalquin::e2e {
namespace {

constexpr std::string_view kCleanupPath = "/functions/v1/cleanup";
constexpr std::string_view kTranscribePath = "/functions/v1/transcribe";

// The application state the commands read, against the fake backend, on `app`.
class CommandState {
 public:
  CommandState(platform::Platform& app, const std::string& backend_url) {
    settings_ = std::make_shared<SharedSettings>(Settings{});
    auto db = Db::open(dir_ / "orvalquin.sqlite");
    if (!db) throw std::runtime_error(db.error().to_string());
    engine_ = DictationEngine::create(app, settings_, *db);
    state = std::make_shared<AppState>(backend_url, engine_, settings_, *db,
                                       std::make_shared<http::Client>(http::Client::create().value()));
    state->signed_in = true;
    state->auth_token.replace(std::string("access-e2e"));
  }
  ~CommandState() { engine_->shutdown(5s); }
  CommandState(const CommandState&) = delete;
  CommandState& operator=(const CommandState&) = delete;

  std::shared_ptr<AppState> state;

 private:
  testing::TempDir dir_;
  std::shared_ptr<SharedSettings> settings_;
  std::shared_ptr<DictationEngine> engine_;
};

commands::SelectionTransformOptions options() {
  commands::SelectionTransformOptions o;
  o.replacement.injection_step.restore_delay = 300ms;
  return o;
}

void reply_text(testing::FakeBackend& backend, const std::string& text) {
  backend.enqueue(std::string(kCleanupPath), testing::FakeReply::json(200, Json{{"text", text}}.dump()));
}

std::string sent_text(const testing::FakeBackend& backend, std::size_t index) {
  return Json::parse(backend.requests(kCleanupPath).at(index).body).at("text").get<std::string>();
}

TEST(SelectionTransformE2e, TheSelectionIsReadAndReplacedThroughAtSpi) {
  REQUIRE_DESKTOP();
  testing::FakeBackend backend;
  CommandState command(ports(), backend.url());
  auto started = TargetApp::start();
  ASSERT_TRUE(started) << started.error().to_string();
  TargetApp& target = **started;
  target.copy("the user's clip");

  // The entry.
  target.set("entry", "Hello wrold");
  target.focus("entry");
  target.select("entry", 6, 11);
  ASSERT_TRUE(ax_focused_with_role(target.pid(), "AXTextField"));
  EXPECT_TRUE(eventually([] { return commands::get_selected_text(ports()) == "wrold"; }));
  reply_text(backend, "world");
  auto outcome = commands::transform_text(ports(), *command.state, {"fix_grammar"}, options());
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(*outcome, (commands::TransformOutcome{"world", true}));
  EXPECT_TRUE(target.wait_for_text("entry", "Hello world")) << target.state().dump();
  EXPECT_EQ(sent_text(backend, 0), "wrold");

  // The text view, over two lines.
  target.set("textview", "First line.\nSecnd line, with more.");
  target.focus("textview");
  target.select("textview", 12, 17);
  ASSERT_TRUE(ax_focused_with_role(target.pid(), "AXTextArea"));
  reply_text(backend, "Second");
  outcome = commands::transform_text(ports(), *command.state, {"improve"}, options());
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_TRUE(target.wait_for_text("textview", "First line.\nSecond line, with more.")) << target.state().dump();
  EXPECT_EQ(sent_text(backend, 1), "Secnd");

  // Written in place: no paste, and the clipboard never changed hands.
  for (const auto& key : target.keys()) EXPECT_EQ(key.find("+v"), std::string::npos) << key;
  EXPECT_EQ(target.clipboard(), "the user's clip");
}

// An application that is not on the accessibility bus refuses the write; the
// capture-only dictation's selection still names it. It is behind another window.
TEST(SelectionTransformE2e, WhereTheWriteIsRefusedTheResultIsPastedAndTheClipboardComesBack) {
  REQUIRE_DESKTOP();
  testing::FakeBackend backend;
  CommandState command(ports(), backend.url());
  std::unique_ptr<TargetApp> plain;
  {
    testing::ScopedEnv no_accessibility("NO_AT_BRIDGE", "1");
    auto started = TargetApp::start({.klass = "OrvalquinPlain", .title = "Plain target"});
    ASSERT_TRUE(started) << started.error().to_string();
    plain = std::move(*started);
  }
  plain->set("entry", "Hello wrold");
  plain->focus("entry");
  plain->select("entry", 6, 11);
  plain->copy("the user's clip");
  auto other = TargetApp::start({.klass = "OrvalquinOther", .title = "Other target"});
  ASSERT_TRUE(other) << other.error().to_string();
  ASSERT_TRUE(eventually([&] {
    const auto front = context::frontmost_app(ports().workspace);
    return front && front->pid == (*other)->pid();
  }));

  command.state->cached_selection.replace(
      CachedSelection{"wrold", std::string("OrvalquinPlain"), plain->pid(), ports().clock.now()});
  reply_text(backend, "world");
  auto outcome = commands::transform_text(ports(), *command.state, {"fix_grammar"}, options());
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_TRUE(plain->wait_for_text("entry", "Hello world")) << plain->state().dump();
  EXPECT_EQ((*other)->state().value("entry", ""), "");
  EXPECT_TRUE(eventually([&] { return plain->clipboard() == "the user's clip"; }, 5s));
}

TEST(TestTranscriptionE2e, ThreeSecondsFromTheSoundServerReachTheBackend) {
  REQUIRE_DESKTOP();
  OQ_START_PULSE_SERVER(pulse);
  testing::ScopedEnv env;
  (*pulse)->export_client_env(env);  // before the host first connects

  testing::FakeBackend backend;
  backend.set_default(std::string(kTranscribePath), testing::FakeReply::json(200, R"({"text":"  a steady tone \n"})"));
  linux_desktop::PulseAudioHost microphone;
  platform::Platform app = desktop().backend->platform(microphone);
  CommandState command(app, backend.url());

  // An idle null sink hands over its first buffer only after a while: the tone
  // plays, and a first recording waits until it flows.
  auto player = (*pulse)->play_tone({.frequency = 440, .amplitude = 0.5, .seconds = 15});
  ASSERT_TRUE(player) << player.error().to_string();
  {
    auto probe = audio::Recorder::start(microphone, std::nullopt);
    ASSERT_TRUE(probe) << probe.error().to_string();
    ASSERT_TRUE(eventually([&] { return probe->level() > 0; }, 10s)) << (*pulse)->log_text();
  }

  auto transcript = commands::test_transcription(app, *command.state);
  ASSERT_TRUE(transcript) << transcript.error().to_string();
  EXPECT_EQ(*transcript, "a steady tone");

  const auto requests = backend.requests(kTranscribePath);
  ASSERT_EQ(requests.size(), 1U);
  const auto* file = requests[0].part("file");
  ASSERT_NE(file, nullptr);
  auto wav = wav_reader::Reader::open(file->data);
  ASSERT_TRUE(wav) << wav.error().to_string();
  EXPECT_EQ(wav->spec().sample_rate, 16000U);
  EXPECT_EQ(wav->spec().channels, 1U);
  EXPECT_EQ(wav->spec().bits_per_sample, 16U);
  const double seconds = static_cast<double>(wav->sample_count()) / 16000.0;
  EXPECT_GT(seconds, 2.5);
  EXPECT_LT(seconds, 3.5);
  auto samples = wav->read_int_samples();
  ASSERT_TRUE(samples);
  double energy = 0;
  for (const float s : *samples) energy += static_cast<double>(s) * s;
  EXPECT_GT(std::sqrt(energy / static_cast<double>(samples->size())), 0.05) << "the tone was not recorded";
}

}  // namespace
}  // namespace orvalquin::e2e
