#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QVector>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/SkipOutsideCi.h"
#include "AgentTestSupport.h"
#include "DestinationFixture.h"
#include "HttpClient.h"
#include "KipProcess.h"
#include "SilentNameServer.h"

#if defined(__SANITIZE_THREAD__)
#define KIP_RELAY_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KIP_RELAY_TEST_UNDER_TSAN 1
#endif
#endif

// Apart from the other test files compiled in the same batch.
namespace agent_relay_test {

using namespace agenttest;

namespace {

// The gzip form of |data| (a single member, default level).
QByteArray gzip(const QByteArray& data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  QByteArray out(static_cast<int>(deflateBound(&z, data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(static_cast<int>(z.total_out));
  deflateEnd(&z);
  return out;
}

// A serving agent relaying over plain HTTP to a destination on 127.0.0.1.
class AgentRelayFixture : public ::testing::Test {
 protected:
  void startAgent(const QStringList& extra = {}) {
    m_port = m_kip.start(relayArgs(m_destination.port()) + extra);
    ASSERT_NE(m_port, 0) << m_kip.log().constData();
  }

  DestinationFixture m_destination;
  KipProcess m_kip;
  quint16 m_port = 0;
};

TEST_F(AgentRelayFixture, RelaysAPostWithTheTokenAndLogsTheCounts) {
  startAgent();
  m_destination.setReply(200, R"({"data":{"record_count":2}})");
  const HttpReply reply = curlRequest(
      m_port, "/batch", {"-H", "Content-Type: application/json", "--data-binary",
                         R"({"data":"{\"a\":1}{\"b\":2}"})"});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, QByteArray(R"({"data":{"record_count":2}})"));
  ASSERT_EQ(m_destination.requests().size(), 1u);
  const DestinationFixture::Request request = m_destination.requests()[0];
  EXPECT_EQ(request.method, QByteArray("POST"));
  EXPECT_EQ(request.target, QByteArray("/batch"));
  EXPECT_EQ(request.body, QByteArray(R"({"data":"{\"a\":1}{\"b\":2}"})"));
  EXPECT_EQ(request.values("authorization"), QList<QByteArray>{kBearer});
  EXPECT_EQ(request.values("content-type"), QList<QByteArray>{"application/json"});
  const QByteArray host = "127.0.0.1:" + QByteArray::number(m_port);
  EXPECT_TRUE(m_kip.waitForLog(relayLine(host, "/batch", 2, 2))) << m_kip.log().constData();
  EXPECT_FALSE(m_kip.log().contains("WARNING"));
}

TEST_F(AgentRelayFixture, CountsRecordsSentAndReceived) {
  struct Row {
    const char* name;
    QByteArray body;
    QByteArray reply;
    int sent;
    int received;
  };
  const Row rows[] = {
      {"two records in a string", R"({"data":"{\"a\":1}{\"b\":2}"})",
       R"({"data":{"record_count":2}})", 2, 2},
      {"records as an array", R"({"data":[{"a":1},{"b":2}]})", R"({"data":{"record_count":2}})",
       0, 2},
      {"nested object counts each brace", R"({"data":"{\"a\":{\"b\":1}}"})",
       R"({"data":{"record_count":1}})", 2, 1},
      {"record_count as a string", R"({"data":"{}"})", R"({"data":{"record_count":"1"}})", 1, 0},
      {"record_count as a fraction", R"({"data":"{}"})", R"({"data":{"record_count":1.5}})", 1, 0},
      {"reply data not an object", R"({"data":"{}"})", R"({"data":[1]})", 1, 0},
      {"empty body and empty reply", "", "", 0, 0},
      {"body not JSON", "{{{}}}", R"({"data":{"record_count":0}})", 0, 0},
      {"top level not an object", R"(["{}"])", R"({"data":{}})", 0, 0},
  };
  startAgent();
  const QByteArray host = "127.0.0.1:" + QByteArray::number(m_port);
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    m_destination.setReply(200, row.reply);
    const QByteArray path = "/row" + QByteArray::number(static_cast<int>(i));
    const HttpReply reply = rawRequest(
        m_port, "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n"
                "Content-Length: " + QByteArray::number(row.body.size()) + "\r\n\r\n" + row.body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, row.reply);
    EXPECT_TRUE(m_kip.waitForLog(relayLine(host, path, row.sent, row.received)))
        << m_kip.log().constData();
  }
  // A last relay orders the log: every warning is written by now.
  rawRequest(m_port, "GET /end HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(m_kip.waitForLog("Relay from h /end"));
  const QList<QByteArray> lines = m_kip.log().split('\n');
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const QByteArray line = relayLine(host, "/row" + QByteArray::number(static_cast<int>(i)),
                                      rows[i].sent, rows[i].received);
    int at = -1;
    for (int j = 0; j < lines.size(); ++j) {
      if (lines[j].endsWith(line)) at = j;
    }
    ASSERT_GE(at, 0);
    EXPECT_EQ(lines.value(at + 1).endsWith(
                  "] WARNING: The number of records being sent does not match the number of "
                  "records received."),
              rows[i].sent != rows[i].received);
  }
}

TEST_F(AgentRelayFixture, ForwardsHeadersAndTheDecodedPath) {
  startAgent();
  m_destination.setReply(200, "ok");
  const HttpReply reply = rawRequest(
      m_port,
      "PUT /a%20b+c%3Fd?q=1 HTTP/1.1\r\n"
      "Host: caller.example:81\r\n"
      "Authorization: Basic abc\r\n"
      "Content-Type: text/plain\r\n"
      "X-Custom: yes\r\n"
      "User-Agent: tester/1\r\n"
      "Keep-Alive: timeout=5\r\n"
      "TE: trailers\r\n"
      "Trailer: X-After\r\n"
      "Upgrade: h2c\r\n"
      "Proxy-Connection: keep-alive\r\n"
      "Transfer-Encoding: chunked\r\n"
      "Connection: close\r\n\r\n"
      "5\r\nhello\r\n0\r\n\r\n");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, QByteArray("ok"));
  ASSERT_EQ(m_destination.requests().size(), 1u);
  const DestinationFixture::Request request = m_destination.requests()[0];
  EXPECT_EQ(request.method, QByteArray("POST"));
  EXPECT_EQ(request.target, QByteArray("/a%20b%20c%3Fd"));
  EXPECT_EQ(request.body, QByteArray("hello"));
  struct Expected {
    const char* name;
    QList<QByteArray> values;
  };
  const Expected expected[] = {
      {"authorization", {kBearer}},
      {"host", {"caller.example:81"}},
      {"content-type", {"text/plain"}},
      {"x-custom", {"yes"}},
      {"user-agent", {"tester/1"}},
      {"content-length", {"5"}},
      {"keep-alive", {}},
      {"te", {}},
      {"trailer", {}},
      {"upgrade", {}},
      {"proxy-connection", {}},
      {"transfer-encoding", {}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(request.values(e.name), e.values);
  }
  EXPECT_TRUE(m_kip.waitForLog("Relay from caller.example:81 /a%20b+c%3Fd (Send:0, Recv:0)"))
      << m_kip.log().constData();
}

TEST_F(AgentRelayFixture, HeadersMeantForTheAgentStayBehind) {
  startAgent();
  m_destination.setReply(200, "ok");
  const HttpReply reply = rawRequest(
      m_port,
      "POST /h HTTP/1.1\r\n"
      "Host: h\r\n"
      "Connection: X-Secret, x-hop , close\r\n"
      "X-Secret: s3cret\r\n"
      "X-Hop: 1\r\n"
      "X-Kept: yes\r\n"
      "Proxy-Authorization: Basic cHJveHk6cHc=\r\n"
      "Proxy-Connection: keep-alive\r\n"
      "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(reply.status, 200);
  ASSERT_EQ(m_destination.requests().size(), 1u);
  const DestinationFixture::Request request = m_destination.requests()[0];
  for (const char* name : {"x-secret", "x-hop", "proxy-authorization", "proxy-connection"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(request.values(name).isEmpty());
  }
  EXPECT_EQ(request.values("x-kept"), QList<QByteArray>{"yes"});
  EXPECT_EQ(request.values("authorization"), QList<QByteArray>{kBearer});
}

TEST_F(AgentRelayFixture, RequestsACarefulServerRefusesAreNotRelayedAndAbsoluteFormIs) {
  startAgent();
  m_destination.setReply(200, "ok");
  struct Row {
    const char* name;
    QByteArray request;
    int status;
    const char* relayedTarget;  // null: nothing relayed
  };
  const Row rows[] = {
      {"two Host headers", "POST /x HTTP/1.1\r\nHost: a\r\nHost: b\r\nContent-Length: 0\r\n\r\n",
       400, nullptr},
      {"blank before a colon", "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length : 3\r\n\r\nabc",
       400, nullptr},
      {"path with a NUL", "POST /a%00b HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n", 400,
       nullptr},
      {"unknown method", "BREW /pot HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n", 501,
       nullptr},
      {"absolute form",
       "POST http://127.0.0.1:1/abs/x?q=1 HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n"
       "Connection: close\r\n\r\n",
       200, "/abs/x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    m_destination.clearRequests();
    const HttpReply reply = rawRequest(m_port, row.request, 10000);
    EXPECT_EQ(reply.status, row.status);
    if (row.relayedTarget) {
      ASSERT_EQ(m_destination.requests().size(), 1u);
      EXPECT_EQ(m_destination.requests()[0].target, QByteArray(row.relayedTarget));
    } else {
      EXPECT_TRUE(m_destination.requests().empty());
    }
  }
  EXPECT_FALSE(m_kip.log().contains("does not start with"));
}

TEST_F(AgentRelayFixture, AReplyNamingTwoLengthsFailsTheRelay) {
  startAgent();
  struct Row {
    const char* extra;
    int status;
  };
  const Row rows[] = {
      {"Content-Length: 5\r\n", 504},
      {"Content-Length: 7, 5\r\n", 504},
      {"Content-Length: 7\r\n", 200},  // the same length twice is one length
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.extra);
    m_destination.setReply(200, "hello!!", row.extra);
    const HttpReply reply =
        rawRequest(m_port, "POST /l HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(reply.body, QByteArray(row.status == 200 ? "hello!!" : ""));
  }
  EXPECT_EQ(m_kip.log().count("] ERROR: The reply names two different lengths."), 2)
      << m_kip.log().constData();
}

// A caller asking for gzip still gets the decoded body: its Accept-Encoding
// stays behind and the network layer decodes the destination's gzip answer.
TEST_F(AgentRelayFixture, CompressedAnswersReachTheCallerDecoded) {
  startAgent();
  const QByteArray plain = "{\"data\": {\"record_count\": 2}}";
  m_destination.setReply(200, gzip(plain), "Content-Encoding: gzip\r\n");
  const HttpReply reply = rawRequest(
      m_port, "POST /z HTTP/1.1\r\nHost: h\r\nAccept-Encoding: gzip\r\n"
              "Connection: close\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, plain);
  EXPECT_TRUE(m_kip.waitForLog("Relay from h /z (Send:0, Recv:2)")) << m_kip.log().constData();
}

TEST_F(AgentRelayFixture, GetWithoutHostIsRelayedAsAnEmptyPost) {
  startAgent();
  m_destination.setReply(200, "fine");
  const HttpReply reply = rawRequest(m_port, "GET /nohost HTTP/1.0\r\n\r\n");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, QByteArray("fine"));
  ASSERT_EQ(m_destination.requests().size(), 1u);
  EXPECT_EQ(m_destination.requests()[0].method, QByteArray("POST"));
  EXPECT_TRUE(m_destination.requests()[0].body.isEmpty());
  EXPECT_TRUE(m_kip.waitForLog("] Relay from  /nohost (Send:0, Recv:0)\n"));
}

TEST_F(AgentRelayFixture, DestinationStatusDecidesBetweenBodyAnd504) {
  struct Row {
    int status;
    int expected;
    const char* body;
  };
  const Row rows[] = {
      {401, 504, ""}, {403, 504, ""}, {404, 504, ""}, {500, 504, ""},
      {302, 200, "moved"}, {204, 200, ""},
  };
  startAgent();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    m_destination.setReply(row.status, row.status == 204 ? "" : "moved",
                           row.status == 302 ? "Location: http://127.0.0.1:1/elsewhere\r\n" : "");
    const HttpReply reply =
        rawRequest(m_port, "POST /s HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, row.expected);
    EXPECT_EQ(reply.body, QByteArray(row.body));
    if (row.expected == 504) {
      EXPECT_EQ(reply.reason, QByteArray("Gateway timeout"));
    }
  }
  EXPECT_EQ(m_kip.log().count("] ERROR: "), 4) << m_kip.log().constData();
}

TEST_F(AgentRelayFixture, CallerPathsCannotChangeTheDestinationHost) {
  startAgent();
  m_destination.setReply(200, "here");
  {
    const HttpReply reply =
        rawRequest(m_port, "OPTIONS * HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, 400);
    EXPECT_TRUE(m_destination.requests().empty());
  }
  {
    // The absolute form gives its path alone; its host is never the target.
    const HttpReply reply =
        rawRequest(m_port, "GET http://evil.example/x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    ASSERT_EQ(m_destination.requests().size(), 1u);
    EXPECT_EQ(m_destination.requests()[0].target, QByteArray("/x"));
    const DestinationFixture::Request request = m_destination.requests()[0];
    for (const auto& header : request.headers)
      EXPECT_FALSE(header.second.contains("evil.example")) << header.first.constData();
    m_destination.clearRequests();
  }
  // A path that looks like an authority stays a path on the configured host
  // (the network layer folds the empty leading segment).
  const HttpReply reply =
      rawRequest(m_port, "GET //evil.example/x%2F..%40y HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.status, 200);
  ASSERT_EQ(m_destination.requests().size(), 1u);
  EXPECT_EQ(m_destination.requests()[0].target, QByteArray("/evil.example/x/..@y"));
}

// "." and ".." segments of the caller's path are resolved as the URL rules
// say, alike on every Qt release; names that merely start with a dot stay.
TEST_F(AgentRelayFixture, DotSegmentsOfThePathAreResolved) {
  startAgent();
  m_destination.setReply(200, "here");
  struct Row {
    const char* path;
    const char* target;
  };
  const Row rows[] = {
      {"/a/./b/../c", "/a/c"},
      {"/a/b/../c", "/a/c"},
      {"/a/b/..", "/a/"},
      {"/a/b/.", "/a/b/"},
      {"/a/../..", "/"},
      {"/../a", "/a"},
      {"/.", "/"},
      {"/a/b/c/./../../g", "/a/g"},
      {"/a/.b/..c/...", "/a/.b/..c/..."},
      {"/.well-known/x", "/.well-known/x"},
      {"/a//b/../c", "/a//c"},
      {"/a/b//../c", "/a/b/c"},
      {"/a/..//b", "//b"},
      {"/a/%2E%2E/b", "/b"},
      {"/a/%2e/b", "/a/b"},
      {"/a%2F..%2Fb", "/b"},
      {"/a/.%2E./b", "/a/.../b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    m_destination.clearRequests();
    const HttpReply reply = rawRequest(
        m_port, QByteArray("GET ") + row.path + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    ASSERT_EQ(m_destination.requests().size(), 1u);
    EXPECT_EQ(m_destination.requests()[0].target, QByteArray(row.target));
  }
}

TEST_F(AgentRelayFixture, RefusedConnectionGives504) {
  quint16 closedPort;
  {
    DestinationFixture gone;
    closedPort = gone.port();
  }
  m_port = m_kip.start(relayArgs(closedPort));
  ASSERT_NE(m_port, 0);
  const HttpReply reply = rawRequest(m_port, "GET /r HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.status, 504);
  EXPECT_EQ(reply.reason, QByteArray("Gateway timeout"));
  EXPECT_TRUE(m_kip.waitForLog("] ERROR: Connection refused")) << m_kip.log().constData();
}

// The relay's deadline, and nothing later, ends a relay the destination
// never answers: the caller has its 504 within the deadline and a little.
TEST_F(AgentRelayFixture, SilentDestinationTimesOutWith504AtTheDeadline) {
  constexpr int kDeadlineMs = 2000;
  m_kip.setEnv("KIP_TEST_RELAY_TIMEOUT_MS", QString::number(kDeadlineMs));
  m_destination.setSilent(true);
  startAgent();
  QElapsedTimer clock;
  clock.start();
  const HttpReply reply = rawRequest(m_port, "GET /t HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.status, 504);
  EXPECT_GE(clock.elapsed(), kDeadlineMs - 100);
  EXPECT_LT(clock.elapsed(), kDeadlineMs + 2500);
  EXPECT_TRUE(m_kip.waitForLog("] ERROR: Server login connection timed out\n"));
}

// The destination's name is looked up at a name server that never answers
// (the agent's own resolv.conf and nsswitch.conf in a private mount
// namespace). Each relay is answered 504 at its deadline, and the loop that
// served it goes on serving at once: requests that need no relay, on fresh
// connections, are answered meanwhile, and a second relay again ends at its
// deadline.
TEST(AgentNameLookup, ALookupThatNeverEndsHoldsNoServingThread) {
  constexpr int kDeadlineMs = 2000;
  // The agent's lag behind its deadline: ThreadSanitizer slows every
  // thread start and lock several times over. Either way far below the
  // name server's time-out (30 s), for which a serving thread that waits
  // on the lookup would wait.
#if defined(KIP_RELAY_TEST_UNDER_TSAN)
  constexpr int kLagMs = 6000;
#else
  constexpr int kLagMs = 1000;
#endif
  SilentNameServer nameServer;
  KipProcess kip;
  QString why;
  const quint16 port = nameServer.startAgent(kip, kDeadlineMs, &why);
  if (!why.isEmpty()) KIP_CANNOT_TEST(why.toStdString());
  ASSERT_NE(port, 0) << kip.log().constData();
  const QByteArray relay = "POST /r HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    QElapsedTimer clock;
    clock.start();
    const HttpReply reply = rawRequest(port, relay, kDeadlineMs + 3 * kLagMs);
    EXPECT_EQ(reply.status, 504);
    EXPECT_GE(clock.elapsed(), kDeadlineMs - 100);
    EXPECT_LT(clock.elapsed(), kDeadlineMs + kLagMs);
    // Every serving thread answers at once, the one that served the relay
    // included: as many callers as there are threads and more.
    const int callers = 2 * std::max(1, QThread::idealThreadCount());
    std::vector<std::unique_ptr<RawClient>> clients;
    clock.restart();
    for (int i = 0; i < callers; ++i) {
      clients.push_back(std::make_unique<RawClient>(port));
      ASSERT_TRUE(clients.back()->send("FROB / HTTP/1.1\r\nHost: h\r\n\r\n"));
    }
    for (auto& client : clients) {
      const QList<HttpReply> replies = client->readReplies(1, 3 * kLagMs);
      ASSERT_EQ(replies.size(), 1);
      EXPECT_EQ(replies[0].status, 501);
    }
    EXPECT_LT(clock.elapsed(), 2 * kLagMs);
  }
  EXPECT_TRUE(kip.waitForLog("] ERROR: Server login connection timed out\n")) << kip.log().constData();
}

// Relays at once, in two waves, while the name server never answers: they
// all wait on one lookup of the name (the name server is asked once), so
// the agent runs one thread more than before and holds only the callers'
// descriptors and the lookup's; every relay gets its 504 at its deadline.
// Once, each relay left a lookup of its own running (a thread and a socket
// each) for as long as the name server's time-out.
TEST(AgentNameLookup, RelaysDuringAnOutageShareOneLookup) {
  constexpr int kDeadlineMs = 2000;
  constexpr int kCallers = 40;
  SilentNameServer nameServer;
  KipProcess kip;
  QString why;
  const quint16 port = nameServer.startAgent(kip, kDeadlineMs, &why);
  if (!why.isEmpty()) KIP_CANNOT_TEST(why.toStdString());
  ASSERT_NE(port, 0) << kip.log().constData();
  // The serving threads start with the first caller.
  ASSERT_EQ(rawRequest(port, "FROB / HTTP/1.1\r\nHost: h\r\n\r\n").status, 501);
  QThread::msleep(100);
  const int threadsBefore = kip.threads();
  const int descriptorsBefore = kip.descriptors();
  ASSERT_GT(threadsBefore, 0);
  for (int wave = 0; wave < 2; ++wave) {
    SCOPED_TRACE(wave);
    std::vector<std::unique_ptr<RawClient>> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.push_back(std::make_unique<RawClient>(port));
      ASSERT_TRUE(callers.back()->send("POST /r HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}"));
    }
    QThread::msleep(kDeadlineMs / 2);
    EXPECT_LE(kip.threads(), threadsBefore + 1);
    EXPECT_LE(kip.descriptors(), descriptorsBefore + kCallers + 4);
    for (auto& caller : callers) {
      const QList<HttpReply> replies = caller->readReplies(1, 4 * kDeadlineMs);
      ASSERT_EQ(replies.size(), 1);
      EXPECT_EQ(replies[0].status, 504);
    }
  }
  EXPECT_LE(kip.threads(), threadsBefore + 1);
  // One lookup: a question for each address family.
  EXPECT_LE(nameServer.queries(), 2);
  EXPECT_EQ(kip.log().count("] ERROR: Server login connection timed out\n"), 2 * kCallers);
}

TEST_F(AgentRelayFixture, MissingSigningKeyRefusesEveryRelay) {
  m_kip.unsetEnv("BRM_KIP_SECRET");
  startAgent();
  EXPECT_TRUE(m_kip.log().contains("WARNING: BRM_KIP_SECRET is not set"));
  const HttpReply reply = rawRequest(m_port, "GET /k HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.status, 504);
  EXPECT_TRUE(m_kip.waitForLog("] ERROR: BRM_KIP_SECRET is not set"));
  EXPECT_TRUE(m_destination.requests().empty());
}

// A key that is not UTF-8 is refused (the environment of KipProcess holds
// text only, so a shell puts the raw byte into the variable).
TEST(AgentSigningKey, KeyThatIsNotUtf8IsRefusedAndNeverShown) {
  DestinationFixture destination;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcess kip;
  QProcessEnvironment env;
  env.insert("PATH", qEnvironmentVariable("PATH"));
  env.insert("HOME", dir.path());
  env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (qEnvironmentVariableIsSet(name)) env.insert(name, qEnvironmentVariable(name));
  kip.setProcessEnvironment(env);
  const QString log = dir.path() + "/kiplog";
  kip.start("/bin/sh", {"-c", "BRM_KIP_SECRET=\"$(printf 'caf\\351')\" exec \"$0\" \"$@\"",
                        KIP_BINARY, "--log", log, "--port", "0", "--server", "127.0.0.1",
                        "--server-port", QString::number(destination.port()), "--no-TLS"});
  ASSERT_TRUE(kip.waitForStarted(10000));
  QByteArray out;
  quint16 port = 0;
  QElapsedTimer clock;
  clock.start();
  while (port == 0 && clock.elapsed() < 15000) {
    kip.waitForReadyRead(200);
    out += kip.readAllStandardOutput();
    const int at = out.indexOf("Listening on port ");
    const int end = at < 0 ? -1 : out.indexOf('\n', at);
    if (end > 0) port = static_cast<quint16>(out.mid(at + 18, end - at - 18).trimmed().toUInt());
  }
  ASSERT_NE(port, 0) << out.constData();
  const HttpReply reply = rawRequest(port, "POST /k HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.status, 504);
  EXPECT_TRUE(destination.requests().empty());
  QFile file(log);
  QByteArray text;
  for (clock.restart(); clock.elapsed() < 5000; QThread::msleep(50)) {
    if (file.open(QIODevice::ReadOnly)) {
      text = file.readAll();
      file.close();
    }
    if (text.contains("] ERROR: BRM_KIP_SECRET is not valid UTF-8; no request")) break;
  }
  EXPECT_TRUE(text.contains(
      "] ERROR: BRM_KIP_SECRET is not valid UTF-8; every relay will be answered with 504.\n"))
      << text.constData();
  EXPECT_TRUE(text.contains(
      "] ERROR: BRM_KIP_SECRET is not valid UTF-8; no request is relayed without a signing key.\n"))
      << text.constData();
  EXPECT_FALSE(text.contains("caf")) << "the key's bytes reached the log";
  kip.terminate();
  if (!kip.waitForFinished(5000)) {
    kip.kill();
    kip.waitForFinished(5000);
  }
}

TEST_F(AgentRelayFixture, StandardOutputEndsAfterStartUpUnlessDebug) {
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "--debug" : "no --debug");
    KipProcess kip;
    const quint16 port = kip.start(relayArgs(m_destination.port()) +
                                   (debug ? QStringList{"--debug"} : QStringList{}));
    ASSERT_NE(port, 0);
    m_destination.setReply(200, "{}");
    EXPECT_EQ(rawRequest(port, "GET /o HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n").status, 200);
    ASSERT_TRUE(kip.waitForLog("Relay from h /o"));
    const KipProcess::Result result = kip.stop();
    EXPECT_TRUE(result.out.contains("HttpListener: Listening on port"));
    EXPECT_EQ(result.out.contains("Relay from h /o"), debug);
  }
}

// Relays on one caller connection, one after the other: the relays all run
// on the same connection thread of the agent. Returns the statuses.
QList<int> relayInTurn(quint16 port, int count, int pauseMs = 0) {
  QList<int> statuses;
  RawClient client(port);
  for (int i = 0; i < count; ++i) {
    if (pauseMs > 0) QThread::msleep(static_cast<unsigned long>(pauseMs));
    const QByteArray body = "{\"data\":\"{}\",\"n\":" + QByteArray::number(i) + "}";
    client.send("POST /turn" + QByteArray::number(i) + " HTTP/1.1\r\nHost: h\r\n"
                "Content-Type: application/json\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\n\r\n" + body);
    const QList<HttpReply> replies = client.readReplies(1, 15000);
    statuses.append(replies.isEmpty() ? 0 : replies[0].status);
  }
  return statuses;
}

TEST_F(AgentRelayFixture, RelaysShareAKeptConnectionToTheDestination) {
  m_destination.setKeepAlive(100);
  m_destination.setReply(200, R"({"data":{"record_count":1}})");
  startAgent();
  EXPECT_EQ(relayInTurn(m_port, 10), QVector<int>(10, 200).toList());
  ASSERT_EQ(m_destination.requests().size(), 10u);
  EXPECT_EQ(m_destination.connections(), 1);
  // Every relay still carries the same complete head and its own body.
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const DestinationFixture::Request request = m_destination.requests()[static_cast<size_t>(i)];
    EXPECT_EQ(request.target, "/turn" + QByteArray::number(i));
    EXPECT_EQ(request.values("authorization"), QList<QByteArray>{kBearer});
    EXPECT_EQ(request.body, "{\"data\":\"{}\",\"n\":" + QByteArray::number(i) + "}");
  }
}

// The destination closes a kept connection after every second answer: the
// next relay notices before sending and opens a new one; nothing is sent
// twice.
TEST_F(AgentRelayFixture, DestinationClosingAKeptConnectionCostsNoRelay) {
  m_destination.setKeepAlive(2);
  m_destination.setReply(200, R"({"data":{"record_count":1}})");
  startAgent();
  EXPECT_EQ(relayInTurn(m_port, 6, 100), QVector<int>(6, 200).toList());
  EXPECT_EQ(m_destination.requests().size(), 6u);
  EXPECT_EQ(m_destination.connections(), 3);
}

// The destination closes each kept connection right after its answer. The
// agent closes its end soon after (well before its idle limit of 4 s), with
// no further relay to notice it: nothing stays in CLOSE-WAIT.
TEST_F(AgentRelayFixture, ConnectionsTheDestinationClosedDoNotLingerInCloseWait) {
  constexpr int kCloseWait = 8;
  constexpr int kCallers = 6;
  m_destination.setKeepAlive(1);
  m_destination.setReply(200, R"({"data":{"record_count":1}})");
  startAgent();
  // Callers at once, so that several connection threads keep a connection.
  std::vector<std::unique_ptr<RawClient>> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.push_back(std::make_unique<RawClient>(m_port));
    ASSERT_TRUE(callers.back()->send("POST /c HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}"));
  }
  for (auto& caller : callers) {
    const QList<HttpReply> replies = caller->readReplies(1, 15000);
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].status, 200);
  }
  ASSERT_TRUE(m_destination.waitForRequests(kCallers, 5000));
  int lingering = -1;
  QElapsedTimer clock;
  clock.start();
  do {
    if (lingering > 0) QThread::msleep(50);
    lingering = m_kip.socketsTo(m_destination.port(), kCloseWait);
  } while (lingering != 0 && clock.elapsed() < 2500);
  EXPECT_EQ(lingering, 0);
  // The callers' connections are still open and still relay.
  for (auto& caller : callers) {
    ASSERT_TRUE(caller->send("POST /d HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}"));
    const QList<HttpReply> replies = caller->readReplies(1, 15000);
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].status, 200);
  }
  EXPECT_EQ(m_destination.requests().size(), 2u * kCallers);
}

// The destination takes a request on a kept connection and closes it
// without an answer. It may have acted on the request, so the agent must not
// send it again: the caller gets 504, the destination saw it once.
TEST_F(AgentRelayFixture, APostLostOnAKeptConnectionIsNeverSentTwice) {
  m_destination.setKeepAlive(10);
  m_destination.setDropRequest(2);
  m_destination.setReply(200, R"({"data":{"record_count":1}})");
  startAgent();
  EXPECT_EQ(relayInTurn(m_port, 3), (QList<int>{200, 504, 200}));
  const std::vector<DestinationFixture::Request> requests = m_destination.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, QByteArray("/turn0"));
  EXPECT_EQ(requests[1].target, QByteArray("/turn1"));
  EXPECT_EQ(requests[2].target, QByteArray("/turn2"));
  EXPECT_TRUE(m_kip.waitForLog("] ERROR: Connection closed\n")) << m_kip.log().constData();
}

// A caller that sends its whole request and then closes its sending side
// (a half-close) still reads the answer, every time, and then sees the
// connection end; a request cut short by the close gets no answer.
TEST_F(AgentRelayFixture, ARequestFollowedByAHalfCloseIsAnswered) {
  constexpr int kRounds = 20;
  m_destination.setEchoTarget(true);
  startAgent();
  struct Row {
    const char* name;
    QByteArray request;
    int answers;
  };
  const Row kRows[] = {
      {"whole request", "POST /half HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}", 1},
      {"two pipelined requests",
       "POST /half HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}"
       "POST /half HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}",
       2},
      {"body cut short", "POST /half HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\n{}", 0},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    int answered = 0;
    for (int i = 0; i < kRounds; ++i) {
      RawClient caller(m_port);
      ASSERT_TRUE(caller.connected());
      ASSERT_TRUE(caller.send(row.request));
      caller.shutdownWrite();
      QByteArray bytes;
      ASSERT_TRUE(caller.readUntilClosed(&bytes, 15000)) << i;
      HttpReply reply;
      int replies = 0;
      while (takeReply(bytes, &reply)) {
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, QByteArray("/half"));
        ++replies;
      }
      if (replies == row.answers) ++answered;
    }
    EXPECT_EQ(answered, kRounds);
  }
}

// The destination sends a second, unasked reply on its kept connection a
// moment after each answer. Callers come one after another, each on a
// connection of its own, at several pauses after those bytes arrived: each
// must get the reply to its own path, never the unasked one nor the one
// meant for the caller before it.
TEST_F(AgentRelayFixture, UnaskedBytesOnAKeptConnectionNeverReachTheNextCaller) {
  constexpr int kCallers = 4;
  m_destination.setKeepAlive(100);
  m_destination.setEchoTarget(true);
  m_destination.setUnsolicited("HTTP/1.1 200 OK\r\nContent-Length: 19\r\n\r\nSMUGGLED-REPLY-EVIL");
  startAgent();
  struct Row {
    const char* name;
    int pauseMs;  // after the unasked bytes were sent
  };
  const Row kRows[] = {{"at once", 0}, {"half a second", 500}, {"two seconds", 2000}};
  int sent = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    for (int i = 0; i < kCallers; ++i) {
      SCOPED_TRACE(i);
      if (i > 0) {
        ASSERT_TRUE(m_destination.waitForUnsolicited(sent + 1, 10000));
        sent = m_destination.unsolicitedSent();
        QThread::msleep(static_cast<unsigned long>(row.pauseMs));
      }
      const QByteArray path = "/" + QByteArray(row.name).replace(' ', '-') + "/" +
                              QByteArray::number(i);
      const HttpReply reply = rawRequest(
          m_port, "POST " + path + " HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}");
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, path);
    }
    ASSERT_TRUE(m_destination.waitForUnsolicited(sent + 1, 10000));
    sent = m_destination.unsolicitedSent();
  }
}

// A relay on a kept connection that the destination answers more than 4 s
// (the idle limit of a kept connection) after the previous relay ended: the
// caller gets the late answer, or 504 once the relay time-out passes, and
// the handler is free afterwards (a stop finds no busy connection).
TEST(AgentSlowRelay, ALateRelayOnAKeptConnectionIsAnsweredAndFreesItsHandler) {
  struct Row {
    const char* name;
    int relayTimeoutMs;
    int laterDelayMs;
    int status;
    QByteArray logLine;
    int lines;  // of logLine in the end, the first relay's included
  };
  const Row rows[] = {
      {"answered 6 s late", 10000, 6000, 200, relayLine("slow", "/late", 1, 1) + "\n", 2},
      {"not answered within the relay time-out", 5000, 8000, 504,
       "] ERROR: Server login connection timed out\n", 1},
  };
  const QByteArray body = R"({"data":"{\"a\":1}"})";
  const QByteArray request = "POST /late HTTP/1.1\r\nHost: slow\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\n\r\n" + body;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DestinationFixture destination;
    destination.setKeepAlive(100);
    destination.setLaterDelayMs(row.laterDelayMs);
    destination.setReply(200, R"({"data":{"record_count":1}})");
    KipProcess kip;
    kip.setEnv("KIP_TEST_RELAY_TIMEOUT_MS", QString::number(row.relayTimeoutMs));
    const quint16 port = kip.start(relayArgs(destination.port()));
    ASSERT_NE(port, 0) << kip.log().constData();
    RawClient caller(port);
    ASSERT_TRUE(caller.send(request));
    QList<HttpReply> replies = caller.readReplies(1, 15000);
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].status, 200);
    // The second relay goes over the same kept connection, and is late.
    ASSERT_TRUE(caller.send(request));
    QElapsedTimer clock;
    clock.start();
    replies = caller.readReplies(1, row.relayTimeoutMs + 3000);
    ASSERT_EQ(replies.size(), 1) << "no answer after " << clock.elapsed() << " ms\n"
                                 << kip.log().right(2000).constData();
    EXPECT_EQ(replies[0].status, row.status);
    EXPECT_GE(clock.elapsed(), qMin(row.laterDelayMs, row.relayTimeoutMs) - 200);
    EXPECT_EQ(destination.connections(), 1);
    QElapsedTimer logged;
    logged.start();
    while (kip.log().count(row.logLine) < row.lines && logged.elapsed() < 5000) QThread::msleep(20);
    EXPECT_EQ(kip.log().count(row.logLine), row.lines) << kip.log().right(2000).constData();
    // The caller's connection is idle now: a stop closes it and ends at once.
    kip.sendSignal(SIGTERM);
    const KipProcess::Result result = kip.waitForExit(row.relayTimeoutMs + 5000);
    EXPECT_TRUE(result.finished);
    EXPECT_TRUE(kip.log().contains(
        "Stopped on SIGTERM; the requests in progress were answered first.\n"))
        << kip.log().right(2000).constData();
  }
}

// Cookies and credentials the destination hands out are never given back:
// only what the caller sends goes out.
TEST_F(AgentRelayFixture, CookiesFromTheDestinationAreNeverSentBack) {
  m_destination.setKeepAlive(100);
  m_destination.setReply(200, "{}",
                         "Set-Cookie: session=abc; Path=/\r\nSet-Cookie: other=1\r\n"
                         "WWW-Authenticate: Basic realm=\"x\"\r\n");
  startAgent();
  EXPECT_EQ(relayInTurn(m_port, 3), QVector<int>(3, 200).toList());
  const HttpReply reply = rawRequest(
      m_port, "POST /own HTTP/1.1\r\nHost: h\r\nCookie: mine=2\r\nConnection: close\r\n"
              "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.header("set-cookie").isEmpty());
  const std::vector<DestinationFixture::Request> requests = m_destination.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(requests[i].values("cookie").isEmpty());
    EXPECT_EQ(requests[i].values("authorization"), QList<QByteArray>{kBearer});
  }
  EXPECT_EQ(requests[3].values("cookie"), QList<QByteArray>{"mine=2"});
}

// The head the destination receives, line by line, written out by hand:
// the same on a kept connection as on a new one.
TEST_F(AgentRelayFixture, DestinationReceivesTheHeadInItsFixedOrderAndSpelling) {
  m_destination.setKeepAlive(100);
  m_destination.setReply(200, "{}");
  startAgent();
  using Header = QPair<QByteArray, QByteArray>;
  const QByteArray ownHost = "127.0.0.1:" + QByteArray::number(m_destination.port());
  struct Row {
    const char* name;
    QByteArray callerHeaders;
    QByteArray body;
    QList<Header> expected;
  };
  const Row rows[] = {
      {"no caller headers", "", "",
       {{"Host", ownHost}, {"Content-Type", "application/json"}, {"Authorization", kBearer},
        {"Content-Length", "0"}, {"Connection", "Keep-Alive"},
        {"Accept-Encoding", "gzip, deflate"}, {"Accept-Language", "en,*"},
        {"User-Agent", "Mozilla/5.0"}}},
      {"caller headers sorted, replacing ours", 
       "Z-Last: z\r\nHost: caller:81\r\nUser-Agent: t/1\r\nAccept: text/html\r\n"
       "Content-Type: text/plain\r\nAccept-Encoding: br\r\nAccept-Language: de\r\n"
       "Expect: 100-continue\r\n",
       "hello",
       {{"Authorization", kBearer}, {"accept", "text/html"}, {"accept-language", "de"},
        {"content-type", "text/plain"}, {"expect", "100-continue"}, {"host", "caller:81"},
        {"user-agent", "t/1"}, {"z-last", "z"}, {"Content-Length", "5"},
        {"Connection", "Keep-Alive"}, {"Accept-Encoding", "gzip, deflate"}}},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (round ? ", kept connection" : ""));
      const size_t before = m_destination.requests().size();
      RawClient client(m_port);
      // Without any header of the caller's (Host included) only HTTP/1.0
      // is a request at all.
      const QByteArray version = row.callerHeaders.isEmpty() ? "HTTP/1.0" : "HTTP/1.1";
      client.send("POST /head " + version + "\r\n" + row.callerHeaders + "Connection: close\r\n"
                  "Content-Length: " + QByteArray::number(row.body.size()) + "\r\n\r\n" + row.body);
      const QList<HttpReply> replies = client.readReplies(1, 15000);
      ASSERT_EQ(replies.size(), 1);
      EXPECT_EQ(replies[0].status, 200);
      ASSERT_EQ(m_destination.requests().size(), before + 1);
      const DestinationFixture::Request request = m_destination.requests().back();
      EXPECT_EQ(request.target, QByteArray("/head"));
      EXPECT_EQ(request.headers, row.expected);
      EXPECT_EQ(request.body, row.body);
    }
  }
}

// Outside log rotation: once the file is renamed, lines go to a new file at
// the path (the path is checked at most once a second).
TEST_F(AgentRelayFixture, RenamedLogFileIsFollowedByANewOneAtThePath) {
  m_destination.setReply(200, "{}");
  startAgent();
  EXPECT_EQ(rawRequest(m_port, "GET /before HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n").status, 200);
  ASSERT_TRUE(m_kip.waitForLog("Relay from h /before"));
  const QString rotated = m_kip.logPath() + ".1";
  ASSERT_TRUE(QFile::rename(m_kip.logPath(), rotated));
  QThread::msleep(1100);
  EXPECT_EQ(rawRequest(m_port, "GET /after HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n").status, 200);
  ASSERT_TRUE(m_kip.waitForLog("Relay from h /after")) << m_kip.log().constData();
  QFile old(rotated);
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  const QByteArray oldText = old.readAll();
  EXPECT_TRUE(oldText.contains("Relay from h /before"));
  EXPECT_FALSE(oldText.contains("Relay from h /after"));
  EXPECT_FALSE(m_kip.log().contains("Relay from h /before"));
}

// A reply beyond the settings store's maxReplySize fails the relay; one of
// exactly that size passes.
TEST_F(AgentRelayFixture, RepliesOverTheSizeLimitGive504) {
  QDir().mkpath(QFileInfo(m_kip.settingsPath()).absolutePath());
  {
    QFile settings(m_kip.settingsPath());
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\nmaxReplySize=100000\n");
  }
  startAgent();
  struct Row {
    int size;
    QByteArray encoding;
    int status;
  };
  const Row rows[] = {
      {100000, "", 200}, {100001, "", 504}, {100000, "gzip", 200}, {100001, "gzip", 504},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.size) + " " + row.encoding.constData());
    const QByteArray plain(row.size, 'x');
    m_destination.setReply(200, row.encoding.isEmpty() ? plain : gzip(plain),
                           row.encoding.isEmpty() ? "" : "Content-Encoding: gzip\r\n");
    const HttpReply reply = rawRequest(m_port, "GET /big HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(reply.body.size(), row.status == 200 ? row.size : 0);
  }
  EXPECT_EQ(m_kip.log().count("] ERROR: The reply is larger than 100000 bytes.\n"), 2)
      << m_kip.log().constData();
}

// What the agent makes of a destination's reply that it cannot read, and
// of a caller's Host and fragment: the words in the log and what the
// destination receives.
TEST_F(AgentRelayFixture, UnreadableRepliesAndTheCallersHostAndFragment) {
  startAgent();
  struct Row {
    const char* name;
    QByteArray request;
    int status;
    QByteArray extraHeaders;   // of the destination's reply
    QByteArray logLine;        // expected in the log
    QList<QByteArray> host;    // the Host values the destination got
    QByteArray target;         // what the destination got; empty: nothing
  };
  const QByteArray post = "Content-Length: 2\r\n\r\n{}";
  const Row kRows[] = {
      {"a head of 2 MiB", "POST /big HTTP/1.1\r\nHost: h\r\n" + post, 504,
       "X-Big: " + QByteArray(2 * 1024 * 1024, 'a') + "\r\n",
       "] ERROR: The reply's head is larger than 131072 bytes.\n", {"h"}, "/big"},
      {"bad chunking", "POST /chunks HTTP/1.1\r\nHost: h\r\n" + post, 504,
       "Transfer-Encoding: chunked\r\n", "] ERROR: Data corrupted\n", {"h"}, "/chunks"},
      {"an empty Host passes as it came", "POST /empty HTTP/1.1\r\nHost:\r\n" + post, 200, "",
       relayLine("", "/empty", 0, 0) + "\n", {""}, "/empty"},
      {"a Host that is no host", "POST /blank HTTP/1.1\r\nHost: a b\r\n" + post, 400, "", "", {},
       ""},
      {"a fragment is no part of the path", "POST /frag#part HTTP/1.1\r\nHost: h\r\n" + post, 200,
       "", relayLine("h", "/frag", 0, 0) + "\n", {"h"}, "/frag"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    m_destination.clearRequests();
    // The body "zz" is no chunk size: bad chunking when the head says chunked.
    m_destination.setReply(200, "zz\r\n", row.extraHeaders);
    const HttpReply reply = rawRequest(m_port, row.request);
    EXPECT_EQ(reply.status, row.status);
    if (!row.logLine.isEmpty()) {
      EXPECT_TRUE(m_kip.waitForLog(row.logLine)) << m_kip.log().right(2000).constData();
    }
    if (row.target.isEmpty()) {
      QThread::msleep(100);
      EXPECT_TRUE(m_destination.requests().empty());
      continue;
    }
    ASSERT_TRUE(m_destination.waitForRequests(1, 5000));
    EXPECT_EQ(m_destination.requests()[0].target, row.target);
    EXPECT_EQ(m_destination.requests()[0].values("host"), row.host);
  }
}

// A certificate for 127.0.0.1 made for this run, and a hashed directory that
// trusts only it.
struct TestCertificate {
  QTemporaryDir dir;
  bool ok = false;
  TestCertificate() {
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                              "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                              "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                              "-keyout", key(), "-out", cert()});
    if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0) return;
    QDir().mkpath(trustDir());
    QFile::copy(cert(), trustDir() + "/test.pem");
    QProcess rehash;
    rehash.start("openssl", {"rehash", trustDir()});
    ok = rehash.waitForFinished(20000) && rehash.exitCode() == 0;
  }
  QString cert() const { return dir.path() + "/cert.pem"; }
  QString key() const { return dir.path() + "/key.pem"; }
  QString trustDir() const { return dir.path() + "/trusted"; }
};

TEST(AgentTls, RelaysOverHttpsOnlyToATrustedCertificate) {
  TestCertificate certificate;
  ASSERT_TRUE(certificate.ok);
  DestinationFixture destination(QFile::encodeName(certificate.cert()),
                                 QFile::encodeName(certificate.key()));
  ASSERT_NE(destination.port(), 0);
  destination.setReply(200, R"({"data":{"record_count":0}})");
  const QStringList args{"--port", "0", "--server", "127.0.0.1", "--server-port",
                         QString::number(destination.port())};
  {
    SCOPED_TRACE("untrusted");
    KipProcess kip;
    const quint16 port = kip.start(args);
    ASSERT_NE(port, 0);
    EXPECT_EQ(rawRequest(port, "GET /u HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n").status, 504);
    EXPECT_TRUE(kip.waitForLog("] ERROR: "));
    EXPECT_TRUE(destination.requests().empty());
  }
  if (!KipProcess::namespacesAvailable()) SKIP_OUTSIDE_CI() << "no private namespaces here";
  {
    SCOPED_TRACE("trusted for this run");
    KipProcess kip;
    kip.bindMount(certificate.trustDir(), "/etc/ssl/certs");
    const quint16 port = kip.start(args);
    ASSERT_NE(port, 0);
    const HttpReply reply = rawRequest(port, "GET /t HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, QByteArray(R"({"data":{"record_count":0}})"));
    ASSERT_EQ(destination.requests().size(), 1u);
    EXPECT_EQ(destination.requests()[0].values("authorization"), QList<QByteArray>{kBearer});
  }
  {
    SCOPED_TRACE("a caller's relays on one connection; the next caller's resumes the session");
    destination.setKeepAlive(100);
    const int connections = destination.connections();
    KipProcess kip;
    kip.bindMount(certificate.trustDir(), "/etc/ssl/certs");
    const quint16 port = kip.start(args);
    ASSERT_NE(port, 0);
    for (int caller = 0; caller < 2; ++caller) {
      RawClient client(port);
      for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.send("POST /k HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}"));
        const QList<HttpReply> replies = client.readReplies(1, 15000);
        ASSERT_EQ(replies.size(), 1);
        EXPECT_EQ(replies[0].status, 200);
      }
    }
    EXPECT_EQ(destination.connections() - connections, 2);
    EXPECT_GE(destination.resumedHandshakes(), 1);
  }
}

}  // namespace

}  // namespace agent_relay_test
