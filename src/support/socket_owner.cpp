#include "support/socket_owner.hpp"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "support/file_io.hpp"

namespace orvalquin::socket_owner {
namespace {

namespace fs = std::filesystem;

// The kernel's state number for a listening socket.
constexpr std::string_view kListenState = "0A";

// Local addresses (as the tables print them: hex of the address in memory
// order) on which a listener accepts a connection made to 127.0.0.1.
constexpr std::string_view kLoopbackAddresses[] = {
    "0100007F",                          // 127.0.0.1
    "00000000",                          // 0.0.0.0
    "00000000000000000000000000000000",  // ::
    "0000000000000000FFFF00000100007F",  // ::ffff:127.0.0.1
};

// Appends the listeners on `port` found in one table (/proc/net/tcp or tcp6).
// Columns: slot, local "ADDR:PORT", remote, state, queues, timer, retransmits,
// uid, timeout, inode.
void scan_table(std::string_view text, std::uint16_t port, std::vector<ino_t>& out) {
  const std::string wanted_port = fmt::format("{:04X}", port);
  std::istringstream lines{std::string(text)};
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    const auto colon = local.find(':');
    if (colon == std::string::npos || state != kListenState || local.substr(colon + 1) != wanted_port) continue;
    const std::string_view address = std::string_view(local).substr(0, colon);
    if (std::find(std::begin(kLoopbackAddresses), std::end(kLoopbackAddresses), address) ==
        std::end(kLoopbackAddresses))
      continue;
    ino_t number = 0;
    const auto [end, error] = std::from_chars(inode.data(), inode.data() + inode.size(), number);
    if (error == std::errc() && end == inode.data() + inode.size()) out.push_back(number);
  }
}

}  // namespace

Result<std::vector<ino_t>> loopback_listeners(std::uint16_t port, const fs::path& proc_root) {
  std::vector<ino_t> inodes;
  OQ_TRY_ASSIGN_CTX(const std::string v4, file_io::read_file(proc_root / "net" / "tcp"), "read the TCP socket table");
  scan_table(v4, port, inodes);
  // A system without IPv6 has no second table; that is no error.
  if (auto v6 = file_io::read_file(proc_root / "net" / "tcp6")) scan_table(*v6, port, inodes);
  return inodes;
}

bool holds_socket(pid_t pid, ino_t inode, const fs::path& proc_root) {
  const std::string wanted = fmt::format("socket:[{}]", inode);
  std::error_code ec;
  for (fs::directory_iterator it(proc_root / std::to_string(pid) / "fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_error;
    if (fs::read_symlink(it->path(), link_error).string() == wanted) return true;
  }
  return false;
}

Result<bool> port_held_only_by(pid_t pid, std::uint16_t port, const fs::path& proc_root) {
  OQ_TRY_ASSIGN(const auto inodes, loopback_listeners(port, proc_root));
  return !inodes.empty() &&
         std::all_of(inodes.begin(), inodes.end(), [&](ino_t inode) { return holds_socket(pid, inode, proc_root); });
}

}  // namespace orvalquin::socket_owner
