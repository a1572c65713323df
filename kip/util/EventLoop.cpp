#include "util/EventLoop.h"

#include <condition_variable>
#include <cerrno>
#include <ctime>
#include <system_error>

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace util {

namespace {

thread_local EventLoop* tCurrent = nullptr;

// Events taken from the system per wait.
constexpr int kBatch = 64;

}  // namespace

EventLoop::Owned::~Owned() = default;

EventLoop::Timer::Timer(EventLoop& loop, std::function<void()> fire)
    : m_loop(loop), m_fire(std::move(fire)) {}

EventLoop::Timer::~Timer() { stop(); }

void EventLoop::Timer::start(int64_t ms) {
  if (isActive()) m_loop.heapRemove(this);
  // From the clock as it reads now, not as it read when the turn began: a
  // turn can last long (much work, or a machine that gives the thread no
  // time), and a timer started late in it would otherwise be cut short by
  // that much, or be due before it was started.
  m_due = clockMs() + (ms > 0 ? ms : 0);
  m_order = ++m_loop.m_timerOrder;
  m_loop.heapPush(this);
}

void EventLoop::Timer::stop() {
  if (isActive()) m_loop.heapRemove(this);
}

EventLoop::EventLoop(const std::string& name) {
  m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (m_epoll < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_wake < 0) {
    const int error = errno;
    ::close(m_epoll);
    throw std::system_error(error, std::generic_category(), "eventfd");
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = this;
  ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event);
  m_now = clockMs();
  m_thread = std::thread([this, name] {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    run();
  });
}

EventLoop::~EventLoop() {
  post([this] {
    m_quit = true;
    // What the loop still owns goes on its own thread, newest first (a
    // later object may refer to an earlier one).
    while (!m_kept.empty()) {
      Owned* object = m_kept.back();
      m_kept.pop_back();
      delete object;
    }
    dropReleased();
  });
  m_thread.join();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    m_posted.clear();
  }
  ::close(m_wake);
  ::close(m_epoll);
}

EventLoop* EventLoop::current() { return tCurrent; }

int64_t EventLoop::clockMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool EventLoop::watch(int fd, uint32_t events, Source* source) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = source;
  return ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool EventLoop::change(int fd, uint32_t events, Source* source) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = source;
  return ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) == 0;
}

void EventLoop::unwatch(int fd, Source* source) {
  ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
  for (int i = 0; i < m_batchSize; ++i) {
    if (m_batch[i].data.ptr == source) m_batch[i].data.ptr = nullptr;
  }
}

void EventLoop::keep(Owned* object) { m_kept.push_back(object); }

void EventLoop::release(Owned* object) {
  for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
    if (*it == object) {
      m_kept.erase(it);
      m_released.push_back(object);
      return;
    }
  }
}

void EventLoop::dropReleased() {
  while (!m_released.empty()) {
    Owned* object = m_released.back();
    m_released.pop_back();
    delete object;
  }
}

void EventLoop::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ended) return;
    m_posted.push_back(std::move(task));
    // One wake-up stands for every task posted until the loop takes them.
    wake = !m_woken;
    m_woken = true;
  }
  if (wake) {
    const uint64_t one = 1;
    // Fails only when the counter is full, and then the loop is woken anyway.
    [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
  }
}

void EventLoop::runAndWait(const std::function<void()>& task) {
  if (isCurrent()) {
    task();
    return;
  }
  std::mutex mutex;
  std::condition_variable ran;
  bool done = false;
  post([&] {
    task();
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    ran.notify_one();
  });
  std::unique_lock<std::mutex> lock(mutex);
  ran.wait(lock, [&] { return done; });
}

void EventLoop::runPosted() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof count);
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    tasks.swap(m_posted);
    m_woken = false;
  }
  for (std::function<void()>& task : tasks) task();
}

void EventLoop::run() {
  tCurrent = this;
  epoll_event events[kBatch];
  while (!m_quit) {
    int timeout = -1;
    if (!m_heap.empty()) {
      const int64_t left = m_heap.front()->m_due - clockMs();
      timeout = left <= 0 ? 0 : static_cast<int>(left > 1000000 ? 1000000 : left);
    }
    const int n = ::epoll_wait(m_epoll, events, kBatch, timeout);
    m_now = clockMs();
    m_batch = events;
    m_batchSize = n > 0 ? n : 0;
    for (int i = 0; i < m_batchSize; ++i) {
      void* const target = events[i].data.ptr;
      if (!target) continue;
      if (target == this)
        runPosted();
      else
        static_cast<Source*>(target)->ready(events[i].events);
    }
    m_batchSize = 0;
    m_batch = nullptr;
    fireTimers();
    dropReleased();
  }
  tCurrent = nullptr;
}

void EventLoop::fireTimers() {
  // Timers set during this pass (a time-out of 0 among them) wait for the
  // next turn, so that a timer that sets itself again cannot hold the loop.
  const uint64_t last = m_timerOrder;
  while (!m_heap.empty() && m_heap.front()->m_due <= m_now && m_heap.front()->m_order <= last) {
    Timer* timer = m_heap.front();
    heapRemove(timer);
    timer->m_fire();
  }
}

bool EventLoop::earlier(const Timer* a, const Timer* b) const {
  return a->m_due != b->m_due ? a->m_due < b->m_due : a->m_order < b->m_order;
}

void EventLoop::heapPush(Timer* timer) {
  timer->m_index = m_heap.size();
  m_heap.push_back(timer);
  heapUp(timer->m_index);
}

void EventLoop::heapRemove(Timer* timer) {
  const size_t at = timer->m_index;
  timer->m_index = Timer::kNotSet;
  Timer* const last = m_heap.back();
  m_heap.pop_back();
  if (last == timer) return;
  m_heap[at] = last;
  last->m_index = at;
  heapUp(at);
  heapDown(last->m_index);
}

void EventLoop::heapUp(size_t at) {
  while (at > 0) {
    const size_t parent = (at - 1) / 2;
    if (!earlier(m_heap[at], m_heap[parent])) break;
    std::swap(m_heap[at], m_heap[parent]);
    m_heap[at]->m_index = at;
    m_heap[parent]->m_index = parent;
    at = parent;
  }
}

void EventLoop::heapDown(size_t at) {
  for (;;) {
    const size_t left = 2 * at + 1;
    if (left >= m_heap.size()) break;
    size_t least = left;
    if (left + 1 < m_heap.size() && earlier(m_heap[left + 1], m_heap[left])) least = left + 1;
    if (!earlier(m_heap[least], m_heap[at])) break;
    std::swap(m_heap[at], m_heap[least]);
    m_heap[at]->m_index = at;
    m_heap[least]->m_index = least;
    at = least;
  }
}

}  // namespace util
