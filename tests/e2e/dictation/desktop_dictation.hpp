#pragma once
// What the dictation tests on the real Linux backend share: a private PulseAudio
// server whose null sink's monitor is the microphone; a dictation engine on the
// desktop's ports, recording from it and signed in to the fake hosted backend;
// the GTK target application with its entry focused; and the push-to-talk
// poller following Right Alt, which the tests press through XTest.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "app/db.hpp"
#include "dictation/dictation.hpp"
#include "e2e/support/e2e_desktop.hpp"
#include "fakes/fake_backend.hpp"
#include "platform/linux/pulse_host.hpp"
#include "support/log.hpp"
#include "support/pulse_server.hpp"
#include "support/test_env.hpp"

namespace orvalquin::e2e {

// Level-pump lines (one a second of recording) that report a level above `level`.
std::size_t level_ticks(const log::Capture& logs, float level);

class DesktopDictationTest : public ::testing::Test {
 protected:
  // The sound server's sink; the default suits speech played from a file.
  virtual testing::PulseServer::Options pulse_options() const { return {}; }

  // Skips without an X desktop; fails when a piece does not start.
  void SetUp() override;
  // Stops the poller and the engine, both of which must end.
  void TearDown() override;

  // What the fake backend answers every transcription with.
  void transcribe_as(std::string_view text);
  // Presses or releases the physical Right Alt, whatever the layout calls it.
  void right_alt(bool down) { target_->xtest_key(108, down); }

  std::unique_ptr<testing::PulseServer> pulse_;
  testing::ScopedEnv env_;
  testing::TempDir dir_;
  testing::FakeBackend backend_;
  std::optional<linux_desktop::PulseAudioHost> microphone_;
  std::optional<platform::Platform> app_;
  std::shared_ptr<Db> db_;
  std::shared_ptr<DictationEngine> engine_;
  std::unique_ptr<TargetApp> target_;
  log::Capture logs_;

 private:
  std::shared_ptr<std::atomic<bool>> stop_poller_;
};

}  // namespace orvalquin::e2e
