#include "support/log.hpp"

#include "support/file_io.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>

#include "support/log_filter.hpp"
#include "support/log_setup.hpp"
#include "support/time.hpp"

namespace orvalquin::log {

struct Capture::State {
  mutable std::mutex mutex;
  std::vector<Record> records;
};

namespace {

// Read on every logging call: a plain counter keeps the common case (no capture)
// free of locks.
std::atomic<int> g_capture_count{0};
std::mutex g_captures_mutex;
std::vector<std::weak_ptr<Capture::State>> g_captures;

void deliver_to_captures(const Record& record) {
  std::lock_guard lock(g_captures_mutex);
  for (auto& weak : g_captures) {
    if (auto state = weak.lock()) {
      std::lock_guard l(state->mutex);
      state->records.push_back(record);
    }
  }
}

std::string_view colour_of(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Trace:
      return "\x1b[35m";
  }
  return "";
}
constexpr std::string_view kResetColour = "\x1b[0m";

// Control characters are written as escapes: a message quoting a window title or
// a transcript must not forge extra log lines or drive the terminal (and the file
// must stay free of escape sequences whatever it quotes).
bool needs_escape(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 || c == 0x7f) return true;
  // U+0080..U+009F: the C1 controls, which some terminals obey like ESC sequences.
  return c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9f;
}

void append_escaped(std::string& out, std::string_view text) {
  size_t run = 0;  // start of the stretch that needs no escaping
  for (size_t i = 0; i < text.size(); ++i) {
    if (!needs_escape(text, i)) continue;
    out.append(text.substr(run, i - run));
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0xc2:
        fmt::format_to(std::back_inserter(out), "\\u{{{:04x}}}", static_cast<unsigned char>(text[++i]));
        break;
      default:
        fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
    }
    run = i + 1;
  }
  out.append(text.substr(run));
}

const Filter& active_filter(const detail::Outputs* outputs) {
  return outputs != nullptr ? outputs->filter : Filter::default_filter();
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "?";
}

std::string format_line(const Record& record, bool colour) {
  std::string line;
  line.reserve(48 + record.target.size() + record.message.size());
  line += time::format_rfc3339_micros(time::UtcTime(record.time));
  line += ' ';
  if (colour) line += colour_of(record.level);
  fmt::format_to(std::back_inserter(line), "{:>5}", level_name(record.level));
  if (colour) line += kResetColour;
  line += ' ';
  append_escaped(line, record.target);
  line += ": ";
  append_escaped(line, record.message);
  for (const auto& field : record.fields) {
    line += ' ';
    append_escaped(line, field.key);
    line += '=';
    append_escaped(line, field.value);
  }
  return line;
}

bool enabled(Level level, std::string_view target) noexcept {
  if (g_capture_count.load(std::memory_order_relaxed) > 0) return true;
  return active_filter(detail::installed_outputs()).allows(level, target);
}

void write(Level level, std::string_view target, std::string message, Fields fields) noexcept {
  try {
    const auto* outputs = detail::installed_outputs();
    const bool captured = g_capture_count.load(std::memory_order_relaxed) > 0;
    const bool passes = active_filter(outputs).allows(level, target);
    if (!passes && !captured) return;

    Record record{outputs != nullptr ? outputs->clock() : time::utc_now(), level, std::string(target),
                  std::move(message), std::move(fields)};
    if (captured) deliver_to_captures(record);
    if (!passes) return;
    if (outputs == nullptr || outputs->to_stderr) {
      // One write per line, so lines of different threads do not interleave.
      (void)file_io::write_all(STDERR_FILENO, format_line(record, true) + '\n');
    }
    if (outputs != nullptr && outputs->file) outputs->file->enqueue(std::move(record));
  } catch (...) {
    // Logging must never take the caller down; a record that cannot be built is lost.
    // Not the exception guard: it reports through this very function.
  }
}

Capture::Capture() : state_(std::make_shared<State>()) {
  std::lock_guard lock(g_captures_mutex);
  g_captures.push_back(state_);
  g_capture_count.fetch_add(1, std::memory_order_relaxed);
}

Capture::~Capture() {
  std::lock_guard lock(g_captures_mutex);
  std::erase_if(g_captures, [&](const auto& w) { return w.expired() || w.lock() == state_; });
  g_capture_count.fetch_sub(1, std::memory_order_relaxed);
}

std::vector<Record> Capture::records() const {
  std::lock_guard l(state_->mutex);
  return state_->records;
}

std::vector<std::string> Capture::messages() const {
  std::vector<std::string> out;
  for (auto& r : records()) out.push_back(r.message);
  return out;
}

bool Capture::contains(std::string_view text) const {
  auto rs = records();
  return std::any_of(rs.begin(), rs.end(), [&](const Record& r) { return r.message.find(text) != std::string::npos; });
}

bool Capture::contains(Level level, std::string_view text) const {
  auto rs = records();
  return std::any_of(rs.begin(), rs.end(),
                     [&](const Record& r) { return r.level == level && r.message.find(text) != std::string::npos; });
}

}  // namespace orvalquin::log
