// The secure stream between two real sockets on 127.0.0.1: certificates
// made by the openssl program, a server side played by a fixture thread
// or by a real daemon, the client side as the library drives it.
// Sessions resume with the client identity of their first handshake;
// failures carry the error number the stream chose for them; a client's
// connection carries one exchange after another, and a request is never
// sent twice when the server let the connection go.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtDaemon.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "support/FilesTestFolder.h"
#include "support/SkipOutsideCi.h"
#include "support/SocketTestTools.h"
#include "utils/diag/ZtErrorNumbers.h"
#include "utils/transport/ZtStreamDecoder.h"
#include "utils/transport/ZtConnection.h"
#include "utils/transport/ZtTlsContext.h"
#include "utils/transport/ZtTlsStream.h"

extern char** environ;

// Apart from the other test files compiled in the same batch.
namespace zt_tls_stream_test {

using Clock = std::chrono::steady_clock;

// Runs a program quietly; true when it ended with status 0.
bool runQuiet(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Drives one step of a session until it is done, waiting on the socket as
// the step asks (each wait at most 20 s): its last answer.
long drive(int fd, const std::function<long()>& step) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    const long r = step();
    if (r != ZtTlsStream::kWantRead && r != ZtTlsStream::kWantWrite) return r;
    if (Clock::now() > deadline) return ZtTlsStream::kFailed;
    pollfd p = {fd, static_cast<short>(r == ZtTlsStream::kWantRead ? POLLIN : POLLOUT), 0};
    poll(&p, 1, 20000);
  }
}

// What the fixture does once its handshake is done.
enum class Then {
  Answer,   // reads "ping", writes "pong", waits for the client's end
  Greet,    // writes "pong" first, then waits for the client's end
  Reset,    // closes at once with a reset
  Garbage,  // writes bytes that are no TLS record
  Notify,   // sends a close_notify and holds the connection open
};

// What the fixture saw of one connection.
struct Seen {
  bool established = false;
  bool resumed = false;
  ZtTlsPeer peer;
};

// A peer playing the server side: one listening socket on 127.0.0.1, each
// connection taken in turn by a thread of its own with a server context.
class TlsServerFixture {
 public:
  explicit TlsServerFixture(std::shared_ptr<ZtTlsContext> context) : m_context(std::move(context)) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(m_listener, 8) == 0 &&
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&at), &len) == 0)
      m_port = ntohs(at.sin_port);
  }
  ~TlsServerFixture() { close(m_listener); }
  int port() const { return m_port; }
  int listener() const { return m_listener; }

  // Serves the next connection in a thread of its own; the thread is
  // joined by the caller.
  std::thread serve(Then then, Seen& seen) {
    return std::thread([this, then, &seen] {
      pollfd p = {m_listener, POLLIN, 0};
      if (poll(&p, 1, 20000) != 1) return;
      const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      std::string why;
      std::unique_ptr<ZtTlsStream> s = ZtTlsStream::make(m_context, fd, why);
      if (s && drive(fd, [&] { return s->handshake(); }) == 1) {
        seen.established = true;
        seen.resumed = s->resumed();
        seen.peer = s->peer();
        if (then == Then::Answer) {
          char in[4];
          size_t got = 0;
          while (got < sizeof in) {
            const long r = drive(fd, [&] { return s->read(in + got, sizeof in - got); });
            if (r <= 0) break;
            got += static_cast<size_t>(r);
          }
          if (got == sizeof in && std::memcmp(in, "ping", 4) == 0) {
            drive(fd, [&] { return s->write("pong", 4); });
            // The client's end: its close.
            char rest[64];
            drive(fd, [&] { return s->read(rest, sizeof rest); });
          }
        } else if (then == Then::Greet) {
          drive(fd, [&] { return s->write("pong", 4); });
          char rest[64];
          drive(fd, [&] { return s->read(rest, sizeof rest); });
        } else if (then == Then::Notify) {
          s->close();
          pollfd w = {fd, POLLIN, 0};
          poll(&w, 1, 20000);  // until the client is gone
        } else if (then == Then::Reset) {
          linger hard = {1, 0};
          setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        } else {
          const char junk[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
          (void)::send(fd, junk, sizeof junk - 1, MSG_NOSIGNAL);
          pollfd w = {fd, POLLIN, 0};
          poll(&w, 1, 20000);  // until the client is gone
        }
      }
      s.reset();
      close(fd);
    });
  }

 private:
  std::shared_ptr<ZtTlsContext> m_context;
  int m_listener = -1;
  int m_port = 0;
};

class ZtTls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.path().empty());
    const std::string ec[] = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
    auto selfSigned = [&](const std::string& name, const char* subject) {
      return runQuiet({"openssl", "req", "-x509", ec[0], ec[1], ec[2], ec[3], ec[4], "-keyout", folder / (name + ".key"),
                       "-out", folder / (name + ".pem"), "-days", "2", "-subj", subject, "-batch"});
    };
    if (!selfSigned("server", "/CN=server") || !selfSigned("issuer", "/CN=issuer"))
      SKIP_OUTSIDE_CI() << "the openssl program cannot make a certificate";
    std::string why;
    server = ZtTlsContext::server(folder / "server.pem", folder / "server.key", folder / "issuer.pem", why);
    ASSERT_TRUE(server) << why;
  }

  // A credential of user: a certificate of the issuer's with the serial,
  // its key and the server's certificate, in one file of mode 0600.
  std::string credential(const std::string& user, const std::string& serial) {
    const std::string key = folder / (user + ".key"), request = folder / (user + ".csr"),
                      cert = folder / (user + ".pem"), path = folder / (user + ".credential");
    EXPECT_TRUE(runQuiet({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                          "-keyout", key, "-out", request, "-subj", "/CN=" + user, "-batch"}));
    EXPECT_TRUE(runQuiet({"openssl", "x509", "-req", "-in", request, "-CA", folder / "issuer.pem", "-CAkey",
                          folder / "issuer.key", "-set_serial", "0x" + serial, "-days", "1", "-out", cert}));
    folder.write(user + ".credential", FilesTestFolder::read(cert) + FilesTestFolder::read(key) +
                                           FilesTestFolder::read(folder / "server.pem"));
    EXPECT_EQ(chmod(path.c_str(), 0600), 0);
    return path;
  }

  std::shared_ptr<ZtTlsContext> client(const std::string& path) {
    std::string why;
    std::shared_ptr<ZtTlsContext> made = ZtTlsContext::client(path, why);
    EXPECT_TRUE(made) << why;
    return made;
  }

  // One connection of the client context to the fixture: handshake, "ping"
  // and its "pong".  Whether the client saw its session resumed.
  bool exchange(const std::shared_ptr<ZtTlsContext>& context, TlsServerFixture& fixture, Seen& seen) {
    std::thread peer = fixture.serve(Then::Answer, seen);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(fixture.port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool resumed = false;
    std::string why;
    std::unique_ptr<ZtTlsStream> s;
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        (s = ZtTlsStream::make(context, fd, why)) && drive(fd, [&] { return s->handshake(); }) == 1) {
      resumed = s->resumed();
      EXPECT_EQ(drive(fd, [&] { return s->write("ping", 4); }), 4);
      char in[4] = {};
      size_t got = 0;
      while (got < sizeof in) {
        const long r = drive(fd, [&] { return s->read(in + got, sizeof in - got); });
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
      EXPECT_EQ(std::string(in, got), "pong") << s->error();
    } else {
      ADD_FAILURE() << "no session: " << why << (s ? s->error() : std::string());
    }
    s.reset();
    close(fd);
    peer.join();
    return resumed;
  }

  FilesTestFolder folder;
  std::shared_ptr<ZtTlsContext> server;
};

// Connections of one client context after the first resume its session,
// and the server sees on each the identity verified in the first; another
// credential, or a server that started again, makes a full handshake with
// its own identity.
TEST_F(ZtTls, SessionsResumeWithTheVerifiedIdentityOfTheirFirstHandshake) {
  const std::shared_ptr<ZtTlsContext> alice = client(credential("alice", "A11CE"));
  const std::shared_ptr<ZtTlsContext> bob = client(credential("bob", "B0B"));
  ASSERT_TRUE(alice && bob);
  TlsServerFixture first(server);
  std::string why;
  TlsServerFixture restarted(
      ZtTlsContext::server(folder / "server.pem", folder / "server.key", folder / "issuer.pem", why));
  ASSERT_GT(first.port(), 0);
  ASSERT_GT(restarted.port(), 0);

  struct Case {
    const char* name;
    std::shared_ptr<ZtTlsContext> client;
    TlsServerFixture* server;
    bool resumed;
    const char* user;
    const char* serial;
  };
  const Case kCases[] = {
      {"alice's first", alice, &first, false, "alice", "0A11CE"},
      {"alice's second", alice, &first, true, "alice", "0A11CE"},
      {"alice's third", alice, &first, true, "alice", "0A11CE"},
      {"bob's first", bob, &first, false, "bob", "0B0B"},
      {"bob's second", bob, &first, true, "bob", "0B0B"},
      {"alice to a restarted server", alice, &restarted, false, "alice", "0A11CE"},
      {"alice again there", alice, &restarted, true, "alice", "0A11CE"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    EXPECT_EQ(exchange(c.client, *c.server, seen), c.resumed);
    EXPECT_TRUE(seen.established);
    EXPECT_EQ(seen.resumed, c.resumed);
    EXPECT_TRUE(seen.peer.verified) << seen.peer.why;
    EXPECT_EQ(seen.peer.user, c.user);
    EXPECT_EQ(seen.peer.serial, std::string(c.serial).substr(std::string(c.serial).size() % 2 ? 1 : 0));
  }
  EXPECT_EQ(alice->resumptions(), 3);
  EXPECT_EQ(bob->resumptions(), 1);
  EXPECT_EQ(server->resumptions(), 3);
}

// The last flight of a handshake waits for the data that follows it, but
// never while this side waits for its peer: a blocking client that reads
// first, from a server that speaks first (which it can only once the
// client's Finished came), is answered at once, not when the system lets
// a held segment go by itself (200 ms).  The quickest of a few tries, so
// that a busy machine cannot fail it.
TEST_F(ZtTls, ALastFlightHeldBackNeverWaitsOnThePeer) {
  const std::shared_ptr<ZtTlsContext> alice = client(credential("alice", "A11CE"));
  ASSERT_TRUE(alice);
  TlsServerFixture fixture(server);
  ASSERT_GT(fixture.port(), 0);
  long long quickest = 1LL << 40;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    Seen seen;
    std::thread peer = fixture.serve(Then::Greet, seen);
    const int fd = socktest::connectTcp(fixture.port());
    ASSERT_GE(fd, 0) << std::strerror(errno);
    timeval limit = {20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string why;
    std::unique_ptr<ZtTlsStream> s = ZtTlsStream::make(alice, fd, why);
    ASSERT_TRUE(s) << why;
    ASSERT_EQ(s->handshake(), 1) << s->error();
    const auto start = Clock::now();
    char in[4] = {};
    size_t got = 0;
    while (got < sizeof in) {
      const long r = s->read(in + got, sizeof in - got);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    quickest = std::min<long long>(
        quickest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    EXPECT_EQ(std::string(in, got), "pong") << s->error();
    s.reset();
    close(fd);
    peer.join();
  }
  EXPECT_LT(quickest, 150);
}

// What a broken session leaves: the stream's error number in errno and in
// errorNumber(), its reason in error(); through a connection, the number
// is what its error record names.
TEST_F(ZtTls, AFailureCarriesTheErrorNumberTheStreamChose) {
  const std::string path = credential("alice", "A11CE");
  const std::shared_ptr<ZtTlsContext> alice = client(path);
  ASSERT_TRUE(alice);
  TlsServerFixture fixture(server);
  ASSERT_GT(fixture.port(), 0);
  struct Case {
    const char* name;
    Then then;
    int number;
    const char* reason;  // the start of error()
  };
  const Case kCases[] = {
      {"reset", Then::Reset, ECONNRESET, "read: Connection reset by peer"},
      {"not TLS", Then::Garbage, EPROTO, "read: error:"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The stream itself.
    {
      Seen seen;
      std::thread peer = fixture.serve(c.then, seen);
      const int fd = socktest::connectTcp(fixture.port());
      ASSERT_GE(fd, 0) << std::strerror(errno);
      std::string why;
      std::unique_ptr<ZtTlsStream> s = ZtTlsStream::make(alice, fd, why);
      ASSERT_TRUE(s) << why;
      ASSERT_EQ(drive(fd, [&] { return s->handshake(); }), 1) << s->error();
      char in[64];
      errno = 0;
      const long r = drive(fd, [&] { return s->read(in, sizeof in); });
      const int left = errno;
      EXPECT_EQ(r, ZtTlsStream::kFailed);
      EXPECT_EQ(left, c.number) << std::strerror(left);
      EXPECT_EQ(s->errorNumber(), c.number);
      EXPECT_EQ(s->error().compare(0, std::strlen(c.reason), c.reason), 0) << s->error();
      s.reset();
      close(fd);
      peer.join();
    }
    // A connection's receive: the secure stream's receive error with the
    // system's words for that number.
    {
      Seen seen;
      std::thread peer = fixture.serve(c.then, seen);
      ZtConnection connection(ZtString("127.0.0.1"), fixture.port(), 20000, alice);
      ASSERT_TRUE(connection.active()) << connection.error().value().value();
      int length = 0;
      std::unique_ptr<char[]> got(connection.receive(length));
      EXPECT_FALSE(got);
      EXPECT_EQ(connection.error().integervalue(), ZtErr::SslReceive) << connection.error().value().value();
      const std::string said = connection.error().value().str();
      EXPECT_NE(said.find(std::strerror(c.number)), std::string::npos) << said;
      connection.release();
      peer.join();
    }
  }
}

// Whatever the site's OpenSSL allows (its configuration lowered to
// security level 0 for old peers), a secure entry makes sessions of TLS 1.2
// at the least: a client that offers no more than TLS 1.1 makes none.
TEST_F(ZtTls, NoSessionBelowTls12WhateverTheSiteAllows) {
  SSL_CTX_set_security_level(static_cast<SSL_CTX*>(server->native()), 0);
  TlsServerFixture fixture(server);
  ASSERT_GT(fixture.port(), 0);
  struct Case {
    const char* name;
    int highest;  // the client's highest version
    bool session;
  };
  const Case kCases[] = {
      {"TLS 1.1", TLS1_1_VERSION, false},
      {"TLS 1.0", TLS1_VERSION, false},
      {"TLS 1.2", TLS1_2_VERSION, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    std::thread peer = fixture.serve(Then::Greet, seen);
    SSL_CTX* old = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(old, nullptr);
    SSL_CTX_set_security_level(old, 0);
    SSL_CTX_set_min_proto_version(old, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(old, c.highest);
    SSL_CTX_set_cipher_list(old, "DEFAULT:@SECLEVEL=0");
    const int fd = socktest::connectTcp(fixture.port());
    ASSERT_GE(fd, 0) << std::strerror(errno);
    timeval wait = {20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    SSL* ssl = SSL_new(old);
    SSL_set_fd(ssl, fd);
    EXPECT_EQ(SSL_connect(ssl) == 1, c.session);
    SSL_free(ssl);
    SSL_CTX_free(old);
    close(fd);
    peer.join();
    EXPECT_EQ(seen.established, c.session);
  }
}

// A connection whose peer ended the session (its close_notify read) is no
// longer quiet, though its socket shows nothing more while the peer holds
// it open: it can carry no further exchange.
TEST_F(ZtTls, AConnectionWhosePeerEndedTheSessionIsNotQuiet) {
  const std::shared_ptr<ZtTlsContext> alice = client(credential("alice", "A11CE"));
  ASSERT_TRUE(alice);
  TlsServerFixture fixture(server);
  ASSERT_GT(fixture.port(), 0);
  Seen seen;
  std::thread peer = fixture.serve(Then::Notify, seen);
  ZtConnection connection(ZtString("127.0.0.1"), fixture.port(), 20000, alice);
  ASSERT_TRUE(connection.active()) << connection.error().value().value();
  int length = 0;
  std::unique_ptr<char[]> got(connection.receive(length));
  EXPECT_FALSE(got);
  EXPECT_EQ(connection.error().integervalue(), ZtErr::TcpBlank) << connection.error().value().value();
  EXPECT_TRUE(connection.endedByPeer());
  EXPECT_FALSE(connection.quiet());
  connection.release();
  peer.join();
}

// A daemon on a secure entry of 127.0.0.1 that answers every request with
// tag 1 and notes the connection it came on; run by a thread of the test
// for a given number of requests.  Its credential check admits a client
// until refuse is set.
class KeepingDaemon : public ZtDaemon {
 public:
  void eventhandler(int, ZtMessage&, ZtConnection& c) override {
    connections.push_back(c.id());
    replyLater(std::make_unique<ZtMessage>(1), c);
  }
  std::vector<int> connections;
  std::atomic<bool> refuse{false};
};

// A fixture's side of a secure exchange: one request read whole (false
// when the stream ended or failed first), one answer of that tag written.
bool readRequest(int fd, ZtTlsStream& s) {
  ZtStreamDecoder request(1 << 20);
  char in[4096];
  while (!request.whole() && !request.failed()) {
    const long r = drive(fd, [&] { return s.read(in, sizeof in); });
    if (r <= 0) return false;
    request.feed(in, static_cast<size_t>(r));
  }
  return request.whole();
}
void writeAnswer(int fd, ZtTlsStream& s, int tag) {
  ZtMessage answer(tag);
  answer.pack();
  std::string frame;
  zt_stream_frame(answer.packContents(), answer.packSize(), frame);
  drive(fd, [&] { return s.write(frame.data(), frame.size()); });
}

class ZtTlsKept : public ZtTls {
 protected:
  ZtTlsKept() : m_seam(ZtString(folder.path().c_str())) { mkdir((folder / "etc").c_str(), 0755); }
  void SetUp() override {
    ZtTls::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    setenv("ZT_CREDENTIAL", credential("alice", "A11CE").c_str(), 1);
  }
  void TearDown() override { unsetenv("ZT_CREDENTIAL"); }

  // A daemon serving the secure entry with readers, as ztfarm does.
  void start(KeepingDaemon& d, int requestMs = 30000) {
    ASSERT_TRUE(d.openport(0, 0, ZT_TRANSPORT_SSL_TCP));
    d.tls(server, [&d](const ZtTlsPeer&) { return !d.refuse.load(); });
    d.requestTime(requestMs);
    d.readers(1);
    d.timeout(20000);
  }

  // One exchange of a client of this thread; the reply's tag, -1 when the
  // exchange failed.
  static int ask(int port) {
    ZtClient client;
    ZtMessage request(1104), reply;
    if (!client.converse(ZtString("127.0.0.1"), port, request, reply)) return -1;
    return reply.tag();
  }

  ZtDefaultsTesting m_seam;
};

// A client's exchanges, one after another, share one connection and one
// handshake; the credential is judged again for each request, so that one
// revoked meanwhile is refused on the connection already made.  A child
// made by fork() makes a connection of its own, and its parent's goes on
// unharmed.
TEST_F(ZtTlsKept, OneConnectionCarriesAClientsExchangesOneAfterAnother) {
  KeepingDaemon d;
  start(d);
  const int port = d.port(0);
  std::thread loop([&d] { d.eventloop(6); });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ask(port), 1) << i;
  const pid_t child = fork();
  if (child == 0) _exit(ask(port) == 1 ? 0 : 1);
  ASSERT_GT(child, 0);
  int status = -1;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ask(port), 1);
  d.refuse = true;
  EXPECT_EQ(ask(port), ZT_MSG_NAK);
  loop.join();
  // The refusal is no request the handler sees.
  ASSERT_EQ(d.connections.size(), 5u);
  const int first = d.connections[0];
  EXPECT_EQ(d.connections[1], first);
  EXPECT_EQ(d.connections[2], first);
  EXPECT_NE(d.connections[3], first) << "the child used its parent's connection";
  EXPECT_EQ(d.connections[4], first);
  // The child resumed the session; no other handshake was made.
  EXPECT_EQ(server->resumptions(), 1);
}

// A server lets an idle connection go with a close_notify, so the client
// knows its request was not read: found before the request is sent (the
// connection announces its end) or after (the close_notify is the answer),
// the request goes once more on a fresh connection.  A connection that
// ends without one after the request was sent may have been served: the
// exchange fails and nothing is sent again.
TEST_F(ZtTlsKept, ARequestGoesAgainOnlyWhenTheServerSaidItWasNotRead) {
  {
    SCOPED_TRACE("a daemon that let the idle connection go");
    KeepingDaemon d;
    start(d, 200);
    const int port = d.port(0);
    std::thread loop([&d] { d.eventloop(2); });
    EXPECT_EQ(ask(port), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(ask(port), 1);
    loop.join();
    ASSERT_EQ(d.connections.size(), 2u);
    EXPECT_NE(d.connections[0], d.connections[1]);
  }
  // A fixture playing the server: it answers the first request of its
  // first connection, then waits for the second request and ends the
  // session, with a close_notify and the request unread, or without one,
  // the request unread (the end a reset) or read whole (a plain end of
  // stream after it: it may have been served); a second connection is
  // answered again.
  struct Case {
    const char* name;
    bool closeNotify;
    bool readSecond;   // the second request is read before the end
    int secondTag;     // what the second exchange gives
    int connections;   // connections the fixture took
  };
  const Case kCases[] = {
      {"ended with a close_notify", true, false, 1, 2},
      {"ended without one, the request unread", false, false, -1, 1},
      {"ended without one, the request read", false, true, -1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TlsServerFixture listening(server);
    ASSERT_GT(listening.port(), 0);
    std::atomic<int> taken{0};
    std::thread peer([&] {
      for (int n = 0; n < 2; ++n) {
        const int listener = listening.listener();
        pollfd p = {listener, POLLIN, 0};
        // A second connection comes at once when the request goes again.
        if (poll(&p, 1, n == 0 ? 20000 : 1500) != 1) return;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        ++taken;
        std::string why;
        std::unique_ptr<ZtTlsStream> s = ZtTlsStream::make(server, fd, why);
        if (s && drive(fd, [&] { return s->handshake(); }) == 1) {
          readRequest(fd, *s);
          writeAnswer(fd, *s, 1);
          if (n == 0) {
            pollfd next = {fd, POLLIN, 0};
            poll(&next, 1, 20000);
            if (c.readSecond) readRequest(fd, *s);
            if (c.closeNotify) s->close();
          }
        }
        s.reset();
        close(fd);
      }
    });
    EXPECT_EQ(ask(listening.port()), 1);
    EXPECT_EQ(ask(listening.port()), c.secondTag);
    peer.join();
    EXPECT_EQ(taken.load(), c.connections);
  }
}

// A kept connection is taken again only while it holds nothing unasked:
// bytes its server sent after the answer, once the connection was kept (a
// frame nobody asked for), are never read as the answer to the next
// request, which goes on a fresh connection.
TEST_F(ZtTlsKept, AConnectionHoldingBytesNobodyAskedForIsNotTakenAgain) {
  TlsServerFixture listening(server);
  ASSERT_GT(listening.port(), 0);
  std::atomic<int> taken{0};
  std::atomic<bool> kept{false}, unasked{false};
  std::thread peer([&] {
    std::vector<std::pair<int, std::unique_ptr<ZtTlsStream>>> held;
    for (int n = 0; n < 2; ++n) {
      pollfd p = {listening.listener(), POLLIN, 0};
      if (poll(&p, 1, 20000) != 1) break;
      const int fd = accept4(listening.listener(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) break;
      ++taken;
      std::string why;
      std::unique_ptr<ZtTlsStream> s = ZtTlsStream::make(server, fd, why);
      if (s && drive(fd, [&] { return s->handshake(); }) == 1 && readRequest(fd, *s)) {
        writeAnswer(fd, *s, 1);
        if (n == 0) {
          for (int i = 0; i < 2000 && !kept; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          writeAnswer(fd, *s, 7);
          unasked = true;
        }
      }
      held.emplace_back(fd, std::move(s));
    }
    for (auto& h : held) {
      h.second.reset();
      close(h.first);
    }
  });
  EXPECT_EQ(ask(listening.port()), 1);
  kept = true;
  // The next exchange once the frame is there (on loopback, once written).
  for (int i = 0; i < 2000 && !unasked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(unasked.load());
  EXPECT_EQ(ask(listening.port()), 1) << "a frame nobody asked for was read as the answer";
  peer.join();
  EXPECT_EQ(taken.load(), 2);
}

// A secure connection the daemon closes ends with a close_notify only
// while it holds nothing of a request, so that the client knows that what
// it may have sent since was not read; one closed at its deadline with a
// request half read ends without one.
TEST_F(ZtTlsKept, TheDaemonSaysCloseNotifyOnlyWhenItHoldsNothingOfARequest) {
  KeepingDaemon d;
  start(d, 300);
  d.timeout(100);
  const int port = d.port(0);
  std::atomic<bool> done{false};
  std::thread loop([&] {
    while (!done) d.eventloop(1);
  });
  const std::shared_ptr<ZtTlsContext> alice = client(getenv("ZT_CREDENTIAL"));
  ASSERT_TRUE(alice);
  ZtMessage request(1104);
  request.pack();
  std::string frame;
  zt_stream_frame(request.packContents(), request.packSize(), frame);
  struct Case {
    const char* name;
    size_t sent;  // bytes of the request sent before the daemon's deadline
    bool closeNotify;
  };
  const Case kCases[] = {
      {"nothing asked", 0, true},
      {"half a request", frame.size() / 2, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int fd = socktest::connectTcp(port);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::string why;
    std::unique_ptr<ZtTlsStream> s = ZtTlsStream::make(alice, fd, why);
    ASSERT_TRUE(s) << why;
    ASSERT_EQ(drive(fd, [&] { return s->handshake(); }), 1) << s->error();
    if (c.sent > 0) {
      ASSERT_EQ(drive(fd, [&] { return s->write(frame.data(), c.sent); }), static_cast<long>(c.sent));
    }
    char in[64];
    EXPECT_EQ(drive(fd, [&] { return s->read(in, sizeof in); }), 0) << s->error();
    EXPECT_EQ(s->endedByPeer(), c.closeNotify);
    s.reset();
    close(fd);
  }
  done = true;
  loop.join();
  EXPECT_TRUE(d.connections.empty());
}

}  // namespace zt_tls_stream_test
