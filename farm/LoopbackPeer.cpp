// Who is at the other end of a connection on this host (see LoopbackPeer.h).
#include "LoopbackPeer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

bool LoopbackPeer::ownerFromReply(const unsigned char* reply, size_t size, uid_t& uid) {
  nlmsghdr head;
  if (size < sizeof head) return false;
  std::memcpy(&head, reply, sizeof head);
  // nlmsg_len must cover the header and fit in the bytes received; an NLMSG_ERROR reply fails the
  // type check next.
  if (head.nlmsg_len < sizeof head || head.nlmsg_len > size) return false;
  if (head.nlmsg_type != SOCK_DIAG_BY_FAMILY) return false;
  inet_diag_msg msg;
  // Both the message's own length and the bytes received must hold a whole inet_diag_msg after the
  // aligned header.
  if (head.nlmsg_len - NLMSG_HDRLEN < sizeof msg || NLMSG_HDRLEN + sizeof msg > size) return false;
  std::memcpy(&msg, reply + NLMSG_HDRLEN, sizeof msg);
  if (msg.idiag_family != AF_INET) return false;
  uid = static_cast<uid_t>(msg.idiag_uid);
  return true;
}

// Both ends must be IPv4 addresses, so an IPv6 or Unix socket gives false before any netlink
// socket is opened.
bool LoopbackPeer::owner(int fd, uid_t& uid) {
  sockaddr_in mine {}, theirs {};
  socklen_t n1 = sizeof mine, n2 = sizeof theirs;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &n1) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &n2) != 0 || mine.sin_family != AF_INET ||
      theirs.sin_family != AF_INET)
    return false;
  const int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return false;
  // The one-second receive limit bounds the recv below; when it runs out, recv returns -1 and
  // found stays false.
  timeval limit {1, 0};
  setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // The peer's socket: its end is the source, this one the destination.
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } ask {};
  ask.head.nlmsg_len = sizeof ask;
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.head.nlmsg_flags = NLM_F_REQUEST;
  ask.head.nlmsg_seq = 1;
  ask.req.sdiag_family = AF_INET;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  // All TCP states are asked for, so the peer's socket matches whatever state it is in.
  ask.req.idiag_states = ~0U;
  // Ports and addresses stay in network byte order, as getsockname and getpeername gave them.
  ask.req.id.idiag_sport = theirs.sin_port;
  ask.req.id.idiag_dport = mine.sin_port;
  ask.req.id.idiag_src[0] = theirs.sin_addr.s_addr;
  ask.req.id.idiag_dst[0] = mine.sin_addr.s_addr;
  ask.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // A zeroed netlink address (nl_pid 0) sends the request to the kernel.
  sockaddr_nl kernel {};
  kernel.nl_family = AF_NETLINK;
  bool found = false;
  if (sendto(nl, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof ask)) {
    alignas(nlmsghdr) unsigned char reply[8192];
    const ssize_t got = recv(nl, reply, sizeof reply, 0);
    found = got > 0 && ownerFromReply(reply, static_cast<size_t>(got), uid);
  }
  close(nl);
  return found;
}
