#ifndef SOCKET_TEST_TOOLS_H
#define SOCKET_TEST_TOOLS_H

// Plain sockets for tests that play a peer by hand: loopback connections
// from a chosen source address (any of 127.0.0.0/8), frames built from the
// transport's rules, and a descriptor count.  Every wait is bounded.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace socktest {

inline sockaddr_in loopback(int port, const char* address = "127.0.0.1") {
  sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &sa.sin_addr);
  return sa;
}

// A socket of the kind bound to source (port 0); -1 on failure.
inline int boundSocket(int kind, const char* source) {
  const int s = socket(AF_INET, kind, 0);
  if (s < 0) return -1;
  sockaddr_in from = loopback(0, source);
  if (bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// A stream socket listening on 127.0.0.1 at a port of the kernel's
// choosing, written to port; -1 on failure.
inline int listenTcp(int& port) {
  const int s = boundSocket(SOCK_STREAM, "127.0.0.1");
  sockaddr_in at;
  socklen_t length = sizeof at;
  if (s < 0 || listen(s, 16) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    if (s >= 0) close(s);
    return -1;
  }
  port = ntohs(at.sin_port);
  return s;
}

// Sends on the socket give up after 10 s without progress, so that a peer
// that stops reading fails a test instead of hanging it.
inline void boundSends(int s) {
  struct timeval limit = {10, 0};
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// A connected stream socket from source to 127.0.0.1:port, its sends
// bounded; -1 on failure.
inline int connectTcp(int port, const char* source = "127.0.0.1") {
  const int s = boundSocket(SOCK_STREAM, source);
  if (s < 0) return -1;
  boundSends(s);
  sockaddr_in to = loopback(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(s);
    return -1;
  }
  return s;
}

inline bool sendAll(int s, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(s, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One datagram from source to 127.0.0.1:port.
inline bool sendDatagram(int port, const std::string& bytes, const char* source = "127.0.0.1") {
  const int s = boundSocket(SOCK_DGRAM, source);
  if (s < 0) return false;
  sockaddr_in to = loopback(port);
  const ssize_t n = sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(s);
  return n == static_cast<ssize_t>(bytes.size());
}

inline std::string be32(long long v) {
  const unsigned u = static_cast<unsigned>(v);
  return std::string{static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                     static_cast<char>(u)};
}
inline std::string be16(int v) {
  return std::string{static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}

// The datagram frame: marker 2, the body length, the body.
inline std::string datagramFrame(const std::string& body) {
  return std::string(1, '\2') + be32(static_cast<long long>(body.size())) + body;
}

// The stream frame: marker 2, compressed and uncompressed lengths, the body
// compressed as one zlib stream.
inline std::string streamFrame(const std::string& body) {
  uLongf size = compressBound(body.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(body.data()),
           body.size());
  packed.resize(size);
  return std::string(1, '\2') + be32(static_cast<long long>(size)) +
         be32(static_cast<long long>(body.size())) + packed;
}

// Reads up to n bytes, waiting at most ms for each piece; fewer at end of
// stream or time-out.
inline std::string readSome(int s, size_t n, int ms) {
  std::string out;
  while (out.size() < n) {
    struct pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) break;
    char buf[4096];
    const size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
    const ssize_t got = ::recv(s, buf, want, 0);
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

inline int rd32(const std::string& b, size_t at) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(b.data() + at);
  return static_cast<int>((unsigned(u[0]) << 24) | (unsigned(u[1]) << 16) | (unsigned(u[2]) << 8) | u[3]);
}

// Reads one stream frame and gives its inflated body; empty when none came
// within ms per step, or it did not inflate.
inline std::string readStreamFrame(int s, int ms) {
  const std::string head = readSome(s, 9, ms);
  if (head.size() != 9 || head[0] != 2) return std::string();
  const int packed = rd32(head, 1);
  const int plain = rd32(head, 5);
  if (packed <= 0 || plain <= 0 || plain > (64 << 20)) return std::string();
  const std::string body = readSome(s, static_cast<size_t>(packed), ms);
  if (body.size() != static_cast<size_t>(packed)) return std::string();
  std::string out(static_cast<size_t>(plain), '\0');
  uLongf size = static_cast<uLongf>(plain);
  if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(body.data()),
                 body.size()) != Z_OK)
    return std::string();
  out.resize(size);
  return out;
}

// The number of open descriptors of a process ("self" or a pid).
inline int openDescriptors(const std::string& pid = "self") {
  DIR* d = opendir(("/proc/" + pid + "/fd").c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - (pid == "self" ? 1 : 0);  // opendir's own descriptor
}

// A size from /proc/<pid>/status in kB (VmRSS, VmHWM); -1 when unknown.
inline long statusKb(const std::string& pid, const std::string& key) {
  FILE* f = fopen(("/proc/" + pid + "/status").c_str(), "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, f) != nullptr)
    if (strncmp(line, key.c_str(), key.size()) == 0 && line[key.size()] == ':') kb = atol(line + key.size() + 1);
  fclose(f);
  return kb;
}

}  // namespace socktest

#endif
