// Whose reply a caller gets, against a destination that sends replies
// nobody asked for: a connection to the destination serves one caller only,
// a reply is read only once its whole request went out, and a kept
// connection that holds anything unread carries no relay.
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include "AgentTestSupport.h"
#include "DestinationFixture.h"
#include "HttpClient.h"
#include "KipProcess.h"

// Apart from the other test files compiled in the same batch.
namespace agent_isolation_test {

using namespace agenttest;

namespace {

// What a destination that lost step sends: a whole reply to nothing.
const QByteArray kUnasked = "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\nUNASKED-REPLY";

QByteArray relayOf(const QByteArray& path, const QByteArray& body = "{}") {
  return "POST " + path + " HTTP/1.1\r\nHost: h\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The reply to |path| on |caller|'s connection, sent anew.
HttpReply ask(RawClient& caller, const QByteArray& path, const QByteArray& body = "{}") {
  if (!caller.send(relayOf(path, body))) return HttpReply();
  const QList<HttpReply> replies = caller.readReplies(1, 20000);
  return replies.isEmpty() ? HttpReply() : replies[0];
}

// An agent relaying to a destination that keeps its connections and
// answers each request with its own path.
class AgentIsolation : public ::testing::Test {
 protected:
  void SetUp() override {
    m_destination.setKeepAlive(100);
    m_destination.setEchoTarget(true);
    m_port = m_kip.start(relayArgs(m_destination.port()));
    ASSERT_NE(m_port, 0) << m_kip.log().constData();
  }
  // The agent's connections to the destination that are still open.
  int openToDestination() const { return m_kip.socketsTo(m_destination.port(), 1); }

  DestinationFixture m_destination;
  KipProcess m_kip;
  quint16 m_port = 0;
};

// A destination one reply behind on a kept connection (it answers each
// later request with the reply before, then its own): a caller that comes
// after another has gone gets its own reply, for its connection to the
// destination is a new one; the one before went with its caller.
TEST_F(AgentIsolation, ANewCallerNeverGetsTheReplyOfTheCallerBefore) {
  m_destination.setOneBehind(true);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const QByteArray path = "/caller/" + QByteArray::number(i);
    {
      RawClient caller(m_port);
      const HttpReply reply = ask(caller, path);
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, path);
    }
    // Gone with its caller at once (a connection kept would go only once
    // idle for 4 s), not kept for the next caller, who comes now.
    QThread::msleep(300);
    EXPECT_EQ(openToDestination(), 0);
  }
  EXPECT_EQ(m_destination.connections(), 5);
}

// The destination sends a reply to nothing while the next request of the
// same caller is still going out (a large body): that reply is never read
// as the request's. The relay fails, since part of the request reached the
// destination, and the caller's next requests get their own replies on a
// fresh connection.
TEST_F(AgentIsolation, AReplyArrivingWhileTheRequestGoesOutIsNeverTakenForIts) {
  m_destination.setUnaskedWhileReceiving(kUnasked);
  RawClient caller(m_port);
  HttpReply reply = ask(caller, "/ok/A");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, QByteArray("/ok/A"));
  // More than the system's buffers on both ends hold (a few MiB each), so
  // that the request is still going out when the unasked reply arrives.
  reply = ask(caller, "/ok/B", QByteArray(16 * 1024 * 1024, 'b'));
  EXPECT_EQ(reply.status, 504);
  EXPECT_NE(reply.body, QByteArray("UNASKED-REPLY"));
  // The destination keeps step again (a reply to nothing sent after a
  // whole request is that request's reply to any client).
  m_destination.setUnaskedWhileReceiving(QByteArray());
  for (const QByteArray& path : {QByteArray("/ok/C"), QByteArray("/ok/D")}) {
    reply = ask(caller, path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, path);
  }
  EXPECT_TRUE(m_kip.waitForLog(
      "] ERROR: The destination sent bytes before the whole request was sent\n"))
      << m_kip.log().constData();
  EXPECT_EQ(m_kip.log().count("] ERROR: "), 1) << m_kip.log().constData();
}

// What the destination does to a kept connection while the agent is held
// still (SIGSTOP) after the caller's next request arrived: the agent then
// meets the request before the destination's doing, and must look at the
// connection before it sends. Unread bytes or the destination's close mean
// nothing of the request left yet: it goes on a fresh connection and the
// caller gets its own reply.
TEST_F(AgentIsolation, AKeptConnectionHoldingAnythingUnreadCarriesNoRequest) {
  struct Row {
    const char* name;
    bool close;  // else an unasked reply
  };
  const Row kRows[] = {{"an unasked reply", false}, {"the destination's close", true}};
  int connections = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // The connection of the row before has gone at both ends: only this
    // row's is there for the destination to act on.
    QElapsedTimer clock;
    clock.start();
    while (m_destination.openConnections() > 0 && clock.elapsed() < 5000) QThread::msleep(10);
    ASSERT_EQ(m_destination.openConnections(), 0);
    RawClient caller(m_port);
    HttpReply reply = ask(caller, "/ok/A");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, QByteArray("/ok/A"));
    ASSERT_TRUE(m_kip.stopStill());
    ASSERT_TRUE(caller.send(relayOf("/ok/B")));
    // The request is in the agent's socket before the destination acts.
    QThread::msleep(50);
    const bool acted = row.close ? m_destination.closeKeptNow() : m_destination.sendUnaskedNow(kUnasked);
    QThread::msleep(50);
    m_kip.sendSignal(SIGCONT);
    ASSERT_TRUE(acted);
    const QList<HttpReply> replies = caller.readReplies(1, 20000);
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(replies[0].body, QByteArray("/ok/B"));
    connections += 2;
    EXPECT_EQ(m_destination.connections(), connections);
  }
  EXPECT_FALSE(m_kip.log().contains("] ERROR: ")) << m_kip.log().constData();
}

}  // namespace

}  // namespace agent_isolation_test
