// The sound server backend against a real server: a private PulseAudio with a
// null sink, into which the tests play a tone that the sink's monitor delivers
// back as microphone input (PULSE_SOURCE names the monitor).

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "integration/platform_linux/recording_rig.hpp"
#include "platform/linux/pulse_host.hpp"
#include "support/child_process.hpp"
#include "support/log.hpp"
#include "support/log_lines.hpp"
#include "support/test_env.hpp"

namespace orvalquin::linux_desktop {
namespace {

using audio_test::Collected;
using orvalquin::testing::PulseServer;
using platform::SampleFormat;

constexpr orvalquin::testing::Tone kTone{.frequency = 1000.0, .amplitude = 0.5, .seconds = 30.0};
const platform::AudioDevice kDefault{"default", "default"};

// Quick retries, so a test waits for the server's return, not for a long pause.
PulseAudioHost::Timings quick() {
  return {.retry_first = std::chrono::milliseconds(20), .retry_longest = std::chrono::milliseconds(200)};
}

class PulseHostOnPulse : public audio_test::OnPulseServer {
 protected:
  void expect_tone(PulseAudioHost& host, SampleFormat format) {
    OnPulseServer::expect_tone(host, kDefault, format, kTone);
  }
};

// Adds a source that is no monitor (a microphone, as the host sees it) to the test server.
void add_microphone(const PulseServer& pulse, std::string_view name, std::string_view description) {
  auto pactl = child_process::Child::spawn("/usr/bin/pactl",
                                           {"load-module", "module-null-source", fmt::format("source_name={}", name),
                                            fmt::format("description='{}'", description)},
                                           child_process::Stderr::Null, pulse.client_env());
  ASSERT_TRUE(pactl.has_value()) << pactl.error().to_string();
  const auto ended = pactl->wait();
  ASSERT_TRUE(ended.has_value() && ended->success()) << pulse.log_text();
}

std::vector<std::string> listed_names(PulseAudioHost& host) {
  const auto devices = host.input_devices();
  EXPECT_TRUE(devices.has_value()) << devices.error().to_string();
  std::vector<std::string> names;
  for (const auto& d : devices.value_or(std::vector<platform::AudioDevice>{})) names.push_back(d.name.value_or("?"));
  return names;
}

TEST_F(PulseHostOnPulse, ListsEachMicrophoneByItsDescriptionWithoutTheDefaultsNamesOrAMonitor) {
  PulseAudioHost host;
  // The null sink offers only its monitor, which is nobody's microphone.
  EXPECT_EQ(listed_names(host), std::vector<std::string>{});
  EXPECT_EQ(host.default_input_device(), kDefault);

  ASSERT_NO_FATAL_FAILURE(add_microphone(*pulse_, "desk_mic", "Desk Microphone"));
  // The system default is the page's own entry: the sound server's names for it are not
  // listed. (The host hears of the new source a moment after the server added it.)
  EXPECT_TRUE(orvalquin::testing::eventually([&] { return listed_names(host).size() == 1; }));
  EXPECT_EQ(listed_names(host), std::vector<std::string>{"Desk Microphone"});

  // Saved by name, each opens its device; the names an earlier build listed for the
  // default still open the default source.
  const struct {
    std::string_view saved;
    std::optional<platform::AudioDevice> opens;
  } cases[] = {
      {"Desk Microphone", platform::AudioDevice{"source:desk_mic", "Desk Microphone"}},
      {"default", kDefault},
      {"pulse", platform::AudioDevice{"pulse", "pulse"}},
      {"Gone Microphone", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    const auto found = host.input_device_named(c.saved);
    ASSERT_TRUE(found.has_value()) << found.error().to_string();
    EXPECT_EQ(*found, c.opens);
  }
}

// A key press asks the server nothing before it opens the stream: the host answers
// about the devices from what the server last told it, and the server tells it of
// each change.
TEST_F(PulseHostOnPulse, AnswersAboutTheSourcesFromWhatTheServerLastToldItAndHearsOfEachChange) {
  ASSERT_NO_FATAL_FAILURE(add_microphone(*pulse_, "desk_mic", "Desk Microphone"));
  PulseAudioHost host({.answer_timeout = std::chrono::milliseconds(500)});
  ASSERT_TRUE(host.connect());

  // A frozen server answers no question; a host that asked it would say so.
  ASSERT_EQ(::kill(pulse_->pid(), SIGSTOP), 0);
  EXPECT_EQ(host.default_input_device(), kDefault);
  const auto config = host.default_input_config(kDefault);
  EXPECT_EQ(config, (Result<platform::StreamConfig>(platform::StreamConfig{48000, 2, SampleFormat::F32})))
      << (config ? "" : config.error().to_string());
  EXPECT_EQ(listed_names(host), std::vector<std::string>{"Desk Microphone"});
  const auto named = host.input_device_named("Desk Microphone");
  EXPECT_EQ(
      named,
      (Result<std::optional<platform::AudioDevice>>(platform::AudioDevice{"source:desk_mic", "Desk Microphone"})));
  ASSERT_EQ(::kill(pulse_->pid(), SIGCONT), 0);

  ASSERT_NO_FATAL_FAILURE(add_microphone(*pulse_, "window_mic", "Window Microphone"));
  EXPECT_TRUE(orvalquin::testing::eventually([&] { return listed_names(host).size() == 2; }));
  EXPECT_EQ(listed_names(host), (std::vector<std::string>{"Desk Microphone", "Window Microphone"}));
  const auto window = host.default_input_config({"source:window_mic", "Window Microphone"});
  EXPECT_TRUE(window.has_value()) << window.error().to_string();
}

TEST(PulseHostFormats, TheDefaultConfigIsTheSourcesRateInFloatWithAtMostTwoChannels) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    platform::StreamConfig expected;
  };
  for (const Case& c : {Case{48000, 2, {48000, 2, SampleFormat::F32}}, Case{44100, 1, {44100, 1, SampleFormat::F32}},
                        Case{16000, 6, {16000, 2, SampleFormat::F32}}}) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    OQ_START_PULSE_SERVER(pulse, PulseServer::Options{.sink_rate = c.rate, .sink_channels = c.channels});
    orvalquin::testing::ScopedEnv env;
    (*pulse)->export_client_env(env);
    PulseAudioHost host;
    for (const auto& device : {kDefault, platform::AudioDevice{"pulse", "pulse"}}) {
      const auto config = host.default_input_config(device);
      ASSERT_TRUE(config.has_value()) << config.error().to_string();
      EXPECT_EQ(*config, c.expected);
    }
  }
}

TEST_F(PulseHostOnPulse, RefusesWhatItCannotOpen) {
  PulseAudioHost host;
  struct Case {
    std::string name;
    platform::AudioDevice device;
    platform::StreamConfig config;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"unsigned 16-bit", kDefault, {44100, 1, SampleFormat::U16}, "the sound server cannot deliver U16 samples"},
      {"32-bit integer", kDefault, {44100, 1, SampleFormat::I32}, "the sound server cannot deliver I32 samples"},
      {"no channels", kDefault, {44100, 0, SampleFormat::F32}, "cannot record 0 channels at 44100 Hz"},
      {"a source that is gone",
       {"source:vanished_mic", "Vanished Mic"},
       {44100, 1, SampleFormat::F32},
       "cannot open audio input 'Vanished Mic': No such entity"},
      {"not a handle", {"3:pulse", "pulse"}, {44100, 1, SampleFormat::F32}, "not an audio device handle: '3:pulse'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Collected collected;
    const auto stream = host.build_input_stream(c.device, c.config, collected.on_data(), collected.on_error());
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().to_string(), c.expected);
  }
  const auto gone = host.default_input_config({"source:vanished_mic", "Vanished Mic"});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().to_string(), "audio device 'Vanished Mic' is no longer available");
}

TEST_F(PulseHostOnPulse, RecordsAToneFromTheSinkMonitorInEachFormat) {
  auto player = pulse_->play_tone(kTone);
  ASSERT_TRUE(player.has_value()) << player.error().to_string();
  PulseAudioHost host;
  for (const auto format : {SampleFormat::F32, SampleFormat::I16}) {
    SCOPED_TRACE(platform::to_string(format));
    expect_tone(host, format);
  }
}

TEST_F(PulseHostOnPulse, ALostServerEndsTheStreamAndTheHostRecordsAgainOnceItIsBack) {
  log::Capture logs;
  auto player = pulse_->play_tone(kTone);
  ASSERT_TRUE(player.has_value());
  PulseAudioHost host(quick());
  const auto config = host.default_input_config(kDefault);
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  Collected collected;
  ASSERT_NO_FATAL_FAILURE(expect_loss_reported(host, kDefault, *config, collected));
  EXPECT_EQ(collected.errors.size(), 1u);
  EXPECT_TRUE(logs.contains(testing::lead(kSoundServerLostLine)));

  // While it is away, a recording fails with the reason.
  const auto away = host.build_input_stream(kDefault, *config, collected.on_data(), collected.on_error());
  ASSERT_FALSE(away.has_value());
  EXPECT_TRUE(away.error().to_string().starts_with("cannot reach the sound server: ")) << away.error().to_string();

  ASSERT_TRUE(pulse_->restart().has_value());
  player = pulse_->play_tone(kTone);
  ASSERT_TRUE(player.has_value());
  expect_tone(host, SampleFormat::F32);
  EXPECT_TRUE(logs.contains(kSoundServerBackLine));
}

TEST_F(PulseHostOnPulse, AServerAwayAtTheFirstCallIsAnErrorWithItsReasonUntilItStarts) {
  pulse_->kill();
  PulseAudioHost host;
  EXPECT_FALSE(host.connect());
  const auto devices = host.input_devices();
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().to_string(), "cannot reach the sound server: Connection refused");
  const auto config = host.default_input_config(kDefault);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().to_string(), "cannot reach the sound server: Connection refused");

  ASSERT_TRUE(pulse_->restart().has_value());
  auto player = pulse_->play_tone(kTone);
  ASSERT_TRUE(player.has_value());
  expect_tone(host, SampleFormat::F32);
}

// The clients of a private server (this process and the players it starts) keep
// their authentication cookie in the server's folder: a test run leaves nothing in
// the home folder of whoever runs it.
TEST(PrivatePulseServer, ItsClientsWriteNothingIntoTheHomeFolder) {
  const orvalquin::testing::TempDir home;
  orvalquin::testing::ScopedEnv env;
  env.set("HOME", home.path().string()).set("XDG_CONFIG_HOME", std::nullopt).set("XDG_RUNTIME_DIR", std::nullopt);
  OQ_START_PULSE_SERVER(pulse);
  (*pulse)->export_client_env(env);

  PulseAudioHost host;
  const auto devices = host.input_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error().to_string();
  auto player = (*pulse)->play_tone({.seconds = 0.1});
  ASSERT_TRUE(player.has_value()) << player.error().to_string();
  ASSERT_TRUE(orvalquin::testing::wait_until([&] { return !player->running(); }, std::chrono::seconds(15)));

  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
    written.push_back(entry.path().lexically_relative(home.path()).string());
  EXPECT_EQ(written, std::vector<std::string>{});
}

}  // namespace
}  // namespace orvalquin::linux_desktop
