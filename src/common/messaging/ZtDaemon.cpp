#include "common/messaging/ZtDaemon.h"

#include <pwd.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtInbound.h"
#include "utils/base/ZtPool.h"
#include "utils/diag/ZtDebug.h"
#include "utils/files/ZtFile.h"
#include "utils/net/ZtMacAddress.h"
#include "utils/record/ZtStringList.h"
#include "utils/diag/ZtErrorNumbers.h"
#include "utils/transport/ZtConnection.h"
#include "utils/transport/ZtStreamDecoder.h"
#include "utils/transport/ZtTlsContext.h"
#include "utils/transport/ZtTlsStream.h"

namespace {

constexpr int kRestrictDomain = 0x80;
// Messages from senders that write no version item read as this version.
constexpr int kOldestVersion = 350;
// Descriptors left to the rest of the process: connections still sending
// their requests are held up to the limit less this (at least 64, an
// eighth of a large limit).
constexpr int kDescriptorsLeft = 64;
// A shortage of descriptors is written at most once in this time.
constexpr auto kWarnEvery = std::chrono::seconds(60);
// A listening socket whose peer could not be taken for want of
// descriptors rests this long.
constexpr auto kPause = std::chrono::milliseconds(100);
// What the I/O thread reads at once, and how much of one connection's
// bytes it takes before it turns to the others.
constexpr size_t kReadChunk = 64 * 1024;
constexpr int kReadsPerTurn = 16;
// The longest a secure connection waits for its client's next request.
constexpr auto kKeptIdle = std::chrono::milliseconds(15000);
// On the daemon's end, answers still leaving get this long.
constexpr auto kFlushAtEnd = std::chrono::seconds(2);

size_t connectionRoom() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 1 << 16;
  const long long limit = static_cast<long long>(r.rlim_cur);
  const long long left = std::max<long long>(kDescriptorsLeft, limit / 8);
  return static_cast<size_t>(std::max<long long>(8, std::min<long long>(limit - left, 1 << 16)));
}

void blockSignals(sigset_t& saved) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
}

// One line under a verbosity bit; marked lines carry the time-stamp prefix.
void line(int bit, const ZtString& text, bool marked = false) {
  if (!(zt_debug_verb() & bit)) return;
  ZtDebug& d = zt_debug_obj();
  d.lock();
  if (marked) d.mark();
  d << text << "\n";
  d.unlock();
}

// Packs a stamped message and sends it; reply()'s part after the stamp.
bool sendStamped(ZtMessage& message, ZtConnection& connection) {
  message.pack();
  const int sent = connection.send(message.packContents(), message.packSize());
  if (sent < 0) {
    ZtString text("ERROR: unable to reply - ");
    text += connection.error().value();
    line(ZtDebugCategory::Error, text);
    return false;
  }
  return sent > 0;
}

}  // namespace

// The readers: one thread that moves every accepted stream connection's
// bytes without waiting on any of them (epoll), and count threads that
// inflate and decode whole requests and encode answers.  A connection is
// held by one side at a time, and handed on whole: the I/O thread while
// its request arrives, a worker while it is decoded, the loop while it is
// served, a worker while its answers are encoded, the I/O thread while
// they leave; deleting it closes it.
struct ZtDaemon::Readers {
  using Clock = ZtInbound::Clock;
  using Inbound = std::unique_ptr<ZtInbound>;

  struct Whole {
    Inbound inbound;
    std::unique_ptr<ZtMessage> message;
    long long bytes = 0;
  };
  // Work for the workers: a request to decode, answers to encode, or the
  // freed calls of answers that are gone.
  struct Job {
    Inbound inbound;
    std::vector<std::unique_ptr<ZtMessage>> answers;
    std::vector<std::function<void()>> freed;
    bool encode = false;
  };

  Readers(int count, int requestTime);
  std::atomic<int> requestMs;
  ~Readers();

  // The loop's side.
  void listen(const std::vector<int>& sockets, const std::vector<int>& secure);
  void answer(Inbound inbound, std::vector<std::unique_ptr<ZtMessage>> answers,
              std::vector<std::function<void()>> freed);
  bool take(Whole& whole);
  void drainWake();

  // The workers' side.
  void work();
  void decode(Inbound inbound);
  void encode(Job& job);
  void toWorkers(Job job);

  // The I/O thread's side.
  void io();
  void toIo(Inbound inbound);  // answers to send
  void poke();
  void takeCommands();
  void acceptFrom(int listener);
  bool evictOldest();
  void readFrom(ZtInbound* in);
  void writeTo(ZtInbound* in);
  // The secure connections' side of readFrom and writeTo.
  void readTls(ZtInbound* in);
  void writeTls(ZtInbound* in);
  // Waits for the socket to be readable (events EPOLLIN) or writable.
  void rearm(ZtInbound* in, uint32_t events);
  void watch(Inbound inbound, bool sending);
  Inbound unwatch(ZtInbound* in);
  void drop(ZtInbound* in);
  // A secure connection whose answers are gone waits for its next request.
  void keep(ZtInbound* in);
  void release(std::vector<std::function<void()>> freed);
  // Logs a request that is closed unread (its frame refused, or not whole
  // in its time), why given, or the frame's error when why is empty: a
  // line at most every kWarnEvery, which counts those not logged since.
  void refused(ZtInbound& in, const std::string& why = std::string());
  std::mutex refusedMutex;
  Clock::time_point lastRefused{};
  long long unloggedRefused = 0;
  void expire(Clock::time_point now);
  void outOfDescriptors(int error);
  void pause(int listener);
  int waitMs(Clock::time_point now) const;

  const int64_t maxLength;
  size_t most = 0;  // connections held while their requests arrive

  std::mutex mutex;
  std::condition_variable workReady;
  std::deque<Job> jobs;
  std::deque<Whole> whole;
  bool stopping = false;
  int wake[2] = {-1, -1};  // the loop's wake-up: a request is whole

  // Commands to the I/O thread, under mutex.
  std::vector<int> newListeners;
  std::vector<int> newSecure;
  std::deque<Inbound> toSend;
  bool ioStopping = false;
  int ioWake = -1;  // eventfd

  // The I/O thread's own.
  int epoll = -1;
  // Descriptors kept to be given up when none is left: one to take a
  // waiting peer with, one more to write the shortage.
  int reserve[2] = {-1, -1};
  std::vector<int> streams;  // the loop's: the sockets last handed over
  std::set<int> listeners;
  std::set<int> secureListeners;
  // The server side of secure entries; set before the loop first runs.
  std::shared_ptr<ZtTlsContext> tls;
  // Secure connections holding decrypted bytes that no readiness of their
  // socket will announce (a turn ended before they were taken).
  std::set<int> tlsPending;
  std::map<int, Clock::time_point> paused;  // listener: when it is watched again
  std::map<int, Inbound> held;               // by socket
  std::set<std::pair<Clock::time_point, int>> due;  // deadlines, by socket
  size_t reading = 0;
  Clock::time_point lastWarned{};
  long long unwarned = 0;

  std::vector<std::thread> workers;
  std::thread ioThread;
};

ZtDaemon::Readers::Readers(int count, int requestTime)
    : requestMs(requestTime), maxLength(ZtConnection::maxMessageSize()) {
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
  ioWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll = epoll_create1(EPOLL_CLOEXEC);
  for (int& r : reserve) r = open("/dev/null", O_RDONLY | O_CLOEXEC);
  most = connectionRoom();
  if (epoll >= 0 && ioWake >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = ioWake;
    epoll_ctl(epoll, EPOLL_CTL_ADD, ioWake, &ev);
  }
  // Signals stay with the daemon's own thread: the threads start with
  // every signal blocked.
  sigset_t saved;
  blockSignals(saved);
  for (int i = 0; i < count; ++i) workers.emplace_back([this] { work(); });
  ioThread = std::thread([this] { io(); });
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

ZtDaemon::Readers::~Readers() {
  // The workers finish the answers they were given (requests not yet
  // decoded are dropped), then the I/O thread sends what it holds, for a
  // short time at most, and closes everything.
  {
    std::lock_guard<std::mutex> hold(mutex);
    stopping = true;
  }
  workReady.notify_all();
  for (std::thread& t : workers) t.join();
  {
    std::lock_guard<std::mutex> hold(mutex);
    ioStopping = true;
  }
  poke();
  ioThread.join();
  for (Job& j : jobs)
    for (auto& f : j.freed) f();
  jobs.clear();
  whole.clear();
  held.clear();
  toSend.clear();
  for (int fd : {wake[0], wake[1], ioWake, epoll, reserve[0], reserve[1]})
    if (fd >= 0) close(fd);
}

// --- the loop's side --------------------------------------------------------

void ZtDaemon::Readers::listen(const std::vector<int>& sockets, const std::vector<int>& secure) {
  {
    std::lock_guard<std::mutex> hold(mutex);
    newListeners = sockets;
    newSecure = secure;
  }
  poke();
}

void ZtDaemon::Readers::answer(Inbound inbound, std::vector<std::unique_ptr<ZtMessage>> answers,
                               std::vector<std::function<void()>> freed) {
  Job j;
  j.inbound = std::move(inbound);
  j.answers = std::move(answers);
  j.freed = std::move(freed);
  j.encode = true;
  toWorkers(std::move(j));
}

bool ZtDaemon::Readers::take(Whole& w) {
  std::lock_guard<std::mutex> hold(mutex);
  if (whole.empty()) return false;
  w = std::move(whole.front());
  whole.pop_front();
  return true;
}

void ZtDaemon::Readers::drainWake() {
  char bytes[64];
  while (::read(wake[0], bytes, sizeof bytes) > 0) {
  }
}

// --- the workers ------------------------------------------------------------

void ZtDaemon::Readers::toWorkers(Job job) {
  {
    std::lock_guard<std::mutex> hold(mutex);
    jobs.push_back(std::move(job));
  }
  workReady.notify_one();
}

void ZtDaemon::Readers::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> hold(mutex);
      for (;;) {
        // At the end, answers are still encoded; requests are dropped.
        while (!jobs.empty() && stopping && !jobs.front().encode && jobs.front().inbound) jobs.pop_front();
        if (!jobs.empty() || stopping) break;
        workReady.wait(hold);
      }
      if (jobs.empty()) return;
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    if (job.encode)
      encode(job);
    else if (job.inbound)
      decode(std::move(job.inbound));
    else
      for (auto& f : job.freed) f();
  }
}

void ZtDaemon::Readers::decode(Inbound inbound) {
  Whole w;
  std::unique_ptr<char[]> buffer = inbound->request().inflate();
  if (!buffer) {
    // Closed: the body did not inflate, or what is left of it is too large.
    refused(*inbound);
    return;
  }
  w.bytes = inbound->request().length();
  w.message = std::make_unique<ZtMessage>();
  w.message->version(kOldestVersion);
  w.message->unpack(buffer.get(), inbound->request().length());
  w.message->cutList(inbound->request().cutList());
  buffer.reset();
  w.message->address(inbound->connection().address());
  w.inbound = std::move(inbound);
  {
    std::lock_guard<std::mutex> hold(mutex);
    whole.push_back(std::move(w));
  }
  const char one = 1;
  (void)!::write(wake[1], &one, 1);
}

void ZtDaemon::Readers::encode(Job& job) {
  std::string& out = job.inbound->answers();
  for (auto& answer : job.answers) {
    answer->pack();
    if (!zt_stream_frame(answer->packContents(), answer->packSize(), out)) {
      ZtString text("ERROR: unable to reply - ");
      text += ZtError(ZtErr::Compress).value();
      line(ZtDebugCategory::Error, text);
    }
    answer.reset();
  }
  job.answers.clear();
  // The blocks of the answers freed here are not kept on this thread's
  // lists, where no one would use them again.
  ZtPool::trim();
  job.inbound->freed() = std::move(job.freed);
  toIo(std::move(job.inbound));
}

// --- the I/O thread ---------------------------------------------------------

void ZtDaemon::Readers::poke() {
  const uint64_t one = 1;
  (void)!::write(ioWake, &one, sizeof one);
}

void ZtDaemon::Readers::toIo(Inbound inbound) {
  {
    std::lock_guard<std::mutex> hold(mutex);
    toSend.push_back(std::move(inbound));
  }
  poke();
}

void ZtDaemon::Readers::takeCommands() {
  uint64_t n = 0;
  (void)!::read(ioWake, &n, sizeof n);
  std::vector<int> wanted;
  std::vector<int> secure;
  std::deque<Inbound> send;
  bool fresh = false;
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (!newListeners.empty()) {
      wanted.swap(newListeners);
      secure.swap(newSecure);
      fresh = true;
    }
    send.swap(toSend);
  }
  if (fresh) {
    secureListeners.insert(secure.begin(), secure.end());
    for (int s : wanted) {
      if (listeners.count(s)) continue;
      // Peers are taken only when one is waiting; the socket never blocks.
      const int flags = fcntl(s, F_GETFL);
      if (flags >= 0) fcntl(s, F_SETFL, flags | O_NONBLOCK);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = s;
      if (epoll_ctl(epoll, EPOLL_CTL_ADD, s, &ev) == 0) listeners.insert(s);
    }
  }
  for (Inbound& in : send) watch(std::move(in), true);
}

void ZtDaemon::Readers::watch(Inbound inbound, bool sending) {
  ZtInbound* in = inbound.get();
  const int fd = in->fd();
  if (sending && (in->answers().empty() || !in->blocking(false))) {
    drop(inbound.release());
    return;
  }
  epoll_event ev{};
  ev.events = sending ? EPOLLOUT : EPOLLIN;
  ev.data.fd = fd;
  if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
    // Answers that cannot be watched still get their freed calls.
    drop(inbound.release());
    return;
  }
  in->deadline(Clock::now() + std::chrono::milliseconds(requestMs.load()));
  due.insert({in->deadline(), fd});
  held[fd] = std::move(inbound);
  if (!sending) ++reading;
  if (sending) writeTo(in);
}

ZtDaemon::Readers::Inbound ZtDaemon::Readers::unwatch(ZtInbound* in) {
  const int fd = in->fd();
  epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
  due.erase({in->deadline(), fd});
  auto found = held.find(fd);
  tlsPending.erase(fd);
  Inbound out;
  if (found == held.end()) return out;
  out = std::move(found->second);
  held.erase(found);
  if (out->answers().empty()) --reading;
  return out;
}

// Closes a connection; the freed calls of its answers go to a worker.  A
// secure connection that holds nothing of a request (one kept after its
// answers, or never asked anything) ends its session with a close_notify,
// which tells the client that nothing it may have sent since was read.
void ZtDaemon::Readers::drop(ZtInbound* in) {
  Inbound owned = held.count(in->fd()) ? unwatch(in) : Inbound(in);
  if (owned->tls() && owned->answers().empty() && owned->request().taken() == 0) owned->tls()->close();
  std::vector<std::function<void()>> freed = std::move(owned->freed());
  owned.reset();
  release(std::move(freed));
}

// A secure connection's client keeps it for its next exchange (ZtClient)
// rather than pay a handshake for each: once the answers are gone, the
// connection waits for another request as a new one does, for
// requestTime() at most and kKeptIdle at the longest, and counts among
// the connections whose requests arrive (the oldest of them makes way for
// a newcomer when there are too many).  While the daemon stops it is
// closed instead.
void ZtDaemon::Readers::keep(ZtInbound* in) {
  bool late;
  {
    std::lock_guard<std::mutex> hold(mutex);
    late = stopping || ioStopping;
  }
  if (late || !in->tls()->established()) {
    drop(in);
    return;
  }
  const int fd = in->fd();
  due.erase({in->deadline(), fd});
  std::vector<std::function<void()>> freed = in->next();
  const auto idle = std::min<long long>(requestMs.load(), kKeptIdle.count());
  in->deadline(Clock::now() + std::chrono::milliseconds(idle));
  due.insert({in->deadline(), fd});
  ++reading;
  rearm(in, EPOLLIN);
  // A request sent right behind the last one may be in already.
  if (in->tls()->pending()) tlsPending.insert(fd);
  release(std::move(freed));
}

void ZtDaemon::Readers::release(std::vector<std::function<void()>> freed) {
  if (freed.empty()) return;
  Job j;
  j.freed = std::move(freed);
  bool late;
  {
    std::lock_guard<std::mutex> hold(mutex);
    late = stopping;
  }
  if (late) {
    for (auto& f : j.freed) f();
    return;
  }
  toWorkers(std::move(j));
}

void ZtDaemon::Readers::refused(ZtInbound& in, const std::string& why) {
  long long before = 0;
  {
    std::lock_guard<std::mutex> hold(refusedMutex);
    const auto now = Clock::now();
    if (lastRefused != Clock::time_point{} && now - lastRefused < kWarnEvery) {
      ++unloggedRefused;
      return;
    }
    lastRefused = now;
    before = unloggedRefused;
    unloggedRefused = 0;
  }
  ZtString text("WARNING: request from ");
  text += in.connection().address().stringvalue();
  text += " closed unread: ";
  if (why.empty()) {
    text += ZtError(in.request().error()).value();
    text += " (error ";
    text += ZtString(in.request().error());
    text += ")";
  } else {
    text += why.c_str();
  }
  if (before > 0) {
    text += "; ";
    text += ZtString(static_cast<int>(std::min<long long>(before, 2147483647)));
    text += " more closed so since the last such line";
  }
  line(ZtDebugCategory::Warning, text);
}

void ZtDaemon::Readers::outOfDescriptors(int error) {
  ++unwarned;
  const auto now = Clock::now();
  if (lastWarned != Clock::time_point{} && now - lastWarned < kWarnEvery) return;
  lastWarned = now;
  ZtString text("WARNING: out of descriptors (");
  text += strerror(error);
  text += "): ";
  text += ZtString(static_cast<int>(unwarned));
  text += " connection(s) closed unserved";
  line(ZtDebugCategory::Warning, text);
  unwarned = 0;
}

bool ZtDaemon::Readers::evictOldest() {
  for (const auto& d : due) {
    auto found = held.find(d.second);
    if (found == held.end() || !found->second->answers().empty()) continue;
    drop(found->second.get());
    return true;
  }
  return false;
}

void ZtDaemon::Readers::pause(int listener) {
  epoll_event ev{};
  ev.events = 0;
  ev.data.fd = listener;
  epoll_ctl(epoll, EPOLL_CTL_MOD, listener, &ev);
  paused[listener] = Clock::now() + kPause;
}

void ZtDaemon::Readers::acceptFrom(int listener) {
  // The reserve lost to another thread that took its descriptors the
  // moment they were given up (below) is taken again once they are free.
  for (int& r : reserve)
    if (r < 0) r = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // A bounded number per turn, so that a crowd arriving keeps no
  // connection already held from its bytes.
  for (int n = 0; n < 64; ++n) {
    // The connections still sending their requests leave room for the
    // rest of the process: the one that has waited longest makes way.
    if (reading >= most && !evictOldest()) {
      pause(listener);
      return;
    }
    int error = 0;
    Inbound in = ZtInbound::accept(listener, maxLength, error);
    if (in) {
      if (secureListeners.count(listener)) {
        std::string why;
        if (!tls || !in->secure(tls, why)) {
          ZtString text("ERROR: ");
          text += ZtTlsStream::failure(tls ? why : "no server certificate").value();
          line(ZtDebugCategory::Error, text);
          continue;  // closed
        }
      }
      watch(std::move(in), false);
      continue;
    }
    if (error == EAGAIN || error == EWOULDBLOCK) return;
    if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) {
      // The peer went before it was taken (ECONNABORTED and the like).
      continue;
    }
    // Out of descriptors: a connection that has waited longest makes way,
    // or, with none, the reserve is given up for a moment to take the
    // peer and close it, so that the socket does not stay ready for ever.
    // The shortage is written once a descriptor is free to write it with.
    if (evictOldest()) {
      outOfDescriptors(error);
      continue;
    }
    if (reserve[0] >= 0 || reserve[1] >= 0) {
      for (int& r : reserve) {
        if (r >= 0) close(r);
        r = -1;
      }
      const int s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (s >= 0) close(s);
      outOfDescriptors(error);
      for (int& r : reserve) r = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (s >= 0) continue;
    } else {
      outOfDescriptors(error);
    }
    pause(listener);
    return;
  }
}

void ZtDaemon::Readers::rearm(ZtInbound* in, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = in->fd();
  epoll_ctl(epoll, EPOLL_CTL_MOD, in->fd(), &ev);
}

// A secure connection's handshake, then its request: as far as the socket
// allows now, never waiting.  A peer that handshakes slowly, or not at
// all, holds only its own connection, until the request's deadline.
void ZtDaemon::Readers::readTls(ZtInbound* in) {
  ZtTlsStream* t = in->tls();
  tlsPending.erase(in->fd());
  if (!t->established()) {
    const long h = t->handshake();
    if (h == ZtTlsStream::kWantRead || h == ZtTlsStream::kWantWrite) {
      rearm(in, h == ZtTlsStream::kWantRead ? EPOLLIN : EPOLLOUT);
      return;
    }
    if (h != 1) {
      drop(in);
      return;
    }
    rearm(in, EPOLLIN);
  }
  char buffer[kReadChunk];
  for (int turn = 0; turn < kReadsPerTurn; ++turn) {
    const long r = t->read(buffer, std::min(sizeof buffer, std::max<size_t>(1, in->request().wanted())));
    if (r == ZtTlsStream::kWantRead || r == ZtTlsStream::kWantWrite) {
      rearm(in, r == ZtTlsStream::kWantRead ? EPOLLIN : EPOLLOUT);
      return;
    }
    if (r <= 0) {
      drop(in);
      return;
    }
    in->request().feed(buffer, static_cast<size_t>(r));
    if (in->request().failed()) {
      refused(*in);
      drop(in);
      return;
    }
    if (in->request().whole()) {
      Job j;
      j.inbound = unwatch(in);
      toWorkers(std::move(j));
      return;
    }
  }
  if (t->pending()) tlsPending.insert(in->fd());
}

void ZtDaemon::Readers::writeTls(ZtInbound* in) {
  ZtTlsStream* t = in->tls();
  const std::string& out = in->answers();
  while (in->sent() < out.size()) {
    const long w = t->write(out.data() + in->sent(), out.size() - in->sent());
    if (w > 0) {
      in->sent(static_cast<size_t>(w));
      continue;
    }
    if (w == ZtTlsStream::kWantRead || w == ZtTlsStream::kWantWrite) {
      rearm(in, w == ZtTlsStream::kWantRead ? EPOLLIN : EPOLLOUT);
      return;
    }
    ZtString text("ERROR: unable to reply - ");
    text += t->failure().value();
    line(ZtDebugCategory::Error, text);
    drop(in);
    return;
  }
  keep(in);
}

void ZtDaemon::Readers::readFrom(ZtInbound* in) {
  if (in->tls()) return readTls(in);
  char buffer[kReadChunk];
  for (int turn = 0; turn < kReadsPerTurn; ++turn) {
    const ssize_t r = ::read(in->fd(), buffer, std::min(sizeof buffer, std::max<size_t>(1, in->request().wanted())));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (r <= 0) {
      drop(in);
      return;
    }
    in->request().feed(buffer, static_cast<size_t>(r));
    if (in->request().failed()) {
      refused(*in);
      drop(in);
      return;
    }
    if (in->request().whole()) {
      // Decoded off this thread; whatever the peer sent after its
      // request is not read.
      Job j;
      j.inbound = unwatch(in);
      toWorkers(std::move(j));
      return;
    }
  }
}

void ZtDaemon::Readers::writeTo(ZtInbound* in) {
  if (in->tls()) return writeTls(in);
  const std::string& out = in->answers();
  while (in->sent() < out.size()) {
    const ssize_t w = ::send(in->fd(), out.data() + in->sent(), out.size() - in->sent(), MSG_NOSIGNAL);
    if (w > 0) {
      in->sent(static_cast<size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    ZtString text("ERROR: unable to reply - tcp send fail: ");
    text += strerror(w < 0 ? errno : EPIPE);
    line(ZtDebugCategory::Error, text);
    drop(in);
    return;
  }
  drop(in);
}

void ZtDaemon::Readers::expire(Clock::time_point now) {
  while (!due.empty() && due.begin()->first <= now) {
    auto found = held.find(due.begin()->second);
    if (found == held.end()) {
      due.erase(due.begin());
      continue;
    }
    ZtInbound* in = found->second.get();
    if (!in->answers().empty()) {
      ZtString text("ERROR: unable to reply - ");
      text += ZtError(ZtErr::TcpSendTimeout).value();
      line(ZtDebugCategory::Error, text);
    } else if (in->request().taken() > 0) {
      // A request begun and not finished in its time (a peer that sent
      // nothing at all is let go without a word).
      refused(*in, "not whole within " + std::to_string(requestMs.load()) + " ms (" +
                       std::to_string(in->request().taken()) + " bytes came)");
    }
    drop(in);
  }
}

int ZtDaemon::Readers::waitMs(Clock::time_point now) const {
  Clock::time_point next = now + std::chrono::seconds(1);
  if (!tlsPending.empty()) return 0;
  if (!due.empty()) next = std::min(next, due.begin()->first);
  for (const auto& p : paused) next = std::min(next, p.second);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
  return ms < 0 ? 0 : static_cast<int>(ms) + 1;
}

void ZtDaemon::Readers::io() {
  if (epoll < 0 || ioWake < 0) return;
  Clock::time_point flushUntil{};
  for (;;) {
    const auto now = Clock::now();
    epoll_event events[64];
    const int n = epoll_wait(epoll, events, 64, waitMs(now));
    for (int k = 0; k < n; ++k) {
      const int fd = events[k].data.fd;
      if (fd == ioWake) {
        takeCommands();
        continue;
      }
      if (listeners.count(fd)) {
        if (flushUntil == Clock::time_point{}) acceptFrom(fd);
        continue;
      }
      auto found = held.find(fd);
      if (found == held.end()) continue;
      if (found->second->answers().empty())
        readFrom(found->second.get());
      else
        writeTo(found->second.get());
    }
    // Decrypted bytes left from a turn: taken now, as a readable socket's.
    const std::set<int> leftOver = tlsPending;
    for (int fd : leftOver) {
      auto found = held.find(fd);
      if (found == held.end() || !found->second->answers().empty()) {
        tlsPending.erase(fd);
        continue;
      }
      readFrom(found->second.get());
    }
    const auto after = Clock::now();
    expire(after);
    for (auto p = paused.begin(); p != paused.end();) {
      if (p->second > after) {
        ++p;
        continue;
      }
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = p->first;
      epoll_ctl(epoll, EPOLL_CTL_MOD, p->first, &ev);
      p = paused.erase(p);
    }
    bool end;
    {
      std::lock_guard<std::mutex> hold(mutex);
      end = ioStopping;
    }
    if (!end) continue;
    if (flushUntil == Clock::time_point{}) {
      takeCommands();
      flushUntil = after + kFlushAtEnd;
      for (int s : listeners) epoll_ctl(epoll, EPOLL_CTL_DEL, s, nullptr);
      // Requests still arriving are not waited for.
      std::vector<ZtInbound*> unread;
      for (auto& h : held)
        if (h.second->answers().empty()) unread.push_back(h.second.get());
      for (ZtInbound* in : unread) drop(in);
    }
    if (held.empty() || after >= flushUntil) break;
  }
  std::vector<ZtInbound*> left;
  for (auto& h : held) left.push_back(h.second.get());
  for (ZtInbound* in : left) drop(in);
}

int ZtDaemon::sizelimit = -1;

ZtDaemon::ZtDaemon() = default;

ZtDaemon::~ZtDaemon() = default;

void ZtDaemon::readers(int count) {
  if (m_readers || count <= 0) return;
  m_readers = std::make_unique<Readers>(count, m_requestMs);
  m_readers->tls = m_tls;
}

int ZtDaemon::readers() const { return m_readers ? static_cast<int>(m_readers->workers.size()) : 0; }

void ZtDaemon::tls(std::shared_ptr<ZtTlsContext> server, std::function<bool(const ZtTlsPeer&)> check) {
  m_tls = std::move(server);
  m_credentialCheck = std::move(check);
  if (m_readers) m_readers->tls = m_tls;
}

namespace {

// Whether a verified certificate has run out since its handshake: a
// connection outlives it when its client keeps it for one request after
// another.
bool expiredSince(const ZtTlsPeer& peer) {
  return peer.notAfter > 0 && static_cast<long long>(time(nullptr)) >= peer.notAfter;
}

}  // namespace

bool ZtDaemon::admitted(const ZtConnection& connection) const {
  const ZtTlsStream* t = connection.tls();
  if (!t || !t->peer().verified || expiredSince(t->peer())) return false;
  return !m_credentialCheck || m_credentialCheck(t->peer());
}

void ZtDaemon::requestTime(int ms) {
  m_requestMs = ms < 1 ? 1 : ms;
  if (m_readers) m_readers->requestMs = m_requestMs;
}

void ZtDaemon::connhandler(ZtConnection&) {}

bool ZtDaemon::openFailed(bool ok) {
  if (active()) return ok;
  ZtString text("ERROR: ");
  text += error().value();
  line(ZtDebugCategory::Error, text);
  if (m_exitOnOpenFailure) exit(1);
  return false;
}

bool ZtDaemon::openport(int address, int port, int type) {
  return openFailed(ZtServer::openport(address, 0, port, type));
}

bool ZtDaemon::openport(int address, int port) { return openport(address, port, 1); }

bool ZtDaemon::openport(int port) { return openport(0, port, 1); }

void ZtDaemon::setSizeLimit(int limit) { sizelimit = limit; }

int ZtDaemon::eventloop(int passes) {
  // The client configuration is read once per loop; its flags decide the
  // domain rule for every message.
  ZtClient client;
  const bool restrictDomain = (client.config().client_flags() & kRestrictDomain) != 0;
  if (m_readers) return threadedLoop(passes, restrictDomain);
  int handled = 0;
  for (int pass = 0; passes < 0 || pass < passes; ++pass) {
    ZtConnection* c = service(0);
    if (c == nullptr) {
      if (status() == -1) {
        ZtString text("ERROR: ");
        text += error().value();
        line(ZtDebugCategory::Error, text);
        return -1;
      }
      if (passes < 0) continue;
      return 0;
    }
    if (c->type() == 4 || c->type() == 7) {
      connhandler(*c);
      ++handled;
    } else {
      // Who is at the other end, learned before anything is read, while
      // the peer's socket is surely there (it has not been answered).
      const ZtCaller accepted = c->type() == ZT_TRANSPORT_TCP ? ZtCaller::ofSocket(c->sock()) : ZtCaller();
      int length = 0;
      std::unique_ptr<char[]> buffer(c->receive(length));
      if (buffer) {
        ZtMessage message;
        message.version(kOldestVersion);
        message.unpack(buffer.get(), length);
        buffer.reset();
        message.address(c->address());
        Serving serving;
        serving.connection = c;
        serving.caller = &accepted;
        Serving* outer = m_serving;
        m_serving = &serving;
        if (deliver(message, *c, restrictDomain)) ++handled;
        m_serving = outer;
      }
    }
    const bool goOn = sizelimit < 0 || c->handled() < sizelimit;
    delete c;
    if (!goOn) break;
  }
  return handled;
}

bool ZtDaemon::deliver(ZtMessage& message, ZtConnection& c, bool restrictDomain) {
  if (message.tag() == ZT_MSG_NONE) return false;  // nothing to serve
  if (c.type() == ZT_TRANSPORT_SSL_TCP) {
    // A secure connection's caller is the user of its credential, whatever
    // the message says; without a good credential nothing is served.
    if (!admitted(c)) {
      const ZtTlsStream* t = c.tls();
      ZtString text("WARNING: refused ");
      text += c.address().stringvalue();
      text += ": ";
      text += !t                          ? "no TLS session"
              : !t->peer().verified         ? t->peer().why.c_str()
              : expiredSince(t->peer())     ? "certificate has expired"
                                            : "credential revoked";
      line(ZtDebugCategory::Warning, text);
      replyLater(std::make_unique<ZtMessage>(ZT_MSG_NAK), c);
      return false;
    }
    message.user(ZtString(c.tls()->peer().user.c_str()));
  }
  if (restrictDomain && message.zeftdomain().length() == 0) {
    if (c.type() != 2) {
      ZtMessage none(ZT_MSG_NONE);
      reply(none, c);
    }
    ZtString text("WARNING: ignoring undefined domain communication - ");
    text += c.address().stringvalue();
    line(ZtDebugCategory::Warning, text);
    return false;
  }
  if (message.macaddress().blank()) {
    // A sender without a hardware address is named after its IPv4
    // address: EE:EE and the four bytes in hexadecimal.
    ZtString mac("EE:EE:");
    mac += c.address().hexvalue().replacevalue(".", ":", 1);
    message.macaddress(ZtMacAddress(mac));
  }
  c.version(message.version());
  eventhandler(message.tag(), message, c);
  return true;
}

// eventloop() with readers: the stream entries are the readers' (their
// I/O thread accepts and reads every connection), and each pass serves one
// request that became whole, or one datagram or raw stream of the entries
// the loop keeps.
int ZtDaemon::threadedLoop(int passes, bool restrictDomain) {
  using Clock = std::chrono::steady_clock;
  std::vector<int> streams, secure, own;
  for (int i = 0; i < length(); ++i) {
    if (sock(i) < 0 || (portclass(i) & 2)) continue;
    if (entrytype(i) == ZT_TRANSPORT_TCP || entrytype(i) == ZT_TRANSPORT_SSL_TCP)
      streams.push_back(sock(i));
    else
      own.push_back(i);
    if (entrytype(i) == ZT_TRANSPORT_SSL_TCP) secure.push_back(sock(i));
  }
  if (streams != m_readers->streams) {
    m_readers->streams = streams;
    m_readers->listen(streams, secure);
  }
  int handled = 0;
  for (int pass = 0; passes < 0 || pass < passes; ++pass) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout() < 0 ? 0 : timeout());
    std::unique_ptr<ZtInbound> inbound;
    std::unique_ptr<ZtConnection> other;  // a datagram or raw stream of the loop's own entries
    std::unique_ptr<ZtMessage> message;
    long long bytes = 0;
    bool waitedInVain = false;
    for (;;) {
      Readers::Whole w;
      if (m_readers->take(w)) {
        inbound = std::move(w.inbound);
        message = std::move(w.message);
        bytes = w.bytes;
        break;
      }
      struct pollfd fds[kMaxEntries + 1];
      nfds_t n = 0;
      for (int i : own) {
        fds[n].fd = sock(i);
        fds[n].events = POLLIN;
        fds[n].revents = 0;
        ++n;
      }
      fds[n].fd = m_readers->wake[0];
      fds[n].events = POLLIN;
      fds[n].revents = 0;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      const int rc = poll(fds, n + 1, left < 0 ? 0 : static_cast<int>(left));
      if (rc < 0 && errno != EINTR) {
        const int err = errno;
        m_error.value(ZtErr::Select);
        m_error.set("ERROR", ZtString(strerror(err)));
        m_status = -1;
        ZtString text("ERROR: ");
        text += error().value();
        line(ZtDebugCategory::Error, text);
        return -1;
      }
      if (rc > 0 && (fds[n].revents & POLLIN)) m_readers->drainWake();
      for (nfds_t k = 0; rc > 0 && k < n && !other; ++k) {
        if (fds[k].revents & POLLNVAL) {
          m_error.value(ZtErr::Select);
          m_error.set("ERROR", ZtString(strerror(EBADF)));
          m_status = -1;
          ZtString text("ERROR: ");
          text += error().value();
          line(ZtDebugCategory::Error, text);
          return -1;
        }
        if (fds[k].revents & (POLLIN | POLLERR | POLLHUP)) other.reset(take(own[k]));
      }
      if (other) break;
      if (rc == 0 || Clock::now() >= deadline) {
        if (m_readers->take(w)) {
          inbound = std::move(w.inbound);
          message = std::move(w.message);
          bytes = w.bytes;
          break;
        }
        m_status = -2;
        waitedInVain = true;
        break;
      }
    }
    if (waitedInVain) {
      if (passes < 0) continue;  // an endless loop's wait ran out
      return 0;
    }
    if (other && (other->type() == 4 || other->type() == 7)) {
      connhandler(*other);
      ++handled;
      continue;
    }
    if (other) {
      // A datagram, or a stream type that moves nothing.
      int length = 0;
      std::unique_ptr<char[]> buffer(other->receive(length));
      if (buffer) {
        message = std::make_unique<ZtMessage>();
        message->version(kOldestVersion);
        message->unpack(buffer.get(), length);
        buffer.reset();
        message->address(other->address());
      }
      bytes = other->handled();
    }
    ZtConnection* c = inbound ? &inbound->connection() : other.get();
    // A handler may answer on the connection itself, as without readers.
    if (inbound) inbound->blocking(true);
    Serving serving;
    serving.connection = c;
    if (inbound) serving.caller = &inbound->caller();
    Serving* outer = m_serving;
    m_serving = &serving;
    if (message && deliver(*message, *c, restrictDomain)) ++handled;
    m_serving = outer;
    message.reset();
    if (inbound && !serving.answers.empty()) {
      m_readers->answer(std::move(inbound), std::move(serving.answers), std::move(serving.freed));
    } else {
      inbound.reset();
      other.reset();
      for (auto& f : serving.freed) f();
    }
    if (sizelimit >= 0 && bytes >= sizelimit) break;
  }
  return handled;
}

void ZtDaemon::replyLater(std::unique_ptr<ZtMessage> message, ZtConnection& connection,
                          std::function<void()> freed) {
  if (!m_readers || !m_serving || m_serving->connection != &connection ||
      (connection.type() != ZT_TRANSPORT_TCP && connection.type() != ZT_TRANSPORT_SSL_TCP)) {
    if (message) reply(*message, connection);
    message.reset();
    if (freed) freed();
    return;
  }
  if (message) {
    message->macaddress(ZtClient::currentmacaddress());
    m_serving->answers.push_back(std::move(message));
  }
  if (freed) m_serving->freed.push_back(std::move(freed));
}

ZtCaller ZtDaemon::caller(ZtConnection& connection) const {
  // On the secure stream the caller is the user its credential names (the
  // kernel's owner of the socket is whoever relays it, not the user); a
  // connection without a good credential has none and is served nothing.
  if (connection.type() == ZT_TRANSPORT_SSL_TCP) {
    ZtCaller proven;
    if (!admitted(connection)) {
      proven.seen = "a secure connection without a valid credential";
      return proven;
    }
    proven.proof = ZtCaller::Proof::Credential;
    proven.user = connection.tls()->peer().user;
    struct passwd entry;
    struct passwd* found = nullptr;
    char text[4096];
    if (getpwnam_r(proven.user.c_str(), &entry, text, sizeof text, &found) == 0 && found) proven.uid = found->pw_uid;
    return proven;
  }
  if (m_serving && m_serving->connection == &connection && m_serving->caller)
    return *m_serving->caller;
  // Only what was learned at accept counts: asked now, after the request
  // was read, the peer may have closed and left its end to the kernel.
  ZtCaller none;
  none.seen = connection.type() == ZT_TRANSPORT_UDP ? "a datagram" : "not learned when the connection was accepted";
  return none;
}

bool ZtDaemon::reply(ZtMessage& message, ZtConnection& connection) {
  message.macaddress(ZtClient::currentmacaddress());
  return sendStamped(message, connection);
}

bool ZtDaemon::reject(ZtAddress& peer) {
  const int saved = timeout();
  timeout(0);
  ZtConnection* c = service(2);
  timeout(saved);
  if (c == nullptr) return false;
  peer = c->address();
  if (c->type() == 2 || c->type() == 4 || c->type() == 7) {
    delete c;
    return false;
  }
  int length = 0;
  std::unique_ptr<char[]> buffer(c->receive(length));
  if (!buffer || length <= 0) {
    delete c;
    return false;
  }
  buffer.reset();
  ZtMessage rejected(ZT_MSG_REJECTED);
  rejected.version(kOldestVersion);
  reply(rejected, *c);
  delete c;
  return true;
}

void ZtDaemon::redirectOutput(const ZtString& name, int keep) {
  if (name.length() == 0) return;
  if (name == "stdout" || name == "stderr") {
    line(ZtDebugCategory::Info, "INFO: pipe output to STDOUT");
    return;
  }
  m_logname = name;
  m_keep = keep;
  ZtString text("INFO: redirecting output to: '");
  text += name;
  text += "'";
  line(ZtDebugCategory::Info, text);
  fflush(stdout);
  fflush(stderr);
  // A stream that cannot be reopened is closed; there is nowhere left to
  // report that, and the debug stream opens the file by itself.
  FILE* out = freopen(name.value(), "a", stdout);
  FILE* err = freopen(name.value(), "a", stderr);
  (void)out;
  (void)err;
  zt_debug_filename(name, 0);
}

int zt_daemon_filecmp(const ZtString* a, const ZtString* b) {
  const int ta = ZtFile::modified(*a);
  const int tb = ZtFile::modified(*b);
  if (ta < tb) return 1;
  if (ta > tb) return -1;
  return 0;
}

void ZtDaemon::manageLogs() {
  // A negative count keeps every log rather than none.
  if (m_logname.length() == 0 || m_keep < 0) return;
  ZtStringList logs;
  zt_debug_logfiles(m_logname, logs);
  logs.sort(zt_daemon_filecmp);
  for (int i = m_keep; i < logs.length(); ++i) {
    const ZtString* path = logs.get(i);
    ZtString text("INFO: removing log file: ");
    text += *path;
    line(ZtDebugCategory::Info, text, true);
    ZtFile::remove(*path);
  }
}

void ZtDaemon::display() {
  for (int i = 0; i < length(); ++i) {
    ZtString text("INFO: opened address: ");
    text += ZtAddress(address(i)).stringvalue();
    text += " port: ";
    text += port(i);
    text += " type: ";
    text += porttype(i);
    text += ".";
    line(ZtDebugCategory::Info, text);
  }
  ZtClient client;
  ZtString text("INFO: mac address: ");
  text += client.currentmacaddress().value();
  line(ZtDebugCategory::Info, text);
}
