#include "startup/run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/linux_desktop.hpp"
#include "platform/linux/pulse_host.hpp"
#include "startup/lifecycle.hpp"
#include "startup/setup.hpp"
#include "support/heap_limits.hpp"
#include "support/log.hpp"
#include "support/log_setup.hpp"

namespace orvalquin {

namespace {
constexpr std::string_view kTarget = "orvalquin_lib";
}  // namespace

int run(int argc, char** argv) {
  heap_limits::apply();
  if (auto status = log::setup_logging(); !status) {
    std::fprintf(stderr, "fatal: failed to set global default subscriber: %s\n", status.error().to_string().c_str());
    return startup::kFatalExitCode;
  }

  auto desktop = linux_desktop::LinuxDesktop::open();
  if (!desktop) {
    log::error(kTarget, "fatal: the desktop cannot be used: {}", desktop.error());
    std::fprintf(stderr, "fatal: the desktop cannot be used: %s\n", desktop.error().to_string().c_str());
    log::drain();
    return startup::kFatalExitCode;
  }
  // Recording goes straight to the sound server (docs/platform.md says why not through ALSA).
  linux_desktop::PulseAudioHost audio;
  (void)audio.connect();
  platform::Platform app = (*desktop)->platform(audio);

  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const int code = startup::start(app, startup::application_wiring(std::move(args)));
  // The tracker threads, the push-to-talk poller and the engine's tasks run for the
  // life of the process and hold the desktop: the process ends here, without
  // tearing anything down under them. The history database is safe to leave open:
  // every change is committed and its journal replays on the next open.
  log::end_process(code);
}

}  // namespace orvalquin
