// A scripted stand-in for `llama-server`: it takes the real program's arguments,
// serves `/health` and `/completion` on 127.0.0.1, and does what the test wrote
// into the "model" file (a JSON object; anything else means the defaults). With
// LLAMA_API_KEY in its environment, every path but /health needs
// "Authorization: Bearer <key>", as with the real server.
//
//   "record":             a file to which every start and request is appended as
//                         one JSON line (argv, open descriptors, request bodies)
//   "stderr_lines":       lines written to standard error at start
//   "stderr_latin1":      write those lines one byte per character (< U+0100),
//                         to produce text that is not UTF-8
//   "exit_at_start":      exit with this status before listening
//   "health_misses":      answer this many `/health` probes with 503 first
//   "never_ready":        answer every `/health` probe with 503
//   "replies":            completion replies in order, the last one repeated:
//                         a string is the `content` of a 200 reply; an object
//                         {"status": 500, "body": "..."} is sent as it is
//   "warmup_status":      the status of the two-token warm-up (default 200)
//   "exit_after":         exit once this many completions (not counting the
//                         warm-up) were answered

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

json g_script = json::object();
std::mutex g_mutex;
int g_health_seen = 0;
int g_completions = 0;

void record(const json& event) {
  const auto path = g_script.value("record", std::string());
  if (path.empty()) return;
  const std::string line = event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write per line: appends from several processes never interleave.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// The descriptors open at start (other than the one used to list them), and where
// standard input and output lead.
json startup_descriptors() {
  json fds = json::array();
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int fd = std::atoi(name.c_str());
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  return fds;
}

std::string link_target(const char* path) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string response(int status, const std::string& body) {
  return fmt::format("HTTP/1.1 {} X\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}", status,
                     body.size(), body);
}

struct Reply {
  int status = 200;
  std::string body;
  bool exit_after = false;
};

Reply completion_reply(const std::string& body) {
  const json request = json::parse(body, nullptr, false);
  const bool warmup = request.is_object() && request.value("n_predict", 0) == 2;
  if (warmup) {
    return {g_script.value("warmup_status", 200), json{{"content", "ok"}}.dump(), false};
  }
  std::lock_guard lock(g_mutex);
  const int index = g_completions++;
  const json replies = g_script.value("replies", json::array({R"({"text":"ok"})"}));
  const json& chosen = replies.empty()
                           ? json(R"({"text":"ok"})")
                           : replies[std::min<std::size_t>(static_cast<std::size_t>(index), replies.size() - 1)];
  Reply reply;
  if (chosen.is_string()) {
    reply.body = json{{"content", chosen.get<std::string>()}, {"tokens_predicted", 3}}.dump();
  } else {
    reply.status = chosen.value("status", 200);
    reply.body = chosen.value("body", std::string());
  }
  const int exit_after = g_script.value("exit_after", 0);
  reply.exit_after = exit_after > 0 && index + 1 >= exit_after;
  return reply;
}

// Appends what the peer sends next; false once it closed or failed.
bool receive_more(int fd, std::string& buffer) {
  char chunk[8192];
  const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

void serve(int fd) {
  std::string buffer;
  for (;;) {
    std::size_t head_end = buffer.find("\r\n\r\n");
    while (head_end == std::string::npos) {
      if (!receive_more(fd, buffer)) {
        ::close(fd);
        return;
      }
      head_end = buffer.find("\r\n\r\n");
    }
    const std::string head = buffer.substr(0, head_end);
    buffer.erase(0, head_end + 4);
    const std::string request_line = head.substr(0, head.find("\r\n"));
    const std::string method = request_line.substr(0, request_line.find(' '));
    const std::size_t path_start = request_line.find(' ') + 1;
    const std::string path = request_line.substr(path_start, request_line.find(' ', path_start) - path_start);
    std::size_t length = 0;
    std::string authorization;
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
      at += 2;
      const std::size_t end = head.find("\r\n", at);
      std::string line = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
      for (auto& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (line.rfind("content-length:", 0) == 0) length = std::stoul(line.substr(15));
      if (line.rfind("authorization:", 0) == 0) {
        const std::size_t value = head.find(':', at) + 1;
        authorization = head.substr(value, end - value);
        authorization.erase(0, authorization.find_first_not_of(' '));
      }
      at = end;
    }
    while (buffer.size() < length) {
      if (!receive_more(fd, buffer)) {
        ::close(fd);
        return;
      }
    }
    const std::string body = buffer.substr(0, length);
    buffer.erase(0, length);

    Reply reply{404, R"({"error":"not found"})", false};
    // As the real server: with a key, everything but /health needs it.
    const char* key = std::getenv("LLAMA_API_KEY");
    const bool allowed = path == "/health" || key == nullptr || authorization == std::string("Bearer ") + key;
    if (!allowed) {
      reply = Reply{401, R"({"error":"Invalid API Key"})", false};
    } else if (path == "/health") {
      std::lock_guard lock(g_mutex);
      const bool ready = !g_script.value("never_ready", false) && g_health_seen >= g_script.value("health_misses", 0);
      ++g_health_seen;
      reply = ready ? Reply{200, R"({"status":"ok"})", false} : Reply{503, R"({"error":"loading model"})", false};
    } else if (path == "/completion" && method == "POST") {
      reply = completion_reply(body);
    }
    record({{"event", "request"},
            {"method", method},
            {"path", path},
            {"status", reply.status},
            {"body", body},
            {"authorization", authorization}});
    if (!send_all(fd, response(reply.status, reply.body))) {
      ::close(fd);
      return;
    }
    if (reply.exit_after) {
      ::shutdown(fd, SHUT_WR);
      std::_Exit(0);
    }
  }
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a test program that throws ends with the exception on stderr
int main(int argc, char** argv) {
  const json descriptors = startup_descriptors();
  std::string model;
  int port = 0;
  std::string host = "127.0.0.1";
  json arguments = json::array();
  for (int i = 0; i < argc; ++i) arguments.push_back(argv[i]);
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--model") model = argv[i + 1];
    if (arg == "--port") port = std::atoi(argv[i + 1]);
    if (arg == "--host") host = argv[i + 1];
  }
  {
    std::ifstream in(model);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const json parsed = json::parse(text, nullptr, false);
    if (parsed.is_object()) g_script = parsed;
  }
  record({{"event", "start"},
          {"pid", ::getpid()},
          {"argv", arguments},
          {"fds", descriptors},
          {"stdin", link_target("/proc/self/fd/0")},
          {"stdout", link_target("/proc/self/fd/1")},
          {"api_key", std::getenv("LLAMA_API_KEY") != nullptr ? std::getenv("LLAMA_API_KEY") : ""}});

  const bool latin1 = g_script.value("stderr_latin1", false);
  for (const auto& line : g_script.value("stderr_lines", json::array())) {
    std::string text = line.get<std::string>();
    if (latin1) {
      // Each character below U+0100 becomes the one byte of that value.
      std::string bytes;
      for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0xC2 || c == 0xC3) {
          bytes.push_back(static_cast<char>(((c & 0x03U) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3FU)));
        } else {
          bytes.push_back(static_cast<char>(c));
        }
      }
      text = bytes;
    }
    text += "\n";
    (void)!::write(2, text.data(), text.size());
  }
  if (g_script.contains("exit_at_start")) return g_script.value("exit_at_start", 1);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0) {
    std::perror("fake_llama_server: listen");
    return 1;
  }
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread(serve, fd).detach();
  }
}
