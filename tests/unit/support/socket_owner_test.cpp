#include "support/socket_owner.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "fakes/loopback_listener.hpp"
#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace orvalquin::socket_owner {
namespace {

TEST(SocketOwner, TellsWhoseListenerAnswersOnALoopbackPort) {
  const testing::LoopbackListener listener("test");
  const auto port = listener.port();
  auto ours = port_held_only_by(::getpid(), port);
  ASSERT_TRUE(ours) << ours.error().to_string();
  EXPECT_TRUE(*ours);

  auto other = child_process::Child::spawn("/bin/sleep", {"30"});
  ASSERT_TRUE(other);
  EXPECT_FALSE(port_held_only_by(other->pid(), port).value()) << "a process without the socket";

  const auto free_port = static_cast<std::uint16_t>(port == 65535 ? port - 1 : port + 1);
  if (loopback_listeners(free_port).value().empty()) {
    EXPECT_FALSE(port_held_only_by(::getpid(), free_port).value()) << "nothing listens";
  }
}

TEST(SocketOwner, ReadsTheTablesListenersOnAddressesThatReachLoopback) {
  // Two tables as the kernel writes them: listeners (state 0A) on port 0x1F90
  // at 127.0.0.1, 0.0.0.0, [::] and 10.0.0.1, and a connection on that port.
  testing::TempDir proc;
  std::filesystem::create_directories(proc / "net");
  testing::write_text(
      proc / "net" / "tcp",
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 101 1\n"
      "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 102 1\n"
      "   2: 0100000A:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 103 1\n"
      "   3: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 104 1\n"
      "   4: 0100007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 105 1\n");
  testing::write_text(proc / "net" / "tcp6",
                      "  sl  local_address                         remote_address                        st tx_queue "
                      "rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
                      "   0: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A "
                      "00000000:00000000 00:00000000 00000000  1000        0 106 1\n");
  EXPECT_EQ(loopback_listeners(0x1F90, proc.path()).value(), (std::vector<ino_t>{101, 102, 106}));
  EXPECT_TRUE(loopback_listeners(0x1F92, proc.path()).value().empty());
  EXPECT_FALSE(loopback_listeners(0x1F90, proc.path() / "missing"));
}

}  // namespace
}  // namespace orvalquin::socket_owner
