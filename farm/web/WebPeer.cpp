// The owner of a loopback peer's socket: the kernel's socket table, looked
// up for exactly the peer's four-tuple (the peer's source is our
// destination), so that no other socket can answer for it.
#include "web/WebPeer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// The uid owning the TCP socket whose local end is `src` and remote end is
// `dst` (both IPv4, network order); false when the kernel names none.
bool socketOwner(const sockaddr_in& src, const sockaddr_in& dst, uid_t& uid) {
  const int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return false;
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } ask;
  std::memset(&ask, 0, sizeof ask);
  ask.head.nlmsg_len = sizeof ask;
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.head.nlmsg_flags = NLM_F_REQUEST;
  ask.req.sdiag_family = AF_INET;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = ~0u;
  ask.req.id.idiag_sport = src.sin_port;
  ask.req.id.idiag_dport = dst.sin_port;
  std::memcpy(&ask.req.id.idiag_src[0], &src.sin_addr, 4);
  std::memcpy(&ask.req.id.idiag_dst[0], &dst.sin_addr, 4);
  ask.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool found = false;
  if (sendto(nl, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof ask)) {
    timeval wait{1, 0};
    setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    alignas(nlmsghdr) char buf[8192];
    const ssize_t n = recv(nl, buf, sizeof buf, 0);
    if (n > 0) {
      int left = static_cast<int>(n);
      for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
          break;
        const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (msg->id.idiag_sport == src.sin_port && msg->id.idiag_dport == dst.sin_port &&
            std::memcmp(&msg->id.idiag_src[0], &src.sin_addr, 4) == 0 &&
            std::memcmp(&msg->id.idiag_dst[0], &dst.sin_addr, 4) == 0) {
          uid = msg->idiag_uid;
          found = true;
        }
        break;
      }
    }
  }
  close(nl);
  return found;
}

std::string accountName(uid_t uid) {
  std::vector<char> buf(16384);
  passwd pw{}, *got = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &got) == 0 && got && got->pw_name) return got->pw_name;
  return std::to_string(uid);
}

}  // namespace

WebPeer webPeerOf(int fd) {
  WebPeer peer;
  sockaddr_in mine{}, theirs{};
  socklen_t a = sizeof mine, b = sizeof theirs;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &a) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &b) != 0 || mine.sin_family != AF_INET ||
      theirs.sin_family != AF_INET)
    return peer;
  peer.local = (ntohl(theirs.sin_addr.s_addr) >> 24) == 127;
  if (!peer.local) return peer;
  // The peer's socket: its local end is our remote end.
  uid_t uid = 0;
  if (!socketOwner(theirs, mine, uid)) return peer;
  peer.known = true;
  peer.uid = uid;
  peer.user = accountName(uid);
  return peer;
}
