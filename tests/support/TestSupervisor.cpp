/*
 * Serves scripted answers from a ZtDaemon in a forked child and lets the test read what it
 * received. start() opens the port or ports in the test process, then forks; the child runs the
 * daemon loop, and for each message it is handed, ScriptedDaemon appends one length-prefixed
 * record to the "received" file in the fixture's temporary folder and answers from Scripts. The
 * parent only reads that file: readRecords() resumes at m_readOffset, decodes whole records into
 * m_pending and counts them in m_total. Scripts are copied into the child by fork, so script()
 * calls after start() take effect only at the next start().
 */
#include "support/TestSupervisor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "common/messaging/ZtDaemon.h"
#include "common/messaging/ZtMessage.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "utils/diag/ZtDebug.h"
#include "utils/net/ZtAddress.h"
#include "utils/transport/ZtConnection.h"

// Per-tag reply lists, with a use counter per tag in used. For two replies scripted for tag 200,
// successive picks give the first, then the second, then the second again, because the index is
// clamped to the last reply.
struct TestPeer::Scripts {
  std::map<int, std::vector<TestReply>> byTag;
  std::map<int, size_t> used;
  TestReply fallback;

  const TestReply& pick(int tag) {
    auto it = byTag.find(tag);
    if (it == byTag.end() || it->second.empty()) return fallback;
    // operator[] creates the counter at 0 on the first pick of a tag.
    size_t& n = used[tag];
    const TestReply& r = it->second[n < it->second.size() ? n : it->second.size() - 1];
    ++n;
    return r;
  }
};

namespace {

// The daemon that serves in the child: records every message it is handed,
// then answers as scripted.
class ScriptedDaemon : public ZtDaemon {
 public:
  ScriptedDaemon(TestPeer::Scripts& scripts) : m_scripts(scripts) {}

  // While m_fd is -1, record() writes nothing; only the child sets it.
  void recordTo(int fd) { m_fd = fd; }

  void eventhandler(int tag, ZtMessage& message, ZtConnection& connection) override {
    // Recording comes before the delay and the close check, so a request still shows in received()
    // when its reply is slow or never sent.
    record(message, connection);
    const TestReply& r = m_scripts.pick(tag);
    if (r.delayMs > 0) {
      struct timespec ts = {r.delayMs / 1000, (r.delayMs % 1000) * 1000000L};
      nanosleep(&ts, nullptr);
    }
    // A closing reply sends nothing at all.
    if (r.close) return;
    ZtMessage answer(r.tag);
    answer.version(r.version);
    if (r.content) answer.content(r.content.get());
    if (r.contentType)
      replyAnnouncing(answer, *r.contentType, connection);
    else
      reply(answer, connection);
    // Clears the message's pointer to the script's shared record before answer goes out of scope.
    answer.content(nullptr);
  }

 private:
  // The reply as reply() sends it, but with the envelope's content-type
  // item rewritten in the packed bytes: the message's own setter would
  // make it the content's type again.
  void replyAnnouncing(ZtMessage& answer, int contentType, ZtConnection& connection) {
    // The MAC address is set before packing so that the packed bytes carry it; the rewrite below
    // works only on that packed copy.
    answer.macaddress(ZtConnection::primarymacaddress());
    if (!answer.pack()) return;
    std::string bytes(answer.packContents(), static_cast<size_t>(answer.packSize()));
    // Item tag 4 is treated as the envelope's content type; if no such 32-bit item is found, the
    // bytes are sent unchanged.
    setIntItem(bytes, 4, contentType);
    connection.send(bytes.data(), static_cast<int>(bytes.size()));
  }

  // Walks the items after the version word (a 16-bit tag, a 16-bit kind,
  // the value; all big-endian) and rewrites the value of the first 32-bit
  // integer item of the tag.
  static void setIntItem(std::string& b, int tag, int value) {
    // Starts at offset 4 to skip the version word. For example, with 00 04 00 01 at offset 4, the
    // value at offsets 8 to 11 is overwritten.
    size_t at = 4;
    while (at + 4 <= b.size()) {
      const int itemTag = (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
      const int kind = (static_cast<unsigned char>(b[at + 2]) << 8) | static_cast<unsigned char>(b[at + 3]);
      at += 4;
      size_t size = 0;
      switch (kind) {
        case 1: case 5: size = 4; break;
        case 2: case 6: size = 1; break;
        case 7: size = 8; break;
        // For an item with a length field past the end, be32At yields b.size(), which pushes at
        // beyond the end and ends the loop.
        case 3: size = 4 + be32At(b, at); break;
        case 4: size = 8 + be32At(b, at + 4); break;
        // An unknown kind stops the walk and leaves the bytes unchanged.
        default: return;
      }
      // Only kind 1 is rewritten; kind 5 has the same size but is stepped over.
      if (itemTag == tag && kind == 1 && at + 4 <= b.size()) {
        const unsigned u = static_cast<unsigned>(value);
        for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(u >> (24 - 8 * i));
        return;
      }
      at += size;
    }
  }

  static size_t be32At(const std::string& b, size_t at) {
    if (at + 4 > b.size()) return b.size();
    unsigned v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
  }

  // One record: its length (4 bytes, host order), then the peer address and
  // the connection type (4 bytes each), then the message packed again.
  void record(ZtMessage& message, ZtConnection& connection) {
    // Nothing is recorded in the parent, where m_fd is -1, or when packing fails. A 100-byte
    // packed message gives length 108 and a 112-byte record; the length does not count its own
    // four bytes.
    if (m_fd < 0 || !message.pack()) return;
    const int n = message.packSize();
    std::string bytes(12 + static_cast<size_t>(n), '\0');
    const int length = 8 + n;
    const int peer = connection.address().value();
    const int type = connection.type();
    memcpy(&bytes[0], &length, 4);
    memcpy(&bytes[4], &peer, 4);
    memcpy(&bytes[8], &type, 4);
    memcpy(&bytes[12], message.packContents(), static_cast<size_t>(n));
    // O_APPEND and one write: a record is never torn by the reader.
    (void)!write(m_fd, bytes.data(), bytes.size());
  }

  TestPeer::Scripts& m_scripts;
  int m_fd = -1;
};

// Returning 0 keeps the walk going even when a remove fails; FTW_DEPTH makes contents go before
// their folder.
int removeOne(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

// A port that is free for tcp at this moment (the system's choice).
int freePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  // Returns 0 when no socket can be had, which start() treats as a port that did not open.
  if (s < 0) return 0;
  sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  socklen_t len = sizeof sa;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  close(s);
  return port;
}

}  // namespace

TestPeer::TestPeer(const std::string& role, int port, bool udp, int address)
    : m_role(role), m_requestedPort(port), m_udp(udp), m_address(address), m_scripts(new Scripts) {
  const char* base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/zt-peer-XXXXXX";
  // If mkdtemp fails, m_folder stays empty: config() then does nothing and start() fails with "no
  // temporary folder".
  if (mkdtemp(&templ[0]) != nullptr) m_folder = templ;
}

TestPeer::~TestPeer() {
  // The child is killed first, so it no longer writes while its folder is removed.
  stop();
  if (!m_folder.empty()) nftw(m_folder.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

void TestPeer::script(int requestTag, const TestReply& reply) {
  m_scripts->byTag[requestTag].push_back(reply);
}

void TestPeer::scriptDefault(const TestReply& reply) { m_scripts->fallback = reply; }

void TestPeer::config(const std::string& lines) {
  if (m_folder.empty()) return;
  mkdir((m_folder + "/etc").c_str(), 0755);
  std::ofstream(m_folder + "/etc/zt.conf", std::ios::binary | std::ios::trunc) << lines;
}

bool TestPeer::start() {
  // Stopping first means a second start() replaces the child. The record file, offset, counters
  // and script positions are then reset, so counts run from this start.
  stop();
  m_error.clear();
  if (m_folder.empty()) {
    m_error = "no temporary folder";
    return false;
  }
  const std::string records = m_folder + "/received";
  const std::string logPath = m_folder + "/" + m_role + ".log";
  ::remove(records.c_str());
  m_readOffset = 0;
  m_total = 0;
  m_pending.clear();
  m_scripts->used.clear();

  ScriptedDaemon daemon(*m_scripts);
  // A port that cannot be opened is reported in m_error instead of ending the test process.
  daemon.exitOnOpenFailure(false);
  bool opened;
  if (m_udp) {
    // Both entries need the same number, so one is chosen before either is added when port 0 was
    // asked for.
    const int port = m_requestedPort != 0 ? m_requestedPort : freePort();
    daemon.addport(m_address, port, 1);
    daemon.addport(m_address, port, 2);
    opened = port != 0 && daemon.ZtServer::openport();
  } else {
    opened = daemon.openport(m_address, m_requestedPort, 1);
  }
  if (!opened) {
    m_error = daemon.error().value().value();
    daemon.release();
    return false;
  }
  // The port is read before the fork, so port() is known as soon as start() returns.
  m_port = daemon.port(0);

  const int fd = open(records.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    m_error = "cannot create " + records;
    daemon.release();
    return false;
  }
  // Flushing here keeps buffered stdio output from being written by both processes after the fork.
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    m_error = "fork failed";
    close(fd);
    daemon.release();
    return false;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Covers a parent that died before prctl took effect.
    if (getppid() != parent) _exit(0);
    ZtDefaultsTesting seam(ZtString(m_folder.c_str()));
    zt_debug_filename(ZtString(logPath.c_str()), 0);
    daemon.recordTo(fd);
    daemon.eventloop(-1);
    // _exit skips the atexit handlers and stdio flushing that belong to the test process.
    _exit(0);
  }
  // Only the child keeps the record descriptor open.
  close(fd);
  daemon.release();
  m_pid = pid;
  return true;
}

void TestPeer::stop() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGKILL);
  int status = 0;
  // Reaping the killed child leaves no zombie, and setting m_pid to -1 makes repeated calls do
  // nothing.
  waitpid(m_pid, &status, 0);
  m_pid = -1;
}

bool TestPeer::running() const {
  if (m_pid <= 0) return false;
  int status = 0;
  // Once this call has reaped a dead child, later calls fail in waitpid and also answer false.
  return waitpid(m_pid, &status, WNOHANG) == 0;
}

void TestPeer::readRecords() {
  std::ifstream in(m_folder + "/received", std::ios::binary);
  if (!in) return;
  in.seekg(m_readOffset);
  for (;;) {
    int length = 0;
    // A partial record at the end stops the loop without moving m_readOffset, so it is read whole
    // on a later call.
    if (!in.read(reinterpret_cast<char*>(&length), 4) || length < 8) break;
    std::string body(static_cast<size_t>(length), '\0');
    if (!in.read(&body[0], length)) break;
    m_readOffset += 4 + length;
    TestReceived r;
    int peer = 0;
    memcpy(&peer, &body[0], 4);
    memcpy(&r.connectionType, &body[4], 4);
    r.peer = ZtAddress(peer).stringvalue().value();
    r.message = std::make_shared<ZtMessage>();
    r.message->unpack(body.data() + 8, length - 8);
    r.message->address(ZtAddress(peer));
    m_pending.push_back(std::move(r));
    ++m_total;
  }
}

std::vector<TestReceived> TestPeer::received() {
  readRecords();
  std::vector<TestReceived> out;
  // The swap empties m_pending; m_total stays, so waitReceived still counts the messages handed
  // out here.
  out.swap(m_pending);
  return out;
}

size_t TestPeer::receivedCount() {
  readRecords();
  return m_total;
}

bool TestPeer::waitReceived(size_t count, int timeoutMs) {
  // Polls every 10 ms; waited counts only the sleeps, and a timeout of 0 checks once.
  for (int waited = 0;; waited += 10) {
    if (receivedCount() >= count) return true;
    if (waited >= timeoutMs) return false;
    usleep(10000);
  }
}

std::string TestPeer::log() const {
  // Gives an empty string when the child wrote no log.
  std::ifstream in(m_folder + "/" + m_role + ".log", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
