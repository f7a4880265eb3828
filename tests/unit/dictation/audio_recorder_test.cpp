/*
 * Drives Recorder against a simulated audio host: start opens a device, samples arrive through
 * feed or as soon as the stream plays, and stop_into_wav or the destructor ends the stream. Most
 * tests check the WAV or the error together with the log lines and the number of streams left
 * open. For devices that hang or throw, TroubledHost wraps the simulated host and Gate holds the
 * audio thread inside a device call. The fixture opens that gate at the end, since a thread given
 * up on still uses the hosts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "dictation/audio.hpp"
#include "platform/sim/sim_audio.hpp"
#include "support/log.hpp"
#include "support/log_lines.hpp"
#include "support/runtime.hpp"
#include "support/test_env.hpp"
#include "unit/dictation/audio_wav_samples.hpp"

namespace orvalquin::audio {
namespace {

using namespace std::chrono_literals;
using platform::SampleFormat;
using testing::wav_sample;
using testing::wav_sample_count;

// A hung device makes the recorder give up after the short wait whatever the
// scheduler does; the wait that must succeed is long, so a loaded machine that
// takes a while to open even a simulated device never fails a test.
constexpr Timings kGiveUpOpening{.open_timeout = 20ms, .join_timeout = 60s};
constexpr Timings kGiveUpClosing{.open_timeout = 60s, .join_timeout = 20ms};

// Samples in on_play reach the recorder as one buffer when the stream starts, so a test has audio
// without calling feed. With an empty on_play no buffer is queued at all, and the recording stays
// empty until the test feeds it.
sim::SimAudioDevice mono16k(std::string id, std::optional<std::string> name, std::vector<float> on_play = {}) {
  sim::SimAudioDevice device{.id = std::move(id), .name = std::move(name), .config = {16000, 1, SampleFormat::F32}};
  if (!on_play.empty()) device.buffers_on_play.emplace_back(std::move(on_play));
  return device;
}

using testing::eventually;

// Counts messages equal to the whole text; a message that merely contains it does not count.
int count_messages(const log::Capture& logs, std::string_view text) {
  const auto messages = logs.messages();
  return static_cast<int>(std::count(messages.begin(), messages.end(), text));
}

TEST(Recorder, RecordsTheDefaultDeviceIntoA16kWavAndClosesTheStream) {
  sim::SimAudioHost host;
  host.add_device(mono16k("mic", "Built-in \"Mic\"", {0.5f, -0.5f}));
  log::Capture logs;
  // Declared outside the block, as is the buffer, so both can be checked after the recorder is
  // gone. The starting error is a placeholder that the stop overwrites.
  Result<std::vector<std::uint8_t>> wav = fail("not stopped");
  std::shared_ptr<const audio_signal::CaptureBuffer> buffer;
  {
    auto recorder = Recorder::start(host, std::nullopt);
    ASSERT_TRUE(recorder.has_value()) << recorder.error().to_string();
    EXPECT_EQ(recorder->sample_rate(), 16000u);
    EXPECT_EQ(recorder->channels(), 1u);
    // The level is an RMS on a scale where 16384 means 1.0. The buffer delivered at start is 0.5
    // and -0.5, so its RMS of 0.5 reads 8192.
    EXPECT_EQ(recorder->level(), 8192u);
    EXPECT_TRUE(logs.contains(log::Level::Info, fmt::format(kOpenedLine, "Built-in \"Mic\"", 16000, 1, "F32")));

    ASSERT_TRUE(host.feed("mic", std::vector<float>(16000, 0.25f)));
    // Two samples came at start and 16,000 from the feed. At 16 kHz, 16,002 samples last 1000.125
    // ms, which the duration cuts to 1000.
    EXPECT_EQ(recorder->sample_count(), 16002u);
    EXPECT_EQ(recorder->duration_ms(), 1000u);
    // The level describes the latest buffer alone: 0.25 × 16384 = 4096, with no trace of the
    // louder first one.
    EXPECT_EQ(recorder->level(), 4096u);
    EXPECT_EQ(recorder->with_samples([](const audio_signal::SampleBlocks& s) { return s[1]; }), -0.5f);
    buffer = recorder->buffer();

    wav = std::move(*recorder).stop_into_wav();
  }  // the moved-from recorder goes here, silently
  ASSERT_TRUE(wav.has_value()) << wav.error().to_string();
  ASSERT_EQ(wav_sample_count(*wav), 16002u);
  // The conversion scales by 32767 and cuts toward zero: 0.5 gives 16383.5 and becomes 16383, -0.5
  // becomes -16383, and 0.25 gives 8191.75 and becomes 8191.
  EXPECT_EQ(wav_sample(*wav, 0), 16383);
  EXPECT_EQ(wav_sample(*wav, 1), -16383);
  EXPECT_EQ(wav_sample(*wav, 16001), 8191);
  EXPECT_EQ(host.open_streams(), 0);
  // The stop takes the samples out of the shared buffer, so even a handle that outlives the
  // recorder finds it empty.
  EXPECT_EQ(buffer->size(), 0u);
  EXPECT_EQ(buffer->level(), 4096u);  // the meter keeps its last reading

  // stop_into_wav ends by dropping the emptied recorder, which joins nothing.
  EXPECT_EQ(count_messages(logs, kDropSendingLine), 1);
  EXPECT_TRUE(logs.contains(log::Level::Warn, kDropNoStopLine));
  EXPECT_FALSE(logs.contains(kDropJoiningLine));
}

TEST(Recorder, DropWithoutStopEndsTheStreamAndJoinsTheThread) {
  sim::SimAudioHost host;
  host.add_device(mono16k("mic", "Mic", {0.1f, 0.2f}));
  log::Capture logs;
  {
    auto recorder = Recorder::start(host, std::nullopt);
    ASSERT_TRUE(recorder.has_value());
    // The stream is already playing when start returns; nothing else has to be called before audio
    // flows.
    EXPECT_EQ(host.playing_streams(), 1);
  }
  EXPECT_EQ(host.open_streams(), 0);
  // The order matters here: the stop is sent first and the join follows. Waiting for the thread
  // before telling it to stop would only run into the join timeout.
  const std::vector<std::string> expected = {std::string(kDropSendingLine), fmt::format(kDropSentLine, kStopDelivered),
                                             std::string(kDropJoiningLine), std::string(kDropJoinedLine)};
  auto messages = logs.messages();
  // Opening and closing the stream may log lines of their own, so only those of the drop are kept
  // before comparing the sequence.
  std::erase_if(messages, [](const std::string& m) { return !m.starts_with("Recorder::drop"); });
  EXPECT_EQ(messages, expected);
}

TEST(Recorder, ChoosesTheNamedDeviceByExactNameOrElseTheDefault) {
  struct Case {
    std::string name;
    std::optional<std::string> microphone;
    std::optional<std::string> default_id;
    bool enumeration_fails;
    std::variant<float, std::string> expected;  // the chosen device's marker sample, or the error
  };
  // Each device plays one sample of its own, a to e giving 1.0 to 5.0, so the first captured
  // sample tells which one was opened. With d as the default, its name "USB Mic" is searched in
  // the list and the first match is a, hence 1.0 and not 4.0. Device b has no readable name to
  // search for, so it opens even when enumeration fails.
  const std::vector<Case> cases = {
      {"named: first of two with that name", "USB Mic", "c", false, 1.0f},
      {"named: the name is compared byte for byte", "usb mic", "c", false, 5.0f},
      {"named: another device than the default", "Headset", "d", false, 3.0f},
      {"named and absent: no fallback to the default", "Missing", "c", false, "microphone 'Missing' not found"},
      {"named, enumeration fails", "USB Mic", "c", true, "device enumeration failed"},
      {"default: looked up again by name in the list", std::nullopt, "d", false, 1.0f},
      {"default without a readable name is used as it is", std::nullopt, "b", true, 2.0f},
      {"default, enumeration fails", std::nullopt, "c", true, "device enumeration failed"},
      {"no default device", std::nullopt, std::nullopt, false, "no default input device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimAudioHost host;
    host.add_device(mono16k("a", "USB Mic", {1.0f}));
    host.add_device(mono16k("b", std::nullopt, {2.0f}));  // its name cannot be read
    host.add_device(mono16k("c", "Headset", {3.0f}));
    host.add_device(mono16k("d", "USB Mic", {4.0f}));
    host.add_device(mono16k("e", "usb mic", {5.0f}));
    host.set_default(c.default_id);
    host.set_enumeration_fails(c.enumeration_fails);

    auto recorder = Recorder::start(host, c.microphone);
    // The type held by expected picks the branch: a float means the start must succeed with that
    // marker, a string means it must fail with that text.
    if (const auto* marker = std::get_if<float>(&c.expected)) {
      ASSERT_TRUE(recorder.has_value()) << recorder.error().to_string();
      EXPECT_EQ(recorder->with_samples([](const audio_signal::SampleBlocks& s) { return s[0]; }), *marker);
    } else {
      ASSERT_FALSE(recorder.has_value());
      EXPECT_EQ(recorder.error().to_string(), std::get<std::string>(c.expected));
      EXPECT_EQ(host.open_streams(), 0);
    }
  }
}

TEST(Recorder, ConvertsEachAcceptedSampleFormat) {
  struct Case {
    SampleFormat format;
    sim::SimBuffer buffer;
    std::vector<float> samples;
    std::vector<std::int16_t> wav;
  };
  // The captured floats may lie outside ±1 and are stored as they come; the limit is applied only
  // in the WAV. So -32768 is kept as about -1.00003 and written as -32767, and -2.0 stays -2.0 in
  // the buffer but also becomes -32767. 0.99999 × 32767 is about 32766.67, cut to 32766.
  const std::vector<Case> cases = {
      {SampleFormat::I16,
       std::vector<std::int16_t>{-32768, 32767, 0},
       {-32768.0f / 32767.0f, 1.0f, 0.0f},
       {-32767, 32767, 0}},
      {SampleFormat::U16, std::vector<std::uint16_t>{0, 65535}, {-1.0f, 1.0f}, {-32767, 32767}},
      {SampleFormat::F32, std::vector<float>{0.99999f, -2.0f}, {0.99999f, -2.0f}, {32766, -32767}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::to_string(c.format));
    sim::SimAudioHost host;
    host.add_device({.id = "mic", .name = "Mic", .config = {16000, 1, c.format}, .buffers_on_play = {c.buffer}});
    auto recorder = Recorder::start(host, "Mic");
    ASSERT_TRUE(recorder.has_value()) << recorder.error().to_string();
    EXPECT_EQ(recorder->with_samples([](const audio_signal::SampleBlocks& s) { return s.to_vector(); }), c.samples);
    auto wav = std::move(*recorder).stop_into_wav();
    ASSERT_TRUE(wav.has_value());
    std::vector<std::int16_t> pcm;
    // Reads the samples back one by one, so a wrong count shows up as a difference in the vectors
    // as well.
    for (std::size_t k = 0; k < wav_sample_count(*wav); ++k) pcm.push_back(wav_sample(*wav, k));
    EXPECT_EQ(pcm, c.wav);
  }
}

TEST(Recorder, TheWavBuiltWhileRecordingIsByteForByteTheOnePassWav) {
  for (const std::uint32_t rate : {44100u, 48000u, 96000u}) {
    for (const std::uint16_t channels : {1, 2}) {
      // One short callback, and a second and a half of 10 ms callbacks with a half frame at the end.
      for (const std::size_t n : {std::size_t{37}, std::size_t{rate} * channels * 3 / 2 + 1}) {
        SCOPED_TRACE(::testing::Message() << rate << " Hz × " << channels << ", " << n << " samples");
        sim::SimAudioHost host;
        host.add_device({.id = "mic", .name = "Mic", .config = {rate, channels, SampleFormat::F32}});
        log::Capture logs;
        auto recorder = Recorder::start(host, std::nullopt);
        ASSERT_TRUE(recorder.has_value()) << recorder.error().to_string();
        // Ten milliseconds of interleaved samples: at 44.1 kHz stereo that is 441 × 2 = 882. The
        // longer run has 132,301 samples there, so 150 full callbacks are followed by one that
        // holds a single sample.
        const std::size_t callback = std::size_t{rate} / 100 * channels;
        for (std::size_t at = 0; at < n; at += callback) {
          std::vector<float> buffer(std::min(callback, n - at));
          // The phase follows the position in the whole recording, not in the callback, so the
          // signal does not depend on where callbacks are cut. Its peak is at most 0.9, below full
          // scale.
          for (std::size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = static_cast<float>(0.7 * std::sin(static_cast<double>(at + i) * 0.013) +
                                           0.2 * std::cos(static_cast<double>((at + i) * (at + i) % 1009)));
          ASSERT_TRUE(host.feed("mic", buffer));
        }
        // Copied while the recorder still holds the samples, because stop_into_wav consumes the
        // recorder and empties its buffer.
        const auto captured = recorder->with_samples([](const audio_signal::SampleBlocks& s) { return s.to_vector(); });
        const auto wav = std::move(*recorder).stop_into_wav();
        const auto batch = audio_signal::encode_recording(audio_signal::SampleBlocks(captured), rate, channels);
        ASSERT_TRUE(wav.has_value()) << wav.error().to_string();
        ASSERT_TRUE(batch.has_value());
        EXPECT_TRUE(*wav == *batch);
        EXPECT_TRUE(logs.contains(
            log::Level::Debug, testing::line_head(audio_signal::kResampledLine, rate, 16000, wav_sample_count(*wav))));
      }
    }
  }
}

TEST(Recorder, StartFailuresComeBackWithTheirMessages) {
  struct Case {
    std::string name;
    // Changes a working device just before it is added to the host, so each case differs from a
    // good start in one property.
    std::function<void(sim::SimAudioDevice&)> break_device;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"32-bit integer device", [](auto& d) { d.config.format = SampleFormat::I32; }, "unsupported sample format: I32"},
      {"64-bit float device", [](auto& d) { d.config.format = SampleFormat::F64; }, "unsupported sample format: F64"},
      {"no default configuration", [](auto& d) { d.config_fails = true; },
       "get default input config: the device reports no default input configuration"},
      {"stream cannot be built", [](auto& d) { d.build_fails = true; }, "stream could not be built"},
      {"stream cannot be started", [](auto& d) { d.play_fails = true; }, "stream could not be started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimAudioHost host;
    auto device = mono16k("mic", "Mic", {0.5f});
    c.break_device(device);
    host.add_device(device);
    const auto recorder = Recorder::start(host, std::nullopt);
    ASSERT_FALSE(recorder.has_value());
    EXPECT_EQ(recorder.error().to_string(), c.expected);
    // Holds for the late failures too: when play fails the stream has already been built, and it
    // must be closed before start reports the error.
    EXPECT_EQ(host.open_streams(), 0);
  }
}

// Two separate endings. A recording without a single sample has nothing to encode and gives an
// error, though its stream still closes. A pause that fails costs only a warning: both samples
// reach the WAV and the stream is closed all the same.
TEST(Recorder, StopWithoutAudioFailsAndAFailedPauseOnlyWarns) {
  {
    sim::SimAudioHost host;
    host.add_device(mono16k("mic", "Mic"));
    auto recorder = Recorder::start(host, std::nullopt);
    ASSERT_TRUE(recorder.has_value());
    const auto wav = std::move(*recorder).stop_into_wav();
    ASSERT_FALSE(wav.has_value());
    EXPECT_EQ(wav.error().to_string(), "empty recording");
    EXPECT_EQ(host.open_streams(), 0);
  }
  {
    sim::SimAudioHost host;
    auto device = mono16k("mic", "Mic", {0.5f, 0.5f});
    device.pause_fails = true;
    host.add_device(device);
    log::Capture logs;
    auto recorder = Recorder::start(host, std::nullopt);
    ASSERT_TRUE(recorder.has_value());
    const auto wav = std::move(*recorder).stop_into_wav();
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav_sample_count(*wav), 2u);
    EXPECT_TRUE(logs.contains(log::Level::Warn, fmt::format(kPauseFailedLine, "stream could not be paused")));
    EXPECT_EQ(host.open_streams(), 0);
  }
}

// Audio captured before a fault wins over the fault: the stop succeeds and the error appears in
// the log only. The 8000 samples at 16 kHz are the 500 ms named in the warning, and that warning
// quotes the first of the two errors.
TEST(Recorder, AStreamErrorKeepsTheAudioCapturedBeforeIt) {
  sim::SimAudioHost host;
  host.add_device(mono16k("mic", "Mic"));
  log::Capture logs;
  auto recorder = Recorder::start(host, std::nullopt);
  ASSERT_TRUE(recorder.has_value());
  host.feed("mic", std::vector<float>(8000, 0.5f));
  host.fail_streams("mic", Error("device unplugged"));
  host.fail_streams("mic", Error("device still gone"));
  const auto wav = std::move(*recorder).stop_into_wav();
  ASSERT_TRUE(wav.has_value()) << wav.error().to_string();
  EXPECT_EQ(wav_sample_count(*wav), 8000u);
  EXPECT_TRUE(logs.contains(log::Level::Error, fmt::format(kStreamErrorLine, "device unplugged")));
  EXPECT_TRUE(logs.contains(log::Level::Warn, fmt::format(kKeptBeforeFaultLine, 500, "device unplugged")));
}

// With no samples to save, the stream's error is returned instead of "empty recording".
TEST(Recorder, AStreamErrorBeforeAnyAudioIsTheError) {
  sim::SimAudioHost host;
  host.add_device(mono16k("mic", "Mic"));
  auto recorder = Recorder::start(host, std::nullopt);
  ASSERT_TRUE(recorder.has_value());
  host.fail_streams("mic", Error("device unplugged").context("stream poll failed"));
  const auto wav = std::move(*recorder).stop_into_wav();
  ASSERT_FALSE(wav.has_value());
  // message() is the outermost context, added by the recorder, and root() the innermost cause. The
  // "stream poll failed" context given here lies between them.
  EXPECT_EQ(wav.error().message(), "audio input failed during the recording");
  EXPECT_EQ(wav.error().root(), "device unplugged");
}

// Lets a blocked device call go on once the test opens it.
class Gate {
 public:
  // The gate stays open once opened, so a device call that arrives later passes straight through.
  // The flag changes under the mutex; otherwise a waiter could test it, miss the notification and
  // sleep on.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers both a spurious wakeup and a gate opened before the wait began.
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The simulated host with a device that can hang in play or pause, or throw, and
// that notes which thread builds its streams.
class TroubledHost final : public platform::AudioHost {
 public:
  explicit TroubledHost(sim::SimAudioHost& inner) : inner_(inner) {}
  // Null means the call does not hang. The audio thread reads these plain fields, so a test sets
  // them before Recorder::start and leaves them alone afterwards.
  Gate* hang_in_play = nullptr;
  Gate* hang_in_pause = nullptr;
  bool throw_on_enumerate = false;
  // Written on the thread that builds the stream and read by the test while that thread may still
  // run, hence the guard.
  runtime::Guarded<std::string> build_thread;

  Result<std::vector<platform::AudioDevice>> input_devices() override {
    // An exception, unlike a returned error, ends the audio thread's work before it can report a
    // result to start.
    if (throw_on_enumerate) throw std::runtime_error("driver crashed");
    return inner_.input_devices();
  }
  std::optional<platform::AudioDevice> default_input_device() override { return inner_.default_input_device(); }
  Result<platform::StreamConfig> default_input_config(const platform::AudioDevice& device) override {
    return inner_.default_input_config(device);
  }
  Result<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::AudioDevice& device,
                                                                    const platform::StreamConfig& config,
                                                                    platform::DataCallback on_data,
                                                                    platform::StreamErrorCallback on_error) override {
    // Noted before the inner build, so the name is there even if building fails.
    build_thread.replace(runtime::current_thread_name());
    OQ_TRY_ASSIGN(auto stream, inner_.build_input_stream(device, config, std::move(on_data), std::move(on_error)));
    // The wrapper owns the simulated stream, so destroying it closes that stream and lowers the
    // host's count of open streams.
    return std::unique_ptr<platform::InputStream>(std::make_unique<Stream>(*this, std::move(stream)));
  }

 private:
  class Stream final : public platform::InputStream {
   public:
    Stream(TroubledHost& host, std::unique_ptr<platform::InputStream> inner) : host_(host), inner_(std::move(inner)) {}
    Status play() override {
      // The wait comes before the real call: while the gate is shut, the simulated stream has
      // neither started nor delivered its first buffer.
      if (host_.hang_in_play) host_.hang_in_play->wait();
      return inner_->play();
    }
    Status pause() override {
      // Here the stream has been playing for a while, so audio captured before the hang is already
      // in the recorder's buffer.
      if (host_.hang_in_pause) host_.hang_in_pause->wait();
      return inner_->pause();
    }

   private:
    // A plain reference, so the host must outlive its streams. With a thread left behind, that
    // holds only because TearDown waits for the streams to close.
    TroubledHost& host_;
    std::unique_ptr<platform::InputStream> inner_;
  };
  sim::SimAudioHost& inner_;
};

// A device that hangs until the test opens the gate. Whatever the test's outcome,
// the gate opens at the end and the audio thread left behind closes its stream
// before the hosts go away.
class RecorderHungDevice : public ::testing::Test {
 protected:
  RecorderHungDevice() { sim_.add_device(mono16k("mic", "Mic", {0.5f, -0.5f})); }
  void TearDown() override {
    // The gate must open before the wait: a thread still held in play or pause never gets to close
    // its stream, and the count would stay above zero.
    gate_.open();
    EXPECT_TRUE(eventually([&] { return sim_.open_streams() == 0; }));
  }

  // host_ keeps a reference to sim_, so sim_ is declared first and therefore destroyed after it.
  sim::SimAudioHost sim_;
  TroubledHost host_{sim_};
  Gate gate_;
  log::Capture logs_;
};

TEST_F(RecorderHungDevice, StartGivesUpAfterTheOpenTimeoutAndTheThreadClosesTheStreamLater) {
  host_.hang_in_play = &gate_;
  const auto recorder = Recorder::start(host_, std::nullopt, kGiveUpOpening);
  ASSERT_FALSE(recorder.has_value());
  // The number in the message is the open_timeout passed in, 20 ms, not a fixed text.
  EXPECT_EQ(recorder.error().to_string(), "audio input did not start within 20 ms");
  // On a loaded machine the give-up can come before the audio thread even began to build.
  EXPECT_TRUE(eventually([&] { return host_.build_thread.get() == kThreadName; })) << host_.build_thread.get();
}

TEST_F(RecorderHungDevice, StopKeepsTheAudioWhenClosingHangs) {
  host_.hang_in_pause = &gate_;
  auto recorder = Recorder::start(host_, std::nullopt, kGiveUpClosing);
  ASSERT_TRUE(recorder.has_value());
  // The samples sit in a buffer shared with the audio thread, so the stop can take them without
  // that thread's help. It waits the 20 ms join timeout, warns and still returns the two samples
  // played at start.
  const auto wav = std::move(*recorder).stop_into_wav();
  ASSERT_TRUE(wav.has_value());
  EXPECT_EQ(wav_sample_count(*wav), 2u);
  EXPECT_TRUE(logs_.contains(log::Level::Warn, fmt::format(kStopHungLine, 20)));
}

// The destructor must not block on a hung device either: after the join timeout it warns and lets
// the thread go, so the joined line never appears.
TEST_F(RecorderHungDevice, DropLeavesAHungThreadBehind) {
  host_.hang_in_pause = &gate_;
  {
    auto recorder = Recorder::start(host_, std::nullopt, kGiveUpClosing);
    ASSERT_TRUE(recorder.has_value());
  }
  EXPECT_TRUE(logs_.contains(log::Level::Warn, fmt::format(kDropLeftBehindLine, 20)));
  EXPECT_FALSE(logs_.contains(kDropJoinedLine));
}

TEST_F(RecorderHungDevice, AThreadThatDiesBeforeReportingFailsTheStart) {
  host_.throw_on_enumerate = true;
  // Naming a microphone makes the audio thread enumerate the devices, which is the call that
  // throws. The timings are the defaults, and the error differs from the one for a timeout: start
  // notices that the thread ended.
  const auto recorder = Recorder::start(host_, "Mic");
  ASSERT_FALSE(recorder.has_value());
  EXPECT_EQ(recorder.error().to_string(), "audio thread died during init");
}

}  // namespace
}  // namespace orvalquin::audio
