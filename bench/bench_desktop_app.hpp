#pragma once
// The application as `run` starts it, inside a benchmark program on the private
// desktop this process points at. What these create lives to the end of the
// process, as in the application: nothing is torn down.

#include "platform/linux/linux_desktop.hpp"
#include "platform/linux/pulse_host.hpp"
#include "platform/platform.hpp"
#include "support/error.hpp"
#include "support/log_setup.hpp"
#include "support/test_env.hpp"

namespace orvalquin::bench {

// Points the application's data, state and configuration folders below `folders`
// and keeps its log to warnings; the environment stays so.
inline testing::ScopedEnv& private_application_env(const testing::TempDir& folders) {
  auto* env = new testing::ScopedEnv();
  env->set("XDG_DATA_HOME", (folders.path() / "data").string());
  env->set("XDG_STATE_HOME", (folders.path() / "state").string());
  env->set("XDG_CONFIG_HOME", (folders.path() / "config").string());
  env->set("ORVALQUIN_LOG", "warn");
  return *env;
}

// The logging, the Linux backend and the sound server's client, as `run` sets them up.
inline Result<platform::Platform*> open_application_ports() {
  (void)log::setup_logging();
  auto backend = linux_desktop::LinuxDesktop::open();
  if (!backend) return fail(std::move(backend).error());
  auto* desktop = backend->release();
  auto* audio = new linux_desktop::PulseAudioHost();
  (void)audio->connect();
  return new platform::Platform(desktop->platform(*audio));
}

}  // namespace orvalquin::bench
