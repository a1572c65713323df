#include "utils/net/ZtPeerAccount.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The kernel's name of a TCP state, as the log tells what was seen.
const char* peerAccountStateName(unsigned state) {
  static const char* const kNames[] = {"?",         "ESTABLISHED", "SYN-SENT",   "SYN-RECV",
                                       "FIN-WAIT-1", "FIN-WAIT-2",  "TIME-WAIT",  "CLOSE",
                                       "CLOSE-WAIT", "LAST-ACK",    "LISTEN",     "CLOSING",
                                       "NEW-SYN-RECV"};
  return state < sizeof kNames / sizeof kNames[0] ? kNames[state] : "?";
}

constexpr unsigned kEstablished = 1;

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

// What the kernel said of a socket asked for by its four addresses and
// ports.
struct PeerAccountSeen {
  bool asked = false;  // the kernel answered the question
  bool found = false;  // a socket of that exact four-tuple
  unsigned state = 0;
  uid_t uid = static_cast<uid_t>(-1);
  unsigned inode = 0;
  int error = 0;  // why the kernel could not be asked
};

// Asks the kernel for the TCP socket whose own end is `own` and whose remote
// end is `remote`.
PeerAccountSeen peerAccountAsk(const PeerAccountEnd& own, const PeerAccountEnd& remote) {
  PeerAccountSeen seen;
  const int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) {
    seen.error = errno;
    return seen;
  }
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
    seen.error = sent < 0 ? errno : EIO;
    close(nl);
    return seen;
  }

  // The kernel answers while the request is sent; the wait is a bound only.
  bool done = false;
  std::vector<char> buffer(16384);
  for (int round = 0; round < 8 && !done; ++round) {
    pollfd p = {nl, POLLIN, 0};
    const int ready = poll(&p, 1, 2000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t got = recv(nl, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      seen.error = got < 0 ? errno : EIO;
      break;
    }
    unsigned left = static_cast<unsigned>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != 1) continue;
      if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) {
        // No such socket (ENOENT) is an answer too.
        seen.asked = true;
        done = true;
        break;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      done = true;
      seen.asked = true;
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
      if (same) {
        seen.found = true;
        seen.state = m->idiag_state;
        seen.uid = static_cast<uid_t>(m->idiag_uid);
        seen.inode = m->idiag_inode;
      }
      break;
    }
  }
  if (!done && seen.error == 0) seen.error = ETIMEDOUT;
  close(nl);
  return seen;
}

// The text of an end, "127.0.0.1:4100" or "[::1]:4100".
std::string peerAccountText(const PeerAccountEnd& end) {
  char text[INET6_ADDRSTRLEN] = "";
  if (end.family == AF_INET) {
    inet_ntop(AF_INET, &end.words[0], text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(end.port));
  }
  inet_ntop(AF_INET6, end.words, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(ntohs(end.port));
}

}  // namespace

ZtPeerAccount ZtPeerAccount::ofSocket(int fd) {
  sockaddr_storage local, peer;
  socklen_t localLength = sizeof local, peerLength = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
    ZtPeerAccount none;
    none.m_seen = std::string("no connected socket (") + strerror(errno) + ")";
    return none;
  }
  ZtPeerAccount answer = ofAddresses(reinterpret_cast<sockaddr*>(&local), localLength,
                                     reinterpret_cast<sockaddr*>(&peer), peerLength);
  if (!answer.m_found) return answer;
  // Asked after the owner was: while this end is still established the
  // peer's four addresses and ports were this connection's throughout
  // (they cannot be taken by another socket while this one holds them),
  // so the owner found is this connection's.
  tcp_info info;
  socklen_t infoLength = sizeof info;
  memset(&info, 0, sizeof info);
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength) != 0 || info.tcpi_state != kEstablished) {
    ZtPeerAccount none;
    none.m_seen = answer.m_seen + "; this end was " +
                  (infoLength > 0 ? peerAccountStateName(info.tcpi_state) : "not known") + " after the lookup";
    return none;
  }
  return answer;
}

ZtPeerAccount ZtPeerAccount::ofAddresses(const sockaddr* local, socklen_t localLength,
                                         const sockaddr* peer, socklen_t peerLength) {
  ZtPeerAccount answer;
  PeerAccountEnd here, there;
  if (!peerAccountEnd(local, localLength, here) || !peerAccountEnd(peer, peerLength, there)) {
    answer.m_seen = "not a TCP connection over IPv4 or IPv6";
    return answer;
  }
  const std::string at = "peer " + peerAccountText(there);
  if (here.family != there.family || !peerAccountLoopback(here) || !peerAccountLoopback(there)) {
    answer.m_seen = at + ": not on this machine's loopback";
    return answer;
  }
  const PeerAccountSeen seen = peerAccountAsk(there, here);
  if (!seen.asked) {
    answer.m_seen = at + ": the kernel could not be asked (" + strerror(seen.error) + ")";
    return answer;
  }
  if (!seen.found) {
    answer.m_seen = at + ": the kernel has no socket of that connection";
    return answer;
  }
  answer.m_seen = at + ": " + peerAccountStateName(seen.state) + ", owner uid " + std::to_string(seen.uid) +
                  ", inode " + std::to_string(seen.inode);
  // Only an established socket has an owner: one closing (FIN-WAIT,
  // TIME-WAIT) is reported with uid 0, which is nobody's word for root.
  if (seen.state == kEstablished) {
    answer.m_found = true;
    answer.m_uid = seen.uid;
    answer.m_held = seen.inode != 0;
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
