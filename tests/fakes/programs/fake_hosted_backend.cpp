// The fake hosted backend as a program of its own, for tests that cannot link it
// (page tests in Node, tests that want it in another process). It serves what
// FakeBackend serves (tests/fakes/fake_backend.hpp), driven through its control
// interface under "/__fake/" (tests/fakes/hosted/control.hpp).
//
//   fake_hosted_backend [--port N] [--jwt-secret S] [--allow-origin ORIGIN]...
//                       [--deep-link URL] [--site-url URL] [--require-function-tokens]
//                       [--info-file PATH] [--watch-stdin]
//
// Once it listens it prints one JSON line to standard output,
// {"url": …, "anonKey": …, "serviceRoleKey": …}, and writes the same to --info-file
// (whole, by renaming) when given. It ends on SIGINT or SIGTERM, on
// POST /__fake/shutdown, and with --watch-stdin when its standard input closes (so
// it never outlives a test runner that dies).

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_backend.hpp"

namespace {

using orvalquin::testing::FakeBackend;
using orvalquin::testing::FakeBackendOptions;

constexpr std::string_view kUsage =
    "usage: fake_hosted_backend [--port N] [--jwt-secret S] [--allow-origin ORIGIN]... [--deep-link URL]\n"
    "                           [--site-url URL] [--require-function-tokens] [--info-file PATH] [--watch-stdin]\n";

struct Arguments {
  FakeBackendOptions options;
  std::string info_file;
  bool watch_stdin = false;
};

[[noreturn]] void usage_error(std::string_view message) {
  std::cerr << "fake_hosted_backend: " << message << "\n" << kUsage;
  std::exit(2);
}

Arguments parse_arguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(fmt::format("{} needs a value", arg));
      return argv[++i];
    };
    if (arg == "--port") {
      const std::string text = value();
      char* end = nullptr;
      const long port = std::strtol(text.c_str(), &end, 10);
      if (end == text.c_str() || *end != '\0' || port < 0 || port > 65535) usage_error("--port needs 0 to 65535");
      args.options.port = static_cast<unsigned short>(port);
    } else if (arg == "--jwt-secret") {
      args.options.jwt_secret = value();
      if (args.options.jwt_secret.size() < 32) usage_error("--jwt-secret needs at least 32 characters");
    } else if (arg == "--allow-origin") {
      args.options.allowed_origins.push_back(value());
    } else if (arg == "--deep-link") {
      args.options.deep_link = value();
    } else if (arg == "--site-url") {
      args.options.site_url = value();
    } else if (arg == "--require-function-tokens") {
      args.options.require_function_tokens = true;
    } else if (arg == "--info-file") {
      args.info_file = value();
    } else if (arg == "--watch-stdin") {
      args.watch_stdin = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else {
      usage_error(fmt::format("unknown argument {}", arg));
    }
  }
  return args;
}

bool write_whole(const std::string& path, const std::string& text) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(partial.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args = parse_arguments(argc, argv);

  // Signals arrive on a descriptor; blocked before any thread starts, so none of them takes one.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
  int shutdown_pipe[2];
  if (signal_fd < 0 || pipe2(shutdown_pipe, O_CLOEXEC) != 0) {
    std::cerr << "fake_hosted_backend: " << std::strerror(errno) << "\n";
    return 1;
  }
  args.options.on_shutdown_request = [write_end = shutdown_pipe[1]] {
    const char byte = 'q';
    [[maybe_unused]] const auto written = ::write(write_end, &byte, 1);
  };

  try {
    FakeBackend backend(args.options);
    const std::string info = nlohmann::json{{"url", backend.url()},
                                            {"anonKey", backend.accounts().anon_key()},
                                            {"serviceRoleKey", backend.accounts().service_role_key()}}
                                 .dump();
    if (!args.info_file.empty() && !write_whole(args.info_file, info + "\n")) {
      std::cerr << "fake_hosted_backend: cannot write " << args.info_file << "\n";
      return 1;
    }
    std::cout << info << std::endl;

    std::vector<pollfd> watched = {{signal_fd, POLLIN, 0}, {shutdown_pipe[0], POLLIN, 0}};
    if (args.watch_stdin) watched.push_back({STDIN_FILENO, POLLIN, 0});
    for (;;) {
      if (::poll(watched.data(), watched.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (watched[0].revents != 0 || watched[1].revents != 0) break;
      if (args.watch_stdin && watched[2].revents != 0) {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;  // closed: the runner is gone
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "fake_hosted_backend: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
