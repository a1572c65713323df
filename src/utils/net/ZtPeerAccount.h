#ifndef ZT_PEER_ACCOUNT_H
#define ZT_PEER_ACCOUNT_H

#include <sys/socket.h>
#include <sys/types.h>

#include <string>

// The account on this machine that owns the other end of a loopback TCP
// connection, asked of the kernel (socket diagnostics over netlink, the
// socket found by its exact four addresses and ports).  This is how a
// daemon learns who is calling over 127.0.0.0/8 or ::1 without trusting
// anything the caller wrote.
//
// Answers are "not known" (found() false) when either end is not a
// loopback address, when the kernel has no such socket (the peer already
// closed and the socket is gone or only lingers in TIME-WAIT, where the
// kernel no longer records its owner), or when the kernel cannot be asked.
// Sockets in another network namespace are never seen.  IPv4, IPv6 and
// IPv4-mapped IPv6 addresses are all taken.
class ZtPeerAccount {
 public:
  // Not known.
  ZtPeerAccount() = default;

  // The owner of the peer end of the connected TCP socket fd (its local and
  // peer addresses as getsockname and getpeername give them).
  static ZtPeerAccount ofSocket(int fd);
  // The owner of the socket whose own address is peer and whose remote
  // address is local: the far end of a connection seen from local.  Both
  // must be AF_INET or AF_INET6 addresses with their ports.
  static ZtPeerAccount ofAddresses(const sockaddr* local, socklen_t localLength,
                                   const sockaddr* peer, socklen_t peerLength);
  // The same from texts: numeric addresses ("127.0.0.1", "::1",
  // "::ffff:127.0.0.1") and ports.
  static ZtPeerAccount ofAddresses(const std::string& localAddress, int localPort,
                                   const std::string& peerAddress, int peerPort);

  // Whether the address (AF_INET or AF_INET6) is a loopback address:
  // 127.0.0.0/8, ::1 or ::ffff:127.0.0.0/104.
  static bool isLoopback(const sockaddr* address, socklen_t length);

  // The login name of uid in the password database; empty when it has none.
  static std::string accountName(uid_t uid);

  bool found() const { return m_found; }
  // The owning uid; meaningful only when found().
  uid_t uid() const { return m_uid; }
  // Whether the far end is an established connection (not one its owner
  // has begun to close): only then does a connection just made reach the
  // program that owns that socket.
  bool established() const { return m_established; }

 private:
  bool m_found = false;
  uid_t m_uid = 0;
  bool m_established = false;
};

#endif
