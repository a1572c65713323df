#ifndef LOOPBACK_PEER_H
#define LOOPBACK_PEER_H

#include <sys/types.h>

#include <cstddef>

// The account that owns the other end of a TCP connection made on this
// host, asked of the kernel (its socket-diagnostics netlink interface, by
// the connection's addresses and ports).  Nothing the peer wrote is read:
// the kernel knows which account opened the socket.
//
//   uid_t who;
//   if (!LoopbackPeer::owner(connection.sock(), who)) refuse();
class LoopbackPeer {
 public:
  // false when fd is no IPv4 TCP connection or the kernel does not answer
  // (within a second) with the one socket at the other end.
  static bool owner(int fd, uid_t& uid);

  // The owner read from the kernel's answer: its bytes, as received; false
  // for anything but one well-formed socket record (an error, a short or
  // truncated message).  Reads nothing beyond size.
  static bool ownerFromReply(const unsigned char* reply, size_t size, uid_t& uid);
};

#endif
