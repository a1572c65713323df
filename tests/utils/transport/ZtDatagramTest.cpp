// Datagram connections against a raw UDP peer on 127.0.0.1.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TransportTestPeer.h"
#include "utils/transport/ZtConnection.h"

namespace {

using namespace transporttest;

std::string text(const ZtString& s) { return std::string(s.value(), static_cast<size_t>(s.length())); }

TEST(ZtDatagram, SendWritesOneDatagramFrame) {
  RawDatagramPeer peer;
  ZtConnection c(ZtString("127.0.0.1"), peer.port(), ZT_TRANSPORT_UDP, 1000);
  EXPECT_FALSE(c.active());  // no socket before the first send
  const std::string body = "status please";
  EXPECT_EQ(c.send(body.data(), static_cast<int>(body.size())), static_cast<int>(body.size()));
  EXPECT_TRUE(c.active());
  EXPECT_EQ(peer.receive(), datagramFrame(body));
  EXPECT_EQ(c.handled(), static_cast<long long>(body.size()));
  EXPECT_EQ(text(c.address().stringvalue()), "127.0.0.1");

  // The same socket and address serve the next send.
  int sock = c.sock();
  EXPECT_EQ(c.send("x", 1), 1);
  EXPECT_EQ(c.sock(), sock);
  EXPECT_EQ(peer.receive(), datagramFrame("x"));

  // A new host blanks the address; the next send resolves it.
  RawDatagramPeer other(0x7f000002);
  c.host(ZtString("127.0.0.2"));
  c.port(other.port());
  EXPECT_TRUE(c.address().blank());
  EXPECT_EQ(c.send("y", 1), 1);
  EXPECT_EQ(text(c.address().stringvalue()), "127.0.0.2");
  EXPECT_EQ(other.receive(), datagramFrame("y"));
}

TEST(ZtDatagram, UnresolvableHostForgetsTheSocket) {
  ZtConnection c(ZtString("no-such-host.invalid"), 9, ZT_TRANSPORT_UDP, 1000);
  EXPECT_EQ(c.send("x", 1), 0);
  EXPECT_EQ(c.error().integervalue(), 12);
  EXPECT_EQ(text(c.error().value()), "unable to resolve host name");
  EXPECT_FALSE(c.active());
  EXPECT_EQ(c.sock(), -1);
}

TEST(ZtDatagram, ReceivesAndRefusesHandMadeDatagrams) {
  struct Case {
    const char* name;
    std::string datagram;
    std::string body;  // expected; "<null>" for a refusal
    int error;
    const char* text;
    int length;  // the length argument afterwards
  };
  const std::string two(1, '\x02');
  const Case cases[] = {
      {"good", datagramFrame("hello"), "hello", -1, "none", 5},
      {"exactly five bytes", two + be32(1), "<null>", 30, "blank message", 77},
      {"marker 0xFF", std::string(1, '\xff') + be32(1) + "x", "<null>", 31,
       "udp comm version doesn't match - version: -1", 77},
      {"declared 0", two + be32(0) + "x", "<null>", 30, "blank message", 0},
      {"declared 65530", two + be32(65530) + "x", "<null>", 29, "general error", -1},
      {"declared longer than what came", two + be32(100) + "short", "<null>", 29, "general error", 100},
  };
  RawDatagramPeer server;  // the server's socket, wrapped by the connection
  RawDatagramPeer sender;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZtConnection conn(server.sock(), ZT_TRANSPORT_UDP, 2000);
    ASSERT_TRUE(sender.sendTo(server.port(), c.datagram));
    int length = 77;
    std::unique_ptr<char[]> got(conn.receive(length));
    EXPECT_EQ(got ? std::string(got.get(), static_cast<size_t>(length)) : "<null>", c.body);
    EXPECT_EQ(conn.error().integervalue(), c.error);
    EXPECT_EQ(text(conn.error().value()), c.text);
    EXPECT_EQ(length, c.length);
    if (got) {
      EXPECT_EQ(conn.port(), sender.port());
      EXPECT_EQ(text(conn.address().stringvalue()), "127.0.0.1");
      EXPECT_EQ(conn.handled(), 5);
    } else {
      EXPECT_EQ(conn.handled(), 0);
    }
  }
  // Releasing a wrapped datagram connection leaves the server's socket open.
  {
    ZtConnection conn(server.sock(), ZT_TRANSPORT_UDP, 2000);
    conn.release();
  }
  ASSERT_TRUE(sender.sendTo(server.port(), datagramFrame("still")));
  EXPECT_EQ(server.receive(), datagramFrame("still"));
}

TEST(ZtDatagram, ReceiveTimesOut) {
  RawDatagramPeer server;
  ZtConnection conn(server.sock(), ZT_TRANSPORT_UDP, 200);
  int length = 0;
  EXPECT_EQ(conn.receive(length), nullptr);
  EXPECT_EQ(conn.error().integervalue(), 28);
  EXPECT_EQ(text(conn.error().value()), "udp receive socket timed out");
}

TEST(ZtDatagram, RoundTripBetweenConnections) {
  RawDatagramPeer server;
  ZtConnection serverSide(server.sock(), ZT_TRANSPORT_UDP, 2000);
  ZtConnection client(ZtString("127.0.0.1"), server.port(), ZT_TRANSPORT_UDP, 2000);
  const std::string body(60000, 'd');
  ASSERT_EQ(client.send(body.data(), static_cast<int>(body.size())), 60000);
  int length = 0;
  std::unique_ptr<char[]> got(serverSide.receive(length));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got.get(), static_cast<size_t>(length)), body);
  // The reply goes back to the sender's address and port.
  ASSERT_EQ(serverSide.send("ok", 2), 2);
  std::unique_ptr<char[]> reply(client.receive(length));
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(std::string(reply.get(), static_cast<size_t>(length)), "ok");
}

}  // namespace
