#pragma once
// The run time: named threads, tasks that stop cooperatively, interruptible sleeps,
// one-slot reply channels, a bounded pool for blocking work and the hand-off of
// closures to the main thread.
//
// No hidden threads: every thread started here carries a name, and every wait
// takes a stop token so that aborting a task ends its waits early.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "support/error.hpp"
#include "support/exception_guard.hpp"
#include "support/log.hpp"

namespace orvalquin::runtime {

inline constexpr std::string_view kLogTarget = "orvalquin_lib::runtime";

// Names the calling thread (as `ps` and debuggers show it). Linux keeps 15 bytes;
// longer names are cut at a character boundary.
void set_current_thread_name(std::string_view name);
std::string current_thread_name();

// Sleeps for `duration` unless `stop` is requested first. True when the whole
// duration passed, false when the sleep was cut short by the stop request.
bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop = {});

// A value (or nothing) held under its own mutex. Readers copy what they need and
// release the lock at once; nothing is held across a call into another module.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  [[nodiscard]] T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Replaces the value and returns the old one.
  T replace(T value) {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(value));
  }
  // Takes the value out, leaving a default-constructed one.
  T take() { return replace(T{}); }
  // Runs `fn` on the value under the lock. Keep `fn` short: no I/O, no other locks.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(value_);
  }
  template <class F>
  decltype(auto) with(F&& fn) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// ---------------------------------------------------------------------------
// One-slot channel: one value from one sender to one receiver. A sender dropped
// without sending closes the channel, so a receiver never waits for a reply that
// can no longer come.

enum class RecvError { Closed, Stopped, TimedOut };
std::string_view to_string(RecvError error);

namespace detail {
template <class T>
struct Slot {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::Slot<T>> slot) : slot_(std::move(slot)) {}
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  // Delivers the value. False when the receiver is gone (the value is dropped) or
  // this sender was already used.
  bool send(T value) {
    if (!slot_) return false;
    bool delivered = false;
    {
      std::lock_guard lock(slot_->mutex);
      if (slot_->receiver_alive) {
        slot_->value.emplace(std::move(value));
        delivered = true;
      }
      slot_->sender_alive = false;
    }
    slot_->cv.notify_all();
    slot_.reset();
    return delivered;
  }

 private:
  void close() {
    if (!slot_) return;
    {
      std::lock_guard lock(slot_->mutex);
      slot_->sender_alive = false;
    }
    slot_->cv.notify_all();
    slot_.reset();
  }
  std::shared_ptr<detail::Slot<T>> slot_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::Slot<T>> slot) : slot_(std::move(slot)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    slot_->receiver_alive = false;
  }

  // Waits for the value; Closed when the sender went away without one, Stopped
  // when `stop` was requested first.
  std::expected<T, RecvError> recv(std::stop_token stop = {}) {
    if (!slot_) return std::unexpected(RecvError::Closed);
    std::unique_lock lock(slot_->mutex);
    slot_->cv.wait(lock, stop, [&] { return ready(); });
    return take_locked();
  }

  // As recv, giving up after `timeout` with TimedOut.
  std::expected<T, RecvError> recv_for(std::chrono::nanoseconds timeout, std::stop_token stop = {}) {
    if (!slot_) return std::unexpected(RecvError::Closed);
    std::unique_lock lock(slot_->mutex);
    if (!slot_->cv.wait_for(lock, stop, timeout, [&] { return ready(); })) {
      return std::unexpected(stop.stop_requested() ? RecvError::Stopped : RecvError::TimedOut);
    }
    return take_locked();
  }

  // The value if it is already there; TimedOut while it is still awaited.
  std::expected<T, RecvError> try_recv() {
    if (!slot_) return std::unexpected(RecvError::Closed);
    std::unique_lock lock(slot_->mutex);
    if (!ready()) return std::unexpected(RecvError::TimedOut);
    return take_locked();
  }

 private:
  bool ready() const { return slot_->value.has_value() || !slot_->sender_alive; }
  std::expected<T, RecvError> take_locked() {
    if (slot_->value) {
      T value = std::move(*slot_->value);
      slot_->value.reset();
      slot_->sender_alive = false;
      return value;
    }
    return std::unexpected(slot_->sender_alive ? RecvError::Stopped : RecvError::Closed);
  }
  std::shared_ptr<detail::Slot<T>> slot_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> one_slot() {
  auto slot = std::make_shared<detail::Slot<T>>();
  return {Sender<T>(slot), Receiver<T>(slot)};
}

// void results travel as std::monostate.
template <class F, class... Args>
using ReplyOf = std::conditional_t<std::is_void_v<std::invoke_result_t<F, Args...>>, std::monostate,
                                   std::invoke_result_t<F, Args...>>;

namespace detail {
// Runs `fn` and sends its result; an exception is logged and closes the channel.
template <class F, class R = ReplyOf<F>>
void run_and_send(F& fn, Sender<R>& tx, std::string_view what) noexcept {
  auto result = exception_guard::run_guarded(what, fn);
  if (!result) return;
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    tx.send(std::monostate{});
  } else {
    tx.send(std::move(*result));
  }
}
}  // namespace detail

// ---------------------------------------------------------------------------
// Tasks: a named thread running `fn(stop_token)`. Aborting requests stop; the body
// sees it through its token at its next wait. Dropping a Task lets the body run on.

class Task {
 public:
  struct State;
  Task() = default;
  explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Requests stop. The body ends at its next check or interruptible wait.
  void abort() const;
  [[nodiscard]] bool finished() const;
  // Waits until the body has returned (a task never started counts as finished).
  void join() const;
  // As join, giving up after `timeout`; true when the body has returned.
  bool join_for(std::chrono::nanoseconds timeout) const;
  [[nodiscard]] bool valid() const { return state_ != nullptr; }

 private:
  std::shared_ptr<State> state_;
};

// Starts `fn` on a new thread named `name`. Fails only when the thread cannot be created.
Result<Task> spawn(std::string name, std::function<void(std::stop_token)> fn);

// Runs `fn` on a new thread with the given stack size and waits for it at once.
// Fails when the thread cannot be created, or with the exception `fn` threw.
Status run_joined_thread(std::string name, std::size_t stack_bytes, std::function<void()> fn);

// ---------------------------------------------------------------------------
// Blocking pool: a bounded set of worker threads for calls that block (local
// inference, Accessibility reads, waits for another application). Jobs queue when
// every worker is busy; workers start on demand up to the bound and leave again
// once they have had nothing to do for a while, so a burst of work (a dictation's
// reads, a download) does not leave its threads, their stacks and their
// thread-local state behind for the life of the process.

struct BlockingPoolTimings {
  // How long a worker waits for a job before it leaves.
  std::chrono::milliseconds idle_limit{10'000};
};

class BlockingPool {
 public:
  using Timings = BlockingPoolTimings;

  explicit BlockingPool(std::size_t max_threads, std::string thread_name = "orvalquin-blocking", Timings timings = {});
  ~BlockingPool();  // drops queued jobs (their receivers see Closed) and joins the workers
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues a job. Fails once the pool is shutting down.
  Status submit(std::move_only_function<void()> job);

  // The workers alive now (busy or waiting for a job).
  [[nodiscard]] std::size_t thread_count() const;

 private:
  void worker_loop(std::uint64_t id);

  const std::size_t max_threads_;
  const std::string thread_name_;
  const Timings timings_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> queue_;
  std::map<std::uint64_t, std::thread> workers_;
  // The last worker that left: the next one to leave (or the destructor) joins it.
  std::thread retired_;
  std::uint64_t next_id_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The process-wide pool (at most 64 workers; idle ones leave after the default
// idle limit). It is never torn down, so a job still blocked at exit cannot hold
// the process.
BlockingPool& blocking_pool();

// Runs `fn` on `pool` and returns the receiver of its result. A job that throws, or
// that the pool drops, closes the channel.
template <class F>
Receiver<ReplyOf<F>> spawn_blocking(F fn, BlockingPool& pool = blocking_pool()) {
  using R = ReplyOf<F>;
  auto [tx, rx] = one_slot<R>();
  (void)pool.submit(
      [fn = std::move(fn), tx = std::move(tx)]() mutable { detail::run_and_send(fn, tx, "blocking job"); });
  return std::move(rx);
}

// ---------------------------------------------------------------------------
// The main thread: the shell's event loop runs there, and window, panel, cursor,
// clipboard and keystroke work must too.

class MainDispatcher {
 public:
  virtual ~MainDispatcher() = default;
  // Queues `fn` to run on the main thread. Fails when the event loop is gone.
  virtual Status post_to_main(std::move_only_function<void()> fn) = 0;
  [[nodiscard]] virtual bool on_main_thread() const = 0;
};

// Hands `fn` to the main thread and returns the receiver of its one reply. On the
// main thread itself `fn` runs inline (waiting for the loop from inside it would
// deadlock). Fails when the loop cannot take the closure; a closure that the loop
// drops unrun, or that throws, closes the channel.
template <class F>
Result<Receiver<ReplyOf<F>>> run_on_main(MainDispatcher& main, F fn) {
  using R = ReplyOf<F>;
  auto [tx, rx] = one_slot<R>();
  if (main.on_main_thread()) {
    detail::run_and_send(fn, tx, "main-thread closure");
    return std::move(rx);
  }
  OQ_TRY(main.post_to_main(
      [fn = std::move(fn), tx = std::move(tx)]() mutable { detail::run_and_send(fn, tx, "main-thread closure"); }));
  return std::move(rx);
}

}  // namespace orvalquin::runtime
