// Stream connections against a raw peer on 127.0.0.1 that writes and reads
// the wire bytes by hand.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TransportTestPeer.h"
#include "support/FilesTestFolder.h"
#include "utils/diag/ZtDebug.h"
#include "utils/transport/ZtConnection.h"

// Apart from the other test files compiled in the same batch.
namespace zt_connection_test {

namespace {

using namespace transporttest;
using Clock = std::chrono::steady_clock;

std::string text(const ZtString& s) { return std::string(s.value(), static_cast<size_t>(s.length())); }

long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Bytes that zlib cannot shrink.
std::string noise(size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Receives one buffer and answers it as a string; "<null>" on failure.
std::string received(ZtConnection& c) {
  int length = -5;
  std::unique_ptr<char[]> buf(c.receive(length));
  if (!buf) return "<null>";
  return std::string(buf.get(), static_cast<size_t>(length));
}

// A client connection to a raw peer, with the peer's side accepted.
struct StreamPair {
  RawStreamPeer peer;
  std::unique_ptr<ZtConnection> client;
  explicit StreamPair(int timeout = 3000, int type = ZT_TRANSPORT_TCP) {
    client.reset(new ZtConnection(ZtString("127.0.0.1"), peer.port(), type, timeout));
    peer.accept();
  }
  int raw() const { return peer.accepted(); }
};

TEST(ZtConnection, SendWritesOneStreamFrameByteForByte) {
  StreamPair p;
  ASSERT_TRUE(p.client->active());
  ASSERT_GE(p.raw(), 0);
  const std::string body = "hello, supervisor: hello, supervisor: hello";
  const std::string frame = streamFrame(body);
  int sent = p.client->send(body.data(), static_cast<int>(body.size()));
  EXPECT_EQ(sent, static_cast<int>(frame.size()) - 9);  // the compressed size
  EXPECT_EQ(p.client->handled(), sent);
  EXPECT_EQ(readUpTo(p.raw(), frame.size()), frame);
  EXPECT_EQ(text(p.client->address().stringvalue()), "127.0.0.1");
}

// Bodies of 1 KiB and more are deflated by another coder than zlib's, so
// their bytes are not zlib's: the frame is judged by its header's rules and
// by what zlib's own inflater reads back from its body, and its size
// against what zlib's default level makes of the same body.
TEST(ZtConnection, LargeBodiesGoOutAsFramesThatZlibReads) {
  std::string records;
  for (int i = 0; records.size() < 30000; ++i)
    records += "work " + std::to_string(i) + " status=pending host=node" + std::to_string(i % 17) +
               " frames=" + std::to_string(i * 10) + "-" + std::to_string(i * 10 + 9) + ";";
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"just below 1 KiB", records.substr(0, 1023)},
      {"1 KiB", records.substr(0, 1024)},
      {"records", records},
      {"runs", std::string(20000, 'r') + std::string(20000, 's')},
      {"noise", noise(20000, 3)},
  };
  StreamPair p;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.body.size());
    const int sent = p.client->send(c.body.data(), n);
    ASSERT_GT(sent, 0);
    const std::string head = readUpTo(p.raw(), 9);
    ASSERT_EQ(head.size(), 9u);
    EXPECT_EQ(head[0], '\x02');
    EXPECT_EQ(head.substr(1, 4), be32(sent));
    EXPECT_EQ(head.substr(5, 4), be32(n));
    const std::string body = readUpTo(p.raw(), static_cast<size_t>(sent));
    ASSERT_EQ(body.size(), static_cast<size_t>(sent));
    std::string back(c.body.size(), '\0');
    uLongf backLen = static_cast<uLongf>(back.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&back[0]), &backLen,
                         reinterpret_cast<const Bytef*>(body.data()), static_cast<uLong>(body.size())),
              Z_OK);
    EXPECT_EQ(backLen, static_cast<uLongf>(n));
    EXPECT_EQ(back == c.body, true);
    EXPECT_LE(body.size(), deflated(c.body).size() * 105 / 100);
  }
}

TEST(ZtConnection, ReceivesHandMadeFramesAndCountsInflatedBytes) {
  StreamPair p;
  const std::string a = "first";
  const std::string b(100000, 'b');  // several reads for the body
  ASSERT_TRUE(writeAll(p.raw(), streamFrame(a) + streamFrame(b)));
  EXPECT_EQ(received(*p.client), a);
  EXPECT_EQ(received(*p.client), b);
  EXPECT_EQ(p.client->handled(), static_cast<long long>(a.size() + b.size()));
}

// A receive may read past its frame when the peer sent more; what it read
// beyond belongs to the next receive.  Frames written in one go: small
// ones that fit the first read several times over, one whose body goes on
// far beyond it, and a last small one.
TEST(ZtConnection, FramesSentBackToBackAreReadOneByOne) {
  StreamPair p;
  const size_t ahead = static_cast<size_t>(ZtConnection::kReadAhead);
  const std::vector<std::string> bodies = {"one", "two", std::string(300, 't'), noise(3 * ahead, 11),
                                           "after"};
  std::string wire;
  for (const std::string& b : bodies) wire += streamFrame(b);
  ASSERT_TRUE(writeAll(p.raw(), wire));
  long long inflated = 0;
  for (size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(received(*p.client), bodies[i]);
    inflated += static_cast<long long>(bodies[i].size());
  }
  EXPECT_EQ(p.client->handled(), inflated);
  // Nothing is left over: the peer's close is the next thing read.
  p.peer.closeAccepted();
  EXPECT_EQ(received(*p.client), "<null>");
  EXPECT_EQ(p.client->error().integervalue(), 16);
}

// A first frame that ends 4 bytes before the first read does: the next
// frame's header is split between what was read ahead and the socket.
TEST(ZtConnection, HeaderStraddlingTheReadAheadIsReadWhole) {
  const size_t target = static_cast<size_t>(ZtConnection::kReadAhead) - 4;
  std::string filler, fillerBody;
  // zlib stores noise as it is, plus a few bytes: find the body size whose
  // frame is exactly target bytes long.
  for (size_t n = target - 40; n < target && filler.size() != target; ++n) {
    fillerBody = noise(n, 12);
    filler = streamFrame(fillerBody);
  }
  ASSERT_EQ(filler.size(), target);
  StreamPair p;
  ASSERT_TRUE(writeAll(p.raw(), filler + streamFrame("straddles")));
  EXPECT_EQ(received(*p.client) == fillerBody, true);
  EXPECT_EQ(received(*p.client), "straddles");
}

TEST(ZtConnection, HeaderSplitAcrossManyWritesIsReadWhole) {
  StreamPair p;
  const std::string body = "split header";
  const std::string frame = streamFrame(body);
  int raw = p.raw();
  // One byte at a time with pauses, so that every read of the header gets
  // only part of it.
  std::thread writer([raw, frame] {
    for (char c : frame) {
      writeAll(raw, std::string(1, c));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  EXPECT_EQ(received(*p.client), body);
  writer.join();
}

TEST(ZtConnection, RefusesBadStreamFrames) {
  struct Case {
    const char* name;
    std::string bytes;  // what the peer writes
    bool close;         // and whether it then closes
    int error;
    const char* text;
    int maxSize;        // 0: the default limit
  };
  const std::string z5 = deflated("hello");
  const std::string two(1, '\x02');
  const Case cases[] = {
      {"peer closes at once", "", true, 16, "blank message", 0},
      {"marker 3", "\x03", false, 18, "tcp comm version doesn't match - version: 3", 0},
      {"marker 0xFF", "\xff", false, 18, "tcp comm version doesn't match - version: 255", 0},
      // The peer stays open: the second length is never waited for.
      {"compressed length 0", two + be32(0), false, 20, "no data in comm", 0},
      {"uncompressed length negative", two + be32(5) + be32(-3), false, 20, "no data in comm", 0},
      {"header cut after two length bytes", two + "\x00\x00", true, 19,
       "couldn't read tcp comm length: connection closed by peer", 0},
      {"second length cut", two + be32(5) + "\x00", true, 19,
       "couldn't read tcp comm length: connection closed by peer", 0},
      {"compressed length 0x7fffffff", two + be32(0x7fffffff), false, 14,
       "unable to allocate memory for network connection", 0},
      {"uncompressed length 0x7fffffff", two + be32(5) + be32(0x7fffffff), false, 14,
       "unable to allocate memory for network connection", 0},
      {"uncompressed length beyond a set limit", two + be32(13) + be32(4097), false, 14,
       "unable to allocate memory for network connection", 4096},
      {"body cut short", two + be32(static_cast<int>(z5.size())) + be32(5) + z5.substr(0, 3), true,
       41, "general error", 0},
      {"body inflates to less than declared",
       two + be32(static_cast<int>(z5.size())) + be32(6) + z5, false, 21, "unable to uncompress data", 0},
      {"body inflates to more than declared",
       two + be32(static_cast<int>(z5.size())) + be32(4) + z5, false, 21, "unable to uncompress data", 0},
      {"body is not zlib", two + be32(5) + be32(5) + "hello", false, 21, "unable to uncompress data", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZtConnection::maxMessageSize(c.maxSize ? c.maxSize : ZtConnection::kDefaultMaxMessageSize);
    StreamPair p;
    ASSERT_TRUE(writeAll(p.raw(), c.bytes));
    if (c.close) p.peer.closeAccepted();
    auto start = Clock::now();
    int length = 12345;
    char* got = p.client->receive(length);
    EXPECT_EQ(got, nullptr);
    delete[] got;
    EXPECT_EQ(p.client->error().integervalue(), c.error);
    EXPECT_EQ(text(p.client->error().value()), c.text);
    EXPECT_EQ(length, 12345);
    EXPECT_EQ(p.client->handled(), 0);
    EXPECT_LT(msSince(start), 900) << "waited instead of failing at once";
  }
  ZtConnection::maxMessageSize(ZtConnection::kDefaultMaxMessageSize);
}

TEST(ZtConnection, SilentPeerTimesOutAfterOneStepWait) {
  // Time-out 2500: each stream step waits max(1000, 500) ms.
  StreamPair p(2500);
  auto start = Clock::now();
  EXPECT_EQ(received(*p.client), "<null>");
  long long waited = msSince(start);
  EXPECT_EQ(p.client->error().integervalue(), 15);
  EXPECT_EQ(text(p.client->error().value()), "tcp receive socket timed out");
  EXPECT_GE(waited, 950);
  EXPECT_LT(waited, 2000);
}

TEST(ZtConnection, EchoesLargeBodiesThroughAPeer) {
  StreamPair p(5000);
  int raw = p.raw();
  // The peer echoes each good frame back as it came.
  std::thread echo([raw] {
    for (int i = 0; i < 2; ++i) {
      std::string head = readUpTo(raw, 9);
      if (head.size() != 9) return;
      uint32_t n = (uint32_t(uint8_t(head[1])) << 24) | (uint32_t(uint8_t(head[2])) << 16) |
                   (uint32_t(uint8_t(head[3])) << 8) | uint8_t(head[4]);
      std::string body = readUpTo(raw, n);
      if (!writeAll(raw, head + body)) return;
    }
  });
  for (const std::string& body : {noise(3 << 20), std::string(5 << 20, 'q')}) {
    int sent = p.client->send(body.data(), static_cast<int>(body.size()));
    EXPECT_GT(sent, 0);
    EXPECT_EQ(received(*p.client) == body, true);
  }
  echo.join();
}

TEST(ZtConnection, SendFailingInTheBodyIsAnError) {
  StreamPair p(3000);
  int raw = p.raw();
  // The peer takes a little, then resets the connection while the body is
  // still on its way.
  std::thread peer([&p, raw] {
    readUpTo(raw, 4096);
    p.peer.resetAccepted();
  });
  const std::string body = noise(8 << 20);
  EXPECT_EQ(p.client->send(body.data(), static_cast<int>(body.size())), -1);
  peer.join();
  EXPECT_EQ(p.client->error().integervalue(), 100000);
  EXPECT_EQ(text(p.client->error().value()).rfind("tcp send fail: ", 0), 0u)
      << text(p.client->error().value());
  EXPECT_EQ(p.client->handled(), 0);
}

TEST(ZtConnection, ConnectFailures) {
  {
    ZtConnection c(ZtString(""), 80, ZT_TRANSPORT_TCP, 1000);
    EXPECT_FALSE(c.active());
    EXPECT_EQ(c.error().integervalue(), 32);
    EXPECT_EQ(text(c.error().value()), "host name unspecified");
    EXPECT_EQ(c.sock(), -1);
  }
  {
    ZtConnection c(ZtString("no-such-host.invalid"), 80, ZT_TRANSPORT_TCP, 1000);
    EXPECT_FALSE(c.active());
    EXPECT_EQ(c.error().integervalue(), 32);
  }
  {
    // A port nobody listens on: refused at once, not after the time-out.
    int port;
    { RawStreamPeer gone; port = gone.port(); }
    auto start = Clock::now();
    ZtConnection c(ZtString("127.0.0.1"), port, ZT_TRANSPORT_TCP, 5000);
    EXPECT_FALSE(c.active());
    EXPECT_EQ(c.error().integervalue(), 35);
    EXPECT_EQ(text(c.error().value()), "unable to connect to host");
    EXPECT_LT(msSince(start), 1000);
  }
}

// Error 32 and 35 keep their texts; the debug stream says what happened:
// the resolver's answer, or the peer's refusal after the established
// "timed out" line.
TEST(ZtConnection, ConnectFailureDebugLinesNameTheCause) {
  int closedPort;
  { RawStreamPeer gone; closedPort = gone.port(); }
  struct Case {
    const char* name;
    std::string host;
    int port;
    int error;
    std::vector<std::string> lines;  // each found in order, after the mark
  };
  const std::string refused = "connect() host[127.0.0.1] port[" + std::to_string(closedPort) + "] ";
  const Case cases[] = {
      {"unknown name", "no-such-host.invalid", 50001, 32,
       {"connect() host[no-such-host.invalid] port[50001] unable to resolve host name: "}},
      {"name with a NUL byte", std::string("local\0host", 10), 50001, 32,
       {"connect() host[local] port[50001] unable to resolve host name: host name holds a NUL "
        "byte"}},
      {"refused", "127.0.0.1", closedPort, 35,
       {refused + "timed out\n", refused + "failed: " + std::strerror(ECONNREFUSED) + "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilesTestFolder folder;
    const std::string log = folder / "debug.log";
    zt_debug_filename(ZtString(log.c_str()), 0);
    {
      ZtConnection conn(ZtString(c.host.data(), static_cast<int>(c.host.size())), c.port,
                        ZT_TRANSPORT_TCP, 3000);
      EXPECT_FALSE(conn.active());
      EXPECT_EQ(conn.error().integervalue(), c.error);
    }
    zt_debug_filename(ZtString(""), 0);
    const std::string written = FilesTestFolder::read(log);
    size_t at = 0;
    for (const std::string& want : c.lines) {
      size_t found = written.find(want, at);
      EXPECT_NE(found, std::string::npos) << "missing \"" << want << "\" in:\n" << written;
      if (found != std::string::npos) at = found + want.size();
    }
  }
}

TEST(ZtConnection, NotActiveConnectionRefusesWork) {
  ZtConnection c;
  EXPECT_EQ(c.type(), ZT_TRANSPORT_TCP);
  EXPECT_EQ(c.timeout(), 30000);
  EXPECT_EQ(c.send("x", 1), -1);
  EXPECT_EQ(c.error().integervalue(), 3);
  EXPECT_EQ(text(c.error().value()), "couldn't use nonactive connection");
  EXPECT_EQ(received(c), "<null>");
  EXPECT_EQ(c.error().integervalue(), 3);
  EXPECT_TRUE(c.release());
}

TEST(ZtConnection, TypesAndTheirNames) {
  struct Case {
    int type;
    const char* name;
  };
  const Case cases[] = {{1, "tcp"},      {2, "udp"},         {3, "unknown"}, {4, "raw_tcp"},
                        {5, "ssl_tcp"},  {6, "unknown"},     {7, "ssl_raw_tcp"}, {0, "unknown"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZtConnection conn(-1, c.type, 1000);
    EXPECT_EQ(text(conn.stringtype()), c.name);
    EXPECT_EQ(conn.type(), c.type);
  }
}

TEST(ZtConnection, ReservedTypesConnectButMoveNothing) {
  StreamPair p(3000, ZT_TRANSPORT_SSL_TCP);
  ASSERT_TRUE(p.client->active());
  EXPECT_EQ(p.client->send("abc", 3), 0);
  EXPECT_EQ(readUpTo(p.raw(), 1, 200), "");
  EXPECT_EQ(received(*p.client), "<null>");
}

TEST(ZtConnection, RawBytesTravelUnchanged) {
  StreamPair p(1000, ZT_TRANSPORT_RAW_TCP);
  const std::string bytes = noise(3000) + std::string("\x02\x00", 2);
  EXPECT_EQ(p.client->send(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
  EXPECT_EQ(readUpTo(p.raw(), bytes.size()), bytes);

  // Nothing arrives within the time-out: an empty, non-null buffer.
  int length = -1;
  std::unique_ptr<char[]> none(p.client->receive(length));
  EXPECT_NE(none, nullptr);
  EXPECT_EQ(length, 0);

  // At end of stream, what had arrived.
  const std::string back = noise(1000, 3);
  ASSERT_TRUE(writeAll(p.raw(), back));
  p.peer.closeAccepted();
  EXPECT_EQ(received(*p.client), back);
  EXPECT_EQ(p.client->handled(), static_cast<long long>(bytes.size() + back.size()));
}

TEST(ZtConnection, RawReceiveStopsAtTheSizeLimit) {
  ZtConnection::maxMessageSize(1000);
  StreamPair p(1000, ZT_TRANSPORT_RAW_TCP);
  ASSERT_TRUE(writeAll(p.raw(), std::string(1001, 'r')));
  p.peer.closeAccepted();
  EXPECT_EQ(received(*p.client), "<null>");
  EXPECT_EQ(p.client->error().integervalue(), 14);
  ZtConnection::maxMessageSize(ZtConnection::kDefaultMaxMessageSize);
}

TEST(ZtConnection, WrappedStreamIsOwnedAndClosedOnRelease) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  {
    ZtConnection c(sv[0], ZT_TRANSPORT_TCP, 1000);
    EXPECT_TRUE(c.active());
    EXPECT_TRUE(c.release());
    EXPECT_FALSE(c.active());
    EXPECT_EQ(c.sock(), sv[0]);
  }
  // The other end sees the close.
  char b;
  EXPECT_EQ(recv(sv[1], &b, 1, 0), 0);
  close(sv[1]);
}

// Descriptors of 1024 and above do not fit select's set; waits must still
// work on them.
TEST(ZtConnection, DescriptorsAbove1024) {
  rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  const int high = 1500;
  if (lim.rlim_cur <= static_cast<rlim_t>(high)) {
    rlimit raised = lim;
    raised.rlim_cur = std::min<rlim_t>(lim.rlim_max, 2048);
    if (raised.rlim_cur <= static_cast<rlim_t>(high) || setrlimit(RLIMIT_NOFILE, &raised) != 0)
      GTEST_SKIP() << "cannot open descriptor " << high;
  }
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(dup2(sv[0], high), high);
  close(sv[0]);
  EXPECT_TRUE(checkpoint(high, 100, 1));   // nothing to read: not ready
  EXPECT_FALSE(checkpoint(high, 100, 0));  // writable
  ZtConnection c(high, ZT_TRANSPORT_TCP, 2000);
  const std::string body = "far up";
  ASSERT_TRUE(writeAll(sv[1], streamFrame(body)));
  EXPECT_FALSE(checkpoint(high, 100, 1));
  EXPECT_EQ(received(c), body);
  EXPECT_GT(c.send(body.data(), static_cast<int>(body.size())), 0);
  EXPECT_EQ(readUpTo(sv[1], streamFrame(body).size()), streamFrame(body));
  c.release();
  close(sv[1]);
}

void onAlarm(int) {}

TEST(ZtConnection, CheckpointWaitsOutSignals) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  struct sigaction sa, old;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onAlarm;  // no SA_RESTART: the wait is interrupted
  sigaction(SIGALRM, &sa, &old);
  itimerval every = {{0, 50000}, {0, 50000}};
  itimerval off = {{0, 0}, {0, 0}};
  setitimer(ITIMER_REAL, &every, nullptr);
  auto start = Clock::now();
  bool notReady = checkpoint(sv[0], 400, 1);
  long long waited = msSince(start);
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_TRUE(notReady);
  EXPECT_GE(waited, 380);
  EXPECT_LT(waited, 1500);
  close(sv[0]);
  close(sv[1]);
}

TEST(ZtConnection, CheckpointOnAClosedDescriptorFails) {
  testing::internal::CaptureStderr();
  EXPECT_TRUE(checkpoint(-1, 10, 1));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("select() in checkpoint(): ", 0), 0u) << err;
}

TEST(ZtConnection, IdsCountUp) {
  ZtConnection a, b;
  EXPECT_EQ(b.id(), a.id() + 1);
  EXPECT_TRUE(ZtConnection::primaryaddress().blank());
}

}  // namespace

}  // namespace zt_connection_test
