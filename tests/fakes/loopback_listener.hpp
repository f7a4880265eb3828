#pragma once
// The listening side shared by the fake servers: a socket on 127.0.0.1 at a port
// the kernel picks (or a given one), and a wake pipe that, once written, stays readable so every
// poll in the server's threads returns and they can see they must stop.

#include <optional>
#include <string>
#include <string_view>

namespace orvalquin::testing {

class LoopbackListener {
 public:
  // Throws std::runtime_error naming `owner` when the socket cannot listen. Port 0: a free one.
  explicit LoopbackListener(const std::string& owner, unsigned short port = 0);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  [[nodiscard]] int fd() const { return listen_fd_; }
  [[nodiscard]] int wake_fd() const { return wake_read_; }
  [[nodiscard]] unsigned short port() const { return port_; }
  void wake() const;

  // The next client connection (TCP_NODELAY set), or nothing once woken.
  [[nodiscard]] std::optional<int> accept_next() const;

 private:
  int listen_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  unsigned short port_ = 0;
};

// Writes all of `data` to a client connection; false once the client is gone.
bool send_all(int fd, std::string_view data);

}  // namespace orvalquin::testing
