#pragma once
// Gzipped tar archives made member by member, so a test can build the hostile
// ones (names with "..", links leading out) that the tar program would not write.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace orvalquin::testing {

struct TarMember {
  std::string name;
  std::string data;  // regular files
  char type = '0';   // '0' file, '2' symbolic link, '5' directory
  std::string link;  // symbolic links
  unsigned mode = 0644;

  static TarMember file(std::string name, std::string data, unsigned mode = 0644) {
    return {std::move(name), std::move(data), '0', {}, mode};
  }
  static TarMember dir(std::string name) { return {std::move(name), {}, '5', {}, 0755}; }
  static TarMember symlink(std::string name, std::string target) {
    return {std::move(name), {}, '2', std::move(target), 0777};
  }
};

inline std::string tar_bytes(const std::vector<TarMember>& members) {
  std::string out;
  for (const auto& m : members) {
    std::string header(512, '\0');
    const auto put = [&](std::size_t offset, std::size_t width, const std::string& value) {
      header.replace(offset, std::min(value.size(), width), value.substr(0, width));
    };
    const auto octal = [&](std::size_t offset, std::size_t width, unsigned long long value) {
      put(offset, width, fmt::format("{:0{}o}", value, width - 1));
    };
    put(0, 100, m.name);
    octal(100, 8, m.mode);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, m.type == '0' ? m.data.size() : 0);
    octal(136, 12, 1700000000);
    header[156] = m.type;
    put(157, 100, m.link);
    put(257, 6, std::string("ustar\0", 6));
    put(263, 2, "00");
    put(148, 8, "        ");
    unsigned sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    put(148, 8, fmt::format("{:06o}", sum) + std::string("\0 ", 2));
    out += header;
    if (m.type == '0') {
      out += m.data;
      out.append((512 - m.data.size() % 512) % 512, '\0');
    }
  }
  out.append(1024, '\0');
  return out;
}

// The members as a .tar.gz, compressed by the system's gzip.
inline std::string tar_gz(const std::vector<TarMember>& members, const std::filesystem::path& scratch) {
  const auto plain = scratch / "archive.tar";
  write_text(plain, tar_bytes(members));
  const int rc = std::system(fmt::format("gzip -n -f '{}'", plain.string()).c_str());
  EXPECT_EQ(rc, 0);
  std::string gz = read_text(plain.string() + ".gz");
  std::filesystem::remove(plain.string() + ".gz");
  return gz;
}

}  // namespace orvalquin::testing
