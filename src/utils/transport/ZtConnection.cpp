#include "utils/transport/ZtConnection.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "utils/base/ZtMonotonic.h"
#include "utils/diag/ZtDebug.h"
#include "utils/diag/ZtErrorNumbers.h"
#include "utils/net/ZtEthernet.h"
#include "utils/net/ZtMacAddressList.h"
#include "utils/text/ZtCompress.h"
#include "utils/transport/ZtFrame.h"
#include "utils/transport/ZtTlsContext.h"
#include "utils/transport/ZtTlsStream.h"
#include "utils/transport/ZtTransportInit.h"

namespace {

// Connections are made and used on any thread (each by one at a time).
std::atomic<int> g_assignid{1};
std::atomic<int> g_maxMessage{ZtConnection::kDefaultMaxMessageSize};

// The transport's error category of the debug stream.
const int kDebugErrors = 0x2000;
const int kRawChunk = 256;

bool isStream(int type) {
  return type == ZT_TRANSPORT_TCP || type == ZT_TRANSPORT_RAW_TCP || type == ZT_TRANSPORT_SSL_TCP ||
         type == ZT_TRANSPORT_SSL_RAW_TCP;
}

timeval toTimeval(int ms) {
  timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}

long long nowMs() { return zt_monotonic_ms(); }

enum class Wait { Ready, TimedOut, Failed };

// One readiness wait of at most ms milliseconds.  poll has no limit on the
// descriptor number (select's fixed set stops at 1024).  A wait broken by a
// signal goes on for the time that is left.  On failure errno tells why.
Wait waitFor(int sock, int ms, int mode, short* revents = nullptr) {
  if (ms < 0) {
    errno = EINVAL;
    return Wait::Failed;
  }
  if (sock < 0) {
    errno = EBADF;
    return Wait::Failed;
  }
  pollfd p;
  p.fd = sock;
  p.events = mode == 1 ? POLLIN : POLLOUT;
  p.revents = 0;
  const long long deadline = nowMs() + ms;
  int left = ms;
  for (;;) {
    int rc = poll(&p, 1, left);
    if (rc > 0) {
      if (p.revents & POLLNVAL) {
        errno = EBADF;
        return Wait::Failed;
      }
      if (revents) *revents = p.revents;
      return Wait::Ready;
    }
    if (rc == 0) return Wait::TimedOut;
    if (errno != EINTR) return Wait::Failed;
    long long remaining = deadline - nowMs();
    if (remaining <= 0) return Wait::TimedOut;
    left = static_cast<int>(remaining);
  }
}

// What one transfer step gave.
enum : long { kStepTimedOut = -2, kStepFailed = -1 };

// Reads up to n bytes, waiting at most ms for the first of them when none
// are there yet.  Answers the bytes read, 0 at end of stream, kStepFailed
// (errno set) or kStepTimedOut.  waitFirst says whether the bytes are
// unlikely to be there yet (the start of a reply): then the wait comes
// first; otherwise (the rest of a frame) a read is tried first.  Either
// way one system call is saved in the common case.
long readStep(int sock, void* buf, size_t n, int ms, bool waitFirst) {
  const long long deadline = nowMs() + ms;
  if (waitFirst) {
    Wait w = waitFor(sock, ms, 1);
    if (w == Wait::TimedOut) return kStepTimedOut;
    if (w == Wait::Failed) return kStepFailed;
  }
  for (;;) {
    ssize_t r = recv(sock, buf, n, MSG_DONTWAIT);
    if (r >= 0) return static_cast<long>(r);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return kStepFailed;
    long long left = std::max(0LL, deadline - nowMs());
    Wait w = waitFor(sock, static_cast<int>(left), 1);
    if (w == Wait::TimedOut) return kStepTimedOut;
    if (w == Wait::Failed) return kStepFailed;
  }
}

// Writes from the iovecs as readStep reads: at once when the socket takes
// bytes, otherwise after a wait of at most ms.  Answers the bytes written
// (above 0), kStepFailed (errno set) or kStepTimedOut.
long writeStep(int sock, iovec* parts, int count, int ms) {
  const long long deadline = nowMs() + ms;
  msghdr msg;
  std::memset(&msg, 0, sizeof msg);
  msg.msg_iov = parts;
  msg.msg_iovlen = static_cast<size_t>(count);
  for (;;) {
    ssize_t r = sendmsg(sock, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r > 0) return static_cast<long>(r);
    if (r == 0) {
      errno = EPIPE;
      return kStepFailed;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return kStepFailed;
    long long left = std::max(0LL, deadline - nowMs());
    Wait w = waitFor(sock, static_cast<int>(left), 0);
    if (w != Wait::Ready) return kStepTimedOut;
  }
}

// Resolves a dotted address as written, any other name through the
// system's resolver (its first IPv4 address).  On failure, why names the
// cause in the resolver's words when a caller wants it.
bool resolve(const ZtString& host, ZtAddress& out, ZtString* why = nullptr) {
  if (ZtAddress::isaddress(host)) {
    out = ZtAddress(host);
    return true;
  }
  // A name holding a NUL byte would be resolved as a shorter, other name.
  if (host.length() == 0 || static_cast<int>(std::strlen(host.value())) != host.length()) {
    if (why) *why = host.length() == 0 ? "empty host name" : "host name holds a NUL byte";
    return false;
  }
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  addrinfo* results = nullptr;
  const int rc = getaddrinfo(host.value(), nullptr, &hints, &results);
  if (rc != 0 || results == nullptr) {
    if (why) *why = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    if (results) freeaddrinfo(results);
    return false;
  }
  bool found = false;
  for (addrinfo* r = results; r && !found; r = r->ai_next) {
    if (r->ai_family != AF_INET || !r->ai_addr || r->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in sin;
    std::memcpy(&sin, r->ai_addr, sizeof sin);
    out = ZtAddress(static_cast<int>(ntohl(sin.sin_addr.s_addr)));
    found = true;
  }
  freeaddrinfo(results);
  if (!found && why) *why = "no IPv4 address for the host name";
  return found;
}

sockaddr_in toSockaddr(const ZtAddress& address, int port) {
  sockaddr_in sin;
  std::memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  sin.sin_addr.s_addr = htonl(static_cast<uint32_t>(address.value()));
  return sin;
}

void debugError(const ZtString& text) {
  if (!(zt_debug_verb() & kDebugErrors)) return;
  ZtDebug& d = zt_debug_obj();
  d.lock();
  d.mark() << text << "\n";
  d.unlock();
}

}  // namespace

void ZtConnection::init() { zt_transport_init(); }

ZtConnection::ZtConnection()
    : m_id(0), m_active(false), m_type(ZT_TRANSPORT_TCP), m_port(0), m_timeout(30000),
      m_version(0), m_sock(-1), m_owns(false), m_handled(0) {
  init();
  m_id = g_assignid++;
}

ZtConnection::ZtConnection(int sock, int type, int timeout)
    : m_id(0), m_active(true), m_type(type), m_port(0), m_timeout(timeout), m_version(0),
      m_sock(sock), m_owns(isStream(type)), m_handled(0) {
  init();
  m_id = g_assignid++;
}

ZtConnection::ZtConnection(const ZtString& host, int port, int type, int timeout)
    : m_id(0), m_active(false), m_type(type), m_host(host), m_port(port), m_timeout(timeout),
      m_version(0), m_sock(-1), m_owns(false), m_handled(0) {
  init();
  m_id = g_assignid++;
  if (isStream(type)) connectStream();
}

ZtConnection::ZtConnection(const ZtString& host, int port, int timeout, std::shared_ptr<ZtTlsContext> tls)
    : m_id(0), m_active(false), m_type(ZT_TRANSPORT_SSL_TCP), m_host(host), m_port(port), m_timeout(timeout),
      m_version(0), m_sock(-1), m_owns(false), m_handled(0) {
  init();
  m_id = g_assignid++;
  if (!tls || tls->isServer()) {
    m_error = ZtTlsStream::failure("no client credential");
    return;
  }
  if (connectStream()) handshake(std::move(tls));
}

ZtConnection::~ZtConnection() { release(); }

void ZtConnection::tls(std::unique_ptr<ZtTlsStream> session) {
  m_tls = std::move(session);
  if (m_tls) m_type = ZT_TRANSPORT_SSL_TCP;
}

bool ZtConnection::handshake(std::shared_ptr<ZtTlsContext> tls) {
  std::string why;
  m_tls = ZtTlsStream::make(std::move(tls), m_sock, why);
  // The whole handshake is bounded by the time-out, however the peer
  // paces it.
  const long long deadline = nowMs() + std::max(0, m_timeout);
  while (m_tls) {
    const long r = m_tls->handshake();
    if (r == 1) return true;
    if (r == ZtTlsStream::kFailed) {
      why = m_tls->error();
      break;
    }
    const long long left = deadline - nowMs();
    const Wait w = left > 0 ? waitFor(m_sock, static_cast<int>(left), r == ZtTlsStream::kWantRead ? 1 : 0)
                            : Wait::TimedOut;
    if (w != Wait::Ready) {
      why = w == Wait::TimedOut ? "handshake: timed out" : std::string("handshake: ") + std::strerror(errno);
      break;
    }
  }
  m_error = ZtTlsStream::failure(why);
  debugError(ZtString("connect() host[") + m_host.value() + "] port[" + m_port + "] " + why.c_str());
  m_tls.reset();
  closeSocket();
  return false;
}

long ZtConnection::tlsRead(char* out, size_t n, int ms) {
  const long long deadline = nowMs() + ms;
  for (;;) {
    const long r = m_tls->read(out, n);
    if (r >= 0) return r;
    // The session left its error number in errno.
    if (r == ZtTlsStream::kFailed) return kStepFailed;
    const long long left = std::max(0LL, deadline - nowMs());
    const Wait w = waitFor(m_sock, static_cast<int>(left), r == ZtTlsStream::kWantRead ? 1 : 0);
    if (w == Wait::TimedOut) return kStepTimedOut;
    if (w == Wait::Failed) return kStepFailed;
  }
}

long ZtConnection::tlsWrite(const char* data, size_t n, int ms) {
  const long long deadline = nowMs() + ms;
  for (;;) {
    const long r = m_tls->write(data, n);
    if (r > 0) return r;
    if (r == ZtTlsStream::kFailed) return kStepFailed;
    const long long left = std::max(0LL, deadline - nowMs());
    const Wait w = waitFor(m_sock, static_cast<int>(left), r == ZtTlsStream::kWantRead ? 1 : 0);
    if (w != Wait::Ready) return kStepTimedOut;
  }
}

bool ZtConnection::release() {
  // The session goes before its socket.
  m_tls.reset();
  if (m_active && m_owns && m_sock >= 0) close(m_sock);
  m_active = false;
  m_ahead.clear();
  return true;
}

bool ZtConnection::quiet() const {
  if (!m_active || m_sock < 0 || !m_ahead.empty()) return false;
  if (m_type != ZT_TRANSPORT_TCP && m_type != ZT_TRANSPORT_SSL_TCP) return false;
  if (m_tls && (m_tls->pending() || m_tls->endedByPeer() || m_tls->errorNumber() != 0)) return false;
  pollfd p{};
  p.fd = m_sock;
  p.events = POLLIN;
  int rc;
  do {
    rc = poll(&p, 1, 0);
  } while (rc < 0 && errno == EINTR);
  return rc == 0;
}

bool ZtConnection::endedByPeer() const { return m_tls && m_tls->endedByPeer(); }

void ZtConnection::closeSocket() {
  if (m_sock >= 0) close(m_sock);
  m_active = false;
}

void ZtConnection::host(const ZtString& h) {
  m_host = h;
  m_address.wipe();
}

ZtString ZtConnection::stringtype() const {
  switch (m_type) {
    case ZT_TRANSPORT_TCP: return ZtString("tcp");
    case ZT_TRANSPORT_UDP: return ZtString("udp");
    case ZT_TRANSPORT_RAW_TCP: return ZtString("raw_tcp");
    case ZT_TRANSPORT_SSL_TCP: return ZtString("ssl_tcp");
    case ZT_TRANSPORT_SSL_RAW_TCP: return ZtString("ssl_raw_tcp");
    default: return ZtString("unknown");
  }
}

int ZtConnection::maxMessageSize() { return g_maxMessage; }

void ZtConnection::maxMessageSize(int bytes) {
  const int ceiling = ZtCompress::kMaxInflated;
  g_maxMessage = bytes < 1 ? 1 : (bytes > ceiling ? ceiling : bytes);
}

ZtMacAddress ZtConnection::primarymacaddress() { return ZtEthernet::primarymacaddress(); }

bool ZtConnection::getAllMacAddresses(ZtMacAddressList& list) {
  return ZtEthernet::getAllMacAddresses(list);
}

ZtAddress ZtConnection::primaryaddress() { return ZtAddress(); }

namespace {

// The secure stream's failures carry the numbers of its own texts.
int secureNumber(int type, int number) {
  if (type != ZT_TRANSPORT_SSL_TCP) return number;
  switch (number) {
    case ZtErr::TcpSendTimeout: return ZtErr::SslSendTimeout;
    case ZtErr::TcpReceive: return ZtErr::SslReceive;
    case ZtErr::TcpVersion: return ZtErr::SslVersion;
    case ZtErr::TcpLength: return ZtErr::SslLength;
    case ZtErr::TcpNoData: return ZtErr::SslNoData;
    default: return number;
  }
}

}  // namespace

void ZtConnection::fail(int number) { m_error.value(secureNumber(m_type, number)); }

void ZtConnection::fail(int number, const char* name, const ZtString& value) {
  m_error.value(secureNumber(m_type, number));
  m_error.set(ZtString(name), value);
}

int ZtConnection::streamStepWait() const { return std::max(1000, m_timeout / 5); }

bool ZtConnection::connectStream() {
  m_active = false;
  m_owns = true;
  if (m_host.length() == 0) {
    fail(ZtErr::NoHostName);
    return false;
  }
  // With a time-out the connect below blocks, bounded by the send time-out
  // set on the socket (the system gives up with EINPROGRESS when it runs
  // out): no flag changes and no readiness wait in the common case.  A
  // time-out of 0 or below would mean no limit there, so such a socket
  // connects without blocking and is waited for as long as the time-out.
  const bool blocking = m_timeout > 0;
  m_sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), zt_transport_tcpid());
  if (m_sock < 0) {
    fail(ZtErr::TcpSocket);
    return false;
  }
  ZtAddress peer;
  ZtString why;
  if (!resolve(m_host, peer, &why)) {
    // Error 32 reads "host name unspecified" also for a name the resolver
    // does not know; the debug line says which it was.
    fail(ZtErr::NoHostName);
    // The host up to a NUL byte: the debug stream writes text that far.
    debugError(ZtString("connect() host[") + m_host.value() + "] port[" + m_port +
               "] unable to resolve host name: " + why);
    closeSocket();
    return false;
  }
  m_address = peer;
  sockaddr_in sin = toSockaddr(peer, m_port);

  timeval tv = toTimeval(m_timeout);
  if (setsockopt(m_sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    fail(ZtErr::SendTimeoutOption);
    closeSocket();
    return false;
  }
  if (setsockopt(m_sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    fail(ZtErr::ReceiveTimeoutOption);
    closeSocket();
    return false;
  }

  ZtString line("connect() host[");
  line += m_host;
  line += "] port[";
  line += m_port;
  line += "] ";

  const long long started = nowMs();
  int rc = connect(m_sock, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  int connectErrno = errno;
  // Blocking from here on.  A new socket has no other status flag set, so
  // its flags need not be read first.
  if (!blocking) fcntl(m_sock, F_SETFL, 0);
  if (rc == 0) {
    m_active = true;
    return true;
  }
  // The peer's answer (a refusal, a reset, no route on the way): reported as
  // a pending error found after the wait is.
  if (connectErrno == ECONNREFUSED || connectErrno == ECONNRESET || connectErrno == ETIMEDOUT ||
      connectErrno == EHOSTUNREACH) {
    fail(ZtErr::Connect);
    ZtString because = line;
    line += "timed out";
    debugError(line);
    because += "failed: ";
    because += std::strerror(connectErrno);
    debugError(because);
    closeSocket();
    return false;
  }
  // A failure the system knows at once is final: there is nothing to wait
  // for.
  if (connectErrno != EINPROGRESS && connectErrno != EINTR && connectErrno != EAGAIN &&
      connectErrno != EALREADY) {
    fail(ZtErr::Connect);
    line += std::strerror(connectErrno);
    debugError(line);
    closeSocket();
    return false;
  }

  // Still connecting: the time-out ran out in a blocking connect (what is
  // left is then 0), a signal broke it, or the socket does not block.
  const int left = blocking ? static_cast<int>(std::max(0LL, m_timeout - (nowMs() - started)))
                            : std::max(0, m_timeout);
  short revents = 0;
  Wait w = waitFor(m_sock, left, 0, &revents);
  if (w == Wait::Ready) {
    // Writable without an error or hang-up condition: connected, and the
    // pending error need not be asked for.
    if (!(revents & (POLLERR | POLLHUP))) {
      m_active = true;
      return true;
    }
    int pending = 0;
    socklen_t len = sizeof pending;
    const int asked = getsockopt(m_sock, SOL_SOCKET, SO_ERROR, &pending, &len);
    if (asked == 0 && pending == 0) {
      m_active = true;
      return true;
    }
    // The peer answered (a refusal, an unreachable network): the first
    // line keeps its established wording, the second gives the cause.
    const int cause = asked == 0 ? pending : errno;
    fail(ZtErr::Connect);
    ZtString because = line;
    line += "timed out";
    debugError(line);
    because += "failed: ";
    because += cause != 0 ? std::strerror(cause) : "socket error unreadable";
    debugError(because);
    closeSocket();
    return false;
  }
  int waitErrno = errno;
  fail(ZtErr::Connect);
  line += w == Wait::Failed ? std::strerror(waitErrno) : "timed out";
  debugError(line);
  closeSocket();
  return false;
}

int ZtConnection::send(const char* data, int n) {
  switch (m_type) {
    case ZT_TRANSPORT_TCP: return sendTcp(data, n);
    case ZT_TRANSPORT_UDP: return sendUdp(data, n);
    case ZT_TRANSPORT_RAW_TCP: return sendRawTcp(data, n);
    case ZT_TRANSPORT_SSL_TCP:
      // Without a session (a connection made by the plain constructor) it
      // moves nothing.
      if (m_tls) return sendTcp(data, n);
      return 0;
    default: return 0;
  }
}

char* ZtConnection::receive(int& length) {
  // The caller takes the array here, and only here.
  switch (m_type) {
    case ZT_TRANSPORT_TCP: return receiveTcp(length).release();
    case ZT_TRANSPORT_UDP: return receiveUdp(length).release();
    case ZT_TRANSPORT_RAW_TCP: return receiveRawTcp(length).release();
    case ZT_TRANSPORT_SSL_TCP:
      if (m_tls && m_active) return receiveTcp(length).release();
      if (!m_active) fail(ZtErr::InactiveConnection);
      return nullptr;
    case ZT_TRANSPORT_SSL_RAW_TCP:
      if (!m_active) fail(ZtErr::InactiveConnection);
      return nullptr;
    default: return nullptr;
  }
}

int ZtConnection::sendTcp(const char* data, int n) {
  if (!m_active) {
    fail(ZtErr::InactiveConnection);
    return -1;
  }
  int compressed = 0;
  std::unique_ptr<char[]> body(ZtCompress::compact(compressed, const_cast<char*>(data), n));
  if (!body) {
    fail(ZtErr::Compress);
    return -1;
  }
  unsigned char header[ZtFrame::kStreamHeader];
  ZtFrame::streamHeader(header, compressed, n);

  // Header and body leave together: one system call for a small frame, and
  // no small segment for Nagle's algorithm to hold back.
  const long total = ZtFrame::kStreamHeader + static_cast<long>(compressed);
  // Over TLS each write is a record of its own: the frame is written from
  // one piece, so that its head does not travel alone, ahead of its body.
  std::unique_ptr<char[]> whole;
  if (m_tls) {
    whole.reset(new (std::nothrow) char[static_cast<size_t>(total)]);
    if (!whole) {
      fail(ZtErr::NoMemory);
      return -1;
    }
    std::memcpy(whole.get(), header, ZtFrame::kStreamHeader);
    std::memcpy(whole.get() + ZtFrame::kStreamHeader, body.get(), static_cast<size_t>(compressed));
  }
  long sent = 0;
  while (sent < total) {
    iovec parts[2];
    int count = 0;
    if (sent < ZtFrame::kStreamHeader) {
      parts[count].iov_base = header + sent;
      parts[count].iov_len = static_cast<size_t>(ZtFrame::kStreamHeader - sent);
      ++count;
    }
    long bodyDone = std::max(0L, sent - ZtFrame::kStreamHeader);
    parts[count].iov_base = body.get() + bodyDone;
    parts[count].iov_len = static_cast<size_t>(compressed - bodyDone);
    ++count;
    long r = m_tls ? tlsWrite(whole.get() + sent, static_cast<size_t>(total - sent), streamStepWait())
                   : writeStep(m_sock, parts, count, streamStepWait());
    if (r > 0) {
      sent += r;
      continue;
    }
    int saved = errno;
    if (r == kStepTimedOut) {
      fail(ZtErr::TcpSendTimeout);
    } else if (sent < 1) {
      fail(ZtErr::Imprint);
    } else if (sent < 5) {
      fail(ZtErr::CompressedLengthHeader);
    } else if (sent < ZtFrame::kStreamHeader) {
      fail(ZtErr::LengthHeader);
    } else {
      ZtString text("tcp send fail: ");
      text += std::strerror(saved);
      fail(ZtErr::Text, "ERROR", text);
    }
    return -1;
  }
  m_handled += compressed;
  return compressed;
}

bool ZtConnection::openDatagramSocket() {
  m_sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, zt_transport_udpid());
  if (m_sock < 0) return false;
  m_owns = true;
  m_active = true;
  return true;
}

int ZtConnection::sendUdp(const char* data, int n) {
  if (n < 0 || (n > 0 && data == nullptr)) {
    fail(ZtErr::NoMemory);
    return 0;
  }
  const size_t size = static_cast<size_t>(n) + ZtFrame::kDatagramHeader;
  std::unique_ptr<unsigned char[]> frame(new (std::nothrow) unsigned char[size]);
  if (!frame) {
    fail(ZtErr::NoMemory);
    return 0;
  }
  frame[0] = ZtFrame::kMarker;
  ZtFrame::putInt32(frame.get() + 1, n);
  if (n > 0) std::memcpy(frame.get() + ZtFrame::kDatagramHeader, data, static_cast<size_t>(n));

  if (!m_active) {
    if (!openDatagramSocket()) {
      fail(ZtErr::UdpSocket);
      return 0;
    }
    if (m_host.length() == 0) {
      int on = 1;
      setsockopt(m_sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    sockaddr_in any = toSockaddr(ZtAddress(0), 0);
    if (bind(m_sock, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
      fail(ZtErr::UdpBind, "ERROR", ZtString(std::strerror(errno)));
  }

  if (m_address.blank()) {
    ZtAddress to;
    if (m_host.length() == 0) {
      to = ZtAddress(static_cast<int>(0xFFFFFFFFu));
    } else if (!resolve(m_host, to)) {
      fail(ZtErr::ResolveHost);
      if (m_owns) close(m_sock);
      m_sock = -1;
      m_active = false;
      return 0;
    }
    m_address = to;
  }

  sockaddr_in sin = toSockaddr(m_address, m_port);
  ssize_t r;
  do {
    r = sendto(m_sock, frame.get(), size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  } while (r < 0 && errno == EINTR);
  int saved = errno;
  frame.reset();
  if (r < 0) {
    fail(ZtErr::UdpSend, "ERROR", ZtString(std::strerror(saved)));
    return 0;
  }
  m_handled += n;
  return n;
}

int ZtConnection::sendRawTcp(const char* data, int n) {
  if (!m_active) {
    fail(ZtErr::InactiveConnection);
    return -1;
  }
  const int step = std::max(1000, m_timeout / 2);
  long sent = 0;
  while (sent < n) {
    iovec part;
    part.iov_base = const_cast<char*>(data) + sent;
    part.iov_len = static_cast<size_t>(n - sent);
    long r = writeStep(m_sock, &part, 1, step);
    if (r == kStepTimedOut) {
      fail(ZtErr::RawTcpSendTimeout);
      return -1;
    }
    if (r <= 0) break;
    sent += r;
  }
  m_handled += sent;
  return static_cast<int>(sent);
}

long ZtConnection::pull(char* out, size_t n, int ms, bool waitFirst) {
  if (!m_ahead.empty()) {
    const size_t k = std::min(n, m_ahead.size());
    std::memcpy(out, m_ahead.data(), k);
    m_ahead.erase(0, k);
    return static_cast<long>(k);
  }
  if (m_tls) return tlsRead(out, n, ms);
  return readStep(m_sock, out, n, ms, waitFirst);
}

std::unique_ptr<char[]> ZtConnection::receiveTcp(int& length) {
  if (!m_active) {
    fail(ZtErr::InactiveConnection);
    return nullptr;
  }
  const int step = streamStepWait();
  // The header and, for a small frame, the whole body arrive in this array
  // in one read.
  char in[kReadAhead];
  const unsigned char* header = reinterpret_cast<const unsigned char*>(in);
  size_t have = 0;
  int compressed = 0;
  int inflated = 0;
  // On a connection that has moved nothing yet (an accepted one) the peer
  // spoke first and its frame is most likely there: a read is tried before
  // any wait.  A reply to what was sent is waited for first.
  const bool replyAwaited = m_handled != 0;
  // Each header field is judged as soon as its bytes are in.
  while (have < static_cast<size_t>(ZtFrame::kStreamHeader)) {
    long r = pull(in + have, sizeof in - have, step, have == 0 && replyAwaited);
    if (r == kStepTimedOut) {
      fail(ZtErr::TcpReceiveTimeout);
      return nullptr;
    }
    if (r <= 0) {
      ZtString why(r == 0 ? "connection closed by peer" : std::strerror(errno));
      if (have == 0 && r == 0) {
        fail(ZtErr::TcpBlank);
      } else if (have == 0) {
        fail(ZtErr::TcpReceive, "ERROR", why);
      } else {
        fail(ZtErr::TcpLength, "ERROR", why);
      }
      return nullptr;
    }
    have += static_cast<size_t>(r);
    const int got = static_cast<int>(std::min<size_t>(have, ZtFrame::kStreamHeader));
    int bad = ZtFrame::checkStreamHeader(header, got, g_maxMessage, compressed, inflated);
    if (bad == ZtErr::TcpVersion) {
      fail(ZtErr::TcpVersion, "VERSION", ZtString(static_cast<int>(header[0])));
      return nullptr;
    }
    if (bad != 0) {
      fail(bad);
      return nullptr;
    }
  }

  const size_t frameEnd = ZtFrame::kStreamHeader + static_cast<size_t>(compressed);
  char* body = in + ZtFrame::kStreamHeader;
  std::unique_ptr<char[]> large;
  if (have >= frameEnd) {
    // The whole frame is in; what follows it belongs to the next receive,
    // ahead of anything kept already.
    if (have > frameEnd) m_ahead.insert(0, in + frameEnd, have - frameEnd);
  } else {
    large.reset(new (std::nothrow) char[static_cast<size_t>(compressed)]);
    if (!large) {
      fail(ZtErr::NoMemory);
      return nullptr;
    }
    size_t filled = have - ZtFrame::kStreamHeader;
    std::memcpy(large.get(), body, filled);
    // The rest is read to the frame's end and no further.
    while (filled < static_cast<size_t>(compressed)) {
      long r = pull(large.get() + filled, static_cast<size_t>(compressed) - filled, step, false);
      if (r == kStepTimedOut) {
        fail(ZtErr::TcpReceiveTimeout);
        return nullptr;
      }
      if (r <= 0) break;
      filled += static_cast<size_t>(r);
    }
    if (filled < static_cast<size_t>(compressed)) {
      fail(ZtErr::TcpShortBody);
      return nullptr;
    }
    body = large.get();
  }
  int size = inflated;
  std::unique_ptr<char[]> out(ZtCompress::uncompact(size, body, compressed));
  large.reset();
  if (!out) {
    fail(ZtErr::Uncompress);
    return nullptr;
  }
  length = inflated;
  m_handled += inflated;
  return out;
}

std::unique_ptr<char[]> ZtConnection::receiveUdp(int& length) {
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[ZtFrame::kDatagramLimit]);
  if (!buffer) {
    fail(ZtErr::UdpBufferMemory);
    return nullptr;
  }
  if (!m_active && !openDatagramSocket()) {
    fail(ZtErr::UdpSocket);
    return nullptr;
  }
  if (waitFor(m_sock, m_timeout, 1) != Wait::Ready) {
    fail(ZtErr::UdpReceiveTimeout);
    return nullptr;
  }
  sockaddr_storage from;
  socklen_t fromLen;
  ssize_t n;
  do {
    fromLen = sizeof from;
    n = recvfrom(m_sock, buffer.get(), ZtFrame::kDatagramLimit, 0, reinterpret_cast<sockaddr*>(&from),
                 &fromLen);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    fail(ZtErr::UdpLength);
    return nullptr;
  }
  // The length argument takes the declared length once the header has
  // been read, also when the frame is then refused.
  int declared = length;
  int bad = ZtFrame::readDatagram(buffer.get(), static_cast<int>(n), g_maxMessage, declared);
  length = declared;
  if (bad != 0) {
    if (bad == ZtErr::UdpVersion)
      fail(ZtErr::UdpVersion, "VERSION", ZtString(static_cast<int>(static_cast<signed char>(buffer[0]))));
    else
      fail(bad);
    return nullptr;
  }
  std::unique_ptr<char[]> body(new (std::nothrow) char[static_cast<size_t>(declared)]);
  if (!body) {
    fail(ZtErr::NoMemory);
    return nullptr;
  }
  if (from.ss_family == AF_INET && fromLen >= sizeof(sockaddr_in)) {
    sockaddr_in sin;
    std::memcpy(&sin, &from, sizeof sin);
    m_address = ZtAddress(static_cast<int>(ntohl(sin.sin_addr.s_addr)));
    m_port = ntohs(sin.sin_port);
  }
  std::memcpy(body.get(), buffer.get() + ZtFrame::kDatagramHeader, static_cast<size_t>(declared));
  length = declared;
  m_handled += declared;
  return body;
}

std::unique_ptr<char[]> ZtConnection::receiveRawTcp(int& length) {
  if (!m_active) {
    fail(ZtErr::InactiveConnection);
    return nullptr;
  }
  size_t capacity = kRawChunk;
  std::unique_ptr<char[]> out(new (std::nothrow) char[capacity]);
  if (!out) {
    fail(ZtErr::NoMemory);
    return nullptr;
  }
  size_t gathered = 0;
  bool first = true;
  for (;;) {
    Wait w = waitFor(m_sock, first ? m_timeout : 0, 1);
    first = false;
    if (w == Wait::TimedOut) break;
    if (w == Wait::Failed) {
      std::perror("ZtConnection::receiveRawTcp(): select()");
      break;
    }
    char chunk[kRawChunk];
    ssize_t r;
    do {
      r = recv(m_sock, chunk, sizeof chunk, MSG_DONTWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (r <= 0) break;
    if (gathered + static_cast<size_t>(r) > static_cast<size_t>(g_maxMessage)) {
      // A peer that never stops must not grow the array without bound.
      fail(ZtErr::NoMemory);
      return nullptr;
    }
    if (gathered + static_cast<size_t>(r) > capacity) {
      std::unique_ptr<char[]> bigger(new (std::nothrow) char[capacity * 2]);
      if (!bigger) {
        fail(ZtErr::NoMemory);
        return nullptr;
      }
      std::memcpy(bigger.get(), out.get(), gathered);
      out = std::move(bigger);
      capacity *= 2;
    }
    std::memcpy(out.get() + gathered, chunk, static_cast<size_t>(r));
    gathered += static_cast<size_t>(r);
  }
  length = static_cast<int>(gathered);
  m_handled += static_cast<long long>(gathered);
  return out;
}

bool checkpoint(int sock, int ms, int mode) {
  Wait w = waitFor(sock, ms, mode);
  if (w == Wait::Ready) return false;
  if (w == Wait::Failed && errno != 0) std::perror("select() in checkpoint()");
  return true;
}
