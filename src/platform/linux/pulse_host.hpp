#pragma once
// The audio host over the sound server's own client library (libpulse; PipeWire
// serves the same protocol through its PulseAudio service).
//
// One connection to the server is kept for the life of the host, on a libpulse
// event loop thread of its own ("oq-sound-server"). The microphone is opened only
// for a recording: a stream is created when a recording is built and deleted when
// it ends. Keeping the connection costs nothing audible and saves a round of
// connecting on every key press; a stream then delivers its first samples within
// about one fragment (`Timings::fragment`).
//
// The host also keeps what the server last said about its sources and its default
// source, and the server tells it of every change (it sends nothing while nothing
// changes). So a key press asks the server nothing before it opens the stream: the
// questions about the device and its format, each a round trip to a server that may
// be slow to answer on a busy machine, are answered from what the host knows. A
// change reaches the host a moment after the server made it.
//
// The devices are the server's sources under their descriptions, monitors left
// out. The system default is no entry of the list (the page offers it itself),
// but the names PortAudio listed for it, "default" and "pulse", still open the
// server's default source (or the one PULSE_SOURCE names, as the ALSA plugin
// did), so a microphone saved by an earlier build keeps working.
//
// A server that goes away (killed, restarted, the user's session re-login) ends
// the connection; the host notices the disconnect, reconnects in the background
// with a growing pause, and any call that needs the server while it is away tries
// once more itself before it fails with the reason.

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/audio_host.hpp"

namespace orvalquin::linux_desktop {

// Logged when the sound server goes away (the reason in the field), and when it is back.
inline constexpr std::string_view kSoundServerLostLine = "lost the connection to the sound server ({}); reconnecting";
inline constexpr std::string_view kSoundServerBackLine = "reconnected to the sound server";

class PulseAudioHost final : public platform::AudioHost {
 public:
  struct Timings {
    // How long a call waits for the server: connecting, a query, creating a stream.
    std::chrono::milliseconds answer_timeout{2000};
    // The audio a stream hands over per callback: the wait for the first samples.
    std::chrono::milliseconds fragment{10};
    // Background reconnection after the server went away: first pause, longest pause.
    std::chrono::milliseconds retry_first{100};
    std::chrono::milliseconds retry_longest{5000};
  };

  explicit PulseAudioHost(Timings timings);
  PulseAudioHost() : PulseAudioHost(Timings{}) {}
  // Streams still open keep the connection until they are closed.
  ~PulseAudioHost() override;
  PulseAudioHost(const PulseAudioHost&) = delete;
  PulseAudioHost& operator=(const PulseAudioHost&) = delete;

  Result<std::vector<platform::AudioDevice>> input_devices() override;
  // A listed source by its description, or the default source for "default"
  // and "pulse".
  Result<std::optional<platform::AudioDevice>> input_device_named(std::string_view name) override;
  // "default" while the server may have a default source; none when it answered
  // and has no source at all. An unreachable server shows as the error of the
  // calls that follow, with its reason.
  std::optional<platform::AudioDevice> default_input_device() override;
  // The source's own rate, at most two channels, F32.
  Result<platform::StreamConfig> default_input_config(const platform::AudioDevice& device) override;
  // F32 and I16 streams. The error callback hears of a stream that the server
  // ended (its source removed, the server gone).
  Result<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::AudioDevice& device,
                                                                    const platform::StreamConfig& config,
                                                                    platform::DataCallback on_data,
                                                                    platform::StreamErrorCallback on_error) override;

  // Connects now and learns the sources, so the first recording waits for neither;
  // false with the reason logged when the server cannot be reached (the host keeps
  // trying).
  bool connect();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace orvalquin::linux_desktop
