#ifndef SUPERVISOR_PEER_FIXTURE_H
#define SUPERVISOR_PEER_FIXTURE_H

// Test fixtures that play a supervisor or a worker for the client's tests:
// scripted peers on a real socket that read the client's frames and write
// replies framed by hand (the frames of support/SocketTestTools.h).  Each
// serves from a thread of its own and stops after its script or its time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/messaging/ZtMessage.h"
#include "support/SocketTestTools.h"

namespace peertest {

// The packed bytes of a message.
inline std::string packedMessage(ZtMessage& m) {
  m.pack();
  return std::string(m.packContents(), static_cast<size_t>(m.packSize()));
}

// A reply message with a tag and, optionally, content (taken back after
// packing, so the caller keeps it).
inline std::string reply(int tag, ZtPack* content = nullptr) {
  ZtMessage m(tag);
  if (content) m.content(content);
  std::string b = packedMessage(m);
  m.content(nullptr);
  return b;
}

// A reply written item by item from the record rules whose envelope
// announces contentType while its content item carries content's own type
// number and items: what a wrong or hostile peer may send.
inline std::string mislabelledReply(int tag, ZtPack& content, int contentType) {
  using socktest::be16;
  using socktest::be32;
  content._package();
  const std::string items(content.packContents(), static_cast<size_t>(content.packSize()));
  return be32(1) + be16(1) + be16(1) + be32(tag) +           // the tag
         be16(4) + be16(1) + be32(contentType) +              // the announced type
         be16(3) + be16(4) + be32(content.type()) +           // the content record
         be32(static_cast<long long>(items.size())) + items;
}

// What a peer read from the client: the request's body bytes (empty when
// the client sent no whole frame) and the order in which all peers saw it.
struct Seen {
  std::string body;
  int order;
};

inline std::atomic<int>& sequence() {
  static std::atomic<int> s{0};
  return s;
}

inline bool waitReadable(int fd, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

// A socket of the kind bound to addr:port (port 0: the system picks) and,
// for a stream socket, listening; the port it got goes to bound.  -1 on
// failure.
inline int peerSocket(int kind, const char* addr, int port, int& bound) {
  const int fd = socket(AF_INET, kind, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = socktest::loopback(port, addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (kind == SOCK_STREAM && listen(fd, 16) != 0)) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  bound = ntohs(a.sin_port);
  return fd;
}

// Plays a supervisor (or worker) over TCP: answers each connection with the
// next reply of its script: the reply's packed bytes in a stream frame, or,
// for an entry of "" , closes the connection without answering; "garbage"
// is sent framed as it stands.  A connection past the script is closed
// unanswered.  Listens on addr:port (port 0: the system picks).
class TcpSupervisorFixture {
 public:
  // Answers every connection with responder(request body) instead.
  using Responder = std::function<std::string(const std::string& body)>;

  explicit TcpSupervisorFixture(std::vector<std::string> script, const char* addr = "127.0.0.1",
                                int port = 0, int lifetimeMs = 20000)
      : TcpSupervisorFixture(std::move(script), Responder(), addr, port, lifetimeMs) {}
  TcpSupervisorFixture(Responder responder, const char* addr = "127.0.0.1", int port = 0,
                       int lifetimeMs = 20000)
      : TcpSupervisorFixture(std::vector<std::string>(), std::move(responder), addr, port,
                             lifetimeMs) {}
  TcpSupervisorFixture(std::vector<std::string> script, Responder responder, const char* addr,
                       int port, int lifetimeMs)
      : m_script(std::move(script)), m_responder(std::move(responder)) {
    m_fd = peerSocket(SOCK_STREAM, addr, port, m_port);
    if (m_fd < 0) return;
    m_thread = std::thread([this, lifetimeMs] { serve(lifetimeMs); });
  }
  ~TcpSupervisorFixture() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) close(m_fd);
  }
  TcpSupervisorFixture(const TcpSupervisorFixture&) = delete;
  TcpSupervisorFixture& operator=(const TcpSupervisorFixture&) = delete;

  bool ok() const { return m_fd >= 0; }
  int port() const { return m_port; }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_seen;
  }
  // The requests as messages (those that decode).
  std::vector<int> tags() {
    std::vector<int> out;
    for (const Seen& s : seen()) {
      ZtMessage m;
      m.unpack(s.body.data(), static_cast<int>(s.body.size()));
      out.push_back(m.tag());
    }
    return out;
  }
  int connections() {
    std::lock_guard<std::mutex> g(m_mutex);
    return static_cast<int>(m_seen.size());
  }

 private:
  void serve(int lifetimeMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs);
    size_t next = 0;
    while (!m_stop && std::chrono::steady_clock::now() < until) {
      if (!waitReadable(m_fd, 50)) continue;
      int c = accept(m_fd, nullptr, nullptr);
      if (c < 0) continue;
      Seen s{std::string(), sequence()++};
      s.body = socktest::readStreamFrame(c, 5000);
      {
        std::lock_guard<std::mutex> g(m_mutex);
        m_seen.push_back(s);
      }
      if (m_responder || next < m_script.size()) {
        const std::string r = m_responder ? m_responder(s.body) : m_script[next++];
        if (!r.empty()) {
          std::string f = socktest::streamFrame(r);
          ssize_t w = ::write(c, f.data(), f.size());
          (void)w;
        }
      }
      close(c);
    }
  }

  std::vector<std::string> m_script;
  Responder m_responder;
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<Seen> m_seen;
};

// Plays a supervisor over UDP: every datagram received is recorded, and
// answer(body) gives the packed replies to send back to its sender, each in
// a datagram frame of its own.
class UdpSupervisorFixture {
 public:
  using Answer = std::function<std::vector<std::string>(const std::string& body)>;
  UdpSupervisorFixture(Answer answer, const char* addr = "127.0.0.1", int port = 0,
                       int lifetimeMs = 20000)
      : m_answer(std::move(answer)) {
    m_fd = peerSocket(SOCK_DGRAM, addr, port, m_port);
    if (m_fd < 0) return;
    // Room for a burst of requests while the thread is slow (sanitizers,
    // a loaded machine): the kernel drops what does not fit.
    int room = 4 << 20;
    if (setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
      setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    m_thread = std::thread([this, lifetimeMs] { serve(lifetimeMs); });
  }
  ~UdpSupervisorFixture() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) close(m_fd);
  }
  UdpSupervisorFixture(const UdpSupervisorFixture&) = delete;
  UdpSupervisorFixture& operator=(const UdpSupervisorFixture&) = delete;

  bool ok() const { return m_fd >= 0; }
  int port() const { return m_port; }
  // The datagrams received, whole (frame included).
  std::vector<std::string> datagrams() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_datagrams;
  }
  // Waits until at least count datagrams have arrived or waitMs passes;
  // answers how many arrived.
  size_t awaitDatagrams(size_t count, int waitMs = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      size_t n = datagrams().size();
      if (n >= count || std::chrono::steady_clock::now() >= until) return n;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  void serve(int lifetimeMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs);
    while (!m_stop && std::chrono::steady_clock::now() < until) {
      if (!waitReadable(m_fd, 50)) continue;
      char buf[65536];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t r = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (r <= 0) continue;
      std::string d(buf, static_cast<size_t>(r));
      {
        std::lock_guard<std::mutex> g(m_mutex);
        m_datagrams.push_back(d);
      }
      std::string body = d.size() > 5 ? d.substr(5) : std::string();
      for (const std::string& out : m_answer(body)) {
        std::string f = socktest::datagramFrame(out);
        sendto(m_fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    }
  }

  Answer m_answer;
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<std::string> m_datagrams;
};

// A port on 127.0.0.1 on which nothing listens.  Its socket stays bound,
// never listening (and without SO_REUSEADDR), until the test process ends:
// a connection is refused, and no other test running at the same time can
// be given the port for a peer of its own.
inline int closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    close(fd);
    return 0;
  }
  return ntohs(a.sin_port);
}

}  // namespace peertest

#endif
