#pragma once
// What several benchmark programs measure against: a settings record of a given
// size and a private temporary folder.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "app/settings.hpp"

namespace orvalquin::bench {

// A well-used configuration: `words` vocabulary entries and half as many snippets,
// most of their text outside ASCII.
inline Settings well_used_settings(int words) {
  Settings s;
  s.hotkeys = {"RightAlt", "F13"};
  s.language = "de";
  s.ai_cleanup = true;
  s.microphone = "USB Audio Device";
  for (int i = 0; i < words; ++i) s.custom_vocabulary.push_back(fmt::format("Fachbegriff-{} Ärzteverband", i));
  for (int i = 0; i < words / 2; ++i) {
    s.snippets.push_back({fmt::format("signature {}", i),
                          fmt::format("Mit freundlichen Grüßen\nJana Müller\nAbteilung {} — \"Team\"", i), i % 3 != 0});
  }
  return s;
}

// mkdtemp rather than the tests' helpers: the benchmark programs link only the application.
struct BenchDir {
  std::filesystem::path path;
  explicit BenchDir(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / fmt::format("{}-XXXXXX", prefix)).string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~BenchDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
};

}  // namespace orvalquin::bench
