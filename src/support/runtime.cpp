#include "support/runtime.hpp"

#include <pthread.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace orvalquin::runtime {

namespace {

// Linux thread names hold 15 bytes plus the terminator.
constexpr std::size_t kThreadNameMax = 15;

std::string cut_thread_name(std::string_view name) {
  if (name.size() <= kThreadNameMax) return std::string(name);
  std::size_t end = kThreadNameMax;
  // Step back over UTF-8 continuation bytes so a character is never split.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0U) == 0x80U) --end;
  return std::string(name.substr(0, end));
}

}  // namespace

void set_current_thread_name(std::string_view name) {
  const std::string cut = cut_thread_name(name);
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_thread_name() {
  std::array<char, 32> buffer{};
  if (pthread_getname_np(pthread_self(), buffer.data(), buffer.size()) != 0) return {};
  return std::string(buffer.data());
}

bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) {
  if (duration <= std::chrono::nanoseconds::zero()) return !stop.stop_requested();
  if (!stop.stop_possible()) {
    // Nothing can cut it short: a plain sleep, without a lock and a wake-up
    // registration on every call (the key poller sleeps 125 times a second).
    std::this_thread::sleep_for(duration);
    return true;
  }
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

std::string_view to_string(RecvError error) {
  switch (error) {
    case RecvError::Closed:
      return "channel closed without a reply";
    case RecvError::Stopped:
      return "wait cancelled";
    case RecvError::TimedOut:
      return "timed out waiting for a reply";
  }
  return "?";
}

// ---------------------------------------------------------------------------

struct Task::State {
  std::string name;
  std::stop_source stop;
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  bool done = false;
};

void Task::abort() const {
  if (state_) state_->stop.request_stop();
}

bool Task::finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

void Task::join() const {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->done; });
}

bool Task::join_for(std::chrono::nanoseconds timeout) const {
  if (!state_) return true;
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->done; });
}

Result<Task> spawn(std::string name, std::function<void(std::stop_token)> fn) {
  auto state = std::make_shared<Task::State>();
  state->name = std::move(name);
  try {
    std::thread thread([state, fn = std::move(fn)] {
      set_current_thread_name(state->name);
      (void)exception_guard::run_guarded("task '" + state->name + "'", [&] { fn(state->stop.get_token()); });
      {
        std::lock_guard lock(state->mutex);
        state->done = true;
      }
      state->cv.notify_all();
    });
    // Tasks are waited for through their state, never joined: dropping the
    // handle must not block the caller.
    thread.detach();
  } catch (const std::system_error& e) {
    return failf("spawn thread '{}': {}", state->name, e.what());
  }
  return Task(std::move(state));
}

Status run_joined_thread(std::string name, std::size_t stack_bytes, std::function<void()> fn) {
  struct Job {
    std::string name;
    std::function<void()> fn;
    std::optional<Error> error;
  } job{std::move(name), std::move(fn), std::nullopt};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc != 0) {
    pthread_attr_destroy(&attr);
    return fail(Error::from_errno(fmt::format("set stack size of thread '{}'", job.name), rc));
  }
  auto trampoline = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    set_current_thread_name(j->name);
    if (auto ran = exception_guard::run_guarded(fmt::format("thread '{}'", j->name), j->fn); !ran) {
      j->error = std::move(ran).error().context(fmt::format("thread '{}' failed", j->name));
    }
    return nullptr;
  };
  pthread_t thread{};
  rc = pthread_create(&thread, &attr, trampoline, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(Error::from_errno(fmt::format("spawn thread '{}'", job.name), rc));
  pthread_join(thread, nullptr);
  if (job.error) return fail(std::move(*job.error));
  return ok();
}

// ---------------------------------------------------------------------------

BlockingPool::BlockingPool(std::size_t max_threads, std::string thread_name, Timings timings)
    : max_threads_(max_threads == 0 ? 1 : max_threads), thread_name_(std::move(thread_name)), timings_(timings) {}

BlockingPool::~BlockingPool() {
  std::deque<std::move_only_function<void()>> dropped;
  std::map<std::uint64_t, std::thread> workers;
  std::thread retired;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    workers.swap(workers_);
    retired = std::move(retired_);
  }
  cv_.notify_all();
  dropped.clear();  // outside the lock: dropping a job may wake its receiver
  for (auto& [id, worker] : workers) {
    if (worker.joinable()) worker.join();
  }
  if (retired.joinable()) retired.join();
}

Status BlockingPool::submit(std::move_only_function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopping_) return fail("blocking pool is shutting down");
  queue_.push_back(std::move(job));
  if (idle_ < queue_.size() && workers_.size() < max_threads_) {
    try {
      const std::uint64_t id = next_id_++;
      // The worker looks itself up only under the lock held here, so it always finds its entry.
      workers_.emplace(id, std::thread([this, id] { worker_loop(id); }));
    } catch (const std::system_error& e) {
      // The queued job still runs on an existing worker, if there is one.
      if (workers_.empty()) {
        queue_.pop_back();
        return failf("start blocking worker: {}", e.what());
      }
      log::warn(kLogTarget, "could not start another blocking worker: {}", e.what());
    }
  }
  lock.unlock();
  cv_.notify_one();
  return ok();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void BlockingPool::worker_loop(std::uint64_t id) {
  set_current_thread_name(thread_name_);
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    const bool has_work = cv_.wait_for(lock, timings_.idle_limit, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;  // the destructor joins this thread
    if (!has_work) break;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    (void)exception_guard::run_guarded("blocking job", job);
    job = nullptr;
    lock.lock();
  }
  // Idle for too long: leave. A thread cannot join itself, so this one takes the
  // place of the previous leaver and joins that one instead; the pool is not
  // touched once the lock is released.
  auto self = workers_.extract(id);
  std::thread previous = std::exchange(retired_, std::move(self.mapped()));
  lock.unlock();
  if (previous.joinable()) previous.join();
}

BlockingPool& blocking_pool() {
  static auto* pool = new BlockingPool(64);
  return *pool;
}

}  // namespace orvalquin::runtime
