/*
 * Pairs a loopback socket with a pipe so that a single poll waits for a client or the signal to
 * stop. The byte that wake writes is left unread here, so one call ends the present wait and later
 * ones.
 */
#include "fakes/loopback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orvalquin::testing {

LoopbackListener::LoopbackListener(const std::string& owner, unsigned short port) {
  int pipe_fds[2];
  // Close-on-exec keeps child programs from inheriting the descriptors and holding them open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error(owner + ": pipe failed");
  wake_read_ = pipe_fds[0];
  wake_write_ = pipe_fds[1];

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error(owner + ": socket failed");
  if (port != 0) {
    // A fixed port is taken again at once after an earlier run that left connections in TIME_WAIT.
    const int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error(owner + ": cannot listen: " + std::strerror(errno));
  }
  // Asks for the bound address because port 0 leaves the choice to the kernel.
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
  for (int fd : {listen_fd_, wake_read_, wake_write_}) {
    if (fd >= 0) ::close(fd);
  }
}

void LoopbackListener::wake() const {
  const char byte = 'q';
  [[maybe_unused]] const auto written = ::write(wake_write_, &byte, 1);
}

std::optional<int> LoopbackListener::accept_next() const {
  for (;;) {
    pollfd fds[2] = {{wake_read_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // Tested before the socket, so a stop wins over a client already waiting.
    if (fds[0].revents != 0) return std::nullopt;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
  }
}

// The kernel may take only part: if 4 of 10 bytes go, the loop sends the other 6. MSG_NOSIGNAL
// turns a closed connection into an error, where SIGPIPE would by default end the process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace orvalquin::testing
