// Stopping the agent with SIGTERM or SIGINT while a relay is in flight.
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include "AgentTestSupport.h"
#include "DestinationFixture.h"
#include "HttpClient.h"
#include "KipProcess.h"

// Apart from the other test files compiled in the same batch.
namespace agent_stop_test {

using namespace agenttest;

namespace {

const QByteArray kReplyBody = R"({"data":{"record_count":1}})";

QByteArray post(const QByteArray& path) {
  const QByteArray body = R"({"data":"{\"a\":1}"})";
  return "POST " + path + " HTTP/1.1\r\nHost: stop\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// True once a connection to |port| is refused (within |timeoutMs|).
bool refusesConnections(quint16 port, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    if (!RawClient(port).connected()) return true;
    QThread::msleep(20);
  }
  return false;
}

// A caller holds an idle kept-alive connection and another waits for a
// relay the destination is slow (or silent) on; then the agent gets the
// signal. It must accept nothing more, close the idle connection at once,
// still answer the relay in flight (then close that connection too), log
// one line and exit with status 0 no later than the relay time-out allows.
TEST(AgentStop, SignalLetsTheRelayInFlightFinishThenExitsWithZero) {
  struct Row {
    const char* name;
    int signal;
    bool silent;     // the destination never answers: the relay times out
    int delayMs;     // otherwise it answers this late
    int status;      // what the waiting caller gets
    const char* line;
  };
  constexpr int kRelayTimeoutMs = 3000;
  const Row rows[] = {
      {"SIGTERM, relay answered", SIGTERM, false, 1500, 200,
       "] Stopped on SIGTERM; the requests in progress were answered first.\n"},
      {"SIGINT, relay answered", SIGINT, false, 1500, 200,
       "] Stopped on SIGINT; the requests in progress were answered first.\n"},
      {"SIGTERM, relay timed out", SIGTERM, true, 0, 504,
       "] Stopped on SIGTERM; the requests in progress were answered first.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DestinationFixture destination;
    destination.setReply(200, kReplyBody);
    KipProcess kip;
    kip.setEnv("KIP_TEST_RELAY_TIMEOUT_MS", QString::number(kRelayTimeoutMs));
    const quint16 port = kip.start(relayArgs(destination.port()));
    ASSERT_NE(port, 0) << kip.log().constData();

    RawClient idle(port);
    ASSERT_TRUE(idle.send(post("/idle")));
    const QList<HttpReply> first = idle.readReplies(1, 10000);
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(first[0].status, 200);

    destination.setDelayMs(row.delayMs);
    destination.setSilent(row.silent);
    RawClient busy(port);
    ASSERT_TRUE(busy.send(post("/in-flight")));
    ASSERT_TRUE(destination.waitForRequests(2, 10000));

    QElapsedTimer clock;
    clock.start();
    kip.sendSignal(row.signal);

    // The idle connection is closed without an answer, well before the relay
    // in flight ends.
    QByteArray idleBytes;
    EXPECT_TRUE(idle.readUntilClosed(&idleBytes, 10000));
    EXPECT_TRUE(idleBytes.isEmpty()) << idleBytes.constData();
    EXPECT_TRUE(refusesConnections(port, 10000));
    const qint64 idleClosedMs = clock.elapsed();

    const QList<HttpReply> replies = busy.readReplies(1, 2 * kRelayTimeoutMs + 5000);
    ASSERT_EQ(replies.size(), 1);
    const qint64 answeredMs = clock.elapsed();
    EXPECT_EQ(replies[0].status, row.status);
    EXPECT_EQ(replies[0].body, row.status == 200 ? kReplyBody : QByteArray());
    EXPECT_EQ(replies[0].header("connection"), QByteArray("close"));
    QByteArray after;
    EXPECT_TRUE(busy.readUntilClosed(&after, 5000));
    EXPECT_TRUE(after.isEmpty());
    EXPECT_LT(idleClosedMs, answeredMs);

    const KipProcess::Result result = kip.waitForExit(kRelayTimeoutMs + 10000);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.err.right(4000).constData();
    EXPECT_EQ(kip.log().count("] Stopped on "), 1) << kip.log().constData();
    EXPECT_TRUE(kip.log().contains(row.line)) << kip.log().constData();
    EXPECT_FALSE(result.err.contains("Sanitizer")) << result.err.right(4000).constData();
    // The destination saw the relay once, and nothing after it.
    EXPECT_EQ(destination.requests().size(), 2u);
  }
}

// SIGHUP, what log rotation sends once it has moved the log file away: the
// agent opens the log file anew at its path and says so there, at once; it
// goes on serving (a kept-alive caller included), as often as it comes, and
// a stop afterwards is as ever.
TEST(AgentSignals, HangUpReopensTheLogAtItsPathAndTheAgentGoesOn) {
  DestinationFixture destination;
  destination.setReply(200, kReplyBody);
  KipProcess kip;
  const quint16 port = kip.start(relayArgs(destination.port()));
  ASSERT_NE(port, 0) << kip.log().constData();
  RawClient kept(port);
  ASSERT_TRUE(kept.send(post("/before")));
  ASSERT_EQ(kept.readReplies(1, 10000).size(), 1);
  ASSERT_TRUE(kip.waitForLog("] Relay from stop /before (Send:1, Recv:1)\n"));
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const QString rotated = kip.logPath() + "." + QString::number(round);
    ASSERT_TRUE(QFile::rename(kip.logPath(), rotated));
    kip.sendSignal(SIGHUP);
    EXPECT_TRUE(kip.waitForLog("] Reopened the log file on SIGHUP.\n")) << kip.log().constData();
    ASSERT_TRUE(kip.running());
    const QByteArray path = "/after-" + QByteArray::number(round);
    ASSERT_TRUE(kept.send(post(path)));
    const QList<HttpReply> replies = kept.readReplies(1, 10000);
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_TRUE(kip.waitForLog("] Relay from stop " + path + " (Send:1, Recv:1)\n"));
    QFile old(rotated);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    const QByteArray oldText = old.readAll();
    EXPECT_FALSE(oldText.contains(path));
    // The file at the path is a new one, its first line the signal's.
    const QByteArray log = kip.log();
    EXPECT_TRUE(log.left(log.indexOf('\n') + 1).endsWith("] Reopened the log file on SIGHUP.\n"))
        << log.constData();
    EXPECT_EQ(log.count("SIGHUP"), 1);
  }
  const KipProcess::Result result = kip.stop();
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(kip.log().contains(
      "] Stopped on SIGTERM; the requests in progress were answered first.\n"))
      << kip.log().constData();
}

// Without a request in progress the agent ends at once.
TEST(AgentStop, IdleAgentExitsAtOnce) {
  DestinationFixture destination;
  KipProcess kip;
  const quint16 port = kip.start(relayArgs(destination.port()));
  ASSERT_NE(port, 0) << kip.log().constData();
  QElapsedTimer clock;
  clock.start();
  kip.sendSignal(SIGTERM);
  const KipProcess::Result result = kip.waitForExit(10000);
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 0) << result.err.right(4000).constData();
  EXPECT_LT(clock.elapsed(), 5000);
  EXPECT_TRUE(kip.log().contains(
      "] Stopped on SIGTERM; the requests in progress were answered first.\n"))
      << kip.log().constData();
}

// Callers keep relaying over kept connections (the destination keeps its
// own too, so the agent holds open relay connections with their socket
// watches and idle timers) when the agent gets SIGTERM, in several rounds.
// Each round must end with status 0 and a log without a line from Qt about
// objects torn down on the wrong thread or sockets closed under a watch.
TEST(AgentStop, SignalUnderLoadEndsCleanly) {
  constexpr int kRounds = 5;
  constexpr int kCallers = 4;
  constexpr int kRequestsPerCaller = 400;
  const QByteArray qtComplaints[] = {"another thread", "Invalid socket", "QSocketNotifier",
                                     "QObject::", "QThread"};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    DestinationFixture destination;
    destination.setReply(200, kReplyBody);
    destination.setKeepAlive(1000);
    // Relays are still in flight when the signal comes.
    destination.setDelayMs(5 + 5 * round);
    KipProcess kip;
    const quint16 port = kip.start(relayArgs(destination.port()));
    ASSERT_NE(port, 0) << kip.log().constData();

    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([port, &answered] {
        QElapsedTimer clock;
        clock.start();
        RawClient client(port);
        for (int i = 0; i < kRequestsPerCaller && clock.elapsed() < 20000; ++i) {
          // The agent closes the connection after the answer it gives once
          // stopped; a new one is refused.
          if (!client.send(post("/load")) || client.readReplies(1, 10000).size() != 1) return;
          ++answered;
        }
      });
    }
    ASSERT_TRUE(destination.waitForRequests(static_cast<size_t>(20 + 10 * round), 20000));
    kip.sendSignal(SIGTERM);
    for (std::thread& caller : callers) caller.join();

    const KipProcess::Result result = kip.waitForExit(15000);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.err.right(4000).constData();
    EXPECT_GT(answered.load(), 0);
    const QByteArray log = kip.log();
    EXPECT_TRUE(log.contains(
        "] Stopped on SIGTERM; the requests in progress were answered first.\n"))
        << log.right(4000).constData();
    for (const QByteArray& complaint : qtComplaints) {
      EXPECT_FALSE(log.contains(complaint)) << complaint.constData() << "\n"
                                            << log.right(4000).constData();
      EXPECT_FALSE(result.err.contains(complaint)) << result.err.right(4000).constData();
    }
    EXPECT_FALSE(result.err.contains("Sanitizer")) << result.err.right(4000).constData();
  }
}

}  // namespace

}  // namespace agent_stop_test
