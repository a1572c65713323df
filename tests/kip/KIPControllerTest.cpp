/*
 * Tests network::KIPController against a local DestinationFixture over plain HTTP. They cover the
 * constructor refusing an empty server, repeatToServer relaying a POST with a Bearer token, test()
 * sending GET /ping and logging its outcome, and relays from several threads at once. For each row
 * the fixture is given the status and body to reply with, and the test then reads back the request
 * it recorded. Qt log output goes through a message handler into one mutex-guarded list, which the
 * fixture empties before a test and reads afterwards. BRM_KIP_SECRET is set in SetUp, before any
 * relay, so every token is signed with kSecret.
 */
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "DestinationFixture.h"
#include "network/KIPController.h"
#include "network/jwt.h"

// Apart from the other test files compiled in the same batch.
namespace kip_controller_test {

namespace {

constexpr char kSecret[] = "controller-test-key";

TEST(KIPController, RefusesAnEmptyServer) {
  QObject owner;
  try {
    // The object is created with an owner, so the check below can show that a throwing constructor
    // leaves no child attached to |owner|.
    new network::KIPController(QString(), 443, &owner);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "A server address was not provided.");
  }
  // The throw happens before any child is attached, so nothing remains under |owner| for it to
  // delete.
  EXPECT_TRUE(owner.children().isEmpty());
}

// The lines the controller logs, captured while a test runs.
QMutex gLinesMutex;
QStringList& gLines = *new QStringList;
// Keeps only the message text and drops the type and context. The mutex is there because the
// handler runs on whatever thread logs.
void captureLine(QtMsgType, const QMessageLogContext&, const QString& text) {
  QMutexLocker lock(&gLinesMutex);
  gLines << text;
}

// repeatToServer and test() called directly, as the controller's users may:
// both hold the calling thread and wait on the relay the connection handlers
// drive from their loops, against a destination fixture over plain HTTP.
class KIPControllerRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    // The signing key is read once per process, on the first relay.
    qputenv("BRM_KIP_SECRET", kSecret);
    {
      QMutexLocker lock(&gLinesMutex);
      gLines.clear();
    }
    // The handler is installed before the controller is built, so lines logged during construction
    // are captured too. The previous handler is kept so that TearDown can put it back.
    m_previous = qInstallMessageHandler(captureLine);
    m_controller = new network::KIPController("127.0.0.1", m_destination.port(), &m_owner);
    // The fixture speaks plain HTTP, so TLS is switched off before any relay.
    m_controller->useTLS(false);
  }
  void TearDown() override { qInstallMessageHandler(m_previous); }
  QStringList lines() {
    QMutexLocker lock(&gLinesMutex);
    return gLines;
  }
  QString url(const char* path) const {
    return QString("http://127.0.0.1:%1%2").arg(m_destination.port()).arg(path);
  }

  DestinationFixture m_destination;
  QObject m_owner;
  network::KIPController* m_controller = nullptr;
  QtMessageHandler m_previous = nullptr;
};

// For 2xx and 3xx statuses the body comes back unchanged. For other statuses std::runtime_error
// carries the reason; for 401 that reason has no URL in it. Whatever the status, the request must
// reach the destination as sent, with "host" kept and the caller's Basic authorization replaced by
// a Bearer token.
TEST_F(KIPControllerRelay, RepeatToServerReturnsTheReplyOrThrowsTheReason) {
  struct Row {
    const char* name;
    int status;
    QByteArray body;
    QByteArray expected;  // the reply body; empty: an exception
    QString reason;
  };
  const Row rows[] = {
      {"200", 200, "{\"data\":{\"record_count\":1}}", "{\"data\":{\"record_count\":1}}", ""},
      {"redirect", 302, "moved", "moved", ""},
      {"401", 401, "no", "", "Host requires authentication"},
      {"404", 404, "no", "", "Error transferring " + url("/in") + " - server replied: Status"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    m_destination.clearRequests();
    m_destination.setReply(row.status, row.body);
    QMap<QByteArray, QByteArray> headers;
    headers.insert("host", "caller:1");
    headers.insert("authorization", "Basic c2VjcmV0");
    try {
      const QByteArray reply = m_controller->repeatToServer(headers, "/in", "{\"data\":\"{}\"}");
      EXPECT_EQ(reply, row.expected);
      EXPECT_TRUE(row.reason.isEmpty());
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(QString::fromUtf8(e.what()), row.reason);
    }
    // The fixture may record the request after the reply has reached the controller, so the test
    // waits for it instead of reading at once.
    ASSERT_TRUE(m_destination.waitForRequests(1, 5000));
    const DestinationFixture::Request got = m_destination.requests()[0];
    EXPECT_EQ(got.method, QByteArray("POST"));
    EXPECT_EQ(got.target, QByteArray("/in"));
    EXPECT_EQ(got.body, QByteArray("{\"data\":\"{}\"}"));
    EXPECT_EQ(got.values("host"), QList<QByteArray>{"caller:1"});
    // Only one authorization value may arrive, so the caller's header must be replaced, not added
    // to.
    EXPECT_EQ(got.values("authorization"),
              QList<QByteArray>{"Bearer " + network::jwt::buildJWT(kSecret).toLatin1()});
  }
  // Nothing but the exceptions: the caller of repeatToServer logs.
  EXPECT_TRUE(lines().isEmpty()) << lines().join('\n').toStdString();
}

// test() returns true for 200 and 302 and false for the rest. It always logs a "Testing" line with
// the quoted URL. A failure adds one more line: the quoted reason, followed by two numbers that
// are compared exactly as written here.
TEST_F(KIPControllerRelay, ConnectionTestSendsItsGetAndLogsFailuresWithTheirNumbers) {
  struct Row {
    const char* name;
    int status;
    bool passes;
    QString line;
  };
  const Row rows[] = {
      {"200", 200, true, ""},
      {"302", 302, true, ""},
      {"401", 401, false, "\"Host requires authentication\" 204 401"},
      {"403", 403, false, "\"Error transferring " + url("/ping") + " - server replied: Status\" 201 403"},
      {"500", 500, false, "\"Error transferring " + url("/ping") + " - server replied: Status\" 401 500"},
      {"502", 502, false, "\"Error transferring " + url("/ping") + " - server replied: Status\" 499 502"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      // The expected log list is compared whole for each row, so the previous row's lines must go
      // first.
      QMutexLocker lock(&gLinesMutex);
      gLines.clear();
    }
    m_destination.clearRequests();
    m_destination.setReply(row.status, "pong");
    EXPECT_EQ(m_controller->test(), row.passes);
    QStringList expected{"Testing \"" + url("/ping") + "\""};
    if (!row.line.isEmpty()) expected << row.line;
    EXPECT_EQ(lines(), expected);
    ASSERT_TRUE(m_destination.waitForRequests(1, 5000));
    const DestinationFixture::Request got = m_destination.requests()[0];
    EXPECT_EQ(got.method + ' ' + got.target, QByteArray("GET /ping"));
    // The connection test sends no token and no body, unlike repeatToServer.
    EXPECT_TRUE(got.values("authorization").isEmpty());
    EXPECT_TRUE(got.body.isEmpty());
  }
}

// Callers on several threads at once each get their own reply over a
// connection of their own.
TEST_F(KIPControllerRelay, RepeatToServerServesSeveralThreadsAtOnce) {
  m_destination.setReply(200, "same");
  constexpr int kThreads = 4;
  constexpr int kCalls = 3;
  std::vector<std::thread> callers;
  std::vector<int> good(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only its own slot of |good|, so the counters need no lock. Thread t posts
    // to "/t<t>".
    callers.emplace_back([this, t, &good] {
      for (int i = 0; i < kCalls; ++i) {
        try {
          // Exceptions are swallowed, so a failed call shows up only as a missing count in |good|.
          if (m_controller->repeatToServer({}, "/t" + QString::number(t), "b") == "same") ++good[t];
        } catch (const std::exception&) {
        }
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[static_cast<size_t>(t)], kCalls) << t;
  // 4 threads times 3 calls gives 12 requests, and every one of them must reach the fixture.
  EXPECT_EQ(m_destination.requests().size(), static_cast<size_t>(kThreads * kCalls));
}

}  // namespace

}  // namespace kip_controller_test
