// The owner of the far end of a loopback connection: a real process started
// under another uid (setpriv) connects to a socket of the test's own, and
// the kernel's answer must be that uid, for IPv4, IPv6 and IPv4-mapped
// connections; ends that are gone, lingering or not on loopback answer
// nothing (never root's 0).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/ChildProcess.h"
#include "support/SkipOutsideCi.h"
#include "utils/net/ZtPeerAccount.h"

// Apart from the other test files compiled in the same batch.
namespace zt_peer_account_test {

namespace {

// The uid the connecting process runs as; it needs no account.
constexpr uid_t kOtherUid = 4242;

struct Listener {
  int fd = -1;
  int port = 0;
  ~Listener() {
    if (fd >= 0) close(fd);
  }
};

// A listening TCP socket on address (numeric) with port 0; fd -1 when the
// address cannot be had (e.g. no IPv6 on loopback).
void listenOn(const char* address, Listener& l) {
  sockaddr_storage a;
  memset(&a, 0, sizeof a);
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
  if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    length = sizeof *v6;
  } else {
    return;
  }
  l.fd = socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l.fd < 0) return;
  if (a.ss_family == AF_INET6) {
    const int off = 0;  // "::" takes IPv4 connections too, as mapped addresses
    setsockopt(l.fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  if (bind(l.fd, reinterpret_cast<sockaddr*>(&a), length) != 0 || listen(l.fd, 4) != 0) {
    close(l.fd);
    l.fd = -1;
    return;
  }
  length = sizeof a;
  getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &length);
  l.port = ntohs(a.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
}

// Starts `setpriv` running bash as uid: it opens a connection to
// address:port and holds it until it reads a line (at most 60 s).
pid_t connectAs(uid_t uid, const std::string& address, int port) {
  const std::string id = std::to_string(uid);
  const std::string script = "exec 3<>/dev/tcp/" + address + "/" + std::to_string(port) +
                             " && read -r -t 60 line <&3";
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("setpriv", "setpriv", ("--reuid=" + id).c_str(), ("--regid=" + id).c_str(),
           "--clear-groups", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Accepts one connection within 30 s; -1 when none came.
int acceptOne(int listener) {
  pollfd p = {listener, POLLIN, 0};
  if (poll(&p, 1, 30000) != 1) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// The numeric address and port of one end of a connected socket.
void endOf(int fd, bool own, std::string& address, int& port) {
  sockaddr_storage a;
  socklen_t length = sizeof a;
  if ((own ? getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length)
           : getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length)) != 0)
    return;
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else {
    const auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  address = text;
}

std::string describe(const ZtPeerAccount& a) {
  return a.found() ? "uid " + std::to_string(a.uid()) : "none";
}

}  // namespace

// Each row: where the test listens, where the other account connects to,
// the peer address the accepted socket shows.
TEST(ZtPeerAccountTest, FarEndOwnerIsTheConnectingProcessUid) {
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "starting a process as another uid needs root";
  struct Case {
    const char* listenOn;
    const char* connectTo;
    const char* peerSeen;
  };
  const Case kCases[] = {
      {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
      {"127.0.0.2", "127.0.0.2", "127.0.0.1"},
      {"::1", "::1", "::1"},
      {"::", "127.0.0.1", "::ffff:127.0.0.1"},  // the test's end is IPv6, the other IPv4
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.connectTo);
    Listener l;
    listenOn(c.listenOn, l);
    if (l.fd < 0) {
      ADD_FAILURE() << "no listener on " << c.listenOn;
      continue;
    }
    const pid_t child = connectAs(kOtherUid, c.connectTo, l.port);
    ASSERT_GT(child, 0);
    const int fd = acceptOne(l.fd);
    if (fd < 0) {
      ADD_FAILURE() << "the other account did not connect";
      waitChild(child, nullptr, 0);
      continue;
    }
    std::string localAddress, peerAddress;
    int localPort = 0, peerPort = 0;
    endOf(fd, true, localAddress, localPort);
    endOf(fd, false, peerAddress, peerPort);
    EXPECT_EQ(peerAddress, c.peerSeen);

    EXPECT_EQ(describe(ZtPeerAccount::ofSocket(fd)), "uid " + std::to_string(kOtherUid));
    EXPECT_EQ(describe(ZtPeerAccount::ofAddresses(localAddress, localPort, peerAddress, peerPort)),
              "uid " + std::to_string(kOtherUid));
    // Seen from the other side the far end is the test's own socket.
    EXPECT_EQ(describe(ZtPeerAccount::ofAddresses(peerAddress, peerPort, localAddress, localPort)),
              "uid 0");

    // The other end goes away first, so that its socket lingers in
    // TIME-WAIT, where the kernel no longer knows its owner.
    const ssize_t w = write(fd, "\n", 1);
    EXPECT_EQ(w, 1);
    int status = 0;
    EXPECT_TRUE(waitChild(child, &status, 30000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    close(fd);
    EXPECT_EQ(describe(ZtPeerAccount::ofAddresses(localAddress, localPort, peerAddress, peerPort)),
              "none");
  }
}

TEST(ZtPeerAccountTest, NothingWhenNotLoopbackOrNoSuchConnection) {
  Listener l;
  listenOn("127.0.0.1", l);
  ASSERT_GE(l.fd, 0);
  struct Case {
    const char* localAddress;
    int localPort;
    const char* peerAddress;
    int peerPort;
  };
  // A listener answers a lookup that names its port when no connection
  // matches; it is no caller.
  const Case kCases[] = {
      {"127.0.0.1", l.port, "127.0.0.1", 1},
      {"127.0.0.1", 1, "127.0.0.1", l.port},
      {"10.1.2.3", l.port, "127.0.0.1", 40000},
      {"127.0.0.1", l.port, "192.168.7.7", 40000},
      {"::1", l.port, "127.0.0.1", 40000},
      {"2001:db8::1", l.port, "2001:db8::2", 40000},
      {"127.0.0.1", 0, "127.0.0.1", 40000},
      {"127.0.0.1", l.port, "127.0.0.1", 70000},
      {"localhost", l.port, "127.0.0.1", 40000},
      {"", l.port, "127.0.0.1", 40000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.localAddress) + ":" + std::to_string(c.localPort) + " " +
                 c.peerAddress + ":" + std::to_string(c.peerPort));
    EXPECT_EQ(describe(ZtPeerAccount::ofAddresses(c.localAddress, c.localPort, c.peerAddress,
                                                  c.peerPort)),
              "none");
  }
  // Sockets that are no TCP connection at all.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  EXPECT_EQ(describe(ZtPeerAccount::ofSocket(pair[0])), "none");
  close(pair[0]);
  close(pair[1]);
  EXPECT_EQ(describe(ZtPeerAccount::ofSocket(l.fd)), "none");
  EXPECT_EQ(describe(ZtPeerAccount::ofSocket(-1)), "none");
}

// A caller that wrote and closed before it was looked up: its end lingers
// closing (FIN-WAIT), held by no process, reported with uid 0.  That is
// nobody, asked by its addresses as well as by the socket, and what was
// seen says so.
TEST(ZtPeerAccountTest, AnEndClosedBeforeTheLookupIsNobody) {
  Listener l;
  listenOn("127.0.0.1", l);
  ASSERT_GE(l.fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(l.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int early = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(early, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(write(early, "request", 7), 7);
  close(early);
  const int fd = acceptOne(l.fd);
  ASSERT_GE(fd, 0);
  pollfd p = {fd, POLLRDHUP, 0};
  EXPECT_EQ(poll(&p, 1, 10000), 1);
  std::string localAddress, peerAddress;
  int localPort = 0, peerPort = 0;
  endOf(fd, true, localAddress, localPort);
  endOf(fd, false, peerAddress, peerPort);
  const ZtPeerAccount byAddresses = ZtPeerAccount::ofAddresses(localAddress, localPort, peerAddress, peerPort);
  EXPECT_EQ(describe(byAddresses), "none");
  EXPECT_NE(byAddresses.uid(), 0u);
  // FIN-WAIT-1 until the kernel has taken the FIN's answer, then -2.
  const std::string at = "peer 127.0.0.1:" + std::to_string(peerPort) + ": FIN-WAIT-";
  EXPECT_EQ(byAddresses.seen().substr(0, at.size()), at);
  EXPECT_EQ(byAddresses.seen().substr(at.size() + 1), ", owner uid 0, inode 0");
  const ZtPeerAccount bySocket = ZtPeerAccount::ofSocket(fd);
  EXPECT_EQ(describe(bySocket), "none");
  EXPECT_NE(bySocket.seen().find(", owner uid 0, inode 0"), std::string::npos) << bySocket.seen();
  close(fd);
}

TEST(ZtPeerAccountTest, LoopbackAddressesAndAccountNames) {
  struct Case {
    const char* address;
    bool loopback;
  };
  const Case kCases[] = {
      {"127.0.0.1", true},    {"127.255.0.9", true}, {"128.0.0.1", false},
      {"10.0.0.1", false},    {"::1", true},         {"::2", false},
      {"::ffff:127.0.0.5", true}, {"::ffff:10.0.0.1", false}, {"::", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.address);
    sockaddr_storage a;
    memset(&a, 0, sizeof a);
    socklen_t length;
    if (strchr(c.address, ':') == nullptr) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
      v4->sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, c.address, &v4->sin_addr), 1);
      length = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
      v6->sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, c.address, &v6->sin6_addr), 1);
      length = sizeof *v6;
    }
    EXPECT_EQ(ZtPeerAccount::isLoopback(reinterpret_cast<sockaddr*>(&a), length), c.loopback);
    // A length too short for the family is no address.
    EXPECT_FALSE(ZtPeerAccount::isLoopback(reinterpret_cast<sockaddr*>(&a), length - 1));
  }
  EXPECT_EQ(ZtPeerAccount::accountName(0), "root");
  const uid_t unknown = unknownUid();
  if (unknown != 0) {
    EXPECT_EQ(ZtPeerAccount::accountName(unknown), "");
  }
}

}  // namespace zt_peer_account_test
