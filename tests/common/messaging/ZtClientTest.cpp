// The client's exchanges with a known host: converse with its reply tags
// and pauses, transmit, telegram, the worker exchanges and their retries,
// against scripted peers on 127.0.0.1.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientTestSupport.h"
#include "SupervisorPeerFixture.h"
#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessage.h"
#include "utils/diag/ZtError.h"
#include "utils/net/ZtHostname.h"
#include "utils/transport/ZtConnection.h"

// Apart from the other test files compiled in the same batch.
namespace zt_client_test {

using clienttest::ClientTest;
using clienttest::count;
using clienttest::pauses;
using clienttest::text;
using peertest::TcpSupervisorFixture;
using peertest::UdpSupervisorFixture;

// Expected values fit floor(r*n/2^31)+1 for back-off: n=10, r=2^30 gives 5+1=6, and 214748365*10
// just passes 2^31, giving 2. Retry is 5 + r%6 (r=5 gives 10, r=6 gives 5). The start index is
// floor(r*n/2^31): 715827883*3 just passes 2^31, giving 1.
TEST(ZtClientPauses, LengthsFromTheGeneratorValue) {
  const int top = 0x7fffffff;
  struct Case {
    int n, r, want;
  };
  const Case kBackoff[] = {{10, 0, 1}, {10, top, 10}, {20, top, 20}, {10, 1 << 30, 6},
                           {20, 1 << 30, 11}, {10, 214748364, 1}, {10, 214748365, 2}};
  for (const Case& c : kBackoff) {
    SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.r));
    EXPECT_EQ(ZtClient::backoffSeconds(c.n, c.r), c.want);
  }
  const Case kRetry[] = {{0, 0, 5}, {0, 5, 10}, {0, 6, 5}, {0, top, 5 + top % 6}};
  for (const Case& c : kRetry) {
    SCOPED_TRACE(c.r);
    EXPECT_EQ(ZtClient::retrySeconds(c.r), c.want);
  }
  const Case kStart[] = {{3, 0, 0}, {3, top, 2}, {3, 715827883, 1}, {1, top, 0}};
  for (const Case& c : kStart) {
    SCOPED_TRACE(c.r);
    EXPECT_EQ(ZtClient::startIndex(c.n, c.r), c.want);
  }
}

// The draw made after b is built equals the one made before it, so each new client reseeds rand()
// with the seed the first one used.
TEST(ZtClientPauses, ClientsOfOneProcessDrawAlike) {
  ZtClient a;
  int first = rand();
  ZtClient b;
  EXPECT_EQ(rand(), first);
  EXPECT_EQ(a.type(), 74);
  EXPECT_STREQ(a.nametag(), "ZtClient");
  EXPECT_EQ(a.conversetimeout(), 30000);
  EXPECT_FALSE(a.rejected());
  EXPECT_EQ(text(a.error().value()), "none");
}

class ZtClientExchange : public ClientTest {};

// Every tag here except 0 and 5 is success. Tag 0 fails with one pause of at most 10 s. Tag 5 also
// sets rejected and logs the line shown.
TEST_F(ZtClientExchange, ConverseJudgesTheReplyTag) {
  struct Case {
    int tag;
    bool result;
    bool rejected;
    int maxPause;  // 0: no pause
    const char* line;
  };
  const Case kCases[] = {
      {1, true, false, 0, ""},
      {3, true, false, 0, ""},
      {4, true, false, 0, ""},
      {7, true, false, 0, ""},
      {42, true, false, 0, ""},
      {0, false, false, 10, ""},
      {5, false, true, 10, "ERROR: max connections reached for 127.0.0.1 - connection rejected.\n"},
  };
  config("");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tag);
    pauses().clear();
    folder.write("debug.log", "");
    // A new peer per case, each with a single scripted reply.
    TcpSupervisorFixture peer({peertest::reply(c.tag)});
    ASSERT_TRUE(peer.ok());
    ZtClient client;
    ZtMessage request(99), reply;
    EXPECT_EQ(client.converse(ZtString("127.0.0.1"), peer.port(), request, reply), c.result);
    EXPECT_EQ(client.rejected(), c.rejected);
    EXPECT_EQ(reply.tag(), c.tag);
    EXPECT_EQ(text(reply.address().stringvalue()), "127.0.0.1");
    EXPECT_EQ(text(client.lastcontact()), "127.0.0.1");
    EXPECT_EQ(debug(), c.line);
    if (c.maxPause) {
      ASSERT_EQ(pauses().size(), 1u);
      EXPECT_GE(pauses()[0], 1);
      EXPECT_LE(pauses()[0], c.maxPause);
    } else {
      EXPECT_TRUE(pauses().empty());
    }
    // Exactly one request reached the peer, so a failed converse does not resend.
    ASSERT_EQ(peer.tags(), std::vector<int>{99});
  }
}

TEST_F(ZtClientExchange, EverySendStampsTheSendersIdentity) {
  config("zt_domain = blue\nzt_region = west\nclient_host_domain = corp\n");
  TcpSupervisorFixture peer({peertest::reply(1), peertest::reply(1)});
  ASSERT_TRUE(peer.ok());
  ZtClient client;
  ZtMessage request(12), reply;
  ASSERT_TRUE(client.converse(ZtString("127.0.0.1"), peer.port(), request, reply));
  // The caller's message keeps the stamp, and the peer read the same.
  ZtMessage seen;
  ASSERT_EQ(peer.seen().size(), 1u);
  const std::string body = peer.seen()[0].body;
  seen.unpack(body.data(), static_cast<int>(body.size()));
  for (ZtMessage* m : {&request, &seen}) {
    EXPECT_EQ(text(m->user()), user());
    EXPECT_EQ(text(m->domain()), "corp");
    EXPECT_EQ(text(m->zeftdomain()), "blue");
    EXPECT_EQ(text(m->zeftregion()), "west");
    EXPECT_EQ(text(m->macaddress().value()), text(ZtConnection::primarymacaddress().value()));
    EXPECT_EQ(m->version(), 530);
  }
  // The domain override goes before the configured domain; without a host
  // domain the domain is ".".
  config("zt_domain = blue\n");
  // Built after the file was rewritten, so it reads the domain-less configuration.
  ZtClient other;
  other.setDomain(ZtString("green"));
  ZtMessage second(13);
  ASSERT_TRUE(other.converse(ZtString("127.0.0.1"), peer.port(), second, reply));
  EXPECT_EQ(text(second.zeftdomain()), "green");
  EXPECT_EQ(text(second.domain()), ".");
  EXPECT_EQ(text(second.zeftregion()), "");
}

// The host domain of the stamp is the one of the configuration the client
// read when it was made; currentdomain() and a client made later read the
// file as it is then.
TEST_F(ZtClientExchange, StampTakesTheHostDomainTheClientRead) {
  config("client_host_domain = corp\n");
  TcpSupervisorFixture peer({peertest::reply(1), peertest::reply(1)});
  ASSERT_TRUE(peer.ok());
  // Made before the rewrite, so its stamp keeps "corp" although currentdomain() already reads
  // "annex".
  ZtClient early;
  config("client_host_domain = annex\n");
  EXPECT_EQ(text(ZtClient::currentdomain()), "annex");
  ZtClient late;
  ZtMessage first(12), second(12), reply;
  ASSERT_TRUE(early.converse(ZtString("127.0.0.1"), peer.port(), first, reply));
  ASSERT_TRUE(late.converse(ZtString("127.0.0.1"), peer.port(), second, reply));
  EXPECT_EQ(text(first.domain()), "corp");
  EXPECT_EQ(text(second.domain()), "annex");
  ASSERT_EQ(peer.seen().size(), 2u);
  ZtMessage seen;
  const std::string body = peer.seen()[0].body;
  seen.unpack(body.data(), static_cast<int>(body.size()));
  EXPECT_EQ(text(seen.domain()), "corp");
}

TEST_F(ZtClientExchange, ConverseFailuresSayWhereTheyHappened) {
  config("");
  ZtClient client;
  ZtMessage request(5), reply;
  // An empty host: nothing at all.
  EXPECT_FALSE(client.converse(ZtString(""), 1, request, reply));
  // An empty host leaves lastcontact unset and writes no debug line.
  EXPECT_EQ(text(client.lastcontact()), "");
  EXPECT_EQ(debug(), "");

  // Nobody listens: the request stays unstamped.
  const int closed = peertest::closedPort();
  // A refused connect sets lastcontact and the error text, but the request is never stamped.
  EXPECT_FALSE(client.converse(ZtString("127.0.0.1"), closed, request, reply));
  // After the connection's own line about the connect.
  EXPECT_EQ(count(debug(), "\nERROR: unable to establish tcp connection with 127.0.0.1 - "
                           "unable to connect to host.\n"),
            1);
  // The client's own line is the only ERROR line in the stream.
  EXPECT_EQ(count(debug(), "ERROR"), 1);
  EXPECT_EQ(text(client.error().value()), "unable to connect to host");
  EXPECT_EQ(text(client.lastcontact()), "127.0.0.1");
  EXPECT_EQ(text(request.user()), "");

  // The peer hangs up without a reply.
  folder.write("debug.log", "");
  // The script entry "" makes the peer close without answering.
  TcpSupervisorFixture peer({""});
  ASSERT_TRUE(peer.ok());
  EXPECT_FALSE(client.converse(ZtString("127.0.0.1"), peer.port(), request, reply));
  EXPECT_EQ(debug(), "ERROR: unable to receive from 127.0.0.1 - blank message.\n");
  EXPECT_EQ(text(client.error().value()), "blank message");
  // Unlike a reply with tag 0, a blank message costs no pause.
  EXPECT_TRUE(pauses().empty());
}

TEST_F(ZtClientExchange, AReusedReplyIsEmptiedBeforeEachDecode) {
  config("");
  ZtHostname to(ZtString("elsewhere"));
  // A redirect with hostname content, then bytes that are no envelope, then a rejection.
  TcpSupervisorFixture peer({peertest::reply(7, &to), "not an envelope", peertest::reply(5)});
  ASSERT_TRUE(peer.ok());
  ZtClient client;
  ZtMessage request(1), reply;
  ASSERT_TRUE(client.converse(ZtString("127.0.0.1"), peer.port(), request, reply));
  EXPECT_EQ(reply.tag(), 7);
  ASSERT_NE(reply.content(), nullptr);
  // A garbled reply reads as an empty one, not as the redirect before it.
  EXPECT_FALSE(client.converse(ZtString("127.0.0.1"), peer.port(), request, reply));
  EXPECT_EQ(reply.tag(), 0);
  EXPECT_EQ(reply.content(), nullptr);
  // The garbled reply paused once, as a reply with tag 0 does.
  ASSERT_EQ(pauses().size(), 1u);
  // A rejection sets the flag; the next converse clears it first.
  EXPECT_FALSE(client.converse(ZtString("127.0.0.1"), peer.port(), request, reply));
  EXPECT_TRUE(client.rejected());
  // A converse that fails already at the connect still clears the flag from the rejection before
  // it.
  EXPECT_FALSE(client.converse(ZtString("127.0.0.1"), peertest::closedPort(), request, reply));
  EXPECT_FALSE(client.rejected());
}

TEST_F(ZtClientExchange, TransmitAndTelegramSendOneWay) {
  config("");
  ZtClient client;
  TcpSupervisorFixture tcp({""});
  ASSERT_TRUE(tcp.ok());
  ZtMessage message(21);
  EXPECT_TRUE(client.transmit(ZtString("127.0.0.1"), tcp.port(), message));
  EXPECT_EQ(text(client.lastcontact()), "127.0.0.1");
  // Up to 100 polls of 20 ms, since transmit returns without waiting for the peer to read.
  for (int i = 0; i < 100 && tcp.connections() == 0; ++i) ZtTime::sleep_milliseconds(20);
  EXPECT_EQ(tcp.tags(), std::vector<int>{21});
  EXPECT_EQ(text(message.user()), user());

  EXPECT_FALSE(client.transmit(ZtString("127.0.0.1"), peertest::closedPort(), message));
  EXPECT_EQ(text(client.error().value()), "unable to connect to host");
  EXPECT_FALSE(client.transmit(ZtString(""), tcp.port(), message));
  // Neither failed transmit logs an ERROR line, unlike converse.
  EXPECT_EQ(count(debug(), "ERROR"), 0) << "transmit writes no line";

  UdpSupervisorFixture udp([](const std::string&) { return std::vector<std::string>(); });
  ASSERT_TRUE(udp.ok());
  ZtMessage datagram(22);
  EXPECT_TRUE(client.telegram(ZtString("127.0.0.1"), udp.port(), datagram));
  EXPECT_FALSE(client.telegram(ZtString(""), udp.port(), datagram));
  // The UDP send leaves lastcontact as the TCP transmit set it.
  EXPECT_EQ(text(client.lastcontact()), "127.0.0.1") << "telegram leaves it";
  for (int i = 0; i < 100 && udp.datagrams().empty(); ++i) ZtTime::sleep_milliseconds(20);
  ASSERT_EQ(udp.datagrams().size(), 1u);
  // Marker 2, the body's length, the stamped envelope as it stands.
  const std::string body = peertest::packedMessage(datagram);
  // The layout UdpSupervisorFixture expects: one marker byte, then a big-endian 32-bit length,
  // hence its 5-byte skip.
  EXPECT_EQ(udp.datagrams()[0], std::string(1, '\2') + socktest::be32(static_cast<long long>(body.size())) + body);
}

TEST_F(ZtClientExchange, WorkerRetriesPauseBetweenAttempts) {
  const int closed = peertest::closedPort();
  config("worker_port = " + std::to_string(closed) + "\n");
  ZtClient client;
  ZtMessage request(1), reply;
  // Two retries make three attempts, shown as "/3", with a pause between attempts but none after
  // the last.
  EXPECT_FALSE(client.converseWorkerWithRetries(ZtString("127.0.0.1"), request, reply, 2));
  const std::string out = debug();
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(count(out, "WARNING: converseWorker() attempt[" + std::to_string(i) +
                             "/3] to worker[127.0.0.1] failed (worker down?)\n"),
              1);
  }
  EXPECT_EQ(count(out, "WARNING:: retrying in ["), 2);
  ASSERT_EQ(pauses().size(), 2u);
  for (int p : pauses()) {
    // Each retry pause lies within the 5 to 10 s of retrySeconds.
    EXPECT_GE(p, 5);
    EXPECT_LE(p, 10);
    // When both pauses are equal, the same "retrying in" line appears twice.
    EXPECT_EQ(count(out, "WARNING:: retrying in [" + std::to_string(p) + "] seconds.\n"),
              pauses()[0] == pauses()[1] ? 2 : 1);
  }
  EXPECT_EQ(count(out, "ERROR: unable to establish tcp connection"), 3);

  // No retries: one attempt, no pause.
  pauses().clear();
  // Zero retries: a single attempt and no pause.
  EXPECT_FALSE(client.converseWorkerWithRetries(ZtString("127.0.0.1"), request, reply, 0));
  EXPECT_TRUE(pauses().empty());
}

// Five retries allow six attempts. The rejection pauses inside converse, so no retry pause follows
// it. The hang-up takes one retry pause, and the third connection is answered with tag 1. Only the
// two failed attempts log a warning.
TEST_F(ZtClientExchange, WorkerRetriesAfterRejectionAndSuccess) {
  TcpSupervisorFixture worker({peertest::reply(5), "", peertest::reply(1)});
  ASSERT_TRUE(worker.ok());
  config("worker_port = " + std::to_string(worker.port()) + "\n");
  ZtClient client;
  ZtMessage request(1), reply;
  // Rejected: the converse paused already, so no retry pause; then a
  // hang-up, a retry pause, and an answer.
  EXPECT_TRUE(client.converseWorkerWithRetries(ZtString("127.0.0.1"), request, reply, 5));
  EXPECT_EQ(reply.tag(), 1);
  EXPECT_EQ(worker.connections(), 3);
  const std::string out = debug();
  EXPECT_EQ(count(out, "WARNING:: retrying in ["), 1);
  ASSERT_EQ(pauses().size(), 2u);
  // Bounded only above: the back-off can be as short as 1 s.
  EXPECT_LE(pauses()[0], 10);  // the rejection's back-off
  EXPECT_GE(pauses()[1], 5);   // the retry pause
  EXPECT_EQ(count(out, "attempt[1/6]"), 1);
  EXPECT_EQ(count(out, "attempt[2/6]"), 1);
  EXPECT_EQ(count(out, "attempt[3/6]"), 0);
}

}  // namespace zt_client_test
