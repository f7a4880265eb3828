#include "support/runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <deque>
#include <latch>
#include <stdexcept>
#include <thread>

#include "support/test_env.hpp"

namespace orvalquin::runtime {
namespace {

using namespace std::chrono_literals;

// Long enough that reaching it means the early exit under test did not happen.
constexpr auto kForever = 60s;

TEST(RuntimeChannel, DeliversOneValueAcrossThreads) {
  auto [tx, rx] = one_slot<std::string>();
  std::thread sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("hello")); });
  auto got = rx.recv();
  sender.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "hello");
}

TEST(RuntimeChannel, EndsTheWaitWhenNoReplyCanCome) {
  struct Case {
    const char* name;
    std::function<void(Sender<int>&, std::stop_source&)> act;
    RecvError expected;
  };
  const Case cases[] = {
      {"sender dropped unsent", [](Sender<int>& tx, std::stop_source&) { Sender<int> gone = std::move(tx); },
       RecvError::Closed},
      {"waiter cancelled", [](Sender<int>&, std::stop_source& stop) { stop.request_stop(); }, RecvError::Stopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto channel = one_slot<int>();
    std::stop_source stop;
    std::thread actor([&] {
      std::this_thread::sleep_for(5ms);
      c.act(channel.first, stop);
    });
    auto got = channel.second.recv(stop.get_token());
    actor.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.expected);
  }
}

TEST(RuntimeChannel, SendToAGoneReceiverIsRefusedAndTimeoutIsReported) {
  auto [tx, rx] = one_slot<int>();
  EXPECT_EQ(rx.recv_for(1ms).error(), RecvError::TimedOut);
  { Receiver<int> gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
}

TEST(RuntimeSleep, StopCutsASleepShort) {
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(5ms);
    stop.request_stop();
  });
  EXPECT_FALSE(sleep_for(kForever, stop.get_token()));
  stopper.join();
  EXPECT_TRUE(sleep_for(1ms));
}

TEST(RuntimeTask, AbortEndsTheBodyAtItsNextWaitAndTheThreadIsNamed) {
  std::atomic<bool> finished_sleep{false};
  std::string name;
  std::latch started(1);
  auto task = spawn("orvalquin-test-task-long-name", [&](std::stop_token stop) {
    name = current_thread_name();
    started.count_down();
    finished_sleep = sleep_for(kForever, stop);
  });
  ASSERT_TRUE(task);
  started.wait();
  EXPECT_FALSE(task->finished());
  task->abort();
  task->join();
  EXPECT_FALSE(finished_sleep);
  EXPECT_EQ(name, "orvalquin-test-");  // Linux keeps 15 bytes
}

TEST(RuntimeTask, ABodyThatThrowsIsLoggedAndCountsAsFinished) {
  log::Capture capture;
  auto task = spawn("thrower", [](std::stop_token) { throw std::runtime_error("boom"); });
  ASSERT_TRUE(task);
  task->join();
  EXPECT_TRUE(task->finished());
  EXPECT_TRUE(capture.contains(
      log::Level::Error,
      fmt::format("[task 'thrower'] {}: name=std::runtime_error reason=boom", exception_guard::kExceptionCaught)));
}

TEST(RuntimeThread, RunsWithTheRequestedStackAndReportsAThrow) {
  std::size_t stack = 0;
  ASSERT_TRUE(run_joined_thread("sized", std::size_t{8} * 1024 * 1024, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }));
  EXPECT_GE(stack, std::size_t{8} * 1024 * 1024);

  auto failed = run_joined_thread("thrower", std::size_t{1024} * 1024, [] { throw std::runtime_error("bad"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "thread 'thrower' failed: bad");
}

TEST(RuntimeBlockingPool, NeverRunsMoreWorkersThanItsBound) {
  BlockingPool pool(2);
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::vector<Receiver<int>> replies;
  replies.reserve(8);
  for (int i = 0; i < 8; ++i) {
    replies.push_back(spawn_blocking(
        [&, i] {
          int now = ++running;
          int seen = peak.load();
          while (now > seen && !peak.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::sleep_for(1ms);
          --running;
          return i;
        },
        pool));
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(replies[static_cast<std::size_t>(i)].recv(), i);
  EXPECT_LE(peak.load(), 2);
  EXPECT_LE(pool.thread_count(), 2U);
}

TEST(RuntimeBlockingPool, AJobThatThrowsOrIsDroppedClosesItsReply) {
  std::latch release(1);
  Receiver<int> thrown;
  Receiver<int> queued;
  // Joined at the end: when the blocker is dropped unrun, nothing else waits for
  // the releaser, and it must not count down a latch that is gone.
  std::thread releaser;
  {
    BlockingPool pool(1);
    thrown = spawn_blocking([]() -> int { throw std::runtime_error("job failed"); }, pool);
    EXPECT_EQ(thrown.recv().error(), RecvError::Closed);
    auto blocker = spawn_blocking([&] { release.wait(); }, pool);
    queued = spawn_blocking([] { return 1; }, pool);  // waits behind the blocker
    releaser = std::thread([&] {
      std::this_thread::sleep_for(5ms);
      release.count_down();
    });
    // The pool goes away here: the job still queued is dropped unrun.
  }
  releaser.join();
  auto got = queued.recv();
  if (got) {
    EXPECT_EQ(*got, 1);  // the worker picked it up before the shutdown
  } else {
    EXPECT_EQ(got.error(), RecvError::Closed);
  }
}

using testing::eventually;

TEST(RuntimeBlockingPool, IdleWorkersLeaveAndThePoolStillServesAfterwards) {
  const std::string name = "oq-idle-pool";
  BlockingPool pool(4, name, BlockingPool::Timings{.idle_limit = 20ms});
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Three jobs that wait for each other need three workers at once.
    // The count is read while all three run: once they have returned, an idle
    // worker may already have left.
    std::latch together(3);
    std::atomic<std::size_t> counted_while_running{0};
    std::vector<Receiver<int>> replies;
    replies.reserve(3);
    for (int i = 0; i < 3; ++i) {
      replies.push_back(spawn_blocking(
          [&together, &counted_while_running, &pool, i] {
            together.arrive_and_wait();
            // The largest count: the earliest read comes before any job returned.
            const std::size_t now = pool.thread_count();
            std::size_t seen = counted_while_running.load();
            while (seen < now && !counted_while_running.compare_exchange_weak(seen, now)) {
            }
            return i;
          },
          pool));
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(replies[static_cast<std::size_t>(i)].recv(), i);
    EXPECT_GE(counted_while_running.load(), 3U);
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0 && testing::threads_named(name) == 0; }))
        << pool.thread_count() << " workers counted, " << testing::threads_named(name) << " threads alive";
  }
}

// A main loop the test pumps by hand.
class PumpedLoop final : public MainDispatcher {
 public:
  Status post_to_main(std::move_only_function<void()> fn) override {
    std::lock_guard lock(mutex_);
    if (gone_) return fail("event loop is gone");
    queue_.push_back(std::move(fn));
    return ok();
  }
  [[nodiscard]] bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  void pump() {
    while (true) {
      std::move_only_function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }
  void end() {
    std::deque<std::move_only_function<void()>> dropped;
    std::lock_guard lock(mutex_);
    gone_ = true;
    dropped.swap(queue_);
  }

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::move_only_function<void()>> queue_;
  bool gone_ = false;
};

TEST(RuntimeMain, ClosureFromAnotherThreadRunsOnTheMainThread) {
  PumpedLoop loop;
  const auto main_id = std::this_thread::get_id();
  std::optional<Result<Receiver<std::thread::id>>> posted;
  std::thread worker([&] { posted = run_on_main(loop, [] { return std::this_thread::get_id(); }); });
  worker.join();
  ASSERT_TRUE(posted && *posted);
  EXPECT_EQ((*posted)->try_recv().error(), RecvError::TimedOut);  // not run before the loop turns
  loop.pump();
  EXPECT_EQ((*posted)->recv(), main_id);
}

TEST(RuntimeMain, OnTheMainThreadTheClosureRunsInline) {
  PumpedLoop loop;
  auto reply = run_on_main(loop, [] { return 7; });
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->try_recv(), 7);
}

TEST(RuntimeMain, FailsCleanlyWhenTheLoopIsGoneOrDropsTheClosure) {
  PumpedLoop loop;
  std::optional<Result<Receiver<int>>> queued;
  std::thread worker([&] { queued = run_on_main(loop, [] { return 1; }); });
  worker.join();
  ASSERT_TRUE(queued && *queued);

  loop.end();  // the closure is dropped unrun: its waiter must not hang
  EXPECT_EQ((*queued)->recv().error(), RecvError::Closed);

  std::optional<Result<Receiver<int>>> late;
  std::thread late_worker([&] { late = run_on_main(loop, [] { return 2; }); });
  late_worker.join();
  ASSERT_TRUE(late && !*late);
  EXPECT_EQ(late->error().message(), "event loop is gone");
}

TEST(RuntimeMain, AClosureThatThrowsClosesItsReplyAndSparesTheLoop) {
  PumpedLoop loop;
  std::optional<Result<Receiver<int>>> reply;
  std::thread worker([&] { reply = run_on_main(loop, []() -> int { throw std::runtime_error("closure failed"); }); });
  worker.join();
  log::Capture capture;
  loop.pump();
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ((*reply)->recv().error(), RecvError::Closed);
  EXPECT_TRUE(capture.contains(log::Level::Error, "closure failed"));
}

}  // namespace
}  // namespace orvalquin::runtime
