#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "util/EventLoop.h"

// Apart from the other test files compiled in the same batch.
namespace event_loop_test {

namespace {

using util::EventLoop;

// Runs |task| on |loop| and waits at most 5 s for it.
void onLoop(EventLoop& loop, std::function<void()> task) {
  std::promise<void> ran;
  std::future<void> done = ran.get_future();
  loop.post([&] {
    task();
    ran.set_value();
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// Waits at most 5 s for |future|.
template <typename T>
T within5s(std::future<T>& future) {
  EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  return future.get();
}

TEST(EventLoop, TimersFireInDeadlineOrderAndStoppedOnesNever) {
  struct Row {
    const char* name;
    std::vector<int64_t> starts;  // ms per timer; -1: started, then stopped
    std::string order;            // timer letters in the order they fire
  };
  const Row rows[] = {
      {"reverse", {60, 40, 20}, "cba"},
      {"equal deadlines keep their start order", {30, 30, 0}, "cab"},
      {"one stopped", {10, -1, 30}, "ac"},
      {"many", {50, 10, 40, 20, 30, 0}, "fbdeca"},
  };
  EventLoop loop("test-loop");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string fired;
    std::promise<void> last;
    std::future<void> done = last.get_future();
    std::vector<std::unique_ptr<EventLoop::Timer>> timers;
    const size_t expected = row.order.size();
    onLoop(loop, [&] {
      for (size_t i = 0; i < row.starts.size(); ++i) {
        const char letter = static_cast<char>('a' + i);
        timers.emplace_back(new EventLoop::Timer(loop, [&, letter] {
          fired += letter;
          if (fired.size() == expected) last.set_value();
        }));
        timers.back()->start(row.starts[i] < 0 ? 5 : row.starts[i]);
        if (row.starts[i] < 0) timers.back()->stop();
      }
    });
    within5s(done);
    // A stopped timer would have fired by now (it was set for 5 ms).
    onLoop(loop, [&] {
      EXPECT_EQ(fired, row.order);
      for (const auto& timer : timers) EXPECT_FALSE(timer->isActive());
      timers.clear();
    });
  }
}

// A turn of the loop can last long (work of many connections, a machine
// too loaded to give the thread its time): a timer started late in such a
// turn is due its whole time after it was started, not after the turn began.
TEST(EventLoop, TimerStartedLateInALongTurnRunsItsWholeTime) {
  using Clock = std::chrono::steady_clock;
  struct Row {
    const char* name;
    int busyMs;   // the turn's work before the timer is started
    int timerMs;
  };
  const Row rows[] = {
      {"turn longer than the timer", 400, 200},
      {"turn as long as the timer", 200, 200},
      {"short turn", 0, 200},
  };
  EventLoop loop("test-loop");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Clock::time_point started;
    std::promise<Clock::time_point> fired;
    std::future<Clock::time_point> firedAt = fired.get_future();
    std::unique_ptr<EventLoop::Timer> timer;
    onLoop(loop, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(row.busyMs));
      timer.reset(new EventLoop::Timer(loop, [&] { fired.set_value(Clock::now()); }));
      started = Clock::now();
      timer->start(row.timerMs);
    });
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(within5s(firedAt) - started);
    // The loop's clock counts whole milliseconds: up to one early.
    EXPECT_GE(waited.count(), row.timerMs - 1);
    onLoop(loop, [&] { timer.reset(); });
  }
}

// A timer that keeps setting itself for 0 ms gives the loop back between
// firings: posted work and socket events still get their turn.
TEST(EventLoop, ZeroTimeoutTimerDoesNotStarveTheLoop) {
  EventLoop loop("test-loop");
  std::atomic<int> firings{0};
  std::unique_ptr<EventLoop::Timer> spinner;
  onLoop(loop, [&] {
    spinner.reset(new EventLoop::Timer(loop, [&] {
      ++firings;
      spinner->start(0);
    }));
    spinner->start(0);
  });
  for (int i = 0; i < 3; ++i) {
    const int before = firings.load();
    std::promise<int> seen;
    std::future<int> result = seen.get_future();
    loop.post([&] { seen.set_value(firings.load()); });
    EXPECT_GE(within5s(result), before);
  }
  onLoop(loop, [&] { spinner.reset(); });
  EXPECT_GT(firings.load(), 0);
}

TEST(EventLoop, PostedTasksRunOnTheLoopInTheOrderEachThreadPostedThem) {
  EventLoop loop("test-loop");
  constexpr int kThreads = 4;
  constexpr int kTasks = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<bool> wrongThread{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) {
        loop.post([&, t, i] {
          if (!loop.isCurrent() || EventLoop::current() != &loop) wrongThread = true;
          seen[static_cast<size_t>(t)].push_back(i);
        });
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  loop.runAndWait([] {});
  EXPECT_FALSE(wrongThread.load());
  EXPECT_EQ(EventLoop::current(), nullptr);
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    std::vector<int> want(kTasks);
    for (int i = 0; i < kTasks; ++i) want[static_cast<size_t>(i)] = i;
    EXPECT_EQ(seen[static_cast<size_t>(t)], want);
  }
}

// Two connected sockets: one side watched by the loop.
struct Pair {
  int fds[2] = {-1, -1};
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0); }
  ~Pair() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

struct Recorder : EventLoop::Source {
  std::vector<uint32_t> events;
  std::function<void(uint32_t)> also;
  void ready(uint32_t e) override {
    events.push_back(e);
    // A copy: the call may replace or clear |also|.
    const std::function<void(uint32_t)> call = also;
    if (call) call(e);
  }
};

TEST(EventLoop, WatchedDescriptorsReportWhatTheyWereWatchedFor) {
  EventLoop loop("test-loop");
  Pair pair;
  Recorder recorder;
  std::promise<uint32_t> first;
  std::future<uint32_t> firstEvents = first.get_future();
  onLoop(loop, [&] {
    // Writable at once; readable only once the other side writes.
    recorder.also = [&](uint32_t e) {
      recorder.also = nullptr;
      loop.change(pair.fds[0], EPOLLIN, &recorder);
      first.set_value(e);
    };
    ASSERT_TRUE(loop.watch(pair.fds[0], EPOLLOUT, &recorder));
  });
  EXPECT_EQ(within5s(firstEvents), static_cast<uint32_t>(EPOLLOUT));

  std::promise<uint32_t> second;
  std::future<uint32_t> secondEvents = second.get_future();
  onLoop(loop, [&] {
    recorder.also = [&](uint32_t e) {
      recorder.also = nullptr;
      char byte = 0;
      EXPECT_EQ(::read(pair.fds[0], &byte, 1), 1);
      second.set_value(e);
    };
  });
  ASSERT_EQ(::write(pair.fds[1], "x", 1), 1);
  EXPECT_EQ(within5s(secondEvents) & EPOLLIN, static_cast<uint32_t>(EPOLLIN));

  // Unwatched: bytes that arrive are no longer reported.
  onLoop(loop, [&] {
    loop.unwatch(pair.fds[0], &recorder);
    recorder.events.clear();
  });
  ASSERT_EQ(::write(pair.fds[1], "y", 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  onLoop(loop, [&] { EXPECT_TRUE(recorder.events.empty()); });
}

// Two sources ready in the same turn: the first drops the second, which
// must then hear nothing of the events already collected for it.
TEST(EventLoop, SourceUnwatchedDuringATurnHearsNothingMore) {
  EventLoop loop("test-loop");
  Pair a, b;
  Recorder first, second;
  std::promise<void> handled;
  std::future<void> done = handled.get_future();
  bool set = false;
  const auto dropOther = [&](Recorder& self, Recorder& other, int selfFd, int otherFd) {
    self.also = [&, selfFd, otherFd](uint32_t) {
      loop.unwatch(selfFd, &self);
      loop.unwatch(otherFd, &other);
      if (!set) {
        set = true;
        handled.set_value();
      }
    };
  };
  dropOther(first, second, a.fds[0], b.fds[0]);
  dropOther(second, first, b.fds[0], a.fds[0]);
  // Both readable before the loop looks, so one wait returns both.
  ASSERT_EQ(::write(a.fds[1], "x", 1), 1);
  ASSERT_EQ(::write(b.fds[1], "x", 1), 1);
  onLoop(loop, [&] {
    ASSERT_TRUE(loop.watch(a.fds[0], EPOLLIN, &first));
    ASSERT_TRUE(loop.watch(b.fds[0], EPOLLIN, &second));
  });
  within5s(done);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  onLoop(loop, [&] { EXPECT_EQ(first.events.size() + second.events.size(), 1u); });
}

// Objects the loop keeps are deleted on its thread: at once after release,
// the rest when the loop ends.
TEST(EventLoop, KeptObjectsEndOnTheLoopsThread) {
  struct Probe : EventLoop::Owned {
    std::atomic<int>* onLoop;
    std::atomic<int>* count;
    EventLoop* loop;
    ~Probe() override {
      ++*count;
      if (EventLoop::current() == loop) ++*onLoop;
    }
  };
  std::atomic<int> onLoopCount{0}, count{0};
  {
    EventLoop loop("test-loop");
    Probe* released = nullptr;
    onLoop(loop, [&] {
      for (int i = 0; i < 3; ++i) {
        auto* probe = new Probe;
        probe->onLoop = &onLoopCount;
        probe->count = &count;
        probe->loop = &loop;
        loop.keep(probe);
        released = probe;
      }
    });
    onLoop(loop, [&] { loop.release(released); });
    loop.runAndWait([] {});
    EXPECT_EQ(count.load(), 1);
  }
  EXPECT_EQ(count.load(), 3);
  EXPECT_EQ(onLoopCount.load(), 3);
}

}  // namespace

}  // namespace event_loop_test
