#include "utils/net/ZtPeerAccount.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace {

// TCP states whose sockets are full sockets with an owner.  A socket in
// TIME-WAIT or a half-open request is reported by the kernel with owner 0,
// and a listener is not the end of any connection: those answer nothing.
bool peerAccountState(unsigned state) {
  switch (state) {
    case 1:   // ESTABLISHED
    case 2:   // SYN_SENT
    case 4:   // FIN_WAIT1
    case 5:   // FIN_WAIT2
    case 7:   // CLOSE
    case 8:   // CLOSE_WAIT
    case 9:   // LAST_ACK
    case 11:  // CLOSING
      return true;
    default:
      return false;
  }
}

// One end of a connection in the form the kernel's query takes: a family,
// the address as four 32-bit words in network order (IPv4 in the first),
// and the port in network order.
struct PeerAccountEnd {
  int family = 0;
  uint32_t words[4] = {0, 0, 0, 0};
  uint16_t port = 0;
};

bool peerAccountEnd(const sockaddr* a, socklen_t length, PeerAccountEnd& end) {
  if (a == nullptr) return false;
  if (a->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(a);
    end.family = AF_INET;
    end.words[0] = v4->sin_addr.s_addr;
    end.port = v4->sin_port;
    return true;
  }
  if (a->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a);
    end.port = v6->sin6_port;
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      // The kernel keeps a mapped connection under its IPv4 addresses.
      end.family = AF_INET;
      memcpy(&end.words[0], &v6->sin6_addr.s6_addr[12], 4);
    } else {
      end.family = AF_INET6;
      memcpy(end.words, &v6->sin6_addr, 16);
    }
    return true;
  }
  return false;
}

// An address of the kernel's answer in the form of a PeerAccountEnd (port
// aside); false for a family it does not take.
bool peerAccountReplied(uint8_t family, const uint32_t words[4], PeerAccountEnd& end) {
  if (family == AF_INET) {
    end.family = AF_INET;
    end.words[0] = words[0];
    return true;
  }
  if (family != AF_INET6) return false;
  in6_addr a;
  memcpy(&a, words, sizeof a);
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    end.family = AF_INET;
    end.words[0] = words[3];
    return true;
  }
  end.family = AF_INET6;
  memcpy(end.words, words, sizeof end.words);
  return true;
}

bool peerAccountLoopback(const PeerAccountEnd& end) {
  if (end.family == AF_INET) return (ntohl(end.words[0]) >> 24) == 127;
  return end.words[0] == 0 && end.words[1] == 0 && end.words[2] == 0 && end.words[3] == htonl(1);
}

// Asks the kernel for the TCP socket whose own end is `own` and whose remote
// end is `remote`; true with its owner when it is a full socket of that
// exact four-tuple.
bool peerAccountAsk(const PeerAccountEnd& own, const PeerAccountEnd& remote, uid_t& uid, unsigned& state) {
  const int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask;
  memset(&ask, 0, sizeof ask);
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.header.nlmsg_seq = 1;
  ask.request.sdiag_family = static_cast<uint8_t>(own.family);
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  ask.request.id.idiag_sport = own.port;
  ask.request.id.idiag_dport = remote.port;
  memcpy(ask.request.id.idiag_src, own.words, sizeof own.words);
  memcpy(ask.request.id.idiag_dst, remote.words, sizeof remote.words);
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel;
  memset(&kernel, 0, sizeof kernel);
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = sendto(nl, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof ask)) {
    close(nl);
    return false;
  }

  // The kernel answers while the request is sent; the wait is a bound only.
  bool found = false;
  bool done = false;
  std::vector<char> buffer(16384);
  for (int round = 0; round < 8 && !done; ++round) {
    pollfd p = {nl, POLLIN, 0};
    const int ready = poll(&p, 1, 2000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t got = recv(nl, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    unsigned left = static_cast<unsigned>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != 1) continue;
      if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) {
        done = true;
        break;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      done = true;
      // The kernel falls back to a listener when no connection matches:
      // only the exact four-tuple counts.  An IPv6 socket of a mapped
      // connection answers with its addresses mapped.
      PeerAccountEnd src, dst;
      src.port = m->id.idiag_sport;
      dst.port = m->id.idiag_dport;
      if (!peerAccountReplied(m->idiag_family, m->id.idiag_src, src) ||
          !peerAccountReplied(m->idiag_family, m->id.idiag_dst, dst))
        break;
      const bool same = src.family == own.family && dst.family == remote.family &&
                        src.port == own.port && dst.port == remote.port &&
                        memcmp(src.words, own.words, sizeof src.words) == 0 &&
                        memcmp(dst.words, remote.words, sizeof dst.words) == 0;
      if (same && peerAccountState(m->idiag_state)) {
        uid = static_cast<uid_t>(m->idiag_uid);
        state = m->idiag_state;
        found = true;
      }
      break;
    }
  }
  close(nl);
  return found;
}

}  // namespace

ZtPeerAccount ZtPeerAccount::ofSocket(int fd) {
  sockaddr_storage local, peer;
  socklen_t localLength = sizeof local, peerLength = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
    return ZtPeerAccount();
  return ofAddresses(reinterpret_cast<sockaddr*>(&local), localLength,
                     reinterpret_cast<sockaddr*>(&peer), peerLength);
}

ZtPeerAccount ZtPeerAccount::ofAddresses(const sockaddr* local, socklen_t localLength,
                                         const sockaddr* peer, socklen_t peerLength) {
  ZtPeerAccount answer;
  PeerAccountEnd here, there;
  if (!peerAccountEnd(local, localLength, here) || !peerAccountEnd(peer, peerLength, there))
    return answer;
  if (here.family != there.family || !peerAccountLoopback(here) || !peerAccountLoopback(there))
    return answer;
  uid_t uid = 0;
  unsigned state = 0;
  if (peerAccountAsk(there, here, uid, state)) {
    answer.m_found = true;
    answer.m_uid = uid;
    answer.m_established = state == 1;
  }
  return answer;
}

ZtPeerAccount ZtPeerAccount::ofAddresses(const std::string& localAddress, int localPort,
                                         const std::string& peerAddress, int peerPort) {
  sockaddr_storage ends[2];
  socklen_t lengths[2];
  const std::string* texts[2] = {&localAddress, &peerAddress};
  const int ports[2] = {localPort, peerPort};
  for (int i = 0; i < 2; ++i) {
    if (ports[i] <= 0 || ports[i] > 65535) return ZtPeerAccount();
    memset(&ends[i], 0, sizeof ends[i]);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ends[i]);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ends[i]);
    if (inet_pton(AF_INET, texts[i]->c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(static_cast<uint16_t>(ports[i]));
      lengths[i] = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, texts[i]->c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(static_cast<uint16_t>(ports[i]));
      lengths[i] = sizeof(sockaddr_in6);
    } else {
      return ZtPeerAccount();
    }
  }
  return ofAddresses(reinterpret_cast<sockaddr*>(&ends[0]), lengths[0],
                     reinterpret_cast<sockaddr*>(&ends[1]), lengths[1]);
}

bool ZtPeerAccount::isLoopback(const sockaddr* address, socklen_t length) {
  PeerAccountEnd end;
  return peerAccountEnd(address, length, end) && peerAccountLoopback(end);
}

std::string ZtPeerAccount::accountName(uid_t uid) {
  std::vector<char> buffer(1024);
  for (int round = 0; round < 8; ++round) {
    passwd entry;
    passwd* found = nullptr;
    const int error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_name == nullptr) return std::string();
    return std::string(found->pw_name);
  }
  return std::string();
}
