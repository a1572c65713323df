// The listening server on loopback: opening, the table, readiness and
// service, release.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "support/SocketTestTools.h"
#include "utils/transport/ZtConnection.h"
#include "utils/transport/ZtServer.h"

// Apart from the other test files compiled in the same batch.
namespace zt_server_test {

namespace {

constexpr int kLoopback = 0x7F000001;

// F_GETFD fails on a descriptor number that names nothing, so this tells whether the number is
// still open at the moment of the call.
bool isOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// The local port of a socket.
int localPort(int fd) {
  sockaddr_in sa;
  socklen_t len = sizeof sa;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
  // getsockname gives the port in network order; ntohs turns it into the host-order number that
  // server.port(i) reports.
  return ntohs(sa.sin_port);
}

// The steady clock cannot jump with wall-clock changes, so the bounds on waits below stay
// meaningful.
long long elapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
      .count();
}

TEST(ZtServer, OpensEntriesOnPortsTheSystemChooses) {
  ZtServer server;
  EXPECT_EQ(server.type(), 85);
  EXPECT_FALSE(server.active());
  // addport returns the new entry's index and opens nothing: sockets stay -1 until openport, and
  // port 0 leaves the choice to the system.
  EXPECT_EQ(server.addport(0, 0, 1), 0);
  EXPECT_EQ(server.addport(kLoopback, 0, 0, 2, 1), 1);
  EXPECT_EQ(server.sock(0), -1);
  ASSERT_TRUE(server.openport()) << server.error().value().value();
  EXPECT_TRUE(server.active());
  EXPECT_EQ(server.length(), 2);
  EXPECT_GT(server.port(0), 0);
  EXPECT_EQ(server.address(0), 0);
  EXPECT_GT(server.port(1), 0);
  EXPECT_EQ(server.address(1), kLoopback);
  // The port read back from the table is the one the kernel bound, as getsockname on the entry's
  // socket confirms.
  EXPECT_EQ(localPort(server.sock(0)), server.port(0));
  EXPECT_GT(server.host().length(), 0);

  // Opening again, or adding and opening, fails on the open first entry.
  EXPECT_FALSE(server.openport());
  EXPECT_FALSE(server.openport(0));
  // The failed openport(0) still appended its entry: the table grows to 3 and that entry never
  // gets a socket.
  EXPECT_EQ(server.length(), 3);
  EXPECT_EQ(server.sock(2), -1);

  const int s0 = server.sock(0);
  const int s1 = server.sock(1);
  EXPECT_TRUE(server.release());
  EXPECT_FALSE(server.active());
  EXPECT_FALSE(isOpen(s0));
  EXPECT_FALSE(isOpen(s1));
  // release closes every socket but keeps the numbers in the table; isOpen is checked at once,
  // before another open could reuse a number.
  EXPECT_EQ(server.sock(0), s0);  // the number stays
}

TEST(ZtServer, OpeningAnOpenDatagramEntryFails) {
  ZtServer server;
  ASSERT_TRUE(server.openport(0, 0, 0, 2));
  server.addport(0, 0, 2);
  // Entry 0 is already an open datagram entry, so opening the table fails on it with code 1041 and
  // the udp message.
  EXPECT_FALSE(server.openport());
  EXPECT_EQ(server.error().integervalue(), 1041);
  EXPECT_EQ(server.error().value(), ZtString("couldn't open udp socket"));
}

TEST(ZtServer, PortTypeNames) {
  ZtServer server;
  // porttype takes an entry index, so names[i] lines up with types[i]; types 3 and 0 have no name
  // of their own.
  const int types[] = {1, 2, 4, 5, 6, 7, 3, 0};
  for (int t : types) server.addport(0, 0, t);
  const char* names[] = {"tcp", "udp", "raw_tcp", "ssl_tcp", "multicast_udp", "ssl_raw_tcp", "unknown", "unknown"};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(server.porttype(i), ZtString(names[i]));
  }
}

TEST(ZtServer, TableBeyond128EntriesIsRefused) {
  ZtServer server;
  for (int i = 0; i < ZtServer::kMaxEntries; ++i) ASSERT_EQ(server.addport(0, 0, 1), i);
  EXPECT_EQ(server.addport(0, 0, 1), -1);
  // Past the limit both addport forms return -1, and openport with arguments fails without adding
  // or opening anything.
  EXPECT_EQ(server.addport(0, 0, 0, 2, 2), -1);
  EXPECT_FALSE(server.openport(0, 0, 0, 1));
  EXPECT_EQ(server.length(), ZtServer::kMaxEntries);
  EXPECT_FALSE(server.active());
}

TEST(ZtServer, ServiceAcceptsStreamsWithThePeerAddress) {
  ZtServer server;
  ASSERT_TRUE(server.openport(0));
  const int client = socktest::connectTcp(server.port(0));
  ASSERT_GE(client, 0);
  std::unique_ptr<ZtConnection> c(server.service(1));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(server.status(), 0);
  EXPECT_EQ(c->type(), 1);
  // An accepted stream gets type 1 and a 30000 ms timeout whatever the server's own timeout is.
  EXPECT_EQ(c->timeout(), 30000);
  EXPECT_TRUE(c->active());
  EXPECT_EQ(c->address().stringvalue(), ZtString("127.0.0.1"));
  EXPECT_EQ(c->port(), localPort(client));
  const int accepted = c->sock();
  c.reset();
  EXPECT_FALSE(isOpen(accepted));  // the connection owned it
  close(client);
}

TEST(ZtServer, ReadinessOrderAndClasses) {
  // Entries: 0 and 1 of class 1, 2 of class 2, 3 of class 3 (bits 1 and 2).
  ZtServer server;
  server.addport(0, 0, 0, 1, 1);
  server.addport(0, 0, 0, 1, 1);
  server.addport(0, 0, 0, 1, 2);
  server.addport(0, 0, 0, 1, 4);
  ASSERT_TRUE(server.openport());
  server.timeout(2000);
  std::vector<int> clients;
  // Clients connect from entry 3 down to entry 0, so the order checked below does not come from
  // the order in which connections arrived.
  for (int i = 3; i >= 0; --i) clients.push_back(socktest::connectTcp(server.port(i)));
  for (int fd : clients) ASSERT_GE(fd, 0);

  struct Case {
    const char* name;
    int cls;
    int entry;  // whose port the accepted socket has; -1: none
  };
  const Case kCases[] = {
      {"class 2 asks for bit 2 only", 2, 2},
      {"class 4 takes entries without bit 2 first", 4, 0},
      {"then the next such entry in table order", 4, 1},
      {"then the entry that shares bit 4", 4, 3},
      {"nothing left", 1, -1},
  };
  // The short timeout bounds the last case, where nothing is pending and service gives null with
  // status -2.
  server.timeout(200);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ZtConnection> conn(server.service(c.cls));
    if (c.entry < 0) {
      EXPECT_EQ(conn, nullptr);
      EXPECT_EQ(server.status(), -2);
      continue;
    }
    ASSERT_NE(conn, nullptr);
    // An accepted socket's local port is the listening entry's port, which tells which entry
    // served the call.
    EXPECT_EQ(localPort(conn->sock()), server.port(c.entry));
  }
  for (int fd : clients) close(fd);
}

TEST(ZtServer, WaitsTimeOutAndEmptyTableSleeps) {
  ZtServer server;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server.service(1), nullptr);
  EXPECT_EQ(server.status(), -2);
  // With an empty table, service still sleeps about a second before giving null.
  EXPECT_GE(elapsedMs(start), 900);

  ASSERT_TRUE(server.openport(0));
  server.timeout(0);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(server.service(1), nullptr);
  EXPECT_EQ(server.status(), -2);
  EXPECT_LT(elapsedMs(start), 500);

  server.timeout(300);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(server.service(1), nullptr);
  EXPECT_GE(elapsedMs(start), 250);
  // Nothing ever connected, so after the 300 ms wait readiness is still false.
  EXPECT_FALSE(server.ready(1));
}

TEST(ZtServer, DatagramEntryIsSharedByItsConnections) {
  ZtServer server;
  ASSERT_TRUE(server.openport(kLoopback, 0, 0, 2));
  server.timeout(2000);
  ASSERT_TRUE(socktest::sendDatagram(server.port(0), socktest::datagramFrame("x")));
  // A datagram entry is ready when a datagram waits; service does not read it, so both connections
  // wrap the same socket and the entry is still ready after they are destroyed.
  EXPECT_TRUE(server.ready(1));
  std::unique_ptr<ZtConnection> a(server.service(1));
  std::unique_ptr<ZtConnection> b(server.service(1));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->type(), 2);
  EXPECT_EQ(a->sock(), server.sock(0));
  EXPECT_EQ(b->sock(), server.sock(0));
  a.reset();
  b.reset();
  EXPECT_TRUE(isOpen(server.sock(0)));
  EXPECT_TRUE(server.ready(1));
}

TEST(ZtServer, CleanupShutsDownAndCloses) {
  ZtServer server;
  ASSERT_TRUE(server.openport(0));
  const int s = server.sock(0);
  EXPECT_TRUE(server.cleanup());
  EXPECT_FALSE(server.active());
  EXPECT_FALSE(isOpen(s));
  // After cleanup has closed the socket, release finds nothing open and still reports success.
  EXPECT_TRUE(server.release());  // nothing left to close
}

// Entries whose descriptors lie above select()'s 1024 are waited for too.
TEST(ZtServer, ServesDescriptorsAbove1024) {
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Without a hard limit of at least 1200 the soft limit cannot be raised, so the test is skipped.
  if (saved.rlim_max < 1200) GTEST_SKIP() << "descriptor limit " << saved.rlim_max;
  struct rlimit raised = saved;
  raised.rlim_cur = 1200;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  std::vector<int> fillers;
  // Filler descriptors take the low numbers, stopping at 1100 or on the first failed open, so the
  // listening socket lands at 1024 or above.
  for (;;) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    fillers.push_back(fd);
    if (fd >= 1100) break;
  }
  {
    // The server lives in its own block so that it and its connection close before the fillers are
    // closed and the limit is restored.
    ZtServer server;
    server.timeout(2000);
    ASSERT_TRUE(server.openport(0));
    EXPECT_GE(server.sock(0), 1024);
    const int client = socktest::connectTcp(server.port(0));
    std::unique_ptr<ZtConnection> c(server.service(1));
    EXPECT_NE(c, nullptr);
    if (client >= 0) close(client);
  }
  for (int fd : fillers) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace

}  // namespace zt_server_test
