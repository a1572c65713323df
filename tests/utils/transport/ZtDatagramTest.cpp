// Datagram connections against a raw UDP peer on 127.0.0.1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "TransportTestPeer.h"
#include "support/ChildProcess.h"
#include "support/EnvTestSupport.h"
#include "support/SkipOutsideCi.h"
#include "utils/transport/ZtConnection.h"

extern char** environ;

// Apart from the other test files compiled in the same batch.
namespace zt_datagram_test {

namespace {

using namespace transporttest;

// Runs a command (searched on PATH) with its output discarded; true when it
// exits with status 0 within 10 s.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  return waitChild(pid, &status, 10000) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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

// Broadcasting needs an interface with a route; it runs in a private
// network namespace with a veth pair, so nothing leaves the test.
TEST(ZtDatagram, EmptyHostBroadcasts) {
  std::string got = envtest::inNamespace(CLONE_NEWNET, "unshare -n not permitted", []() -> std::string {
    if (!run({"ip", "link", "set", "lo", "up"}) ||
        !run({"ip", "link", "add", "zt0", "type", "veth", "peer", "name", "zt1"}) ||
        !run({"ip", "link", "set", "zt0", "up"}) || !run({"ip", "link", "set", "zt1", "up"}) ||
        !run({"ip", "addr", "add", "10.9.0.1/24", "dev", "zt0"}) ||
        !run({"ip", "route", "add", "default", "dev", "zt0"}))
      return "SKIP: no veth link with a route";
    // The listener takes datagrams to any address of the namespace.
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in a = loopback(0, INADDR_ANY);
    if (bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "bind failed";
    int port = boundPort(sock);
    ZtConnection c(ZtString(""), port, ZT_TRANSPORT_UDP, 1000);
    std::string out = std::to_string(c.send("who", 3));
    out += " " + text(c.address().stringvalue());
    int first = c.sock();
    out += " " + std::to_string(c.send("again", 5));
    out += first == c.sock() ? " same-socket" : " new-socket";
    // A broadcast may arrive twice (looped back, and in through the
    // veth's other end); each distinct one is listed once.
    std::string last;
    for (int i = 0; i < 6; ++i) {
      pollfd p = {sock, POLLIN, 0};
      if (poll(&p, 1, i < 2 ? 2000 : 200) <= 0) break;
      char buf[64];
      ssize_t n = recv(sock, buf, sizeof buf, 0);
      std::string d(buf, static_cast<size_t>(n > 0 ? n : 0));
      if (d != last) out += " [" + d + "]";
      last = d;
    }
    close(sock);
    return out;
  });
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got, "3 255.255.255.255 5 same-socket [" + datagramFrame("who") + "] [" +
                     datagramFrame("again") + "]");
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

}  // namespace zt_datagram_test
