/*
 * Gives download tests a LocalComponents object whose network, disk and desktop shell are all
 * under the test's control. The constructor fills config_, and the first call to components()
 * builds the object from it, so a later change to config_ needs components_.reset() before it
 * counts. Downloads fetch from server_, write under data_ and report through desk_, where events()
 * reads the payloads back. start_held() parks a transfer midway so a test can look at the running
 * state, after which the test has to release the server or cancel the download.
 */
#pragma once
// A data directory, a simulated shell and a loopback file server, with the three
// components' sources pointed at the server and the speech modules' hooks
// replaced by counting stand-ins.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/file_server.hpp"
#include "offline/local_components.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "support/test_env.hpp"

namespace orvalquin::testing {

namespace fs = std::filesystem;
using local_components::Component;
using local_components::LocalComponents;

// The pattern repeats every 23 bytes from its start, so bytes(1000) equals the first 1000 bytes of
// bytes(3000) and a partial file can be compared directly. Seeds late in the alphabet run past 127
// ('k' + 22 is 129), so treat the result as raw bytes, not text.
inline std::string bytes(std::size_t count, char seed = 'a') {
  std::string out(count, '\0');
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<char>(seed + static_cast<char>(i % 23));
  return out;
}

// Bytes that do not compress, so an archive stays above its size floor.
inline std::string noise(std::size_t count) {
  std::string out(count, '\0');
  // The shifts and xors below need a nonzero start, since zero would stay zero; a constant one
  // gives the same bytes on every run.
  std::uint32_t x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

class ComponentsTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kModelFloor = 1000;
  static constexpr std::uint64_t kRuntimeFloor = 64;

  ComponentsTest() {
    desk_.paths().set_data_dir(data_.path());
    config_.sources.speech_model = {server_.url("/speech.bin"), kModelFloor, std::nullopt, 0};
    config_.sources.language_model = {server_.url("/language.gguf"), kModelFloor, std::nullopt, 0};
    config_.sources.runtime = {server_.url("/runtime.tar.gz"), kRuntimeFloor, std::string(64, '0'), 1};
    config_.hooks = {
        .speech_model_path = [](const fs::path& dir) { return dir / "models" / "ggml-large-v3-turbo-q4_k.bin"; },
        .language_model_path = [](const fs::path& dir) { return dir / "models" / "granite-4.0-h-micro-q4_k_m.gguf"; },
        .invalidate_speech_cache = [this] { ++speech_drops_; },
        .invalidate_language_cache = [this] { ++language_drops_; },
        .runtime_is_present =
            [](const fs::path& dir) {
              std::error_code ec;
              const auto program = dir / "runtime/llama-cpp/llama-server";
              return fs::is_regular_file(program, ec) && fs::file_size(program, ec) > 0;
            },
        .llama_server_path = [this](std::optional<fs::path> dir) -> std::optional<fs::path> {
          // A program inside the given directory wins over elsewhere_, which is empty unless a
          // test sets it.
          if (dir && fs::is_regular_file(*dir / "runtime/llama-cpp/llama-server"))
            return *dir / "runtime/llama-cpp/llama-server";
          return elsewhere_;
        },
    };
    config_.timings = {.progress_interval = std::chrono::milliseconds(100),
                       .stall_timeout = std::chrono::seconds(10),
                       .wait_slice = std::chrono::milliseconds(5)};
  }

  // Built on first use, so a test may adjust config_ before.
  LocalComponents& components() {
    if (!components_) components_ = std::make_unique<LocalComponents>(config_);
    return *components_;
  }

  Status download(Component c) { return components().download(desk_.platform(), c); }
  std::future<Status> download_async(Component c) {
    // Built here on the calling thread, because the lazy construction has no lock and the new
    // thread uses components_ directly.
    components();
    // The destructor of a future from std::async waits for its task, so dropping it while the
    // server holds would block the test.
    return std::async(std::launch::async, [this, c] { return components_->download(desk_.platform(), c); });
  }
  // Starts a download of `c` whose reply, served at `path`, holds after `held_at`
  // body bytes; returns once those are written.
  std::future<Status> start_held(Component c, const std::string& path, FileReply reply, std::size_t held_at) {
    reply.hold_after = held_at;
    server_.serve(path, std::move(reply));
    auto running = download_async(c);
    EXPECT_TRUE(server_.wait_until_holding(std::chrono::seconds(10)));
    // The server having written the bytes does not mean the client has counted them, so both sides
    // are awaited.
    EXPECT_TRUE(eventually([&] { return bytes_done(c) == held_at; }));
    return running;
  }
  platform::Json status(Component c) { return components().status_json(desk_.platform(), c); }

  fs::path data(const std::string& relative) const { return data_.path() / relative; }
  // These paths must match those the hooks in the constructor return.
  fs::path speech_target() const { return data("models/ggml-large-v3-turbo-q4_k.bin"); }
  fs::path speech_partial() const { return data("models/ggml-large-v3-turbo-q4_k.bin.partial"); }
  fs::path language_target() const { return data("models/granite-4.0-h-micro-q4_k_m.gguf"); }
  fs::path runtime_program() const { return data("runtime/llama-cpp/llama-server"); }
  fs::path runtime_partial() const { return data("runtime/.llama-cpp-download.tar.gz.partial"); }

  static void put(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    write_text(file, content);
  }

  // The payloads sent on `event`, in order.
  std::vector<platform::Json> events(std::string_view event) const {
    std::vector<platform::Json> out;
    for (const auto& e : desk_.web_views().events())
      if (e.name == event) out.push_back(e.payload);
    return out;
  }

  // Reads components_ without building it, so components() must have run first.
  std::uint64_t bytes_done(Component c) const { return components_->state(c).done; }

  TempDir data_;
  mutable sim::SimDesktop desk_;
  FileServer server_;
  local_components::Config config_;
  // Atomic because the hooks may run on a download's thread while the test reads the counts.
  std::atomic<int> speech_drops_{0};
  std::atomic<int> language_drops_{0};
  std::optional<fs::path> elsewhere_;  // a llama-server outside the runtime folder
  // Declared last and so destroyed first, while the members its hooks reach through this still
  // exist.
  std::unique_ptr<LocalComponents> components_;
};

}  // namespace orvalquin::testing
