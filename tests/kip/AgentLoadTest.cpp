// The built agent under load and bad input: every kind of abuse is followed by
// a well-formed request that must get its right answer, the agent must never
// end, and its peak memory stays bounded. KIP_LOAD_SCALE=N multiplies the
// repetitions for a longer run; the short form runs in CI.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "AgentTestSupport.h"
#include "DestinationFixture.h"
#include "HttpClient.h"
#include "KipProcess.h"
#include "SilentNameServer.h"

// Apart from the other test files compiled in the same batch.
namespace agent_load_test {

using namespace agenttest;

namespace {

// What the agent writes into its settings store at every start.
constexpr int kMaxThreads = 100;
constexpr qint64 kMaxRequestSize = 20971520;
constexpr qint64 kMaxMultiPartSize = 10000000;
// libhttp-parser's bound on a request line plus headers.
constexpr int kMaxHeaderBytes = 80 * 1024;

const QByteArray kReplyBody = R"({"data":{"record_count":1}})";
const QByteArray kRequestBody = R"({"data":"{\"a\":1}"})";

// The agent is built in the same configuration as this test.
#if defined(__SANITIZE_ADDRESS__)
#define KIP_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIP_UNDER_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define KIP_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KIP_UNDER_TSAN 1
#endif
#endif

#if defined(KIP_UNDER_ASAN)
// AddressSanitizer keeps freed memory in quarantine (256 MiB by default) and
// adds its own bookkeeping to every block.
constexpr qint64 kPeakRssLimitKb = 1536 * 1024;
#elif defined(KIP_UNDER_TSAN)
// ThreadSanitizer keeps shadow memory for every block and every thread.
constexpr qint64 kPeakRssLimitKb = 1536 * 1024;
#else
constexpr qint64 kPeakRssLimitKb = 256 * 1024;
#endif

// The relay's wait for the destination, shortened for the run; under
// ThreadSanitizer a hundred concurrent relays take several times longer.
#ifdef KIP_UNDER_TSAN
constexpr int kRelayTimeoutMs = 12000;
#else
constexpr int kRelayTimeoutMs = 3000;
#endif

int loadScale() {
  const int scale = std::atoi(qgetenv("KIP_LOAD_SCALE").constData());
  return scale > 0 ? qMin(scale, 1000) : 1;
}

QByteArray wellFormed(const QByteArray& path, bool close = true) {
  return "POST " + path + " HTTP/1.1\r\nHost: load\r\nContent-Type: application/json\r\n" +
         (close ? "Connection: close\r\n" : "") +
         "Content-Length: " + QByteArray::number(kRequestBody.size()) + "\r\n\r\n" + kRequestBody;
}

// A peak or current size from /proc/<pid>/status, in kB; -1 when unknown.
qint64 statusKb(qint64 pid, const QByteArray& key) {
  QFile file(QString("/proc/%1/status").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith(key + ':')) return line.mid(key.size() + 1).trimmed().split(' ')[0].toLongLong();
  }
  return -1;
}

struct Tally {
  int connections = 0;
  int requests = 0;
};

class AgentLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    m_destination.setReply(200, kReplyBody);
    m_kip.setEnv("KIP_TEST_RELAY_TIMEOUT_MS", QString::number(m_relayTimeoutMs));
    m_port = m_kip.start(relayArgs(m_destination.port()));
    ASSERT_NE(m_port, 0) << m_kip.log().constData();
  }

  // Sends one request on a fresh connection; the first reply (status 0 when
  // none came).
  HttpReply ask(const QByteArray& request, int timeoutMs = 15000) {
    return rawRequest(m_port, request, timeoutMs);
  }

  // A well-formed request gets the destination's body with 200 (retried for
  // a bounded time while handlers of closed connections are released).
  void expectServing(const char* after) {
    SCOPED_TRACE(std::string("probe after: ") + after);
    ASSERT_TRUE(m_kip.running()) << m_kip.log().right(4000).constData();
    HttpReply reply;
    QElapsedTimer clock;
    clock.start();
    do {
      if (reply.status == 503) QThread::msleep(50);
      reply = ask(wellFormed("/probe"));
      ++m_probes;
    } while (reply.status == 503 && clock.elapsed() < 10000);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kReplyBody);
  }

  // Reads what |client| gets until it is closed or |timeoutMs| passes.
  static QByteArray readAll(RawClient& client, int timeoutMs, bool* closed = nullptr) {
    QByteArray bytes;
    const bool wasClosed = client.readUntilClosed(&bytes, timeoutMs);
    if (closed) *closed = wasClosed;
    return bytes;
  }

  // Sends |bytes| and expects the reply |status| followed by the close.
  void expectRefusal(const QByteArray& bytes, int status, Tally& tally) {
    RawClient client(m_port);
    ++tally.connections;
    ++tally.requests;
    ASSERT_TRUE(client.connected());
    client.send(bytes);
    bool closed = false;
    const QByteArray answer = readAll(client, 10000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '))
        << answer.left(200).constData();
  }

  // The scenarios, run in turn by the test below.
 public:
  void connectionsBeyondMaxThreads(Tally& t);
  void concurrentRequestsBeyondMaxThreads(Tally& t);
  void slowClients(Tally& t);
  void oversizedBodies(Tally& t);
  void malformedRequests(Tally& t);
  void headerFloods(Tally& t);
  void disconnectMidRequest(Tally& t);
  void disconnectMidResponse(Tally& t);
  void slowDestination(Tally& t);
  void refusingDestination(Tally& t);
  void destinationClosesMidReply(Tally& t);
  void streamOversizedBody(Tally& t);

 protected:
  const int m_scale = loadScale();
  int m_relayTimeoutMs = kRelayTimeoutMs;
  DestinationFixture m_destination;
  KipProcess m_kip;
  quint16 m_port = 0;
  int m_probes = 0;
};

// Connections that each hold a handler with a half-sent request; those
// beyond maxThreads are answered 503, and so is a well-formed request while
// all handlers are held.
void AgentLoad::connectionsBeyondMaxThreads(Tally& t) {
  const int total = kMaxThreads + 10 * m_scale;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < total; ++i) {
    if (i % 20 == 19) QThread::msleep(20);  // see the next scenario
    clients.push_back(std::make_unique<RawClient>(m_port));
    ++t.connections;
    ASSERT_TRUE(clients.back()->connected());
    clients.back()->send("POST /hold HTTP/1.1\r\nHost: load\r\n");
  }
  // Refused connections get their answer and the close at once; held ones
  // stay silent.
  std::vector<QByteArray> answers(clients.size());
  std::vector<bool> closed(clients.size(), false);
  int refused = 0;
  QElapsedTimer clock;
  clock.start();
  auto collect = [&] {
    for (size_t i = 0; i < clients.size(); ++i) {
      if (closed[i]) continue;
      QByteArray bytes;
      closed[i] = clients[i]->readUntilClosed(&bytes, 1);
      answers[i] += bytes;
      if (closed[i]) ++refused;
    }
  };
  while (refused < total - kMaxThreads && clock.elapsed() < 10000) collect();
  // No further connection may be refused after a while.
  QThread::msleep(200);
  collect();
  EXPECT_EQ(refused, total - kMaxThreads);
  for (size_t i = 0; i < clients.size(); ++i) {
    if (!closed[i]) continue;
    SCOPED_TRACE(i);
    EXPECT_TRUE(answers[i].startsWith("HTTP/1.1 503 ")) << answers[i].constData();
  }
  ++t.connections;
  ++t.requests;
  EXPECT_EQ(ask(wellFormed("/full")).status, 503);
  clients.clear();
}

// More well-formed requests at once than there are handlers, while every
// relay takes a while: each is either relayed (200) or refused (503), none is
// lost.
void AgentLoad::concurrentRequestsBeyondMaxThreads(Tally& t) {
  m_destination.setDelayMs(kRelayTimeoutMs / 3);
  for (int round = 0; round < 2 * m_scale; ++round) {
    const int total = kMaxThreads + 50;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < total; ++i) {
      // The agent's listen backlog is 50 (the framework's): a burst beyond
      // it has its connection attempts dropped and retried a second later,
      // by when the first relays are done. Short pauses let it accept.
      if (i % 20 == 19) QThread::msleep(20);
      clients.push_back(std::make_unique<RawClient>(m_port));
      ++t.connections;
      ++t.requests;
      ASSERT_TRUE(clients.back()->connected());
      clients.back()->send(wellFormed("/many"));
    }
    int relayed = 0, refused = 0;
    for (auto& client : clients) {
      const QList<HttpReply> replies = client->readReplies(1, 20000);
      ASSERT_EQ(replies.size(), 1);
      if (replies[0].status == 200) {
        ++relayed;
        EXPECT_EQ(replies[0].body, kReplyBody);
      } else {
        ++refused;
        EXPECT_EQ(replies[0].status, 503);
      }
    }
    EXPECT_GE(relayed, kMaxThreads / 2);
    EXPECT_GT(refused, 0);
    std::printf("[ load     ] round %d: %d relayed, %d refused with 503\n", round, relayed, refused);
  }
  m_destination.setDelayMs(0);
}

// Clients that send their requests a byte at a time, interleaved, while the
// agent keeps serving others.
void AgentLoad::slowClients(Tally& t) {
  const int count = 8 * m_scale;
  const QByteArray request = wellFormed("/slow");
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<RawClient>(m_port));
    ++t.connections;
    ++t.requests;
    ASSERT_TRUE(clients.back()->connected());
    clients.back()->setNoDelay();
  }
  for (int b = 0; b < request.size(); ++b) {
    for (auto& client : clients) client->send(request.mid(b, 1));
    if (b == request.size() / 2) {
      ++t.connections;
      ++t.requests;
      const HttpReply meanwhile = ask(wellFormed("/meanwhile"));
      EXPECT_EQ(meanwhile.status, 200);
    }
    QThread::msleep(3);
  }
  for (auto& client : clients) {
    const QList<HttpReply> replies = client->readReplies(1, 15000);
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(replies[0].body, kReplyBody);
  }
}

void AgentLoad::oversizedBodies(Tally& t) {
  struct Row {
    const char* name;
    QByteArray head;
  };
  const Row rows[] = {
      {"declared length one over", "POST /big HTTP/1.1\r\nContent-Length: " +
                                       QByteArray::number(kMaxRequestSize + 1) + "\r\n\r\n"},
      {"declared length far over", "POST /big HTTP/1.1\r\nContent-Length: 99999999999999\r\n\r\n"},
      {"multipart one over", "POST /big HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                             "Content-Length: " + QByteArray::number(kMaxMultiPartSize + 1) +
                             "\r\n\r\n"},
      {"expecting continue", "POST /big HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: " +
                                 QByteArray::number(kMaxRequestSize + 1) + "\r\n\r\n"},
  };
  for (int round = 0; round < m_scale; ++round) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      expectRefusal(row.head, 413, t);
    }
  }
  streamOversizedBody(t);
}

// A chunked body without a declared length, streamed on past the limit.
// The agent answers 413 as soon as the limit is passed, then reads and drops
// what still arrives (up to its lingering bounds) so that the caller, done
// sending, reads the answer instead of a reset.
void AgentLoad::streamOversizedBody(Tally& t) {
  const QByteArray warning = "too many bytes in the request";
  const int before = m_kip.log().count(warning);
  RawClient client(m_port);
  ++t.connections;
  ++t.requests;
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("POST /stream HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const QByteArray chunk =
      QByteArray::number(64 * 1024, 16) + "\r\n" + QByteArray(64 * 1024, 'c') + "\r\n";
  // The sender goes on to twice the limit. The agent may end its lingering
  // before (one second without a byte, five in all, 64 MB), but never
  // sooner than a second after its 413, which came after the sender passed
  // the limit (a chunk's announced size can decide it a chunk early). The
  // agent once measured those bounds from the start of the loop's turn,
  // which on a loaded machine had run for seconds, and cut a sender still
  // streaming at once, 1 to 8 MB past the limit (HttpServerFixture.
  // LingeringAfterALongTurnKeepsItsWholeIdleBound shows it on one machine).
  // What must hold everywhere is the answer below: the caller reads the 413.
  qint64 sent = 0;
  const qint64 mark = kMaxRequestSize - 2 * chunk.size();
  QElapsedTimer sincePassed;
  while (sent < 2 * kMaxRequestSize && client.send(chunk)) {
    sent += chunk.size();
    if (sent >= mark && !sincePassed.isValid()) sincePassed.start();
  }
  EXPECT_GT(sent, kMaxRequestSize) << "the agent reset the connection before the limit";
  if (sent < 2 * kMaxRequestSize && sincePassed.isValid()) {
    const qint64 late = sincePassed.elapsed();
    std::fprintf(stderr, "note: the agent ended its lingering after %lld bytes, %lld ms past the limit\n",
                 static_cast<long long>(sent), static_cast<long long>(late));
    EXPECT_GE(late, 1000) << "cut after " << sent << " bytes";
  }
  client.shutdownWrite();
  const QByteArray answer = readAll(client, 10000);
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 413 ")) << answer.left(100).constData();
  QElapsedTimer clock;
  clock.start();
  while (m_kip.log().count(warning) <= before && clock.elapsed() < 5000) QThread::msleep(20);
  EXPECT_GT(m_kip.log().count(warning), before);
}

void AgentLoad::malformedRequests(Tally& t) {
  struct Row {
    const char* name;
    QByteArray bytes;
  };
  const Row rows[] = {
      {"not http", "this is not http\r\n\r\n"},
      {"binary noise", QByteArray("\x00\x01\x02\xff\xfe\r\n\r\n", 9)},
      {"bad version", "GET / HTTP/x.y\r\n\r\n"},
      {"control byte in target", "GET /a\x01b HTTP/1.1\r\n\r\n"},
      {"blank in target", "GET /a b HTTP/1.1\r\n\r\n"},
      {"header without colon", "GET / HTTP/1.1\r\nNoColonHere\r\n\r\n"},
      {"empty header name", "GET / HTTP/1.1\r\n: x\r\n\r\n"},
      {"junk after the version", "GET / HTTP/1.1 junk\r\n\r\n"},
      {"control byte in name", "GET / HTTP/1.1\r\nX\x01Y: z\r\n\r\n"},
      {"NUL in value", QByteArray("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26)},
      {"bare CR in value", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n"},
      {"length not a number", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n"},
      {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
      {"length and chunked", "POST / HTTP/1.1\r\nContent-Length: 3\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"bad chunk size", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n"},
      {"chunk size overflow",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffffff\r\n"},
      {"chunk longer than its size",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1\r\naXY\r\n"},
      {"negative chunk size", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n"},
      {"chunked not last", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, identity\r\n\r\n"},
  };
  for (int round = 0; round < m_scale; ++round) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      expectRefusal(row.bytes, 400, t);
    }
    SCOPED_TRACE("unknown method");
    expectRefusal("FETCH / HTTP/1.1\r\n\r\n", 501, t);
  }
}

void AgentLoad::headerFloods(Tally& t) {
  QByteArray manySmall = "GET / HTTP/1.1\r\n";
  while (manySmall.size() <= kMaxHeaderBytes) manySmall += "X: y\r\n";
  QByteArray manyNamed = "GET / HTTP/1.1\r\n";
  for (int i = 0; manyNamed.size() <= kMaxHeaderBytes; ++i)
    manyNamed += "X-" + QByteArray::number(i) + ": v\r\n";
  struct Row {
    const char* name;
    QByteArray bytes;
  };
  const Row tooLarge[] = {
      {"one huge value", "GET / HTTP/1.1\r\nX-Big: " + QByteArray(kMaxHeaderBytes + 10, 'v') + "\r\n\r\n"},
      {"huge target", "GET /" + QByteArray(kMaxHeaderBytes + 10, 't') + " HTTP/1.1\r\n\r\n"},
      {"thousands of small headers", manySmall + "\r\n"},
      {"thousands of named headers", manyNamed + "\r\n"},
      {"headers without an end", manySmall},
  };
  for (int round = 0; round < m_scale; ++round) {
    for (const Row& row : tooLarge) {
      SCOPED_TRACE(row.name);
      expectRefusal(row.bytes, 413, t);
    }
  }
  // Under the bound, many headers are relayed; repeats arrive joined.
  QByteArray repeated = "POST /rep HTTP/1.1\r\nHost: h\r\nConnection: close\r\n";
  for (int i = 0; i < 2000; ++i) repeated += "X-Rep: r\r\n";
  QByteArray distinct = "POST /dist HTTP/1.1\r\nHost: h\r\nConnection: close\r\n";
  for (int i = 0; i < 500; ++i) distinct += "X-D" + QByteArray::number(i) + ": d\r\n";
  for (const QByteArray& request : {repeated + "\r\n", distinct + "\r\n"}) {
    ++t.connections;
    ++t.requests;
    const HttpReply reply = ask(request);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kReplyBody);
  }
  QList<QByteArray> joined, last;
  for (const DestinationFixture::Request& seen : m_destination.requests()) {
    if (seen.target == "/rep") joined = seen.values("x-rep");
    if (seen.target == "/dist") last = seen.values("x-d499");
  }
  ASSERT_EQ(joined.size(), 1);
  EXPECT_EQ(joined[0].count("r"), 2000);
  EXPECT_EQ(last, QList<QByteArray>{"d"});
}

void AgentLoad::disconnectMidRequest(Tally& t) {
  const QByteArray request = wellFormed("/cut");
  const int headerEnd = request.indexOf("\r\n\r\n") + 4;
  const QByteArray pieces[] = {
      request.left(3),                      // inside the method
      request.left(20),                     // inside the headers
      request.left(headerEnd),              // headers, no body
      request.left(headerEnd + 3),          // part of the body
      "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",  // inside a chunk
  };
  for (int round = 0; round < 10 * m_scale; ++round) {
    for (const QByteArray& piece : pieces) {
      for (const int ending : {0, 1, 2}) {
        RawClient client(m_port);
        ++t.connections;
        ASSERT_TRUE(client.connected());
        client.send(piece);
        // Sometimes the agent has read the piece before the client leaves,
        // sometimes not.
        if (round % 2) QThread::usleep(500);
        if (ending == 0) client.close();
        if (ending == 1) client.reset();
        if (ending == 2) {
          client.shutdownWrite();
          QByteArray bytes;
          client.readUntilClosed(&bytes, 5000);
        }
      }
    }
  }
}

void AgentLoad::disconnectMidResponse(Tally& t) {
  // The caller leaves while the relay waits for the destination.
  const size_t seenBefore = m_destination.requests().size();
  m_destination.setDelayMs(300);
  for (int round = 0; round < 3 * m_scale; ++round) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 5; ++i) {
      clients.push_back(std::make_unique<RawClient>(m_port));
      ++t.connections;
      ++t.requests;
      clients.back()->send(wellFormed("/leave"));
    }
    QThread::msleep(50);
    clients.clear();
  }
  // Let those relays end before the destination changes its answer.
  m_destination.waitForRequests(seenBefore + 15 * m_scale, 10000);
  QThread::msleep(500);
  m_destination.setDelayMs(0);
  // The caller leaves in the middle of a large answer, and in the middle of
  // pipelined answers.
  m_destination.setReply(200, QByteArray(4 * 1024 * 1024, 'L'));
  for (int round = 0; round < 5 * m_scale; ++round) {
    RawClient client(m_port);
    ++t.connections;
    ++t.requests;
    ASSERT_TRUE(client.connected());
    client.send(wellFormed("/large"));
    QByteArray bytes;
    client.readUntilClosed(&bytes, 200);
    if (round % 2) {
      client.reset();
    } else {
      client.close();
    }
  }
  m_destination.setReply(200, kReplyBody);
  for (int round = 0; round < 3 * m_scale; ++round) {
    RawClient client(m_port);
    ++t.connections;
    QByteArray pipelined;
    for (int i = 0; i < 20; ++i) pipelined += wellFormed("/pipe", false);
    t.requests += 20;
    client.send(pipelined);
    client.readReplies(2, 5000);
    client.close();
  }
}

void AgentLoad::slowDestination(Tally& t) {
  // Late, but within the relay's wait: relayed.
  m_destination.setDelayMs(kRelayTimeoutMs / 4);
  for (int round = 0; round < m_scale; ++round) {
    ++t.connections;
    ++t.requests;
    const HttpReply reply = ask(wellFormed("/late"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kReplyBody);
  }
  m_destination.setDelayMs(0);
  // Silent beyond the relay's wait: 504 for each of several callers at once.
  m_destination.setSilent(true);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 4 * m_scale; ++i) {
    clients.push_back(std::make_unique<RawClient>(m_port));
    ++t.connections;
    ++t.requests;
    clients.back()->send(wellFormed("/silent"));
  }
  for (auto& client : clients) {
    const QList<HttpReply> replies = client->readReplies(1, 4 * kRelayTimeoutMs);
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].status, 504);
    EXPECT_EQ(replies[0].reason, QByteArray("Gateway timeout"));
  }
  m_destination.setSilent(false);
}

void AgentLoad::refusingDestination(Tally& t) {
  ASSERT_TRUE(m_destination.setRefusing(true));
  for (int round = 0; round < 5 * m_scale; ++round) {
    ++t.connections;
    ++t.requests;
    const HttpReply reply = ask(wellFormed("/refused"));
    EXPECT_EQ(reply.status, 504);
  }
  ASSERT_TRUE(m_destination.setRefusing(false));
}

void AgentLoad::destinationClosesMidReply(Tally& t) {
  const QByteArray head = "HTTP/1.1 200 Status\r\nContent-Length: " +
                          QByteArray::number(kReplyBody.size()) + "\r\nConnection: close\r\n\r\n";
  struct Row {
    const char* name;
    int cut;
  };
  const Row rows[] = {
      {"before the status line", 0},
      {"inside the status line", 5},
      {"inside the headers", static_cast<int>(head.size()) - 10},
      {"inside the body", static_cast<int>(head.size()) + 5},
  };
  for (int round = 0; round < m_scale; ++round) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      m_destination.setCutAfter(row.cut);
      ++t.connections;
      ++t.requests;
      const HttpReply reply = ask(wellFormed("/cut"));
      EXPECT_EQ(reply.status, 504);
      EXPECT_TRUE(reply.body.isEmpty());
    }
  }
  m_destination.setCutAfter(-1);
}

TEST_F(AgentLoad, KeepsServingThroughLoadAndBadInputWithBoundedMemory) {
  struct Scenario {
    const char* name;
    void (AgentLoad::*run)(Tally&);
  };
  const Scenario scenarios[] = {
      {"connections beyond maxThreads", &AgentLoad::connectionsBeyondMaxThreads},
      {"concurrent requests beyond maxThreads", &AgentLoad::concurrentRequestsBeyondMaxThreads},
      {"slow clients, a byte at a time", &AgentLoad::slowClients},
      {"bodies over maxRequestSize", &AgentLoad::oversizedBodies},
      {"malformed request lines and headers", &AgentLoad::malformedRequests},
      {"header floods", &AgentLoad::headerFloods},
      {"disconnect mid-request", &AgentLoad::disconnectMidRequest},
      {"disconnect mid-response", &AgentLoad::disconnectMidResponse},
      {"slow destination", &AgentLoad::slowDestination},
      {"refusing destination", &AgentLoad::refusingDestination},
      {"destination closes mid-reply", &AgentLoad::destinationClosesMidReply},
  };
  std::vector<Tally> tallies;
  QElapsedTimer clock;
  clock.start();
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    Tally tally;
    QElapsedTimer part;
    part.start();
    (this->*s.run)(tally);
    expectServing(s.name);
    std::printf("[ load     ] %-40s %5d connections %6d requests %6lld ms, RSS %lld kB\n",
                s.name, tally.connections, tally.requests, static_cast<long long>(part.elapsed()),
                static_cast<long long>(statusKb(m_kip.pid(), "VmRSS")));
    std::fflush(stdout);
    tallies.push_back(tally);
    if (HasFatalFailure()) break;
  }
  const qint64 peakKb = statusKb(m_kip.pid(), "VmHWM");
  const qint64 nowKb = statusKb(m_kip.pid(), "VmRSS");
  int connections = 0, requests = 0;
  for (const Tally& tally : tallies) {
    connections += tally.connections;
    requests += tally.requests;
  }
  std::printf("[ load     ] scale %d: %d connections, %d requests (+%d probes) in %lld ms; "
              "agent peak RSS %lld kB, now %lld kB\n",
              m_scale, connections, requests, m_probes, static_cast<long long>(clock.elapsed()),
              static_cast<long long>(peakKb), static_cast<long long>(nowKb));
  RecordProperty("peak_rss_kb", std::to_string(peakKb));
  ASSERT_TRUE(m_kip.running());
  EXPECT_GT(peakKb, 0);
  EXPECT_LT(peakKb, kPeakRssLimitKb);
  const KipProcess::Result result = m_kip.stop();
  EXPECT_FALSE(result.err.contains("Sanitizer")) << result.err.right(4000).constData();
  EXPECT_FALSE(result.err.contains("runtime error")) << result.err.right(4000).constData();
}

// The agent as shipped: in a build with sanitizers, its build without them.
// Its relays wait for the whole reading time, as the test is of memory.
class AgentAllocator : public AgentLoad {
 protected:
  void SetUp() override {
#ifdef KIP_UNSANITIZED_BINARY
    m_kip.setProgram(KIP_UNSANITIZED_BINARY);
#endif
    m_relayTimeoutMs = 20000;
    AgentLoad::SetUp();
  }
};

// Large buffers must go back to the system once freed. After one request
// over maxRequestSize had a body of 20 MiB buffered, the C library used to
// keep freed multi-MiB reply buffers in the arena of each thread that made
// them, and the agent grew by the size of a reply per connection thread.
TEST_F(AgentAllocator, FreedLargeBuffersLeaveTheProcess) {
  Tally t;
  streamOversizedBody(t);
  m_destination.setReply(200, QByteArray(4 * 1024 * 1024, 'L'));
  const qint64 beforeKb = statusKb(m_kip.pid(), "VmRSS");
  for (int round = 0; round < 4; ++round) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 12; ++i) {
      clients.push_back(std::make_unique<RawClient>(m_port));
      clients.back()->send(wellFormed("/large"));
    }
    for (auto& client : clients) {
      const QList<HttpReply> replies = client->readReplies(1, 20000);
      ASSERT_EQ(replies.size(), 1);
      EXPECT_EQ(replies[0].body.size(), 4 * 1024 * 1024);
    }
  }
  const qint64 afterKb = statusKb(m_kip.pid(), "VmRSS");
  std::printf("[ load     ] RSS %lld kB before 48 replies of 4 MiB, %lld kB after\n",
              static_cast<long long>(beforeKb), static_cast<long long>(afterKb));
  EXPECT_LT(afterKb - beforeKb, 64 * 1024);
}

}  // namespace

namespace {

// A serving agent of its own (the tests below change its start-up).
struct OwnAgent {
  DestinationFixture destination;
  KipProcess kip;
  quint16 port = 0;
  bool start() {
    destination.setReply(200, kReplyBody);
    port = kip.start(relayArgs(destination.port()));
    return port != 0;
  }
};

// More clients than maxThreads each send a request head one byte at a time,
// steadily enough that the read time-out, which restarts on every byte,
// never ends their connection. The head's own deadline (the read time-out
// from its first byte) does: a well-formed request gets 200 within twice the
// read time-out of the flood (and the time ThreadSanitizer's slowness adds
// on a loaded machine; a flood that holds its handlers holds them for
// minutes).
TEST(AgentLoadAbuse, SlowTrickleFloodBeyondMaxThreadsGivesWayWithinTwiceTheReadTimeOut) {
  constexpr int kReadTimeoutMs = 2000;
  constexpr int kByteEveryMs = 300;
#ifdef KIP_UNDER_TSAN
  constexpr int kLagMs = 3000;
#else
  constexpr int kLagMs = 0;
#endif
  OwnAgent agent;
  agent.kip.setEnv("KIP_TEST_READ_TIMEOUT_MS", QString::number(kReadTimeoutMs));
  agent.kip.setEnv("KIP_TEST_RELAY_TIMEOUT_MS", QString::number(kRelayTimeoutMs));
  ASSERT_TRUE(agent.start()) << agent.kip.log().constData();
  const QByteArray head = "POST /trickle HTTP/1.1\r\nHost: slow\r\nX-Padding: " +
                          QByteArray(4000, 'p') + "\r\n";
  const int total = kMaxThreads + 10 * loadScale();
  struct Trickler {
    std::unique_ptr<RawClient> client;
    int sent = 0;
    bool closed = false;
    QByteArray answer;
  };
  std::vector<Trickler> flood(static_cast<size_t>(total));
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < total; ++i) {
    if (i % 20 == 19) QThread::msleep(20);
    flood[static_cast<size_t>(i)].client = std::make_unique<RawClient>(agent.port);
    ASSERT_TRUE(flood[static_cast<size_t>(i)].client->connected());
    flood[static_cast<size_t>(i)].client->send(head.left(1));
    flood[static_cast<size_t>(i)].sent = 1;
  }
  // From here on every flood connection holds a handler or was refused.
  const qint64 floodReadyMs = clock.elapsed();
  // Keep trickling while probing; bounded in time.
  qint64 servedAtMs = -1;
  QElapsedTimer pace;
  pace.start();
  int probes = 0;
  while (clock.elapsed() < floodReadyMs + 2 * kReadTimeoutMs + kLagMs + 3000) {
    for (Trickler& t : flood) {
      if (t.closed) continue;
      QByteArray bytes;
      t.closed = t.client->readUntilClosed(&bytes, 1);
      t.answer += bytes;
    }
    if (pace.elapsed() >= kByteEveryMs) {
      pace.restart();
      for (Trickler& t : flood) {
        if (t.closed || t.sent >= head.size()) continue;
        t.client->send(head.mid(t.sent, 1));
        ++t.sent;
      }
    }
    if (servedAtMs < 0) {
      ++probes;
      const HttpReply reply = rawRequest(agent.port, wellFormed("/probe"), 2000);
      if (reply.status == 200) servedAtMs = clock.elapsed();
      else QThread::msleep(50);
    } else {
      QThread::msleep(20);
    }
    bool allClosed = true;
    for (const Trickler& t : flood) allClosed = allClosed && t.closed;
    if (servedAtMs >= 0 && allClosed) break;
  }
  int timedOut = 0, refused = 0;
  for (const Trickler& t : flood) {
    if (t.answer.startsWith("HTTP/1.1 408 ")) ++timedOut;
    if (t.answer.startsWith("HTTP/1.1 503 ")) ++refused;
  }
  const qint64 servedAfterMs = servedAtMs < 0 ? -1 : servedAtMs - floodReadyMs;
  std::printf("[ load     ] trickle flood: %d connections in %lld ms (%d got 408, %d got 503), "
              "a request served %lld ms later (%d probes)\n",
              total, static_cast<long long>(floodReadyMs), timedOut, refused,
              static_cast<long long>(servedAfterMs), probes);
  EXPECT_GE(servedAtMs, 0);
  EXPECT_LE(servedAfterMs, 2 * kReadTimeoutMs + kLagMs);
  // Each flood connection was refused at once or cut by the head deadline;
  // on a slow machine an early one may be cut before the last ones arrive.
  EXPECT_EQ(timedOut + refused, total);
  EXPECT_LE(refused, total - kMaxThreads);
  EXPECT_TRUE(agent.kip.running());
}

// The log lines of one kind: how many there are, how many occurrences they
// stand for (1 each, or N for a line ending in " (N times since the last
// such line)"), and whether two of them share a second of the clock.
struct LineTally {
  int lines = 0;
  qint64 occurrences = 0;
  bool twoInOneSecond = false;
};

LineTally tallyLines(const QByteArray& log, const QByteArray& text) {
  LineTally tally;
  QSet<QByteArray> seconds;
  static const QByteArray kOpen = " (";
  static const QByteArray kClose = " times since the last such line)";
  for (const QByteArray& line : log.split('\n')) {
    const int at = line.indexOf(text);
    if (at < 0) continue;
    ++tally.lines;
    const QByteArray stamp = line.left(21);  // "[yyyy-MM-dd hh:mm:ss]"
    if (seconds.contains(stamp)) tally.twoInOneSecond = true;
    seconds.insert(stamp);
    const QByteArray rest = line.mid(at + text.size());
    if (rest.isEmpty()) {
      tally.occurrences += 1;
    } else if (rest.startsWith(kOpen) && rest.endsWith(kClose)) {
      tally.occurrences += rest.mid(kOpen.size(), rest.size() - kOpen.size() - kClose.size()).toLongLong();
    } else {
      ADD_FAILURE() << "unexpected line: " << line.constData();
    }
  }
  return tally;
}

// Warnings that callers cause with every connection (a refusal beyond
// maxThreads, a broken request) are written at most once a second each,
// and the lines account for every occurrence.
TEST(AgentLoadAbuse, PeerCausedWarningsAreWrittenAtMostOnceASecondWithTheirCount) {
  constexpr int kFloodMs = 2500;
  OwnAgent agent;
  agent.kip.setEnv("KIP_TEST_RELAY_TIMEOUT_MS", QString::number(kRelayTimeoutMs));
  ASSERT_TRUE(agent.start()) << agent.kip.log().constData();

  // Every handler held by a half-sent request; each further connection is
  // refused with 503.
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < kMaxThreads; ++i) {
    if (i % 20 == 19) QThread::msleep(20);
    held.push_back(std::make_unique<RawClient>(agent.port));
    ASSERT_TRUE(held.back()->connected());
    held.back()->send("POST /hold HTTP/1.1\r\nHost: load\r\n");
  }
  // Once one connection is refused, every handler is held (the agent may
  // take a while to start its threads).
  std::vector<std::unique_ptr<RawClient>> early;
  QElapsedTimer clock;
  clock.start();
  int probes = 0;
  for (;;) {
    ++probes;
    auto probe = std::make_unique<RawClient>(agent.port);
    QByteArray answer;
    probe->readUntilClosed(&answer, 200);
    if (answer.startsWith("HTTP/1.1 503 ")) break;
    ASSERT_LT(clock.elapsed(), 60000) << "the agent never refused a connection";
    early.push_back(std::move(probe));  // holds a handler of its own
  }
  int refused = 1, attempts = 0;
  clock.restart();
  while (clock.elapsed() < kFloodMs && attempts < 50000) {
    ++attempts;
    RawClient client(agent.port);
    QByteArray answer;
    client.readUntilClosed(&answer, 2000);
    if (answer.startsWith("HTTP/1.1 503 ")) ++refused;
  }
  early.clear();
  held.clear();

  // Broken requests, each on a connection of its own (the first ones may
  // still be refused while the held handlers are released).
  int broken = 0, sent = 0;
  clock.restart();
  while (clock.elapsed() < kFloodMs && sent < 50000) {
    ++sent;
    RawClient client(agent.port);
    client.send("this is not http\r\n\r\n");
    QByteArray answer;
    client.readUntilClosed(&answer, 2000);
    if (answer.startsWith("HTTP/1.1 400 ")) ++broken;
    if (answer.startsWith("HTTP/1.1 503 ")) ++refused;
  }
  // The last counted occurrences are written within a second.
  QThread::msleep(1500);

  const QByteArray log = agent.kip.log();
  const LineTally refusals = tallyLines(log, "HttpListener: Too many incoming connections");
  const LineTally brokenLines = tallyLines(log, "): received a broken request");
  std::printf("[ load     ] %d refusals in %d lines, %d broken requests in %d lines\n", refused,
              refusals.lines, broken, brokenLines.lines);
  EXPECT_GT(refused, 10);
  EXPECT_GE(refusals.occurrences, refused);
  // Any connection but those answered 400 may have been refused.
  EXPECT_LE(refusals.occurrences, kMaxThreads + probes + attempts + sent - broken);
  EXPECT_LE(refusals.lines, kFloodMs / 1000 + 3);
  EXPECT_FALSE(refusals.twoInOneSecond) << log.right(4000).constData();
  EXPECT_GT(broken, 10);
  EXPECT_EQ(brokenLines.occurrences, broken);
  EXPECT_LE(brokenLines.lines, kFloodMs / 1000 + 3);
  EXPECT_FALSE(brokenLines.twoInOneSecond) << log.right(4000).constData();
  EXPECT_TRUE(agent.kip.running());
}

// Callers that never read their large answers, and more relays waiting on a
// silent destination than the agent has serving threads, hold up no other
// caller: a relay on a fresh connection is answered at once.
TEST(AgentLoadAbuse, NonReadingCallersAndWaitingRelaysHoldUpNoOtherCaller) {
  constexpr int kRelayWaitMs = 20000;
  OwnAgent agent;
  agent.kip.setEnv("KIP_TEST_RELAY_TIMEOUT_MS", QString::number(kRelayWaitMs));
  ASSERT_TRUE(agent.start()) << agent.kip.log().constData();
  const int threads = qMax(1, QThread::idealThreadCount());

  // Answers of 8 MiB that nobody reads: most of each stays in the agent.
  agent.destination.setReply(200, QByteArray(8 * 1024 * 1024, 'n'));
  std::vector<std::unique_ptr<RawClient>> nonReaders;
  for (int i = 0; i < threads + 1; ++i) {
    nonReaders.push_back(std::make_unique<RawClient>(agent.port));
    ASSERT_TRUE(nonReaders.back()->send(wellFormed("/unread", false)));
  }
  ASSERT_TRUE(agent.destination.waitForRequests(nonReaders.size(), 10000));
  agent.destination.setReply(200, kReplyBody);

  // Relays the destination never answers (until it is told to answer again).
  agent.destination.clearRequests();
  agent.destination.setSilent(true);
  std::vector<std::unique_ptr<RawClient>> waiting;
  for (int i = 0; i < 2 * threads + 2; ++i) {
    waiting.push_back(std::make_unique<RawClient>(agent.port));
    ASSERT_TRUE(waiting.back()->send(wellFormed("/waiting")));
  }
  ASSERT_TRUE(agent.destination.waitForRequests(waiting.size(), 10000));
  agent.destination.setSilent(false);

  for (int round = 0; round < 3; ++round) {
    QElapsedTimer clock;
    clock.start();
    const HttpReply reply = rawRequest(agent.port, wellFormed("/other"), kRelayWaitMs);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kReplyBody);
    EXPECT_LT(clock.elapsed(), kRelayWaitMs / 4);
  }
}

// Callers relay without pause over kept connections while the destination
// holds one relay in 20 for 5 s (longer than a kept connection's idle limit
// of 4 s, so such a relay starts on a connection used moments before and
// outlasts the limit) and restarts once midway. Every request is answered
// (200, or 504 for the relays the restart cut), and afterwards no handler is
// busy, nothing is left in CLOSE-WAIT and the agent holds the descriptors it
// held before.
TEST(AgentLoadAbuse, RelaysHeldPastTheIdleLimitAreAllAnsweredAndFreeTheirHandlers) {
  constexpr int kCallers = 64;
  constexpr int kHoldEvery = 20;
  constexpr int kHoldMs = 5000;
  constexpr int kCloseWait = 8;
#ifdef KIP_UNDER_TSAN
  constexpr int kRelayWaitMs = 20000;
#else
  constexpr int kRelayWaitMs = 10000;
#endif
  const int runMs = 30000 * qMin(loadScale(), 20);
  OwnAgent agent;
  agent.kip.setEnv("KIP_TEST_RELAY_TIMEOUT_MS", QString::number(kRelayWaitMs));
  ASSERT_TRUE(agent.start()) << agent.kip.log().constData();
  {
    // The first relay starts the serving threads. The destination closes
    // its connection with the answer, and the agent the caller's after it:
    // nothing of it stays open.
    RawClient first(agent.port);
    ASSERT_TRUE(first.send(wellFormed("/first")));
    QByteArray answer;
    ASSERT_TRUE(first.readUntilClosed(&answer, 15000));
    ASSERT_TRUE(answer.startsWith("HTTP/1.1 200 ")) << answer.constData();
  }
  const int descriptorsBefore = agent.kip.descriptors();
  ASSERT_GT(descriptorsBefore, 0);
  agent.destination.setKeepAlive(1 << 30);
  agent.destination.setHoldEvery(kHoldEvery, kHoldMs);

  struct Caller {
    std::thread thread;
    int sent = 0, ok = 0, heldOk = 0, gatewayTimeout = 0, other = 0, unanswered = 0;
    // 504s answered outside the restart (from its start to 2 s after it).
    int gatewayTimeoutElsewhere = 0;
    qint64 slowestMs = 0;
  };
  std::vector<Caller> callers(kCallers);
  std::atomic<bool> ending{false};
  // Ms since |run| started; the restart's span on that clock (-1: not yet).
  QElapsedTimer run;
  run.start();
  std::atomic<qint64> restartFromMs{-1}, restartUntilMs{-1};
  const quint16 port = agent.port;
  for (Caller& c : callers) {
    c.thread = std::thread([&c, &ending, &run, &restartFromMs, &restartUntilMs, port] {
      std::unique_ptr<RawClient> client;
      const QByteArray request = wellFormed("/soak", false);
      while (!ending) {
        if (!client) client = std::make_unique<RawClient>(port);
        ++c.sent;
        QElapsedTimer clock;
        clock.start();
        const QList<HttpReply> replies =
            client->send(request) ? client->readReplies(1, kRelayWaitMs + 5000) : QList<HttpReply>();
        c.slowestMs = qMax(c.slowestMs, clock.elapsed());
        if (replies.isEmpty()) {
          // No answer, or the connection was closed without one: a new
          // connection goes on.
          ++c.unanswered;
          client.reset();
        } else if (replies[0].status == 200 && replies[0].body == kReplyBody) {
          ++c.ok;
          if (clock.elapsed() >= kHoldMs - 500) ++c.heldOk;
        } else if (replies[0].status == 504) {
          ++c.gatewayTimeout;
          const qint64 at = run.elapsed(), from = restartFromMs, until = restartUntilMs;
          if (from < 0 || at < from || (until >= 0 && at > until + 2000)) ++c.gatewayTimeoutElsewhere;
        } else {
          // A refusal (503) closes the connection; the next one waits a little.
          ++c.other;
          client.reset();
          QThread::msleep(50);
        }
      }
    });
  }
  while (run.elapsed() < runMs) {
    QThread::msleep(200);
    // Only the latest requests are kept: the run makes many.
    agent.destination.clearRequests();
    if (restartFromMs < 0 && run.elapsed() >= runMs / 2) {
      restartFromMs = run.elapsed();
      EXPECT_TRUE(agent.destination.restart());
      restartUntilMs = run.elapsed();
    }
  }
  ending = true;
  for (Caller& c : callers) c.thread.join();
  Caller all;
  for (const Caller& c : callers) {
    all.sent += c.sent;
    all.ok += c.ok;
    all.heldOk += c.heldOk;
    all.gatewayTimeout += c.gatewayTimeout;
    all.gatewayTimeoutElsewhere += c.gatewayTimeoutElsewhere;
    all.other += c.other;
    all.unanswered += c.unanswered;
    all.slowestMs = qMax(all.slowestMs, c.slowestMs);
  }
  std::printf("[ load     ] %d callers for %d ms, one relay in %d held %d ms (%d held), a restart "
              "midway: %d requests, %d answered 200 (%d of them held), %d answered 504 (%d outside "
              "the restart), %d other, %d unanswered; slowest answer %lld ms\n",
              kCallers, runMs, kHoldEvery, kHoldMs, agent.destination.held(), all.sent, all.ok,
              all.heldOk, all.gatewayTimeout, all.gatewayTimeoutElsewhere, all.other, all.unanswered,
              static_cast<long long>(all.slowestMs));
  EXPECT_EQ(all.unanswered, 0);
  EXPECT_EQ(all.other, 0);
  EXPECT_GT(all.heldOk, 0);
  EXPECT_GT(all.ok, all.sent * 9 / 10);
  // Only relays the restart cut off, or that found the destination not
  // listening for those moments, fail.
  EXPECT_EQ(all.gatewayTimeoutElsewhere, 0);
  EXPECT_LE(all.slowestMs, kRelayWaitMs + 3000);

  // Kept connections go once idle for 4 s; the destination's side closes
  // them after 5 s.
  int closeWait = -1, descriptors = -1;
  QElapsedTimer clock;
  clock.start();
  do {
    if (closeWait >= 0) QThread::msleep(100);
    closeWait = agent.kip.socketsTo(agent.destination.port(), kCloseWait);
    descriptors = agent.kip.descriptors();
  } while ((closeWait != 0 || descriptors > descriptorsBefore) && clock.elapsed() < 15000);
  EXPECT_EQ(closeWait, 0);
  EXPECT_LE(descriptors, descriptorsBefore);
  std::printf("[ load     ] %d descriptors before, %d after; %d in CLOSE-WAIT\n", descriptorsBefore,
              descriptors, closeWait);

  // No handler is busy: a stop ends at once, with every request answered.
  agent.kip.sendSignal(SIGTERM);
  const KipProcess::Result result = agent.kip.waitForExit(kRelayWaitMs + 10000);
  EXPECT_TRUE(result.finished);
  EXPECT_TRUE(agent.kip.log().contains(
      "Stopped on SIGTERM; the requests in progress were answered first.\n"))
      << agent.kip.log().right(2000).constData();
  EXPECT_FALSE(result.err.contains("Sanitizer")) << result.err.right(4000).constData();
}

// Destination replies far over the reply bound, several at once: each relay
// fails with 504 once the bound is passed, and the agent's memory stays
// bounded during and after.
TEST(AgentLoadAbuse, HugeRepliesFailAndLeaveMemoryBounded) {
  constexpr qint64 kHuge = 256 * 1024 * 1024;
  constexpr qint64 kBound = 32 * 1024 * 1024;  // the agent's default
  OwnAgent agent;
  agent.kip.setEnv("KIP_TEST_RELAY_TIMEOUT_MS", "30000");
  ASSERT_TRUE(agent.start()) << agent.kip.log().constData();
  // One relay first, so that the baseline includes a connection thread.
  ASSERT_EQ(rawRequest(agent.port, wellFormed("/warm")).status, 200);
  agent.destination.setHugeReply(kHuge);
  const qint64 beforeKb = statusKb(agent.kip.pid(), "VmRSS");
  constexpr int kAtOnce = 4;
  const int rounds = 2 * loadScale();
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kAtOnce; ++i) {
      clients.push_back(std::make_unique<RawClient>(agent.port));
      clients.back()->send(wellFormed("/huge"));
    }
    for (auto& client : clients) {
      const QList<HttpReply> replies = client->readReplies(1, 60000);
      ASSERT_EQ(replies.size(), 1);
      EXPECT_EQ(replies[0].status, 504);
      EXPECT_TRUE(replies[0].body.isEmpty());
    }
  }
  agent.destination.setHugeReply(0);
  EXPECT_EQ(rawRequest(agent.port, wellFormed("/after")).status, 200);
  const qint64 peakKb = statusKb(agent.kip.pid(), "VmHWM");
  const qint64 afterKb = statusKb(agent.kip.pid(), "VmRSS");
  std::printf("[ load     ] %d replies of %lld MiB, %d at once: RSS %lld kB before, %lld kB after, "
              "peak %lld kB\n",
              rounds * kAtOnce, static_cast<long long>(kHuge >> 20), kAtOnce,
              static_cast<long long>(beforeKb), static_cast<long long>(afterKb),
              static_cast<long long>(peakKb));
  EXPECT_EQ(agent.kip.log().count("] ERROR: The reply is larger than 33554432 bytes.\n"),
            rounds * kAtOnce);
  EXPECT_LT(peakKb, kPeakRssLimitKb);
#ifndef KIP_UNDER_ASAN
  // Each relay holds at most the bound while it reads; freed, it is returned.
  EXPECT_LT(peakKb - beforeKb, (kAtOnce * 2 * kBound) / 1024 + 64 * 1024);
  EXPECT_LT(afterKb - beforeKb, 32 * 1024);
#else
  (void)kBound;
#endif
}

// A limit of open descriptors too low for maxThreads relaying callers, which
// the agent cannot raise (soft and hard alike): the start says so with the
// numbers, and the agent serves.
TEST(AgentDescriptors, ALimitTooLowForMaxThreadsIsNamedAtStart) {
  struct Row {
    const char* name;
    int limit;
    bool warned;
  };
  const Row kRows[] = {{"limit 100", 100, true}, {"limit 256", 256, true}, {"limit 1024", 1024, false}};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    DestinationFixture destination;
    destination.setReply(200, kReplyBody);
    KipProcess kip;
    kip.limitDescriptors(row.limit);
    const quint16 port = kip.start(relayArgs(destination.port()));
    ASSERT_NE(port, 0) << kip.log().constData();
    const QByteArray warning = "] WARNING: The limit of open files is " +
                               QByteArray::number(row.limit) +
                               ", below the 464 that maxThreads 100 needs (about 4 per relaying "
                               "caller and 64 for the agent itself); callers beyond what it holds "
                               "are answered 503. Raise it (ulimit -n, or LimitNOFILE= in a systemd "
                               "unit).\n";
    EXPECT_EQ(kip.log().contains(warning), row.warned) << kip.log().constData();
    EXPECT_EQ(rawRequest(port, "POST /d HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}").status,
              200);
  }
}

// Processor time one thread of process |pid| has used so far, in ms (-1:
// unknown). The main thread's id is the process id.
qint64 threadProcessorMs(qint64 pid, qint64 tid) {
  QFile stat(QString("/proc/%1/task/%2/stat").arg(pid).arg(tid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = stat.readAll();
  // After the command name in parentheses: state is field 3, utime 14 and
  // stime 15, in clock ticks.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  const qint64 ticks = fields[11].toLongLong() + fields[12].toLongLong();
  return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

// Callers at once, each sending |request| with its own path: the main
// thread's processor time while they wait (over |windowMs|), and each
// caller's answer with when it came.
struct Burst {
  qint64 mainThreadMs = -1;
  qint64 windowMs = 0;
  std::map<int, int> statuses;  // status (0: no answer) -> callers
  qint64 last503Ms = -1;        // when the last 503 came, from the start
  std::string seen() const {
    std::string text;
    for (const auto& s : statuses) text += std::to_string(s.first) + ": " + std::to_string(s.second) + "; ";
    return text + "last 503 after " + std::to_string(last503Ms) + " ms";
  }
};

Burst burst(const KipProcess& kip, quint16 port, int callers, int windowMs, int waitMs) {
  Burst outcome;
  const qint64 pid = kip.pid();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < callers; ++i) {
    clients.push_back(std::make_unique<RawClient>(port));
    if (!clients.back()->send("POST /d" + QByteArray::number(i) +
                              " HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}"))
      clients.back()->close();
  }
  QElapsedTimer clock;
  clock.start();
  const qint64 before = threadProcessorMs(pid, pid);
  std::vector<int> status(clients.size(), -1);
  size_t answered = 0;
  bool windowDone = false;
  while (answered < clients.size() && clock.elapsed() < waitMs) {
    if (!windowDone && clock.elapsed() >= windowMs) {
      const qint64 after = threadProcessorMs(pid, pid);
      outcome.windowMs = clock.elapsed();
      outcome.mainThreadMs = before >= 0 && after >= 0 ? after - before : -1;
      windowDone = true;
    }
    std::vector<pollfd> polls;
    std::vector<size_t> which;
    for (size_t i = 0; i < clients.size(); ++i) {
      if (status[i] >= 0) continue;
      if (clients[i]->descriptor() < 0) {
        status[i] = 0;
        ++answered;
        continue;
      }
      polls.push_back({clients[i]->descriptor(), POLLIN, 0});
      which.push_back(i);
    }
    if (polls.empty() || ::poll(polls.data(), polls.size(), 50) <= 0) continue;
    for (size_t k = 0; k < polls.size(); ++k) {
      if (!(polls[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const size_t i = which[k];
      const QList<HttpReply> replies = clients[i]->readReplies(1, 200);
      if (replies.isEmpty() && clients[i]->descriptor() >= 0) continue;
      status[i] = replies.isEmpty() ? 0 : replies[0].status;
      if (status[i] == 503) outcome.last503Ms = clock.elapsed();
      ++answered;
    }
  }
  if (!windowDone) {
    const qint64 after = threadProcessorMs(pid, pid);
    outcome.windowMs = clock.elapsed();
    outcome.mainThreadMs = before >= 0 && after >= 0 ? after - before : -1;
  }
  for (const int s : status) ++outcome.statuses[s < 0 ? 0 : s];
  return outcome;
}

// The log's lines about the shortage at the limit |limit|: that accepting
// failed, or that few descriptors were left.
int shortageLines(const QByteArray& log, int limit) {
  return log.count("HttpListener: Cannot accept a caller: Too many open files (the limit is " +
                   QByteArray::number(limit) + ")") +
         log.count("HttpListener: Few file descriptors left (the limit is " + QByteArray::number(limit) + ")");
}

// After a shortage, once the callers have gone (and as soon as the agent
// has seen them go), the agent serves as before.
HttpReply relayOnceFree(quint16 port, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  HttpReply reply;
  do {
    reply = rawRequest(port, "POST /after HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}", timeoutMs);
    if (reply.status == 503) QThread::msleep(50);
  } while (reply.status == 503 && clock.elapsed() < 10000);
  return reply;
}

// More callers than the limit of open descriptors holds, all at once, to a
// slow destination: the relays in hand and the callers waiting to be
// accepted use up every descriptor. The thread that accepts does not turn
// on failed accepts meanwhile (it pauses), the shortage is logged a line at
// a time, not a line per caller, and every caller gets an answer: the
// relay's, or 503 when there was no room. The descriptors kept for the
// callers in hand suffice for their relays: none fails for want of one
// (which would be a 504, and never logged as a refused connection).
//
// The limit is set at the start, or lowered while the agent serves (after
// a relay): the agent once read it at the start only, and took callers
// until accept failed, which it never saw, turning on it a whole core
// with the callers left unanswered. At the lowest descriptor number free,
// accept fails at once: the callers waiting get their 503 through the
// descriptor the agent keeps spare for that, all before the first relay
// could end.
TEST(AgentDescriptors, RunningOutIsSurvivedAndSaid) {
  struct Row {
    const char* name;
    int limit;     // 0: the lowest descriptor number free, after a relay
    bool atStart;  // else lowered after a relay
    int callers;
  };
  // 120 callers: a few more than maxThreads; 400: many more than the limit.
  const Row kRows[] = {{"limit 100 at the start, 120 callers", 100, true, 120},
                       {"limit 100 at the start, 400 callers", 100, true, 400},
                       {"limit 80 set after a relay, 400 callers", 80, false, 400},
                       {"limit at the lowest number free, set after a relay", 0, false, 400}};
  constexpr int kDelayMs = 3000;
  constexpr int kWindowMs = 2000;
  constexpr int kIdleCallers = 8;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    DestinationFixture destination;
    destination.setReply(200, kReplyBody);
    destination.setDelayMs(kDelayMs);
    KipProcess kip;
    kip.setEnv("KIP_TEST_RELAY_TIMEOUT_MS", QString::number(4 * kDelayMs));
    if (row.atStart) kip.limitDescriptors(row.limit);
    const quint16 port = kip.start(relayArgs(destination.port()));
    ASSERT_NE(port, 0) << kip.log().constData();
    int limit = row.limit;
    std::vector<std::unique_ptr<RawClient>> idle;
    if (!row.atStart) {
      ASSERT_EQ(rawRequest(port, "POST /first HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}",
                           3 * kDelayMs)
                    .status,
                200);
      QThread::msleep(200);
      if (limit == 0) {
        // Numbers freed since the spare descriptor was opened are taken by
        // idle callers first, so that no number below the limit is free
        // but the spare's once it is closed.
        const int before = kip.descriptors();
        for (int i = 0; i < kIdleCallers; ++i) idle.push_back(std::make_unique<RawClient>(port));
        QElapsedTimer clock;
        clock.start();
        while (kip.descriptors() < before + kIdleCallers && clock.elapsed() < 5000) QThread::msleep(20);
        limit = kip.lowestFreeDescriptor();
      }
      ASSERT_GT(limit, 0);
      ASSERT_TRUE(kip.setDescriptorLimit(limit));
    }
    // While the first relays wait on the destination, the rest are being
    // refused or wait to be accepted.
    const Burst outcome = burst(kip, port, row.callers, kWindowMs, 6 * kDelayMs);
    // A thread turning on failed accepts takes a whole processor (or what
    // a loaded machine leaves it); accepting and refusing a few hundred
    // callers takes a few ms.
    ASSERT_GE(outcome.mainThreadMs, 0);
    EXPECT_LT(outcome.mainThreadMs * 100, outcome.windowMs * 25)
        << "the main thread used " << outcome.mainThreadMs << " ms of " << outcome.windowMs << " ms";
    EXPECT_EQ(outcome.statuses.count(0), 0u) << outcome.seen();
    if (row.limit != 0) {
      EXPECT_GT(outcome.statuses.count(200), 0u) << outcome.seen();
    }
    EXPECT_GT(outcome.statuses.count(503), 0u) << outcome.seen();
    for (const auto& s : outcome.statuses) EXPECT_TRUE(s.first == 200 || s.first == 503) << outcome.seen();
    // Refused at once, not once the relays in hand are done.
    EXPECT_LT(outcome.last503Ms, kDelayMs) << outcome.seen();
    const QByteArray log = kip.log();
    EXPECT_GE(shortageLines(log, limit), 1) << log.constData();
    // The refusal names its cause.
    EXPECT_EQ(log.count("Cannot accept a caller: "), log.count("Cannot accept a caller: Too many open files"))
        << log.constData();
    // At most a line a second of each kind over the run.
    EXPECT_LE(shortageLines(log, limit), 2 * (6 * kDelayMs / 1000 + 2)) << log.constData();
    EXPECT_FALSE(log.contains("] ERROR: ")) << log.constData();
    if (row.limit == 0) {
      ASSERT_TRUE(kip.setDescriptorLimit(1024));
      idle.clear();
    }
    EXPECT_EQ(relayOnceFree(port, 3 * kDelayMs).status, 200);
  }
}

// A relay that finds no descriptor free to reach the destination (the
// limit lowered, while the caller is in, to the lowest number free) fails
// with 504 and says why, not as a refused connection; the caller's next
// relay, once descriptors are free again, is served.
TEST(AgentDescriptors, ARelayThatFindsNoDescriptorSaysSo) {
  DestinationFixture destination;  // closes its connection after each answer
  destination.setReply(200, kReplyBody);
  KipProcess kip;
  const quint16 port = kip.start(relayArgs(destination.port()));
  ASSERT_NE(port, 0) << kip.log().constData();
  RawClient caller(port);
  const QByteArray relay = "POST /r HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}";
  ASSERT_TRUE(caller.send(relay));
  QList<HttpReply> replies = caller.readReplies(1, 15000);
  ASSERT_EQ(replies.size(), 1);
  EXPECT_EQ(replies[0].status, 200);
  // The agent has closed its end of the destination's connection.
  QElapsedTimer clock;
  clock.start();
  while ((kip.socketsTo(destination.port(), 1) != 0 || kip.socketsTo(destination.port(), 8) != 0) &&
         clock.elapsed() < 5000)
    QThread::msleep(20);
  const int lowest = kip.lowestFreeDescriptor();
  ASSERT_GT(lowest, 0);
  ASSERT_TRUE(kip.setDescriptorLimit(lowest));
  ASSERT_TRUE(caller.send(relay));
  replies = caller.readReplies(1, 15000);
  ASSERT_EQ(replies.size(), 1);
  EXPECT_EQ(replies[0].status, 504);
  EXPECT_TRUE(kip.waitForLog(
      "] ERROR: Too many open files: no descriptor was free to reach the destination\n"))
      << kip.log().constData();
  ASSERT_TRUE(kip.setDescriptorLimit(1024));
  ASSERT_TRUE(caller.send(relay));
  replies = caller.readReplies(1, 15000);
  ASSERT_EQ(replies.size(), 1);
  EXPECT_EQ(replies[0].status, 200);
  EXPECT_FALSE(kip.log().contains("] ERROR: Connection refused")) << kip.log().constData();
}

// Relays whose name lookups never end (a name server that never answers)
// hold the callers in hand while more callers come than the limit of open
// descriptors (256, set at the start) holds: the agent neither turns on
// failed accepts nor leaves a caller unanswered (503, or 504 at the relay's
// deadline). It once did both, once lookups left behind held descriptors
// it did not count.
TEST(AgentDescriptors, SlowLookupsUnderALowLimitNeitherSpinNorLeaveCallersUnanswered) {
  constexpr int kDeadlineMs = 3000;
  SilentNameServer nameServer;
  KipProcess kip;
  kip.limitDescriptors(256);
  QString why;
  const quint16 port = nameServer.startAgent(kip, kDeadlineMs, &why);
  if (!why.isEmpty()) KIP_CANNOT_TEST(why.toStdString());
  ASSERT_NE(port, 0) << kip.log().constData();
  for (int wave = 0; wave < 2; ++wave) {
    SCOPED_TRACE(wave);
    const Burst outcome = burst(kip, port, 400, 2000, 4 * kDeadlineMs);
    ASSERT_GE(outcome.mainThreadMs, 0);
    EXPECT_LT(outcome.mainThreadMs * 100, outcome.windowMs * 25)
        << "the main thread used " << outcome.mainThreadMs << " ms of " << outcome.windowMs << " ms";
    EXPECT_EQ(outcome.statuses.count(0), 0u) << outcome.seen();
    EXPECT_GT(outcome.statuses.count(504), 0u) << outcome.seen();
    for (const auto& s : outcome.statuses) EXPECT_TRUE(s.first == 503 || s.first == 504) << outcome.seen();
  }
}

// Callers that send a request to a slow destination and reset their
// connection once it has gone out: their relays still run to the end (the
// destination gets each request once, the log has each relay line), but
// they no longer hold handlers, so the next caller is served, not refused
// with 503.
TEST(AgentGoneCallers, RelaysOfCallersThatHaveGoneHoldNoHandler) {
  constexpr int kGone = kMaxThreads;
  constexpr int kDelayMs = 4000;
  DestinationFixture destination;
  destination.setReply(200, kReplyBody);
  destination.setDelayMs(kDelayMs);
  KipProcess kip;
  const quint16 port = kip.start(relayArgs(destination.port()));
  ASSERT_NE(port, 0) << kip.log().constData();
  std::vector<std::unique_ptr<RawClient>> callers;
  for (int i = 0; i < kGone; ++i) {
    callers.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(callers.back()->send("POST /slow HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}"));
  }
  // Every request has reached the destination before its caller goes.
  ASSERT_TRUE(destination.waitForRequests(kGone, 20000)) << destination.requests().size();
  for (auto& caller : callers) caller->reset();
  QElapsedTimer clock;
  clock.start();
  // Bounded: the handlers are free once the agent has seen the resets.
  HttpReply reply;
  do {
    reply = rawRequest(port, "POST /next HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}",
                       3 * kDelayMs);
    if (reply.status == 503) QThread::msleep(20);
  } while (reply.status == 503 && clock.elapsed() < 1500);
  EXPECT_EQ(reply.status, 200) << reply.body.constData();
  // The relays of the callers that went were finished, each sent once.
  EXPECT_TRUE(kip.waitForLog("] Relay from h /next (Send:0, Recv:1)\n", 15000));
  QElapsedTimer wait;
  wait.start();
  while (kip.log().count("] Relay from h /slow ") < kGone && wait.elapsed() < 15000)
    QThread::msleep(50);
  EXPECT_EQ(kip.log().count("] Relay from h /slow (Send:0, Recv:1)\n"), kGone);
  EXPECT_EQ(destination.requests().size(), static_cast<size_t>(kGone + 1));
}

}  // namespace

}  // namespace agent_load_test

#undef KIP_UNDER_ASAN
#undef KIP_UNDER_TSAN
