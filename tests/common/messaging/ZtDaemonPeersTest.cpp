// The daemon's readers against peers that do not play along, on real
// loopback sockets: silent connections by the dozen, peers that send half
// a request, a slow drip, more connections than descriptors, and no
// descriptor left at all.  Each must hold up no other request.  The
// daemons here answer every request from their readers, as ztfarm does;
// those that need a descriptor limit of their own run as a child process
// (zt_daemon_child, DaemonChildFixture.cpp).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/messaging/ZtDaemon.h"
#include "common/messaging/ZtMessage.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "support/FilesTestFolder.h"
#include "support/SocketTestTools.h"
#include "utils/diag/ZtDebug.h"

// Apart from the other test files compiled in the same batch.
namespace zt_daemon_peers_test {

using namespace socktest;

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// A request envelope written out from the record rules: the version word
// 1, then the tag item (tag 1, kind int).
std::string request(int tag) { return streamFrame(be32(1) + be16(1) + be16(1) + be32(tag)); }

// A daemon fixture that answers every request with tag 1 through
// replyLater(), as ztfarm does.
class AnsweringDaemon : public ZtDaemon {
 public:
  void eventhandler(int, ZtMessage&, ZtConnection& c) override {
    served.fetch_add(1);
    replyLater(std::make_unique<ZtMessage>(1), c);
  }
  std::atomic<int> served{0};
};

// The daemon's loop on a thread of its own for as long as this lives.
class ServingLoop {
 public:
  explicit ServingLoop(ZtDaemon& d)
      : m_thread([this, &d] {
          while (!m_stop.load()) d.eventloop(1);
        }) {}
  ~ServingLoop() {
    m_stop = true;
    m_thread.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// One request as a client sends it; the milliseconds until its answer (of
// tag 1) was read, or -1 when none came within waitMs a step.
long long pingMs(int port, int waitMs = 3000) {
  const auto t0 = Clock::now();
  const int s = connectTcp(port);
  if (s < 0) return -1;
  sendAll(s, request(400));
  const std::string body = readStreamFrame(s, waitMs);
  close(s);
  if (body.empty()) return -1;
  ZtMessage m;
  m.unpack(body.data(), static_cast<int>(body.size()));
  return m.tag() == 1 ? msSince(t0) : -1;
}

// The slowest of n pings, each within a second; -1 when one went
// unanswered.
long long slowestPing(int port, int n) {
  long long slowest = 0;
  for (int i = 0; i < n; ++i) {
    const long long t = pingMs(port);
    if (t < 0) return -1;
    slowest = std::max(slowest, t);
  }
  return slowest;
}

// What became of a peer that sent bytes, a byte every dripMs (all at once
// when 0), then waited: "answered", "closed after N ms" (N from its
// connect) or "open" when neither within waitMs.
std::string peerFate(int port, const std::string& bytes, int dripMs, int waitMs) {
  const auto t0 = Clock::now();
  const int s = connectTcp(port);
  if (s < 0) return "no connection";
  size_t at = 0;
  if (dripMs == 0) {
    sendAll(s, bytes);
    at = bytes.size();
  }
  std::string fate = "open";
  for (int turn = 0; turn < 10000 && msSince(t0) < waitMs; ++turn) {
    if (at < bytes.size() && ::send(s, bytes.data() + at, 1, MSG_NOSIGNAL) == 1) ++at;
    struct pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, dripMs > 0 && at < bytes.size() ? dripMs : 50) <= 0) continue;
    char c;
    const ssize_t r = ::recv(s, &c, 1, MSG_PEEK);
    if (r > 0) {
      fate = readStreamFrame(s, 2000).empty() ? "garbled answer" : "answered";
    } else {
      fate = "closed after " + std::to_string(msSince(t0)) + " ms";
    }
    break;
  }
  close(s);
  return fate;
}

// "closed after N ms" as "closed in time" when N is in [low, high].
std::string judged(const std::string& fate, long long low, long long high) {
  long long n = -1;
  if (std::sscanf(fate.c_str(), "closed after %lld ms", &n) != 1) return fate;
  return n >= low && n <= high ? "closed in time" : fate;
}

class DaemonPeersTest : public ::testing::Test {
 protected:
  DaemonPeersTest() : m_seam(ZtString(m_folder.path().c_str())) {
    mkdir((m_folder / "etc").c_str(), 0755);
    zt_debug_filename(ZtString((m_folder / "debug.log").c_str()), 0);
  }
  ~DaemonPeersTest() override { zt_debug_filename(ZtString(""), 0); }

  // A daemon on an ephemeral loopback port with readers, as ztfarm sets
  // one up.
  static void open(ZtDaemon& d) {
    ASSERT_TRUE(d.openport(0x7F000001, 0, 1));
    d.timeout(50);
    d.readers(4);
  }

  FilesTestFolder m_folder;
  ZtDefaultsTesting m_seam;
};

TEST_F(DaemonPeersTest, SixtyFourSilentPeersHoldUpNoRequest) {
  AnsweringDaemon d;
  open(d);
  ServingLoop loop(d);
  std::vector<int> silent;
  for (int i = 0; i < 64; ++i) {
    const int s = connectTcp(d.port(0));
    ASSERT_GE(s, 0);
    silent.push_back(s);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all accepted by now
  const long long slowest = slowestPing(d.port(0), 10);
  EXPECT_GE(slowest, 0) << "a request went unanswered";
  EXPECT_LT(slowest, 1000);
  EXPECT_EQ(d.served.load(), 10);
  for (int s : silent) close(s);
}

// Every peer gets requestTime() from its connect to deliver its whole
// request; one that has not is closed then, unanswered, while the others
// are served.
TEST_F(DaemonPeersTest, PeersThatDoNotDeliverAreClosedAtTheirDeadline) {
  AnsweringDaemon d;
  open(d);
  d.requestTime(1000);
  ServingLoop loop(d);
  const std::string frame = request(1105);
  struct Case {
    const char* name;
    std::string bytes;
    int dripMs;
    const char* fate;
  };
  const Case cases[] = {
      {"silent", "", 0, "closed in time"},
      {"the marker and half a length", frame.substr(0, 3), 0, "closed in time"},
      {"the header and half the body", frame.substr(0, 9 + (frame.size() - 9) / 2), 0, "closed in time"},
      {"a drip slower than the deadline", frame, 150, "closed in time"},
      {"a drip that ends in time", frame, 10, "answered"},
  };
  std::vector<std::string> fates(sizeof cases / sizeof cases[0]);
  std::vector<std::thread> peers;
  for (size_t i = 0; i < fates.size(); ++i)
    peers.emplace_back([&, i] { fates[i] = peerFate(d.port(0), cases[i].bytes, cases[i].dripMs, 6000); });
  // Meanwhile every other request is answered at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const long long slowest = slowestPing(d.port(0), 5);
  for (std::thread& t : peers) t.join();
  for (size_t i = 0; i < fates.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(judged(fates[i], 900, 3000), cases[i].fate);
  }
  EXPECT_GE(slowest, 0);
  EXPECT_LT(slowest, 1000);
  EXPECT_EQ(d.served.load(), 5 + 1);  // the pings and the quick drip
}

// The daemon fixture program (zt_daemon_child) as a child process under a
// descriptor limit of its own; killed with the object.  Its undefined-
// behaviour checks report and go on (standard error to FOLDER/child.err):
// their first look at a type opens a pipe, which a process without
// descriptors cannot, and they then report the object as of no type.
class DaemonChild {
 public:
  DaemonChild(int descriptors, const std::string& log, const std::string& folder) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    const std::string limit = std::to_string(descriptors);
    const std::string ubsan = "UBSAN_OPTIONS=print_stacktrace=0:halt_on_error=0";
    const std::string err = folder + "/child.err";
    std::fflush(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (e >= 0) dup2(e, 2);
      putenv(const_cast<char*>(ubsan.c_str()));
      execl(ZT_DAEMON_CHILD, ZT_DAEMON_CHILD, limit.c_str(), log.c_str(), folder.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    m_control = in[1];
    m_output = out[0];
    std::string text;
    for (int i = 0; i < 16 && text.find('\n') == std::string::npos; ++i) text += readByte(20000);
    m_port = std::atoi(text.c_str());
  }
  ~DaemonChild() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_control >= 0) close(m_control);
    if (m_output >= 0) close(m_output);
  }

  int port() const { return m_port; }
  pid_t pid() const { return m_pid; }
  // For a failure's message: whether it still runs (or how it ended), and
  // what it wrote to standard error (err).
  std::string state(const std::string& err) {
    int status = 0;
    std::string said = "the daemon child ";
    if (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == m_pid) {
      said += WIFSIGNALED(status) ? "was killed by signal " + std::to_string(WTERMSIG(status))
                                  : "exited with status " + std::to_string(WEXITSTATUS(status));
      m_pid = -1;
    } else {
      said += "still runs";
    }
    return said + "; its standard error:\n" + FilesTestFolder::read(err);
  }
  // Sends a word ('f' fill, 'r' free) and waits for it to be done.
  bool say(char w) { return ask(w) == std::string(1, w); }
  // What the child answered a word ("" when nothing came, or it is gone).
  std::string ask(char w) {
    signal(SIGPIPE, SIG_IGN);
    return write(m_control, &w, 1) == 1 ? readByte(10000) : std::string();
  }
  // The processor time it has used, in clock ticks.
  long cpuTicks() const {
    std::ifstream in("/proc/" + std::to_string(m_pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) utime = std::stol(f);
      if (i == 15) stime = std::stol(f);
    }
    return utime + stime;
  }

 private:
  // One byte of its output, waiting at most ms; empty when none came.
  std::string readByte(int ms) {
    struct pollfd p = {m_output, POLLIN, 0};
    char c;
    if (poll(&p, 1, ms) != 1 || read(m_output, &c, 1) != 1) return std::string();
    return std::string(1, c);
  }

  pid_t m_pid = -1;
  int m_port = 0;
  int m_control = -1;
  int m_output = -1;
};

// More silent connections than the daemon has descriptors: the one that
// has waited longest makes way, and requests are still answered.
TEST_F(DaemonPeersTest, AThousandSilentPeersUnderADescriptorLimitOf256) {
  DaemonChild child(256, m_folder / "child.log", m_folder.path());
  ASSERT_GT(child.port(), 0);
  std::vector<int> silent;
  for (int i = 0; i < 1000; ++i) {
    const int s = connectTcp(child.port());
    if (s >= 0) silent.push_back(s);
  }
  EXPECT_EQ(silent.size(), 1000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long long slowest = slowestPing(child.port(), 10);
  EXPECT_GE(slowest, 0) << "a request went unanswered";
  EXPECT_LT(slowest, 1000);
  EXPECT_LE(openDescriptors(std::to_string(child.pid())), 256);
  for (int s : silent) close(s);
}

// With no descriptor left at all, a peer is closed at once rather than
// left waiting, the shortage is written once, and nothing spins; once
// descriptors are back, requests are answered.
TEST_F(DaemonPeersTest, NoDescriptorLeftClosesPeersWithoutSpinning) {
  const std::string log = m_folder / "child.log";
  DaemonChild child(128, log, m_folder.path());
  ASSERT_GT(child.port(), 0);
  ASSERT_GE(pingMs(child.port()), 0);
  ASSERT_TRUE(child.say('f'));
  std::vector<std::string> fates;
  for (int i = 0; i < 10; ++i) fates.push_back(judged(peerFate(child.port(), "", 0, 3000), 0, 1000));
  for (const std::string& f : fates) EXPECT_EQ(f, "closed in time") << child.state(m_folder / "child.err");
  // Peers keep coming while it is short: it takes no more processor time
  // than serving them needs.
  const long before = child.cpuTicks();
  const auto t0 = Clock::now();
  for (int i = 0; i < 20 && msSince(t0) < 1500; ++i) {
    const int s = connectTcp(child.port());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (s >= 0) close(s);
  }
  const long used = child.cpuTicks() - before;
  const long ticks = sysconf(_SC_CLK_TCK);
  EXPECT_LT(used, ticks / 4) << used << " ticks in " << msSince(t0) << " ms";
  ASSERT_TRUE(child.say('r')) << child.state(m_folder / "child.err");
  const long long slowest = slowestPing(child.port(), 5);
  EXPECT_GE(slowest, 0);
  EXPECT_LT(slowest, 1000);
  const std::string text = FilesTestFolder::read(log);
  size_t lines = 0;
  for (size_t at = text.find("WARNING: out of descriptors"); at != std::string::npos;
       at = text.find("WARNING: out of descriptors", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << text;
}

// The reserve that lets the daemon close peers while no descriptor is
// left is given up for a moment to take each one: another thread that
// takes the descriptors right then (the sanitizer's own pipe) leaves the
// daemon without it.  It is taken again once descriptors are free, so the
// next shortage closes peers at once again.
TEST_F(DaemonPeersTest, AReserveLostToAnotherThreadIsTakenAgain) {
  const std::string log = m_folder / "child.log";
  DaemonChild child(128, log, m_folder.path());
  ASSERT_GT(child.port(), 0);
  ASSERT_GE(pingMs(child.port()), 0);
  // Short once without a thief: what the daemon does then has run once
  // with descriptors to spare for the sanitizer's own checks.
  ASSERT_TRUE(child.say('f'));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(judged(peerFate(child.port(), "", 0, 3000), 0, 1000), "closed in time")
        << child.state(m_folder / "child.err");
  ASSERT_TRUE(child.say('r'));
  // Three times: short, with a thief at work, until the thief has taken
  // something (the whole reserve, or a part); then short again without
  // one, when peers must be closed at once.
  for (int time = 0; time < 3; ++time) {
    SCOPED_TRACE("time " + std::to_string(time + 1));
    bool lost = false;
    for (int round = 0; round < 20 && !lost; ++round) {
      ASSERT_TRUE(child.say('f'));
      ASSERT_TRUE(child.say('t'));
      for (int i = 0; i < 2; ++i) peerFate(child.port(), "", 0, 500);
      const std::string answer = child.ask('T');
      ASSERT_TRUE(answer == "T" || answer == "N") << child.state(m_folder / "child.err");
      lost = answer == "T";
      ASSERT_TRUE(child.say('r'));
    }
    ASSERT_TRUE(lost) << "no thief took a descriptor the daemon gave up";
    // Descriptors free again: a request is served.
    ASSERT_GE(pingMs(child.port()), 0) << child.state(m_folder / "child.err");
    ASSERT_TRUE(child.say('f'));
    std::vector<std::string> fates;
    for (int i = 0; i < 3; ++i) fates.push_back(judged(peerFate(child.port(), "", 0, 3000), 0, 1000));
    for (const std::string& f : fates) EXPECT_EQ(f, "closed in time") << child.state(m_folder / "child.err");
    ASSERT_TRUE(child.say('r'));
    ASSERT_GE(pingMs(child.port()), 0);
  }
}

}  // namespace

}  // namespace zt_daemon_peers_test
