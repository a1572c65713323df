// The daemon loop on loopback: passes and counts, the domain rule, the MAC
// fill-in, replies and rejections, the size limit; a port that cannot be
// opened, output redirection and log pruning in child processes.
//
// Peers are plain sockets that write frames and envelopes built by hand
// from the wire rules, so the loop is tested against the format and not
// only against the library's own encoder.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "common/messaging/ZtDaemon.h"
#include "common/messaging/ZtMessage.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "support/ChildProcess.h"
#include "support/FilesTestFolder.h"
#include "support/SkipOutsideCi.h"
#include "support/SocketTestTools.h"
#include "utils/diag/ZtDebug.h"
#include "utils/transport/ZtConnection.h"
#include "utils/transport/ZtTlsContext.h"
#include "utils/transport/ZtTlsStream.h"

// Apart from the other test files compiled in the same batch.
namespace zt_daemon_test {

using namespace socktest;

namespace {

std::string text(const ZtString& s) { return std::string(s.value(), s.length()); }

// Envelope items written out from the record rules: tag, kind, value.
std::string intItem(int tag, int value) { return be16(tag) + be16(1) + be32(value); }
std::string stringItem(int tag, const std::string& value) {
  return be16(tag) + be16(3) + be32(static_cast<long long>(value.size())) + value;
}
std::string macItem(const std::string& mac) {
  const std::string inner = stringItem(1, mac);
  return be16(6) + be16(4) + be32(155) + be32(static_cast<long long>(inner.size())) + inner;
}
// The version word 1, the tag item, then the other items.
std::string envelope(int tag, const std::string& items = std::string()) {
  return be32(1) + intItem(1, tag) + items;
}

struct Seen {
  int tag;
  int version;
  std::string mac;
  int connectionVersion;
  int connectionType;
  std::string user;
  ZtCaller caller{};
};

// Records what its handler is given; answers with replyTag when it is not
// negative.
class RecordingDaemon : public ZtDaemon {
 public:
  void eventhandler(int tag, ZtMessage& m, ZtConnection& c) override {
    seen.push_back({tag, m.version(), text(m.macaddress().value()), c.version(), c.type(), text(m.user()), caller(c)});
    if (replyTag >= 0 && later) {
      replyLater(std::make_unique<ZtMessage>(replyTag), c, [this] { ++freed; });
    } else if (replyTag >= 0) {
      ZtMessage answer(replyTag);
      replied.push_back(reply(answer, c));
    }
  }
  void connhandler(ZtConnection& c) override {
    int length = 0;
    char* bytes = c.receive(length);
    raw.push_back(bytes ? std::string(bytes, static_cast<size_t>(length)) : std::string());
    delete[] bytes;
  }

  std::vector<Seen> seen;
  std::vector<std::string> raw;
  std::vector<bool> replied;
  int replyTag = -1;
  bool later = false;  // answers with replyLater()
  std::atomic<int> freed{0};  // answers given with replyLater() that are gone
};

// Every test reads its client configuration below a fresh folder and
// writes the debug stream into it.
class DaemonTest : public ::testing::Test {
 protected:
  DaemonTest() : m_seam(ZtString(m_folder.path().c_str())) {
    mkdir((m_folder / "etc").c_str(), 0755);
    zt_debug_filename(ZtString(debugLog().c_str()), 0);
  }
  ~DaemonTest() override {
    zt_debug_filename(ZtString(""), 0);
    ZtDaemon::setSizeLimit(-1);
  }

  void config(const std::string& lines) { m_folder.write("etc/zt.conf", lines); }
  std::string debugLog() const { return m_folder / "debug.log"; }
  std::string debugText() const { return FilesTestFolder::read(debugLog()); }

  // A daemon with one open tcp entry and a short wait.
  void open(RecordingDaemon& d, int type = 1) {
    ASSERT_TRUE(d.openport(0, 0, type));
    d.timeout(300);
  }

  FilesTestFolder m_folder;
  ZtDefaultsTesting m_seam;
};

// A stream peer that has sent one framed envelope.
int streamPeer(int port, const std::string& envelopeBytes, const char* source = "127.0.0.1") {
  const int s = connectTcp(port, source);
  if (s >= 0) sendAll(s, streamFrame(envelopeBytes));
  return s;
}

// The reply a stream peer reads back, decoded; tag -1 when none came.
int replyTag(int s, ZtMessage* out = nullptr) {
  const std::string body = readStreamFrame(s, 2000);
  if (body.empty()) return -1;
  ZtMessage m;
  m.unpack(body.data(), static_cast<int>(body.size()));
  if (out != nullptr) {
    out->tag(m.tag());
    out->version(m.version());
    out->macaddress(m.macaddress());
  }
  return m.tag();
}

TEST_F(DaemonTest, PassesCountHandledMessages) {
  RecordingDaemon d;
  open(d);
  EXPECT_EQ(d.eventloop(0), 0);

  std::vector<int> peers;
  for (int i = 0; i < 3; ++i) peers.push_back(streamPeer(d.port(0), envelope(1104 + i)));
  EXPECT_EQ(d.eventloop(3), 3);
  ASSERT_EQ(d.seen.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d.seen[static_cast<size_t>(i)].tag, 1104 + i);

  // Two handled, then a wait in vain: a limited loop gives 0.
  for (int i = 0; i < 2; ++i) peers.push_back(streamPeer(d.port(0), envelope(7)));
  EXPECT_EQ(d.eventloop(5), 0);
  EXPECT_EQ(d.seen.size(), 5u);

  // Tag 0 and a frame that does not decode are passed over uncounted.
  peers.push_back(streamPeer(d.port(0), envelope(0)));
  const int bad = connectTcp(d.port(0));
  sendAll(bad, std::string("\3garbage"));
  peers.push_back(bad);
  peers.push_back(streamPeer(d.port(0), envelope(9)));
  EXPECT_EQ(d.eventloop(3), 1);
  ASSERT_EQ(d.seen.size(), 6u);
  EXPECT_EQ(d.seen.back().tag, 9);
  for (int s : peers) close(s);
}

TEST_F(DaemonTest, VersionAndMacAddressOfIncomingMessages) {
  RecordingDaemon d;
  open(d, 2);
  struct Case {
    const char* name;
    const char* source;
    std::string items;
    int version;
    const char* mac;
  };
  const Case kCases[] = {
      {"no version item reads as 350", "127.0.0.1", "", 350, "EE:EE:7F:00:00:01"},
      {"MAC address from the peer's address", "127.0.0.5", intItem(7, 530), 530, "EE:EE:7F:00:00:05"},
      {"a MAC address sent is kept", "127.0.0.9", macItem("00:1B:21:0A:0B:0C") + intItem(7, 600), 600,
       "00:1B:21:0A:0B:0C"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    d.seen.clear();
    ASSERT_TRUE(sendDatagram(d.port(0), datagramFrame(envelope(1104, c.items)), c.source));
    ASSERT_EQ(d.eventloop(1), 1);
    ASSERT_EQ(d.seen.size(), 1u);
    EXPECT_EQ(d.seen[0].version, c.version);
    EXPECT_EQ(d.seen[0].connectionVersion, c.version);
    EXPECT_EQ(d.seen[0].mac, c.mac);
    EXPECT_EQ(d.seen[0].connectionType, 2);
  }
}

TEST_F(DaemonTest, RestrictedDomainRefusesMessagesWithoutFarmDomain) {
  config("client_flags = restrict_domain\n");
  RecordingDaemon d;
  d.addport(0, 0, 1);
  d.addport(0, 0, 2);
  ASSERT_TRUE(d.ZtServer::openport());
  d.timeout(300);

  const int refused = streamPeer(d.port(0), envelope(1104));
  const int served = streamPeer(d.port(0), envelope(1105, stringItem(8, "farm")));
  ASSERT_TRUE(sendDatagram(d.port(1), datagramFrame(envelope(1106))));
  EXPECT_EQ(d.eventloop(3), 1);
  ASSERT_EQ(d.seen.size(), 1u);
  EXPECT_EQ(d.seen[0].tag, 1105);
  EXPECT_EQ(replyTag(refused), 0);
  close(refused);
  close(served);
  const std::string log = debugText();
  EXPECT_NE(log.find("WARNING: ignoring undefined domain communication - 127.0.0.1\n"), std::string::npos)
      << log;

  // Without the flag the same message is served.
  config("");
  const int plain = streamPeer(d.port(0), envelope(1104));
  EXPECT_EQ(d.eventloop(1), 1);
  close(plain);
}

TEST_F(DaemonTest, ReplyCarriesTheMachinesMacAddress) {
  RecordingDaemon d;
  open(d);
  d.replyTag = 1;
  const int s = streamPeer(d.port(0), envelope(1104));
  ASSERT_EQ(d.eventloop(1), 1);
  ZtMessage answer;
  EXPECT_EQ(replyTag(s, &answer), 1);
  EXPECT_EQ(answer.version(), 530);
  EXPECT_EQ(text(answer.macaddress().value()), text(ZtConnection::primarymacaddress().value()));
  ASSERT_EQ(d.replied.size(), 1u);
  EXPECT_TRUE(d.replied[0]);
  close(s);

  // A peer that reset its connection: the reply fails and says so.
  const int gone = streamPeer(d.port(0), envelope(1104));
  struct linger hard = {1, 0};
  setsockopt(gone, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(gone);
  EXPECT_EQ(d.eventloop(1), 1);
  ASSERT_EQ(d.replied.size(), 2u);
  EXPECT_FALSE(d.replied[1]);
  EXPECT_NE(debugText().find("ERROR: unable to reply - "), std::string::npos);
}

TEST_F(DaemonTest, RejectAnswersOneWaitingClientOfClassTwo) {
  RecordingDaemon d;
  d.addport(0, 0, 0, 1, 2);
  ASSERT_TRUE(d.ZtServer::openport());
  d.timeout(5000);
  ZtAddress peer;
  EXPECT_FALSE(d.reject(peer));
  EXPECT_EQ(d.timeout(), 5000);

  const int s = streamPeer(d.port(0), envelope(1104), "127.0.0.3");
  ASSERT_TRUE(d.reject(peer));
  EXPECT_EQ(peer.stringvalue(), ZtString("127.0.0.3"));
  ZtMessage answer;
  EXPECT_EQ(replyTag(s, &answer), 5);
  EXPECT_EQ(answer.version(), 350);
  EXPECT_TRUE(d.seen.empty());
  close(s);
}

TEST_F(DaemonTest, RawStreamsGoToTheConnectionHandler) {
  RecordingDaemon d;
  open(d, 4);
  const int s = connectTcp(d.port(0));
  sendAll(s, "not a frame");
  shutdown(s, SHUT_WR);
  EXPECT_EQ(d.eventloop(1), 1);
  ASSERT_EQ(d.raw.size(), 1u);
  EXPECT_EQ(d.raw[0], "not a frame");
  EXPECT_TRUE(d.seen.empty());
  close(s);
}

// The answer's bytes on the wire are the same whoever sends them: reply()
// on the loop, replyLater() without readers, replyLater() with them.
TEST_F(DaemonTest, AnswersAreTheSameBytesWithAndWithoutReaders) {
  struct Case {
    int readers;
    bool later;
  };
  const Case cases[] = {{0, false}, {0, true}, {2, true}};
  std::vector<std::string> bodies;
  for (const Case& k : cases) {
    RecordingDaemon d;
    open(d);
    d.readers(k.readers);
    EXPECT_EQ(d.readers(), k.readers);
    d.replyTag = 1;
    d.later = k.later;
    const int s = streamPeer(d.port(0), envelope(400, stringItem(2, "someone")));
    EXPECT_EQ(d.eventloop(1), 1) << k.readers << " readers";
    bodies.push_back(readStreamFrame(s, 5000));
    // The connection is closed after the answer.
    char more = 0;
    EXPECT_EQ(recv(s, &more, 1, 0), 0);
    close(s);
    ASSERT_EQ(d.seen.size(), 1u);
    EXPECT_EQ(d.seen[0].tag, 400);
    EXPECT_EQ(d.seen[0].user, "someone");
    // Told once the answer is gone (by a reader, soon after it was sent).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (k.later && d.freed.load() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(d.freed.load(), k.later ? 1 : 0);
  }
  ASSERT_FALSE(bodies[0].empty());
  EXPECT_EQ(bodies[1], bodies[0]);
  EXPECT_EQ(bodies[2], bodies[0]);
}

// The caller of a request is the account that owns the peer's socket, a
// process of another uid here, whatever the envelope's user says; the same
// with readers (learned at accept) and without (asked while serving).
TEST_F(DaemonTest, TheCallerIsTheAccountOwningThePeersSocket) {
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "a peer of another uid needs root";
  constexpr uid_t kPeerUid = 4242;
  for (int readers : {0, 2}) {
    SCOPED_TRACE(std::to_string(readers) + " readers");
    RecordingDaemon d;
    open(d);
    d.timeout(10000);
    d.replyTag = 1;
    d.later = readers > 0;
    const int port = d.port(0);
    // The peer is forked before the readers' threads start: a child of a
    // process whose other threads may hold a lock (the sanitizer's
    // allocator) can hang on it.  Its connection waits to be accepted.
    const pid_t peer = fork();
    if (peer == 0) {
      if (setresgid(kPeerUid, kPeerUid, kPeerUid) != 0 || setresuid(kPeerUid, kPeerUid, kPeerUid) != 0) _exit(2);
      const int s = streamPeer(port, envelope(400, stringItem(2, "root")));
      _exit(s >= 0 && !readStreamFrame(s, 20000).empty() ? 0 : 3);
    }
    ASSERT_GT(peer, 0);
    d.readers(readers);
    EXPECT_EQ(d.eventloop(1), 1);
    int status = -1;
    EXPECT_TRUE(waitChild(peer, &status, 30000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(d.seen.size(), 1u);
    EXPECT_EQ(d.seen[0].user, "root");
    EXPECT_EQ(d.seen[0].caller.proof, ZtCaller::Proof::PeerSocket);
    EXPECT_EQ(d.seen[0].caller.uid, kPeerUid);
  }
}

// Runs a program quietly; true when it ended with status 0.
bool runQuiet(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = -1;
  return pid > 0 && waitChild(pid, &status, 60000) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A request whose frame cannot be read (its first byte is no frame marker)
// is closed unread, and the log says so in the same words whether it came
// on a plain entry or on a secure one after a good handshake.
TEST_F(DaemonTest, ARequestThatCannotBeReadIsLoggedAlikeOnPlainAndSecureEntries) {
  const std::string cert = m_folder / "server.pem", key = m_folder / "server.key";
  if (!runQuiet({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=daemon-test", "-batch"}))
    SKIP_OUTSIDE_CI() << "the openssl program cannot make a certificate";
  std::string why;
  const std::shared_ptr<ZtTlsContext> server = ZtTlsContext::server(cert, key, "", why);
  ASSERT_TRUE(server) << why;
  // Trusts the server and presents no certificate: the handshake passes,
  // the request is what fails.
  const std::shared_ptr<ZtTlsContext> client = ZtTlsContext::clientFromText(FilesTestFolder::read(cert), why);
  ASSERT_TRUE(client) << why;
  // Marker 7 where 2 belongs, then the rest of a header.
  const std::string bad = std::string("\x07", 1) + be32(8) + be32(8);

  struct Case {
    const char* name;
    int type;
  };
  const Case kCases[] = {{"tcp", ZT_TRANSPORT_TCP}, {"ssl_tcp", ZT_TRANSPORT_SSL_TCP}};
  std::vector<std::string> said;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A log of its own for each entry.
    const std::string log = m_folder / (std::string(c.name) + ".log");
    zt_debug_filename(ZtString(log.c_str()), 0);
    auto d = std::make_unique<RecordingDaemon>();
    open(*d, c.type);
    d->tls(server);
    d->readers(1);
    // The entry goes to the readers, whose thread serves it from now on.
    d->timeout(50);
    EXPECT_EQ(d->eventloop(1), 0);
    const int s = connectTcp(d->port(0));
    ASSERT_GE(s, 0);
    std::unique_ptr<ZtTlsStream> session;
    if (c.type == ZT_TRANSPORT_SSL_TCP) {
      session = ZtTlsStream::make(client, s, why);
      ASSERT_TRUE(session) << why;
      EXPECT_EQ(session->handshake(), 1) << session->error();
      EXPECT_EQ(session->write(bad.data(), bad.size()), static_cast<long>(bad.size())) << session->error();
    } else {
      EXPECT_TRUE(sendAll(s, bad));
    }
    // Closed by the daemon: the peer reads the end of the stream.
    char more = 0;
    EXPECT_LE(session ? session->read(&more, 1) : recv(s, &more, 1, 0), 0);
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.empty() && std::chrono::steady_clock::now() < until) {
      const std::string text = FilesTestFolder::read(log);
      const size_t at = text.find("closed unread: ");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos)
        line = text.substr(at, text.find('\n', at) - at);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    session.reset();
    close(s);
    EXPECT_NE(line.find("(error 18)"), std::string::npos) << line;
    said.push_back(line);
  }
  EXPECT_EQ(said[1], said[0]);
}

// With readers, a peer that sends half its request and then nothing holds
// up no other: the loop serves the next peer's request at once, and the
// slow one once its request is whole.  On the loop, the first receive
// waits for the slow peer up to the connection's time-out (30 s).
TEST_F(DaemonTest, ReadersServeOthersWhileAPeerIsSlowToSend) {
  RecordingDaemon d;
  open(d);
  d.timeout(10000);
  d.readers(2);
  d.replyTag = 1;
  d.later = true;
  const std::string slowFrame = streamFrame(envelope(1105));
  const int slow = connectTcp(d.port(0));
  ASSERT_TRUE(sendAll(slow, slowFrame.substr(0, slowFrame.size() / 2)));
  const int quick = streamPeer(d.port(0), envelope(1104));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(d.eventloop(1), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  ASSERT_EQ(d.seen.size(), 1u);
  EXPECT_EQ(d.seen[0].tag, 1104);
  EXPECT_EQ(replyTag(quick), 1);
  ASSERT_TRUE(sendAll(slow, slowFrame.substr(slowFrame.size() / 2)));
  EXPECT_EQ(d.eventloop(1), 1);
  ASSERT_EQ(d.seen.size(), 2u);
  EXPECT_EQ(d.seen[1].tag, 1105);
  EXPECT_EQ(replyTag(slow), 1);
  close(quick);
  close(slow);
}

// A daemon with readers ends at once while a peer is slow to send.
TEST_F(DaemonTest, ADaemonWithReadersEndsWhileAPeerIsSlowToSend) {
  auto d = std::make_unique<RecordingDaemon>();
  open(*d);
  d->readers(2);
  const int slow = connectTcp(d->port(0));
  ASSERT_TRUE(sendAll(slow, streamFrame(envelope(1105)).substr(0, 6)));
  EXPECT_EQ(d->eventloop(1), 0);  // accepted; nothing whole within the wait
  const auto t0 = std::chrono::steady_clock::now();
  d.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  close(slow);
}

// An endless loop, run in a child so that a loop that does not end fails
// the test after a time instead of hanging it: what it answered and the
// tags it handled, as "2: 1 2".
std::string endlessLoop(RecordingDaemon& d) {
  return runInChild(
      [&d] {
        const int handled = d.eventloop(-1);
        std::printf("%d:", handled);
        for (const Seen& s : d.seen) std::printf(" %d", s.tag);
      },
      nullptr, 20);
}

TEST_F(DaemonTest, SizeLimitEndsTheLoop) {
  RecordingDaemon d;
  open(d);
  ZtDaemon::setSizeLimit(100);
  EXPECT_EQ(ZtDaemon::sizelimit, 100);
  std::vector<int> peers;
  peers.push_back(streamPeer(d.port(0), envelope(1, stringItem(2, "short"))));
  peers.push_back(streamPeer(d.port(0), envelope(2, stringItem(2, std::string(120, 'u')))));
  peers.push_back(streamPeer(d.port(0), envelope(3)));
  // The first moved fewer than 100 bytes, the second more: two handled.
  EXPECT_EQ(endlessLoop(d), "2: 1 2");
  ZtDaemon::setSizeLimit(-1);
  EXPECT_EQ(d.eventloop(1), 1);
  for (int s : peers) close(s);
}

TEST_F(DaemonTest, AConnectionMovingExactlyTheSizeLimitEndsTheLoop) {
  RecordingDaemon d;
  open(d);
  // Version word 4, tag item 8, string item 8 + its bytes.
  const std::string below = envelope(1, stringItem(2, std::string(79, 'u')));
  const std::string exact = envelope(2, stringItem(2, std::string(80, 'u')));
  ASSERT_EQ(below.size(), 99u);
  ASSERT_EQ(exact.size(), 100u);
  ZtDaemon::setSizeLimit(100);
  std::vector<int> peers;
  peers.push_back(streamPeer(d.port(0), below));
  peers.push_back(streamPeer(d.port(0), exact));
  // Over the limit: a loop that went on past the second ends here.
  peers.push_back(streamPeer(d.port(0), envelope(3, stringItem(2, std::string(120, 'u')))));
  EXPECT_EQ(endlessLoop(d), "2: 1 2");
  for (int s : peers) close(s);
}

// A daemon whose port cannot be opened ends its process with status 1,
// after the error line; one told not to gives false instead and, once
// released, holds no descriptor of the entry that failed.  (A negative
// time-out makes setting the socket time-outs fail.)
TEST_F(DaemonTest, PortThatCannotBeOpenedEndsTheProcess) {
  for (bool exits : {true, false}) {
    SCOPED_TRACE(exits ? "daemon" : "told not to exit");
    int status = 0;
    const std::string out = runInChild(
        [exits] {
          zt_debug_filename(ZtString(""), 0);
          const int before = openDescriptors();
          {
            RecordingDaemon d;
            d.exitOnOpenFailure(exits);
            d.timeout(-1);
            const bool ok = d.openport(0);
            std::printf("returned %d %d active %d\n", ok ? 1 : 0, d.error().integervalue(), d.active() ? 1 : 0);
          }
          std::printf("descriptors %d\n", openDescriptors() - before);
        },
        &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_NE(out.find("ERROR: unable to set send socket timeout\n"), std::string::npos) << out;
    if (exits) {
      EXPECT_EQ(WEXITSTATUS(status), 1) << out;
      EXPECT_EQ(out.find("returned"), std::string::npos) << out;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << out;
      EXPECT_NE(out.find("returned 0 1044 active 0\n"), std::string::npos) << out;
      EXPECT_NE(out.find("descriptors 0\n"), std::string::npos) << out;
    }
  }
}

TEST_F(DaemonTest, RedirectOutputSendsEveryStreamToTheLog) {
  const std::string log = m_folder / "d.log";
  const std::string out = runInChild([&] {
    zt_debug_filename(ZtString(""), 0);
    RecordingDaemon d;
    d.redirectOutput(ZtString("stdout"), 3);
    std::printf("logname[%s]\n", text(d.logname()).c_str());
    d.manageLogs();
    std::fflush(stdout);
    d.redirectOutput(ZtString(log.c_str()), 2);
    std::printf("to stdout\n");
    std::fflush(stdout);
    std::fprintf(stderr, "to stderr\n");
    ZtDebug& dbg = zt_debug_obj();
    dbg.lock();
    dbg << "to the debug stream\n";
    dbg.unlock();
  });
  EXPECT_NE(out.find("INFO: pipe output to STDOUT\n"), std::string::npos) << out;
  EXPECT_NE(out.find("logname[]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("INFO: redirecting output to: '" + log + "'\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("to stdout"), std::string::npos) << out;
  const std::string written = FilesTestFolder::read(log);
  for (const char* line : {"to stdout\n", "to stderr\n", "to the debug stream\n"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(written.find(line), std::string::npos) << written;
  }
}

TEST_F(DaemonTest, ManageLogsKeepsTheNewest) {
  const std::string base = m_folder / "d.log";
  for (int i = 0; i <= 5; ++i) {
    const std::string path = m_folder.write("d.log." + std::to_string(i), "x");
    // d.log.3 is the newest, then 2, 1, 0, 5, 4.
    const time_t when = 1700000000 + ((i + 2) % 6) * 60;
    struct utimbuf t = {when, when};
    utime(path.c_str(), &t);
  }
  m_folder.write("d.log", "current");
  const std::string out = runInChild([&] {
    zt_debug_filename(ZtString(""), 0);
    RecordingDaemon d;
    d.redirectOutput(ZtString(base.c_str()), 2);
    d.manageLogs();
  });
  for (int i = 0; i <= 5; ++i) {
    SCOPED_TRACE(i);
    const bool kept = i == 3 || i == 2;
    struct stat st;
    EXPECT_EQ(stat((base + "." + std::to_string(i)).c_str(), &st) == 0, kept);
  }
  const std::string written = FilesTestFolder::read(base);
  EXPECT_NE(written.find("INFO: removing log file: " + base + ".4\n"), std::string::npos) << written;
}

TEST_F(DaemonTest, DisplayListsEntriesAndTheMacAddress) {
  const std::string out = runInChild([] {
    zt_debug_filename(ZtString(""), 0);
    RecordingDaemon d;
    d.addport(0x7F000001, 0, 2);
    if (!d.ZtServer::openport()) return;
    std::printf("port %d\n", d.port(0));
    d.display();
  });
  const size_t at = out.find("port ");
  ASSERT_NE(at, std::string::npos) << out;
  const int port = std::atoi(out.c_str() + at + 5);
  EXPECT_NE(out.find("INFO: opened address: 127.0.0.1 port: " + std::to_string(port) + " type: udp.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("INFO: mac address: " + text(ZtConnection::primarymacaddress().value()) + "\n"),
            std::string::npos)
      << out;
}

TEST(ZtDaemonFileCmp, OrdersNewestFirst) {
  FilesTestFolder folder;
  const std::string older = folder.write("a", "");
  const std::string newer = folder.write("b", "");
  struct utimbuf t1 = {1000000, 1000000};
  struct utimbuf t2 = {2000000, 2000000};
  utime(older.c_str(), &t1);
  utime(newer.c_str(), &t2);
  const ZtString a(older.c_str()), b(newer.c_str());
  EXPECT_EQ(zt_daemon_filecmp(&a, &b), 1);
  EXPECT_EQ(zt_daemon_filecmp(&b, &a), -1);
  EXPECT_EQ(zt_daemon_filecmp(&a, &a), 0);
}

}  // namespace

}  // namespace zt_daemon_test
