#include "fakes/file_server.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/http_status.hpp"

namespace orvalquin::testing {
namespace {

// The request head, up to its blank line; none when the client or the server goes away first.
std::optional<std::string> read_head(int fd, int wake) {
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd fds[2] = {{wake, POLLIN, 0}, {fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (fds[0].revents != 0) return std::nullopt;
    char chunk[4096];
    const auto got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    head.append(chunk, static_cast<std::size_t>(got));
  }
  return head;
}

std::string path_of(const std::string& head) {
  const auto first = head.find(' ');
  const auto second = head.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return {};
  const std::string target = head.substr(first + 1, second - first - 1);
  return target.substr(0, target.find('?'));
}

}  // namespace

FileReply FileReply::file(std::string body) {
  FileReply r;
  r.body = std::move(body);
  return r;
}

FileReply FileReply::redirect(std::string location, int status) {
  FileReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

FileReply FileReply::error(int status) {
  FileReply r;
  r.status = status;
  r.body = fmt::format("{} {}", status, http::reason_phrase(status));
  return r;
}

FileServer::FileServer() {
  acceptor_ = std::thread([this] { accept_loop(); });
}

FileServer::~FileServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  listener_.wake();  // stays readable: wakes every wait
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

std::string FileServer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", listener_.port(), path);
}

void FileServer::serve(const std::string& path, FileReply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

void FileServer::release() {
  {
    std::lock_guard lock(mutex_);
    ++releases_;
  }
  changed_.notify_all();
}

bool FileServer::wait_until_holding(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return holding_ > 0; });
}

std::vector<std::string> FileServer::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

FileReply FileServer::reply_for(const std::string& path) {
  std::lock_guard lock(mutex_);
  requested_.push_back(path);
  changed_.notify_all();
  if (const auto it = replies_.find(path); it != replies_.end()) return it->second;
  return FileReply::error(404);
}

bool FileServer::pause(std::chrono::milliseconds span) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, span, [&] { return stopping_; });
}

bool FileServer::hold() {
  std::unique_lock lock(mutex_);
  const std::uint64_t seen = releases_;
  ++holding_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return releases_ != seen || stopping_; });
  --holding_;
  return !stopping_;
}

void FileServer::accept_loop() {
  while (const auto accepted = listener_.accept_next()) {
    const int fd = *accepted;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] {
      answer(fd);
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    });
  }
}

void FileServer::answer(int fd) {
  const auto head = read_head(fd, listener_.wake_fd());
  if (!head) return;
  const FileReply reply = reply_for(path_of(*head));
  if (reply.on_request) reply.on_request();

  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, http::reason_phrase(reply.status));
  out += "Content-Type: application/octet-stream\r\n";
  if (reply.announce_length)
    out += fmt::format("Content-Length: {}\r\n", reply.announced_length.value_or(reply.body.size()));
  for (const auto& [name, value] : reply.headers) out += fmt::format("{}: {}\r\n", name, value);
  out += "Connection: close\r\n\r\n";
  if (!send_all(fd, out)) return;

  const std::string_view body = reply.body;
  const std::size_t piece = reply.piece_size == 0 ? std::max<std::size_t>(body.size(), 1) : reply.piece_size;
  std::size_t sent = 0;
  bool held = false;
  while (sent < body.size()) {
    if (reply.hold_after && !held && sent >= *reply.hold_after) {
      if (!hold()) return;
      held = true;
    }
    if (reply.close_after && sent >= *reply.close_after) return;
    if (sent > 0 && reply.piece_delay.count() > 0 && !pause(reply.piece_delay)) return;
    if (reply.before_piece) reply.before_piece(sent);
    // A piece never crosses the point where the reply holds or breaks off.
    std::size_t size = std::min(piece, body.size() - sent);
    for (const auto limit : {reply.hold_after, reply.close_after})
      if (limit && *limit > sent) size = std::min(size, *limit - sent);
    if (!send_all(fd, body.substr(sent, size))) return;
    sent += size;
  }
}

}  // namespace orvalquin::testing
