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
// Answers are "not known" (found() false) unless the kernel holds an
// established socket of that exact four-tuple: when either end is not a loopback address, when the kernel has
// no such socket, when it is closing (the peer wrote and closed: its
// socket lingers in FIN-WAIT or TIME-WAIT, owned by no process, reported
// with uid 0), or when the kernel cannot be asked.  seen() then says what
// was found, for the log.  A caller's identity needs held() as well.
// Sockets in another network namespace are never seen.  IPv4, IPv6 and
// IPv4-mapped IPv6 addresses are all taken.
class ZtPeerAccount {
 public:
  // Not known.
  ZtPeerAccount() = default;

  // The owner of the peer end of the connected TCP socket fd (its local and
  // peer addresses as getsockname and getpeername give them); fd must
  // still be established once the owner was found.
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
  // The owning uid; meaningful only when found() (-1 otherwise, never 0).
  uid_t uid() const { return m_uid; }
  // Whether the far end is an established connection (always so when
  // found(): a closing end has no owner).
  bool established() const { return m_found; }
  // Whether a process holds the far end by a descriptor (inode not 0).  A
  // client's end that is not held was closed by its owner; a server's end
  // not yet accept()ed is not held either and has its listener's owner.
  bool held() const { return m_held; }
  // Whether this answer names who is calling: an established end that its
  // owner still holds.  The only answer a server takes as a caller's identity.
  bool caller() const { return m_found && m_held; }
  // What the kernel said of the peer's socket: its address, state, owner
  // and inode, or why nothing was found.
  const std::string& seen() const { return m_seen; }

 private:
  bool m_found = false;
  bool m_held = false;
  uid_t m_uid = static_cast<uid_t>(-1);
  std::string m_seen;
};

#endif
