// A peer that speaks the transport's wire format by hand, over real
// sockets on 127.0.0.1, for the connection tests.
#ifndef TRANSPORT_TEST_PEER_H
#define TRANSPORT_TEST_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace transporttest {

inline std::string be32(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  std::string s(4, '\0');
  s[0] = static_cast<char>(u >> 24);
  s[1] = static_cast<char>(u >> 16);
  s[2] = static_cast<char>(u >> 8);
  s[3] = static_cast<char>(u);
  return s;
}

// zlib's compress at its default level, as a sender uses it.
inline std::string deflated(const std::string& body) {
  uLongf n = compressBound(static_cast<uLong>(body.size()));
  std::string out(n, '\0');
  if (compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(body.data()),
               static_cast<uLong>(body.size())) != Z_OK)
    return std::string();
  out.resize(n);
  return out;
}

// Marker 2, compressed length, uncompressed length, zlib body.
inline std::string streamFrame(const std::string& body) {
  std::string z = deflated(body);
  return std::string(1, '\x02') + be32(static_cast<int32_t>(z.size())) +
         be32(static_cast<int32_t>(body.size())) + z;
}

// Marker 2, body length, body.
inline std::string datagramFrame(const std::string& body) {
  return std::string(1, '\x02') + be32(static_cast<int32_t>(body.size())) + body;
}

// 127.0.0.1, or another loopback address such as 127.0.0.2.
inline sockaddr_in loopback(int port, uint32_t address = INADDR_LOOPBACK) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(address);
  return a;
}

inline int boundPort(int sock) {
  sockaddr_in a;
  socklen_t len = sizeof a;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  return ntohs(a.sin_port);
}

// Writes every byte; false when the socket fails.
inline bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly n bytes, or what arrived before end of stream, failure or
// ms milliseconds without data.
inline std::string readUpTo(int fd, size_t n, int ms = 5000) {
  std::string out;
  while (out.size() < n) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) break;
    char buf[65536];
    size_t want = std::min(sizeof buf, n - out.size());
    ssize_t r = ::recv(fd, buf, want, 0);
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

// A listening TCP socket on 127.0.0.1 with a port of the system's choice.
class RawStreamPeer {
 public:
  RawStreamPeer() {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    if (m_listen >= 0 && bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        listen(m_listen, 8) == 0)
      m_port = boundPort(m_listen);
  }
  ~RawStreamPeer() {
    closeAccepted();
    if (m_listen >= 0) close(m_listen);
  }
  RawStreamPeer(const RawStreamPeer&) = delete;
  RawStreamPeer& operator=(const RawStreamPeer&) = delete;

  int port() const { return m_port; }
  // The next connection made to the port, waiting at most 5 s; -1 on none.
  // Sends on it give up after 10 s without progress.
  int accept() {
    pollfd p = {m_listen, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return -1;
    m_accepted = ::accept(m_listen, nullptr, nullptr);
    if (m_accepted >= 0) {
      timeval limit = {10, 0};
      setsockopt(m_accepted, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    return m_accepted;
  }
  int accepted() const { return m_accepted; }
  void closeAccepted() {
    if (m_accepted >= 0) close(m_accepted);
    m_accepted = -1;
  }
  // Closes the accepted socket with a reset instead of an orderly end.
  void resetAccepted() {
    linger l = {1, 0};
    setsockopt(m_accepted, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    closeAccepted();
  }

 private:
  int m_listen = -1;
  int m_accepted = -1;
  int m_port = -1;
};

// A UDP socket bound to 127.0.0.1 (or another loopback address) with a
// port of the system's choice.
class RawDatagramPeer {
 public:
  explicit RawDatagramPeer(uint32_t address = INADDR_LOOPBACK) {
    m_sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(0, address);
    if (m_sock >= 0 && bind(m_sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      m_port = boundPort(m_sock);
  }
  ~RawDatagramPeer() {
    if (m_sock >= 0) close(m_sock);
  }
  RawDatagramPeer(const RawDatagramPeer&) = delete;
  RawDatagramPeer& operator=(const RawDatagramPeer&) = delete;

  int sock() const { return m_sock; }
  int port() const { return m_port; }
  bool sendTo(int port, const std::string& bytes) const {
    sockaddr_in a = loopback(port);
    return ::sendto(m_sock, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a),
                    sizeof a) == static_cast<ssize_t>(bytes.size());
  }
  // One datagram, waiting at most ms; empty when none came.  from receives
  // the sender's port.
  std::string receive(int* from = nullptr, int ms = 5000) const {
    pollfd p = {m_sock, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return std::string();
    char buf[65536];
    sockaddr_in a;
    socklen_t len = sizeof a;
    ssize_t n = ::recvfrom(m_sock, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0) return std::string();
    if (from) *from = ntohs(a.sin_port);
    return std::string(buf, static_cast<size_t>(n));
  }

 private:
  int m_sock = -1;
  int m_port = -1;
};

}  // namespace transporttest

#endif
