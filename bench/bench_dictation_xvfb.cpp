// What dictations leave behind in the real application: the whole application
// started in this process as `run` starts it, on the Linux backend of a private
// Xvfb desktop with a private PulseAudio server (a tone plays into its null sink,
// whose monitor is the microphone), the fake hosted backend answering, and the GTK
// target application's entry focused. Each dictation is Right Alt pressed through
// XTest, held for a moment and released; the next starts once the text is in the
// entry and the engine has settled.
//
//   BM_ResidentAfterDesktopDictations/<n>   n dictations; counters:
//     anon_idle_MB, rss_idle_MB, threads_idle           settled, before the first
//     anon_after_10_MB, rss_after_10_MB, threads_after_10
//     anon_after_all_MB, rss_after_all_MB, threads_after_all   right after the last
//     anon_rested_MB, rss_rested_MB, threads_rested      after a rest longer than
//                                          the blocking pool's idle limit
//     anon_growth_MB   anon_rested - anon_idle: the goal is at most 10
//   anon is the process's own memory (RssAnon: heap, stacks), rss all of it (VmRSS).
//
// Before the counters, the threads alive at rest that were not there when idle,
// by name ("thread left: <name> x<count>"), if any.
//
// As in the application, nothing is torn down: the program ends without running
// destructors.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/app_state.hpp"
#include "app/build_settings.hpp"
#include "bench_desktop_app.hpp"
#include "dictation/dictation.hpp"
#include "fakes/fake_backend.hpp"
#include "startup/lifecycle.hpp"
#include "startup/setup.hpp"
#include "support/desktop_session.hpp"
#include "support/heap_limits.hpp"
#include "support/json.hpp"
#include "support/pulse_server.hpp"
#include "support/runtime.hpp"
#include "support/test_env.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orvalquin;

constexpr auto kSettle = 5s;
constexpr auto kHold = 500ms;
constexpr unsigned kRaltKey = 108;  // the physical Right Alt
constexpr const char* kTranscript = "memory check";
constexpr const char* kInserted = "Memory check";

// A field of /proc/self/status ("RssAnon", "Threads") as a number (kB for sizes).
double status_field(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name + ":")) return std::strtod(line.c_str() + name.size() + 1, nullptr);
  }
  return -1.0;
}

struct Sample {
  double anon_mb = 0;
  double rss_mb = 0;
  double threads = 0;
  std::map<std::string, int> names;  // live threads by name
};

Sample sample() {
  Sample s{status_field("RssAnon") / 1024.0, status_field("VmRSS") / 1024.0, status_field("Threads"), {}};
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) ++s.names[name];
  }
  return s;
}

// The gtk_target application's control socket: one JSON request a line, one answer a line.
class Target {
 public:
  bool connect_to(const std::filesystem::path& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (fd_ < 0 || p.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return true;
    close(fd_);
    fd_ = -1;
    return false;
  }

  // The answer, or null when none came.
  json::Json call(const json::Json& request) {
    const std::string line = request.dump() + "\n";
    if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return nullptr;
    std::size_t newline = 0;
    while ((newline = pending_.find('\n')) == std::string::npos) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return nullptr;
      char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof(buffer));
      if (n <= 0) return nullptr;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    json::Json reply = json::Json::parse(pending_.substr(0, newline), nullptr, false);
    pending_.erase(0, newline + 1);
    return reply;
  }

  std::string entry() {
    const json::Json state = call({{"cmd", "state"}});
    return state.is_object() ? state.value("entry", std::string()) : std::string();
  }

 private:
  int fd_ = -1;
  std::string pending_;
};

struct Outcome {
  Sample idle, after_10, after_all, rested;
  int done = 0;
  std::string error;
};

// Drives the dictations from a thread of its own while the main loop runs.
void drive(platform::Platform& p, Target& target, testing::FakeBackend& backend, int dictations, Outcome& out) {
  auto fail = [&](std::string why) {
    out.error = std::move(why);
    p.loop.exit(0);
  };
  const auto state = find_app_state(p.state);
  std::this_thread::sleep_for(kSettle);
  out.idle = sample();
  for (int i = 0; i < dictations; ++i) {
    target.call({{"cmd", "set"}, {"widget", "entry"}, {"text", ""}});
    target.call({{"cmd", "focus"}, {"widget", "entry"}});
    const std::size_t sent = backend.requests("/functions/v1/transcribe").size();
    target.call({{"cmd", "xtest"}, {"keycode", kRaltKey}, {"down", true}});
    if (!testing::wait_until([&] { return state->engine->recording(); }, 5s)) {
      return fail(fmt::format("dictation {}: the press started no recording", i + 1));
    }
    std::this_thread::sleep_for(kHold);
    target.call({{"cmd", "xtest"}, {"keycode", kRaltKey}, {"down", false}});
    if (!testing::wait_until([&] { return backend.requests("/functions/v1/transcribe").size() > sent; }, 15s) ||
        !testing::wait_until([&] { return target.entry() == kInserted; }, 15s) ||
        !state->engine->wait_until_settled(15s)) {
      return fail(
          fmt::format("dictation {}: the text never reached the entry (it holds \"{}\")", i + 1, target.entry()));
    }
    (void)backend.take_requests();
    out.done = i + 1;
    if (i == 9) out.after_10 = sample();
  }
  out.after_all = sample();
  std::this_thread::sleep_for(runtime::BlockingPoolTimings{}.idle_limit + 2s);
  out.rested = sample();
  p.loop.exit(0);
}

void BM_ResidentAfterDesktopDictations(benchmark::State& state) {
  const int dictations = static_cast<int>(state.range(0));
  // Everything the application holds stays alive to the end of the process.
  auto* folders = new testing::TempDir();
  testing::ScopedEnv& env = bench::private_application_env(*folders);
  auto* backend = new testing::FakeBackend();
  backend->set_default("/functions/v1/transcribe",
                       testing::FakeReply::json(200, json::Json{{"text", kTranscript}, {"language", "en"}}.dump()));
  backend->set_default("/functions/v1/preflight", testing::FakeReply::json(200, R"({"token":"pf-1"})"));
  env.set(build_settings::kBackendUrlSetting, backend->url());

  auto session = testing::DesktopSession::start({.sound_server = true});
  if (!session) {
    state.SkipWithError(("no X server: " + session.error().message).c_str());
    return;
  }
  auto* desktop_session = session->release();
  // The tone outlasts every dictation; the microphone always hears something.
  auto player = desktop_session->sound_server()->play_tone({.seconds = 600.0, .sample_rate = 16000, .channels = 1});
  if (!player) {
    state.SkipWithError(player.error().to_string().c_str());
    return;
  }
  new testing::SpawnedProcess(std::move(*player));
  const auto control = folders->path() / "target.sock";
  auto spawned = desktop_session->spawn(std::filesystem::path(ORVALQUIN_TEST_PROGRAM_DIR) / "gtk_target",
                                        {"--control", control.string(), "--title", "notes.txt"});
  if (!spawned) {
    state.SkipWithError(spawned.error().to_string().c_str());
    return;
  }
  new child_process::Child(std::move(*spawned));
  auto* target = new Target();
  if (!testing::wait_until([&] { return target->connect_to(control); }, 10s)) {
    state.SkipWithError("gtk_target did not open its control socket");
    return;
  }

  auto ports = bench::open_application_ports();
  if (!ports) {
    state.SkipWithError(ports.error().to_string().c_str());
    return;
  }
  platform::Platform* app = *ports;

  auto* out = new Outcome();
  startup::Wiring wiring = startup::application_wiring({std::string(startup::kAutostartArg)});
  wiring.setup = [=, setup = wiring.setup](platform::Platform& p, const startup::SetupInput& input) -> Status {
    OQ_TRY(setup(p, input));
    auto app_state = find_app_state(p.state);
    app_state->signed_in = true;
    app_state->auth_token.replace(std::string("access-bench"));
    std::thread([&p, target, backend, dictations, out] {
      runtime::set_current_thread_name("bench-driver");
      drive(p, *target, *backend, dictations, *out);
    }).detach();
    return ok();
  };

  for (auto _ : state) {
    if (startup::start(*app, wiring) != 0 && out->error.empty()) out->error = "the application did not start";
  }
  if (!out->error.empty()) {
    state.SkipWithError(fmt::format("{} (after {} dictations)", out->error, out->done).c_str());
    return;
  }
  for (const auto& [name, count] : out->rested.names) {
    const auto before = out->idle.names.find(name);
    const int extra = count - (before != out->idle.names.end() ? before->second : 0);
    if (extra > 0) std::printf("thread left: %s x%d\n", name.c_str(), extra);
  }
  const std::pair<const char*, const Sample*> samples[] = {
      {"idle", &out->idle}, {"after_10", &out->after_10}, {"after_all", &out->after_all}, {"rested", &out->rested}};
  for (const auto& [label, s] : samples) {
    state.counters[fmt::format("anon_{}_MB", label)] = s->anon_mb;
    state.counters[fmt::format("rss_{}_MB", label)] = s->rss_mb;
    state.counters[fmt::format("threads_{}", label)] = s->threads;
  }
  state.counters["anon_growth_MB"] = out->rested.anon_mb - out->idle.anon_mb;
}
BENCHMARK(BM_ResidentAfterDesktopDictations)->Arg(80)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  heap_limits::apply();  // as the application does first thing
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(nullptr);
  // The application's threads still run and hold what they were given.
  std::_Exit(0);
}
