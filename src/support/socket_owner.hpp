#pragma once
// Who listens on a loopback TCP port, read from the kernel's socket tables
// under /proc. A port picked free and bound later by a child can be taken by
// any local process in between; this is how we tell that an answer on it came
// from our child and not from whoever took the port.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "support/error.hpp"

namespace orvalquin::socket_owner {

// The inodes of every TCP socket (IPv4 and IPv6) listening on `port` on any
// address that accepts connections to 127.0.0.1: 127.0.0.1, 0.0.0.0, [::],
// and [::ffff:127.0.0.1].
Result<std::vector<ino_t>> loopback_listeners(std::uint16_t port, const std::filesystem::path& proc_root = "/proc");

// Whether process `pid` has the socket `inode` among its open descriptors.
bool holds_socket(pid_t pid, ino_t inode, const std::filesystem::path& proc_root = "/proc");

// True when something listens on `port` for 127.0.0.1 and every such listener
// is a socket of `pid`; false when nothing listens or another process does.
Result<bool> port_held_only_by(pid_t pid, std::uint16_t port, const std::filesystem::path& proc_root = "/proc");

}  // namespace orvalquin::socket_owner
