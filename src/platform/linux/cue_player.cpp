#include "platform/linux/cue_player.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "support/child_process.hpp"
#include "support/runtime.hpp"

namespace orvalquin::linux_desktop {

std::optional<std::filesystem::path> find_in_path(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (access(name.c_str(), X_OK) == 0) return std::filesystem::path(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(dir) / name;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

CuePlayer::CuePlayer(CueConfig config) : config_(std::move(config)), playing_(std::make_shared<std::atomic<int>>(0)) {}

Status CuePlayer::play_cue() {
  std::optional<std::filesystem::path> player;
  for (const std::string& name : config_.players) {
    player = find_in_path(name);
    if (player) break;
  }
  if (!player) return fail("no sound player (paplay or pw-play) found");
  std::optional<std::filesystem::path> sound;
  for (const auto& candidate : config_.sounds) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) {
      sound = candidate;
      break;
    }
  }
  if (!sound) return fail("no cue sound found");

  OQ_TRY_ASSIGN_CTX(auto child, child_process::Child::spawn(*player, {sound->string()}), "start the cue player");
  auto owned = std::make_shared<child_process::Child>(std::move(child));
  ++*playing_;
  auto waiter =
      runtime::spawn("orvalquin-cue", [owned, playing = playing_, limit = config_.max_play](std::stop_token) mutable {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
          auto status = owned->try_wait();
          if (!status || *status) break;
          runtime::sleep_for(std::chrono::milliseconds(20));
        }
        owned.reset();  // kills a player still running, and reaps it
        --*playing;
      });
  if (!waiter) {
    // Without its waiter the player is killed and reaped here instead.
    owned.reset();
    --*playing_;
    return std::unexpected(std::move(waiter).error().context("start the cue player"));
  }
  return ok();
}

}  // namespace orvalquin::linux_desktop
