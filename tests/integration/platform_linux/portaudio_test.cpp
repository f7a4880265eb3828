// The PortAudio backend against a real sound server: a private PulseAudio with a
// null sink, into which the tests play a tone that the sink's monitor delivers
// back as microphone input, through ALSA's PulseAudio plugin.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "integration/platform_linux/recording_rig.hpp"
#include "platform/linux/portaudio_host.hpp"

namespace orvalquin::linux_desktop {
namespace {

using platform::SampleFormat;

using audio_test::Collected;

// Each test gets its own server: the base SetUp starts it and exports its client environment
// before the test body runs, so a PortAudioHost built in the body sees that environment.
class PortAudioOnPulse : public audio_test::OnPulseServer {
 protected:
  // Returns the first input device with exactly this name; a device without a name never matches.
  // A failed listing counts as an empty one. Both failures are non-fatal, so the calling test goes
  // on with an empty device.
  platform::AudioDevice device_named(PortAudioHost& host, const std::string& name) {
    const auto devices = host.input_devices();
    EXPECT_TRUE(devices.has_value());
    for (const auto& d : devices.value_or(std::vector<platform::AudioDevice>{})) {
      if (d.name == name) return d;
    }
    ADD_FAILURE() << "no input device named " << name;
    return {};
  }
};

TEST_F(PortAudioOnPulse, ListsInputDevicesWithADefaultThatAsksForFloat) {
  PortAudioHost host;
  const auto devices = host.input_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error().to_string();
  const auto is_named = [&](const std::string& name) {
    return std::any_of(devices->begin(), devices->end(), [&](const auto& d) { return d.name == name; });
  };
  EXPECT_TRUE(is_named("pulse"));
  EXPECT_TRUE(is_named("default"));

  // The default must carry a name that the listing also holds, because the name is how a device is
  // found again.
  const auto fallback = host.default_input_device();
  ASSERT_TRUE(fallback.has_value());
  ASSERT_TRUE(fallback->name.has_value());
  EXPECT_TRUE(is_named(*fallback->name));
  const auto config = host.default_input_config(*fallback);
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  EXPECT_GE(config->sample_rate, 8000u);
  EXPECT_GE(config->channels, 1u);
  EXPECT_LE(config->channels, 2u);  // the plugin offers dozens of channels; a recording needs two at most
  EXPECT_EQ(config->format, SampleFormat::F32);
}

TEST_F(PortAudioOnPulse, RefusesWhatItCannotOpen) {
  PortAudioHost host;
  const auto pulse = device_named(host, "pulse");
  struct Case {
    std::string name;
    platform::AudioDevice device;
    platform::StreamConfig config;
    std::string expected;
  };
  // The first three cases use a device from the listing, so only the format or channel count can
  // be at fault. The last two keep a plain mono F32 config and vary the handle: one has an index
  // and a name that is not there, the other has no index before a colon.
  const std::vector<Case> cases = {
      {"unsigned 16-bit", pulse, {44100, 1, SampleFormat::U16}, "PortAudio cannot deliver U16 samples"},
      {"32-bit integer", pulse, {44100, 1, SampleFormat::I32}, "PortAudio cannot deliver I32 samples"},
      {"no channels", pulse, {44100, 0, SampleFormat::F32}, "cannot record 0 channels at 44100 Hz"},
      {"a device that is gone",
       {"0:Vanished Mic", "Vanished Mic"},
       {44100, 1, SampleFormat::F32},
       "audio device 'Vanished Mic' is no longer available"},
      {"not a handle", {"pulse", "pulse"}, {44100, 1, SampleFormat::F32}, "not an audio device handle: 'pulse'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the stream, since the callbacks hold its address and it must outlive them.
    Collected collected;
    const auto stream = host.build_input_stream(c.device, c.config, collected.on_data(), collected.on_error());
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().to_string(), c.expected);
  }
  // A handle from an earlier scan finds its device by name when the index moved.
  const auto moved = host.default_input_config({"999:pulse", "pulse"});
  EXPECT_TRUE(moved.has_value()) << moved.error().to_string();
}

TEST_F(PortAudioOnPulse, RecordsAToneFromTheSinkMonitorInEachFormat) {
  // The amplitude lies well above the 0.05 at which audible_channel starts to keep samples. The
  // length has to cover both recordings, each of which needs a quarter of a second of tone, such
  // as 11025 frames at 44100 Hz.
  constexpr orvalquin::testing::Tone kTone{.frequency = 1000.0, .amplitude = 0.5, .seconds = 20.0};
  auto player = pulse_->play_tone(kTone);
  ASSERT_TRUE(player.has_value()) << player.error().to_string();
  PortAudioHost host;
  const auto device = device_named(host, "pulse");
  // Collected scales I16 to floats, so a sample of 16384 becomes about 0.5 and both formats are
  // judged against the same amplitude.
  for (const auto format : {SampleFormat::F32, SampleFormat::I16}) {
    SCOPED_TRACE(platform::to_string(format));
    expect_tone(host, device, format, kTone);
  }
}

TEST_F(PortAudioOnPulse, ALostSoundServerIsReportedAsAStreamError) {
  auto player = pulse_->play_tone({.seconds = 20.0});
  ASSERT_TRUE(player.has_value());
  PortAudioHost host;
  const auto device = device_named(host, "pulse");
  const auto config = host.default_input_config(device);
  ASSERT_TRUE(config.has_value());
  // The helper's stream is local to it and ends first, so its callbacks never outlive this object.
  Collected collected;
  expect_loss_reported(host, device, *config, collected);
}

}  // namespace
}  // namespace orvalquin::linux_desktop
