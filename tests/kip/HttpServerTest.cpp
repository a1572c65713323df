#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>

#include "HttpClient.h"
#include "http/HttpListener.h"
#include "http/HttpRequest.h"
#include "http/HttpRequestHandler.h"
#include "http/HttpResponse.h"
#include "util/OptionManager.h"

// Apart from the other test files compiled in the same batch.
namespace http_server_test {

namespace {

// An answer far larger than what the system buffers for a connection, so
// that most of it waits in the agent until the caller reads: numbered
// lines, so that a lost, repeated or reordered piece shows.
const QByteArray& bigBody() {
  static const QByteArray body = [] {
    constexpr int kLines = 512 * 1024;
    QByteArray b(kLines * 16, '\n');
    for (int line = 0; line < kLines; ++line) {
      char* at = b.data() + line * 16;
      for (int digit = 14, n = line; digit >= 0; --digit, n /= 10)
        at[digit] = static_cast<char>('0' + n % 10);
    }
    return b;
  }();
  return body;
}

// Takes |count| answers from |bytes|, each 200 with bigBody(), and expects
// nothing after them.
void expectBigAnswers(QByteArray* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    HttpReply reply;
    ASSERT_TRUE(takeReply(*bytes, &reply)) << bytes->size() << " bytes left";
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-length"), QByteArray::number(bigBody().size()));
    EXPECT_TRUE(reply.body == bigBody()) << reply.body.size() << " bytes";
  }
  EXPECT_TRUE(bytes->isEmpty()) << bytes->size() << " bytes after the last answer";
}

// Echoes what it received; a few paths misbehave on purpose.
class EchoHandler : public http::HttpRequestHandler {
 public:
  void service_(http::HttpRequest& request, http::HttpResponse& response) override {
    const QByteArray path = request.getRawPath();
    if (path == "/logic-error") throw std::logic_error("boom");
    if (path == "/thrown-int") throw 7;
    if (path == "/error-after-write") {
      response.write("partial");
      throw std::logic_error("late");
    }
    if (path == "/parts") {
      response.write("one ");
      response.write("two", true);
      return;
    }
    if (path == "/silent") return;
    if (path == "/stall") {
      // Holds the connection's loop for longer than a lingering close's
      // idle bound, as a loaded machine can.
      QThread::msleep(1500);
      response.write("stalled", true);
      return;
    }
    if (path == "/big") {
      response.write(bigBody(), true);
      return;
    }
    response.write(request.getMethod() + ' ' + path + ' ' + request.getBody(), true);
  }
};

// Everything the agent's message handlers would have received.
// Never destroyed: a connection thread may still log while the process ends.
QMutex gMessagesMutex;
QStringList& gMessages = *new QStringList;
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
  QMutexLocker lock(&gMessagesMutex);
  gMessages << text;
}
QStringList capturedMessages() {
  QMutexLocker lock(&gMessagesMutex);
  return gMessages;
}

// An HTTP listener with small limits on its own thread, port 0.
class HttpServerFixture : public ::testing::Test {
 protected:
  static constexpr int kReadTimeoutMs = 800;
  // For tests of large answers: far above the stalls of a loaded machine,
  // where the agent learns of a caller's reads only as its side
  // acknowledges them, at times in bursts.
  static constexpr int kLongReadTimeoutMs = 2000;

  void SetUp() override {
    {
      QMutexLocker lock(&gMessagesMutex);
      gMessages.clear();
    }
    m_previousHandler = qInstallMessageHandler(captureMessage);
  }

  // A connection handler is free again only a moment after the caller has
  // its reply, so only the 503 test runs with a pool as small as two.
  void startServer(int maxThreads = 8, int readTimeoutMs = kReadTimeoutMs) {
    QSettings settings(m_dir.path() + "/server.ini", QSettings::IniFormat);
    settings.setValue("port", 0);
    settings.setValue("minThreads", 1);
    settings.setValue("maxThreads", maxThreads);
    settings.setValue("cleanupInterval", 100);
    settings.setValue("readTimeout", readTimeoutMs);
    settings.setValue("maxRequestSize", 2000);
    settings.setValue("maxMultiPartSize", 3000);
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(
        m_context, [&] { m_listener = new http::HttpListener(settings, &m_handler); },
        Qt::BlockingQueuedConnection);
    m_port = m_listener->serverPort();
    ASSERT_NE(m_port, 0);
  }

  void TearDown() override {
    if (m_context) {
      QMetaObject::invokeMethod(m_context, [this] { delete m_listener; },
                                Qt::BlockingQueuedConnection);
      m_context->deleteLater();
    }
    m_thread.quit();
    m_thread.wait();
    qInstallMessageHandler(m_previousHandler);
    util::OptionManager::setVerbose(false);
    util::OptionManager::setSuperVerbose(false);
  }

  QTemporaryDir m_dir;
  QThread m_thread;
  EchoHandler m_handler;
  QObject* m_context = nullptr;  // lives on m_thread, runs work there
  http::HttpListener* m_listener = nullptr;
  quint16 m_port = 0;
  QtMessageHandler m_previousHandler = nullptr;
};

TEST_F(HttpServerFixture, KeepAliveServesPipelinedAndChunkedRequestsOnOneConnection) {
  startServer();
  RawClient client(m_port);
  ASSERT_TRUE(client.send("GET /one HTTP/1.1\r\nHost: x\r\n\r\n"
                          "POST /two HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"));
  const QList<HttpReply> first = client.readReplies(2, 5000);
  ASSERT_EQ(first.size(), 2);
  EXPECT_EQ(first[0].status, 200);
  EXPECT_EQ(first[0].body, QByteArray("GET /one "));
  EXPECT_EQ(first[1].body, QByteArray("POST /two abcde"));
  // The same connection is still open for a third request.
  ASSERT_TRUE(client.send("GET /parts HTTP/1.1\r\nHost: h\r\n\r\n"));
  const QList<HttpReply> third = client.readReplies(1, 5000);
  ASSERT_EQ(third.size(), 1);
  EXPECT_EQ(third[0].header("transfer-encoding"), QByteArray("chunked"));
  EXPECT_EQ(third[0].body, QByteArray("one two"));
}

// An answer to HEAD carries the headers only, so the next answer on a
// kept-alive connection is read from where it starts.
TEST_F(HttpServerFixture, HeadAnswersCarryNoBody) {
  startServer();
  RawClient client(m_port);
  ASSERT_TRUE(client.send("HEAD /h HTTP/1.1\r\nHost: x\r\n\r\n"
                          "GET /next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  QByteArray bytes;
  ASSERT_TRUE(client.readUntilClosed(&bytes, 5000));
  const int end = bytes.indexOf("\r\n\r\n");
  ASSERT_GT(end, 0) << bytes.constData();
  const QByteArray head = bytes.left(end + 4);
  EXPECT_TRUE(head.startsWith("HTTP/1.1 200 OK\r\n")) << head.constData();
  EXPECT_TRUE(head.contains("Content-Length: 8\r\n")) << head.constData();
  const QByteArray next = bytes.mid(end + 4);
  EXPECT_TRUE(next.startsWith("HTTP/1.1 200 OK\r\n")) << bytes.constData();
  EXPECT_TRUE(next.endsWith("\r\n\r\nGET /next ")) << bytes.constData();
}

TEST_F(HttpServerFixture, CompletesResponsesAndAnswersExceptions) {
  startServer();
  struct Row {
    const char* path;
    int status;
    const char* body;
  };
  const Row rows[] = {
      {"/silent", 200, ""},
      {"/logic-error", 500, ""},
      {"/thrown-int", 500, ""},
      {"/error-after-write", 200, "partial"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const HttpReply reply =
        rawRequest(m_port, QByteArray("GET ") + row.path + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(reply.body, QByteArray(row.body));
  }
}

TEST_F(HttpServerFixture, OversizedRequestsGet413AndTheConnectionCloses) {
  startServer();
  const QByteArray rows[] = {
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5000\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: h\r\nX-Big: " + QByteArray(2100, 'x') + "\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=z\r\n"
      "Content-Length: 3001\r\n\r\n",
  };
  for (const QByteArray& row : rows) {
    SCOPED_TRACE(row.left(60).constData());
    RawClient client(m_port);
    ASSERT_TRUE(client.send(row));
    QByteArray bytes;
    EXPECT_TRUE(client.readUntilClosed(&bytes, 5000));
    EXPECT_TRUE(bytes.startsWith("HTTP/1.1 413 ")) << bytes.constData();
  }
  const HttpReply multipart = rawRequest(
      m_port, "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=z\r\n"
              "Content-Length: 2500\r\nConnection: close\r\n\r\n" + QByteArray(2500, 'm'));
  EXPECT_EQ(multipart.status, 200);
}

// A caller that sends its whole body without waiting (no Expect) must still
// read the refusal: the server may not reset the connection under it.
TEST_F(HttpServerFixture, CallerSendingAWholeOversizedBodyReadsThe413) {
  startServer();
  const QByteArray body(8 * 1024 * 1024, 'b');
  struct Row {
    const char* name;
    QByteArray request;
    int status;
  };
  const Row rows[] = {
      {"declared length over the limit",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body,
       413},
      {"chunked body growing over the limit",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" +
           QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n",
       413},
      {"broken chunk followed by more body",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + body, 400},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawClient client(m_port);
    EXPECT_TRUE(client.send(row.request)) << "the server reset the connection while it was sent";
    client.shutdownWrite();
    QByteArray bytes;
    EXPECT_TRUE(client.readUntilClosed(&bytes, 10000));
    EXPECT_TRUE(bytes.startsWith("HTTP/1.1 " + QByteArray::number(row.status) + ' '))
        << bytes.left(80).constData();
  }
}

// The refusal of a request that came in the same turn of the loop as a long
// piece of work (the answer to a request before it, served for longer than
// the idle bound): the caller, still sending now and then, keeps the whole
// idle bound of the lingering close from its last byte on, and is not cut
// the moment the loop looks again.
TEST_F(HttpServerFixture, LingeringAfterALongTurnKeepsItsWholeIdleBound) {
  startServer();
  RawClient client(m_port);
  // One write, so that both requests are read in one turn.
  ASSERT_TRUE(client.send("GET /stall HTTP/1.1\r\nHost: h\r\n\r\n"
                          "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "fa0\r\n" + QByteArray(4000, 'b') + "\r\n"));
  const QList<HttpReply> replies = client.readReplies(2, 10000);
  ASSERT_EQ(replies.size(), 2);
  EXPECT_EQ(replies[0].body, QByteArray("stalled"));
  EXPECT_EQ(replies[1].status, 413);
  // A chunk every 100 ms, far inside the 1 s idle bound, for longer than it.
  // The server has shut its sending side (the caller sees the answer end);
  // a server that closed the connection resets it at the next chunk.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 1500) {
    QThread::msleep(100);
    ASSERT_FALSE(client.wasReset()) << "cut " << clock.elapsed() << " ms after the 413";
    ASSERT_TRUE(client.send("5\r\nmore!\r\n")) << "cut " << clock.elapsed() << " ms after the 413";
  }
  // Done sending: the server ends the connection in an orderly way.
  client.shutdownWrite();
  QByteArray rest;
  EXPECT_TRUE(client.readUntilClosed(&rest, 5000));
  EXPECT_TRUE(rest.isEmpty()) << rest.left(80).constData();
}

TEST_F(HttpServerFixture, Http10ConnectionStaysOpenOnlyWhenTheAnswerSaysSo) {
  startServer();
  {
    SCOPED_TRACE("HTTP/1.0 with keep-alive: said in the answer, a second request served");
    RawClient client(m_port);
    ASSERT_TRUE(client.send("POST /a HTTP/1.0\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx"));
    QList<HttpReply> replies = client.readReplies(1, 3000);
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].header("connection").toLower(), "keep-alive");
    EXPECT_EQ(replies[0].body, "POST /a x");
    ASSERT_TRUE(client.send("GET /b HTTP/1.0\r\n\r\n"));
    QByteArray rest;
    EXPECT_TRUE(client.readUntilClosed(&rest, 3000)) << "HTTP/1.0 without keep-alive left open";
    HttpReply second;
    ASSERT_TRUE(takeReply(rest, &second)) << rest.constData();
    EXPECT_EQ(second.body, "GET /b ");
    EXPECT_EQ(second.header("connection").toLower(), "close");
  }
  {
    SCOPED_TRACE("HTTP/1.0 with keep-alive, answer in parts: no length, so closed");
    RawClient client(m_port);
    ASSERT_TRUE(client.send("GET /parts HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    QByteArray bytes;
    EXPECT_TRUE(client.readUntilClosed(&bytes, 3000));
    EXPECT_TRUE(bytes.contains("\r\nConnection: close\r\n")) << bytes.constData();
    EXPECT_TRUE(bytes.endsWith("\r\n\r\none two")) << bytes.constData();
  }
  {
    SCOPED_TRACE("HTTP/1.1: nothing added, stays open");
    RawClient client(m_port);
    ASSERT_TRUE(client.send("GET /c HTTP/1.1\r\nHost: h\r\n\r\n"));
    const QList<HttpReply> replies = client.readReplies(1, 3000);
    ASSERT_EQ(replies.size(), 1);
    EXPECT_TRUE(replies[0].header("connection").isEmpty());
  }
}

// Answers still waiting for a caller that reads late leave whole and in
// order: after a connection ends with "Connection: close", and when several
// large answers are pipelined on one connection.
TEST_F(HttpServerFixture, LargeAnswersToALateReaderArriveWhole) {
  startServer(8, kLongReadTimeoutMs);
  struct Row {
    const char* name;
    QByteArray requests;
    int answers;
  };
  const Row rows[] = {
      {"one answer, connection closed after it",
       "GET /big HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 1},
      {"three answers on a kept connection, the last one closing it",
       "GET /big HTTP/1.1\r\nHost: h\r\n\r\nGET /big HTTP/1.1\r\nHost: h\r\n\r\n"
       "GET /big HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       3},
  };
  // Made before the clock of any connection runs.
  bigBody();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawClient client(m_port);
    ASSERT_TRUE(client.send(row.requests));
    // The answers fill the system's buffers, and the rest waits. Whole and
    // in order is what counts, not how soon (a loaded machine is slow).
    QThread::msleep(300);
    QByteArray bytes;
    EXPECT_TRUE(client.readUntilClosed(&bytes, 60000));
    expectBigAnswers(&bytes, row.answers);
  }
}

// A caller that reads steadily but slowly gets every answer, although each
// takes far longer than readTimeout to read: the agent holds the pipelined
// request back until the answer before it has left, and the last answer
// leaves after the connection was closed. Only a caller that reads nothing
// for readTimeout loses them.
TEST_F(HttpServerFixture, SlowButSteadyReaderGetsEveryAnswer) {
  // The reader takes 48 KiB every 40 ms (about 1.2 MB/s), so the part of
  // an answer beyond the system's buffers takes longer than readTimeout to
  // leave.
  startServer(8, kLongReadTimeoutMs);
  bigBody();
  // A small receive buffer: with the megabytes the system would give a
  // reader, the agent would learn of its reads only in bursts.
  RawClient client(m_port, 256 * 1024);
  ASSERT_TRUE(client.send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n"
                          "GET /big HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  QByteArray bytes;
  EXPECT_TRUE(client.readUntilClosed(&bytes, 60000, 48 * 1024, 40));
  expectBigAnswers(&bytes, 2);
}

// A caller that sends requests but reads none of the answers is cut once
// it has read nothing for a while, the requests held back included.
TEST_F(HttpServerFixture, CallerReadingNoAnswersIsCut) {
  startServer();
  bigBody();
  RawClient client(m_port);
  ASSERT_TRUE(client.send("GET /big HTTP/1.1\r\nHost: h\r\n\r\nGET /big HTTP/1.1\r\nHost: h\r\n\r\n"
                          "GET /big HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Long enough for the cut on a loaded machine, where the agent's thread
  // waits its turn: a caller that starts reading first is not cut at all.
  QThread::msleep(8 * kReadTimeoutMs);
  QByteArray bytes;
  EXPECT_TRUE(client.readUntilClosed(&bytes, 30000));
  EXPECT_LT(bytes.size(), 3 * bigBody().size());
}

TEST_F(HttpServerFixture, AnswersExpectContinueForCurl) {
  startServer();
  // curl asks for "100 Continue" before sending a body of more than 1 KiB.
  const QByteArray body(1500, 'b');
  const HttpReply reply = curlRequest(m_port, "/upload", {"--data-binary", QString::fromLatin1(body)});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "POST /upload " + body);
}

TEST_F(HttpServerFixture, BrokenRequestGets400) {
  startServer();
  RawClient client(m_port);
  ASSERT_TRUE(client.send("this is not http\r\n\r\n"));
  QByteArray bytes;
  EXPECT_TRUE(client.readUntilClosed(&bytes, 5000));
  EXPECT_TRUE(bytes.startsWith("HTTP/1.1 400 ")) << bytes.constData();
}

TEST_F(HttpServerFixture, IdleConnectionIsClosedAfterTheReadTimeout) {
  startServer();
  QElapsedTimer clock;
  clock.start();
  RawClient idle(m_port);
  RawClient partial(m_port);
  ASSERT_TRUE(partial.send("GET /slow HTTP/1.1\r\nHost: h\r\n"));
  QByteArray idleBytes, partialBytes;
  EXPECT_TRUE(idle.readUntilClosed(&idleBytes, kReadTimeoutMs * 5));
  EXPECT_GE(clock.elapsed(), kReadTimeoutMs / 2);
  EXPECT_TRUE(idleBytes.isEmpty());
  EXPECT_TRUE(partial.readUntilClosed(&partialBytes, kReadTimeoutMs * 5));
  EXPECT_TRUE(partialBytes.startsWith("HTTP/1.1 408 ")) << partialBytes.constData();
}

TEST_F(HttpServerFixture, ConnectionBeyondMaxThreadsGets503) {
  startServer(2);
  RawClient first(m_port);
  RawClient second(m_port);
  ASSERT_TRUE(first.send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(second.send("GET /b HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_EQ(first.readReplies(1, 5000).size(), 1);
  ASSERT_EQ(second.readReplies(1, 5000).size(), 1);
  // Both handlers hold their kept-alive connections now.
  QByteArray refused;
  RawClient third(m_port);
  EXPECT_TRUE(third.readUntilClosed(&refused, 5000));
  EXPECT_TRUE(refused.startsWith("HTTP/1.1 503 ")) << refused.constData();
  EXPECT_TRUE(capturedMessages().join('\n').contains("Too many incoming connections"));

  // A freed handler serves the next connection.
  first.close();
  HttpReply reply;
  QElapsedTimer clock;
  clock.start();
  while (reply.status != 200 && clock.elapsed() < 5000) {
    reply = rawRequest(m_port, "GET /again HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 2000);
    if (reply.status != 200) QThread::msleep(50);
  }
  EXPECT_EQ(reply.status, 200);
}

TEST_F(HttpServerFixture, DebugMessagesFollowTheVerbositySwitches) {
  struct Row {
    const char* name;
    bool verbose;
    bool superVerbose;
    bool connectionMessages;
    bool headerMessages;
  };
  const Row rows[] = {
      {"quiet", false, false, false, false},
      {"verbose", true, false, true, false},
      {"super verbose", true, true, true, true},
  };
  startServer();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      QMutexLocker lock(&gMessagesMutex);
      gMessages.clear();
    }
    util::OptionManager::setVerbose(row.verbose);
    util::OptionManager::setSuperVerbose(row.superVerbose);
    const HttpReply reply = rawRequest(
        m_port,
        "GET /v HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer hidden-value\r\n"
        "Proxy-Authorization: Basic hidden-proxy\r\nCookie: session=hidden-cookie\r\n"
        "Connection: close\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    QThread::msleep(100);
    const QString all = capturedMessages().join('\n');
    EXPECT_EQ(all.contains("received request"), row.connectionMessages) << qPrintable(all);
    EXPECT_EQ(all.contains("header authorization"), row.headerMessages) << qPrintable(all);
    EXPECT_EQ(all.contains("header cookie"), row.headerMessages) << qPrintable(all);
    EXPECT_FALSE(all.contains("hidden-value"));
    EXPECT_FALSE(all.contains("hidden-proxy"));
    EXPECT_FALSE(all.contains("hidden-cookie"));
  }
}

}  // namespace

}  // namespace http_server_test
