#ifndef TEST_SUPERVISOR_H
#define TEST_SUPERVISOR_H

// Test fixtures that play the farm's supervisor and a worker: a scripted
// ZtDaemon on 127.0.0.1 with a port the system chooses, running the
// library's own listening server and daemon loop.  (A test in a private
// network namespace that broadcasts passes address 0, any address.)
//
//   TestSupervisor supervisor;                       // or TestWorker
//   TestReply jobs;                                  // defaults: tag 1, no content
//   jobs.content = std::make_shared<ZtJobList>();    // the fixture owns it
//   supervisor.script(200, jobs);                    // replies to request tag 200
//   supervisor.script(201, TestReply::closing());    // closes without a reply
//   ASSERT_TRUE(supervisor.start());                 // script first, then start
//   ... client code talks to "127.0.0.1", supervisor.port() ...
//   std::vector<TestReceived> got = supervisor.received();
//   EXPECT_EQ(got[0].message->tag(), 200);
//
// Scripting: script(tag, reply) appends a reply for requests of that tag;
// the replies of one tag are used in order and the last one repeats.
// scriptDefault(reply) answers every tag without a script (by default tag 1,
// no content).  A reply sets the tag, the content record (shared, never
// changed by the fixture), the content type the envelope announces (by
// default the record's own type(); an override plays a peer whose envelope
// says one type and whose record is another), the version (530), a delay
// before answering and whether to close without answering.  Scripts are
// fixed at start(); a script given later applies from the next start().
//
// Reading: received() gives every message that reached the daemon's event
// handler since the last call, in arrival order, decoded from the bytes the
// fixture recorded (so after the loop's own rules: version 350 when the
// sender wrote none, the MAC address filled in from the peer's address),
// with the peer's dotted address and the connection type (1 tcp, 2 udp).
// waitReceived(n, ms) waits until n messages in all have arrived.
// Messages that the loop itself refused (tag 0, the domain rule) are not
// recorded.
//
// The fixture runs the daemon loop in a child process forked by start()
// from the test process; the listening socket is opened before the fork,
// so port() is known at once.  A child rather than a thread because the
// library keeps process-wide state for one thread (the debug stream, the
// connection counter, the size limit, the random generator) and a daemon
// that cannot open its port ends its process: in a child none of that
// reaches the test, a crash of the loop shows as a dead pid() instead of
// taking the test down, and the test can count the server's descriptors
// and memory from /proc/<pid>.  The child's debug stream goes to log(), and
// the child dies with the test process.  The child reads its built-in
// default files below the fixture's folder, never the machine's.  stop() (and the destructor) kill
// it.  Neither fixture starts threads; neither is thread-safe.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ZtMessage;
class ZtPack;

struct TestReply {
  int tag = 1;
  std::shared_ptr<ZtPack> content;
  // The envelope's content type; unset: the content's own type().
  std::optional<int> contentType;
  int version = 530;
  int delayMs = 0;
  bool close = false;

  static TestReply withTag(int tag) {
    TestReply r;
    r.tag = tag;
    return r;
  }
  static TestReply closing() {
    TestReply r;
    r.close = true;
    return r;
  }
};

struct TestReceived {
  std::shared_ptr<ZtMessage> message;
  std::string peer;        // dotted IPv4 address of the sender
  int connectionType = 0;  // 1 tcp, 2 udp
};

class TestPeer {
 public:
  static constexpr int kLoopback = 0x7F000001;
  // role names the log file; port 0 lets the system choose; udp adds a
  // datagram entry on the same port number as the stream entry; address
  // (host order) is the local address to listen on.
  explicit TestPeer(const std::string& role, int port = 0, bool udp = false, int address = kLoopback);
  virtual ~TestPeer();
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  void script(int requestTag, const TestReply& reply);
  void scriptDefault(const TestReply& reply);
  // The child's client configuration file ("/etc/zt.conf" below the
  // fixture's own folder; empty unless set), read by its daemon loop: for
  // instance "client_flags = restrict_domain\n".  Set before start().
  void config(const std::string& lines);

  // Opens the port(s) and forks the serving child; false (with the reason
  // in lastError()) when the port cannot be opened.
  bool start();
  // Kills the child and closes everything; received() still reads what
  // was recorded.
  void stop();

  int port() const { return m_port; }
  pid_t pid() const { return m_pid; }
  bool running() const;
  const std::string& lastError() const { return m_error; }

  std::vector<TestReceived> received();
  // Waits (polling, at most timeoutMs) until count messages arrived since
  // start(); true when they did.  Those read by received() count too.
  bool waitReceived(size_t count, int timeoutMs = 10000);
  // All messages recorded since start().
  size_t receivedCount();
  // What the child wrote to the debug stream.
  std::string log() const;

  struct Scripts;

 private:
  void readRecords();

  std::string m_role;
  int m_requestedPort;
  bool m_udp;
  int m_address;
  int m_port = 0;
  pid_t m_pid = -1;
  std::string m_folder;
  std::string m_error;
  std::unique_ptr<Scripts> m_scripts;
  long m_readOffset = 0;
  size_t m_total = 0;
  std::vector<TestReceived> m_pending;
};

// The supervisor's side of every exchange.
class TestSupervisor : public TestPeer {
 public:
  explicit TestSupervisor(int port = 0, bool udp = false, int address = kLoopback)
      : TestPeer("supervisor", port, udp, address) {}
};

// A worker host's side (the worker port is a setting of the client).
class TestWorker : public TestPeer {
 public:
  explicit TestWorker(int port = 0, bool udp = false, int address = kLoopback)
      : TestPeer("worker", port, udp, address) {}
};

#endif
