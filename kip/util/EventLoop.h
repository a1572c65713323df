#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct epoll_event;

namespace util {

// An event loop on a thread of its own: one epoll set for the descriptors
// its users watch, deadlines kept in a heap and met through the wait's
// time-out, and an eventfd through which other threads hand it work.
// Watching a descriptor, changing what is watched and setting timers happen
// on the loop's thread only; post() and runAndWait() may be called from any
// thread. Destroying the loop runs the clean-up it was given (see keep) on
// its thread, ends the thread and joins it; work posted after that is
// dropped.
class EventLoop {
 public:
  // Told which of the events it asked for a descriptor has (EPOLLIN,
  // EPOLLOUT, EPOLLHUP, EPOLLERR, EPOLLRDHUP). A source that stops watching
  // (unwatch) is told of nothing more, even of events already collected in
  // the current turn; it may do so, and be deleted, from its own ready().
  class Source {
   public:
    virtual void ready(uint32_t events) = 0;

   protected:
    ~Source() = default;
  };

  // A deadline on the loop: calls |fire| once it is due, from the loop.
  // Starting, restarting and stopping it costs no system call (the clock is
  // read through the vDSO). Made, used and destroyed on the loop's thread.
  class Timer {
   public:
    Timer(EventLoop& loop, std::function<void()> fire);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Due |ms| ms from now, however long the current turn has run so far
    // (0: on the next turn, after the events of this one); a running timer
    // is set anew.
    void start(int64_t ms);
    void stop();
    bool isActive() const { return m_index != kNotSet; }
    // Ms on the loop's clock it is due at; meaningful while active.
    int64_t due() const { return m_due; }

   private:
    friend class EventLoop;
    static constexpr size_t kNotSet = static_cast<size_t>(-1);
    EventLoop& m_loop;
    std::function<void()> m_fire;
    int64_t m_due = 0;
    uint64_t m_order = 0;
    size_t m_index = kNotSet;
  };

  // Something the loop owns until it is given back (release) or the loop
  // ends; deleted on the loop's thread.
  class Owned {
   public:
    virtual ~Owned();
  };

  // Starts the thread, named |name| (at most 15 bytes are kept). Throws
  // std::system_error when the system refuses the epoll set or eventfd.
  explicit EventLoop(const std::string& name);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // The loop running on the calling thread; null on any other thread.
  static EventLoop* current();
  bool isCurrent() const { return current() == this; }

  // Loop thread only. watch adds |fd| for |events| (level-triggered), change
  // sets what is watched anew, unwatch removes it; each returns false (errno
  // set) when the system refuses. A descriptor that is closed leaves the set
  // by itself, but its source must still call unwatch first.
  bool watch(int fd, uint32_t events, Source* source);
  bool change(int fd, uint32_t events, Source* source);
  void unwatch(int fd, Source* source);

  // Loop thread only: the loop takes |object| and deletes it when it ends;
  // release deletes it once the current turn is over.
  void keep(Owned* object);
  void release(Owned* object);

  // Ms on the monotonic clock, now (not as of the turn's start).
  int64_t now() const { return clockMs(); }

  // Any thread: runs |task| on the loop's thread, in the order posted.
  void post(std::function<void()> task);
  // Any thread but the loop's own (where it runs |task| at once): runs it
  // on the loop's thread and returns once it has run.
  void runAndWait(const std::function<void()>& task);

 private:
  void run();
  void runPosted();
  void fireTimers();
  void dropReleased();
  static int64_t clockMs();
  // The heap of active timers, earliest first.
  void heapPush(Timer* timer);
  void heapRemove(Timer* timer);
  void heapUp(size_t at);
  void heapDown(size_t at);
  bool earlier(const Timer* a, const Timer* b) const;

  int m_epoll = -1;
  int m_wake = -1;
  // The clock when the turn's wait ended: the timers due by then fire at
  // the turn's end.
  int64_t m_now = 0;
  uint64_t m_timerOrder = 0;
  std::vector<Timer*> m_heap;
  std::vector<Owned*> m_kept;
  std::vector<Owned*> m_released;
  // The events of the current turn, so that unwatch can forget those not
  // yet handed out.
  epoll_event* m_batch = nullptr;
  int m_batchSize = 0;
  bool m_quit = false;

  std::mutex m_mutex;
  std::deque<std::function<void()>> m_posted;  // guarded by m_mutex
  bool m_woken = false;                        // guarded by m_mutex
  bool m_ended = false;                        // guarded by m_mutex
  std::thread m_thread;
};

}  // namespace util
