#pragma once
// A temporary application data folder whose runtime folder holds the scripted
// fake `llama-server`, and whose "models" are the fake's scripts (JSON objects;
// see tests/fakes/programs/fake_llama_server.cpp). Every start and request of
// every fake server of a test is appended to one record file.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "speech/cleanup_local.hpp"
#include "support/file_io.hpp"
#include "support/test_env.hpp"

namespace orvalquin::cleanup_local::fake {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Durations shrunk so that no test waits for the real ones.
inline ServerOptions fast_options() {
  ServerOptions options;
  options.timings.request_timeout = 10s;
  options.timings.health_timeout = 2s;
  options.timings.ready_limit = 10s;
  options.timings.first_backoff = 1ms;
  options.timings.max_backoff = 8ms;
  options.timings.warmup_timeout = 10s;
  return options;
}

using testing::eventually;

// Whether `pid` is gone or a zombie (it can no longer do anything).
inline bool process_ended(pid_t pid) {
  const auto stat = file_io::read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  if (!stat) return true;
  const auto paren = stat->rfind(')');
  return paren != std::string::npos && paren + 2 < stat->size() && (*stat)[paren + 2] == 'Z';
}

inline bool process_alive(pid_t pid) { return !process_ended(pid); }

class FakeLlamaTest : public ::testing::Test {
 protected:
  FakeLlamaTest() {
    fs::create_directories(app_data() / "models");
    fs::create_directories(app_data() / "runtime" / "llama-cpp");
    fs::create_symlink(fs::path(ORVALQUIN_TEST_PROGRAM_DIR) / "fake_llama_server", program());
  }

  [[nodiscard]] fs::path app_data() const { return dir_.path() / "data"; }
  [[nodiscard]] fs::path program() const { return app_data() / "runtime" / "llama-cpp" / "llama-server"; }
  [[nodiscard]] fs::path record_path() const { return dir_.path() / "record.jsonl"; }

  // Writes a fake model whose script is `script` (plus the shared record file).
  fs::path model(const std::string& name, json script = json::object()) const {
    script["record"] = record_path().string();
    fs::path path = app_data() / "models" / name;
    testing::write_text(path, script.dump());
    return path;
  }
  // The model at the place the application looks for it.
  fs::path default_model(json script = json::object()) const {
    return model(model_path(app_data()).filename().string(), std::move(script));
  }

  // The recorded events, optionally only those of one kind ("start", "request").
  [[nodiscard]] std::vector<json> events(const std::string& kind = "") const {
    std::vector<json> out;
    std::ifstream in(record_path());
    for (std::string line; std::getline(in, line);) {
      json event = json::parse(line, nullptr, false);
      if (event.is_object() && (kind.empty() || event["event"] == kind)) out.push_back(std::move(event));
    }
    return out;
  }
  [[nodiscard]] std::vector<json> requests(const std::string& path) const {
    std::vector<json> out;
    for (auto& event : events("request"))
      if (event["path"] == path) out.push_back(event);
    return out;
  }
  // The bodies of the completions other than the warm-up.
  [[nodiscard]] std::vector<json> completions() const {
    std::vector<json> out;
    for (auto& event : requests("/completion")) {
      json body = json::parse(event["body"].get<std::string>());
      if (body["n_predict"] != 2) out.push_back(std::move(body));
    }
    return out;
  }
  [[nodiscard]] std::size_t starts() const { return events("start").size(); }

  testing::TempDir dir_;
};

}  // namespace orvalquin::cleanup_local::fake
