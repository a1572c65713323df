#include "common/messaging/ZtDaemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtClient.h"
#include "utils/base/ZtPool.h"
#include "utils/diag/ZtDebug.h"
#include "utils/files/ZtFile.h"
#include "utils/net/ZtMacAddress.h"
#include "utils/record/ZtStringList.h"
#include "utils/diag/ZtErrorNumbers.h"
#include "utils/transport/ZtConnection.h"

namespace {

constexpr int kRestrictDomain = 0x80;
// Messages from senders that write no version item read as this version.
constexpr int kOldestVersion = 350;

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

// The reader threads and what passes between them and the loop.  A task is
// a connection to receive from (no answers) or the answers to send on one
// (then it is closed); the loop is woken through a pipe whenever a message
// is whole.
struct ZtDaemon::Readers {
  struct Task {
    ZtConnection* connection = nullptr;
    std::vector<std::unique_ptr<ZtMessage>> answers;
    std::vector<std::function<void()>> freed;  // called once they are gone
  };
  struct Whole {
    ZtConnection* connection = nullptr;
    std::unique_ptr<ZtMessage> message;  // null: the receive failed
    long long bytes = 0;
  };

  explicit Readers(int count);
  ~Readers();
  void run();
  void read(ZtConnection* connection);
  void send(Task& task);
  void post(Task task);
  bool take(Whole& whole);
  void drainWake();

  std::mutex mutex;
  std::condition_variable work;
  std::deque<Task> tasks;
  std::deque<Whole> whole;
  std::set<int> reading;  // sockets being received from: shut down at the end
  bool stopping = false;
  int wake[2] = {-1, -1};
  std::vector<std::thread> threads;
};

ZtDaemon::Readers::Readers(int count) {
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
  // Signals stay with the daemon's own thread: the threads start with
  // every signal blocked.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  for (int i = 0; i < count; ++i) threads.emplace_back([this] { run(); });
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

ZtDaemon::Readers::~Readers() {
  {
    std::lock_guard<std::mutex> hold(mutex);
    stopping = true;
    // A peer slow to send keeps no reader, and so the daemon, waiting.
    for (int s : reading) shutdown(s, SHUT_RDWR);
  }
  work.notify_all();
  for (std::thread& t : threads) t.join();
  for (Task& t : tasks) delete t.connection;
  for (Whole& w : whole) delete w.connection;
  if (wake[0] >= 0) close(wake[0]);
  if (wake[1] >= 0) close(wake[1]);
}

void ZtDaemon::Readers::run() {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> hold(mutex);
      // At the end, answers still go out; connections not yet read are
      // closed unread.
      for (;;) {
        while (!tasks.empty() && stopping && tasks.front().answers.empty()) {
          delete tasks.front().connection;
          tasks.pop_front();
        }
        if (!tasks.empty() || stopping) break;
        work.wait(hold);
      }
      if (tasks.empty()) return;
      task = std::move(tasks.front());
      tasks.pop_front();
      if (task.answers.empty()) reading.insert(task.connection->sock());
    }
    if (task.answers.empty())
      read(task.connection);
    else
      send(task);
  }
}

void ZtDaemon::Readers::read(ZtConnection* connection) {
  Whole w;
  w.connection = connection;
  int length = 0;
  std::unique_ptr<char[]> buffer(connection->receive(length));
  if (buffer) {
    w.message = std::make_unique<ZtMessage>();
    w.message->version(kOldestVersion);
    w.message->unpack(buffer.get(), length);
    buffer.reset();
    w.message->address(connection->address());
  }
  w.bytes = connection->handled();
  {
    std::lock_guard<std::mutex> hold(mutex);
    reading.erase(connection->sock());
    whole.push_back(std::move(w));
  }
  const char one = 1;
  (void)!::write(wake[1], &one, 1);
}

void ZtDaemon::Readers::send(Task& task) {
  for (auto& answer : task.answers) sendStamped(*answer, *task.connection);
  task.answers.clear();
  delete task.connection;
  // The blocks of the answers freed here are not kept on this thread's
  // lists, where no one would use them again.
  ZtPool::trim();
  for (auto& f : task.freed) f();
}

void ZtDaemon::Readers::post(Task task) {
  {
    std::lock_guard<std::mutex> hold(mutex);
    tasks.push_back(std::move(task));
  }
  work.notify_one();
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

int ZtDaemon::sizelimit = -1;

ZtDaemon::ZtDaemon() = default;

ZtDaemon::~ZtDaemon() = default;

void ZtDaemon::readers(int count) {
  if (m_readers || count <= 0) return;
  m_readers = std::make_unique<Readers>(count);
}

int ZtDaemon::readers() const { return m_readers ? static_cast<int>(m_readers->threads.size()) : 0; }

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
      int length = 0;
      std::unique_ptr<char[]> buffer(c->receive(length));
      if (buffer) {
        ZtMessage message;
        message.version(kOldestVersion);
        message.unpack(buffer.get(), length);
        buffer.reset();
        message.address(c->address());
        if (deliver(message, *c, restrictDomain)) ++handled;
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

// eventloop() with readers: stream connections are handed to the readers
// as they are accepted, and each pass serves one message that became
// whole (or one datagram, or one raw stream).
int ZtDaemon::threadedLoop(int passes, bool restrictDomain) {
  using Clock = std::chrono::steady_clock;
  int handled = 0;
  for (int pass = 0; passes < 0 || pass < passes; ++pass) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout() < 0 ? 0 : timeout());
    ZtConnection* c = nullptr;
    std::unique_ptr<ZtMessage> message;
    long long bytes = 0;
    for (;;) {
      Readers::Whole w;
      if (m_readers->take(w)) {
        c = w.connection;
        message = std::move(w.message);
        bytes = w.bytes;
        break;
      }
      // The entries the loop serves (class bit 2 only on request) and the
      // readers' wake-up.
      struct pollfd fds[kMaxEntries + 1];
      nfds_t n = 0;
      for (int i = 0; i < length(); ++i) {
        if (sock(i) < 0 || (portclass(i) & 2)) continue;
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
      bool entryReady = false;
      for (nfds_t k = 0; rc > 0 && k < n; ++k) {
        if (fds[k].revents & POLLNVAL) {
          m_error.value(ZtErr::Select);
          m_error.set("ERROR", ZtString(strerror(EBADF)));
          m_status = -1;
          ZtString text("ERROR: ");
          text += error().value();
          line(ZtDebugCategory::Error, text);
          return -1;
        }
        if (fds[k].revents & (POLLIN | POLLERR | POLLHUP)) entryReady = true;
      }
      if (entryReady) {
        const int saved = timeout();
        timeout(0);
        ZtConnection* accepted = service(0);
        timeout(saved);
        if (accepted && accepted->type() != 2 && accepted->type() != 4 && accepted->type() != 7) {
          m_readers->post(Readers::Task{accepted, {}, {}});
          continue;
        }
        if (accepted) {
          c = accepted;  // a datagram or a raw stream: served here
          break;
        }
      }
      if (rc == 0 || Clock::now() >= deadline) {
        if (m_readers->take(w)) {
          c = w.connection;
          message = std::move(w.message);
          bytes = w.bytes;
          break;
        }
        m_status = -2;
        if (passes < 0) break;
        return 0;
      }
    }
    if (c == nullptr) continue;  // an endless loop's wait ran out
    if (c->type() == 4 || c->type() == 7) {
      connhandler(*c);
      ++handled;
      delete c;
      continue;
    }
    if (c->type() == 2) {
      int length = 0;
      std::unique_ptr<char[]> buffer(c->receive(length));
      if (buffer) {
        message = std::make_unique<ZtMessage>();
        message->version(kOldestVersion);
        message->unpack(buffer.get(), length);
        buffer.reset();
        message->address(c->address());
      }
      bytes = c->handled();
    }
    Serving serving;
    serving.connection = c;
    Serving* outer = m_serving;
    m_serving = &serving;
    if (message && deliver(*message, *c, restrictDomain)) ++handled;
    m_serving = outer;
    message.reset();
    if (c->type() != 2 && !serving.answers.empty()) {
      m_readers->post(Readers::Task{c, std::move(serving.answers), std::move(serving.freed)});
    } else {
      delete c;
      for (auto& f : serving.freed) f();
    }
    if (sizelimit >= 0 && bytes >= sizelimit) break;
  }
  return handled;
}

void ZtDaemon::replyLater(std::unique_ptr<ZtMessage> message, ZtConnection& connection,
                          std::function<void()> freed) {
  if (!m_readers || !m_serving || m_serving->connection != &connection || connection.type() == 2) {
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
