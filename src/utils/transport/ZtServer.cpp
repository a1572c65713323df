/*
 * Keeps a fixed table of up to kMaxEntries listening entries. addport() appends each one with
 * socket -1, and openport() then opens them in table order, sending stream types to openStream()
 * and datagram types to openDatagram(). Both of those bind through bindRetrying() and read the
 * bound port and address back with readBack(). service() polls every open entry in wait(), and
 * take() turns the chosen entry into a new ZtConnection, either by accepting a peer or by sharing
 * the datagram socket. m_open records which descriptors this server must still close, so
 * closeAll() closes each one once while the entries keep their numbers.
 */
#include "utils/transport/ZtServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "utils/diag/ZtDebug.h"
#include "utils/diag/ZtErrorNumbers.h"
#include "utils/transport/ZtConnection.h"
#include "utils/transport/ZtTransportInit.h"

namespace {

// Accepted connections get the library's default time-out, not the server's.
constexpr int kAcceptedTimeoutMs = 30000;
// bindRetrying() sleeps this long between bind attempts; together with the budget below it allows
// 61 attempts and 60 pauses before an entry fails.
constexpr int kBindPauseSeconds = 10;
constexpr int kBindBudgetSeconds = 600;

// Turns a saved errno value into text for the "ERROR" key of m_error; errno is saved first because
// later calls may change it.
ZtString errnoText(int err) { return ZtString(strerror(err)); }

// Splits a millisecond count for SO_SNDTIMEO and SO_RCVTIMEO: 2500 ms gives 2 seconds and 500000
// microseconds.
struct timeval serverTimeval(int ms) {
  struct timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}

// Converts host-order values to network order. Address 0 is INADDR_ANY, so such an entry binds
// every interface, and port 0 lets the system choose a port that readBack() later records.
sockaddr_in socketAddress(int address, int port) {
  sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(static_cast<uint32_t>(address));
  return sa;
}

// Writes nothing unless the Info category is on, and holds the stream's lock around the whole line
// so that its parts stay together.
void infoLine(const ZtString& text) {
  if (!(zt_debug_verb() & ZtDebugCategory::Info)) return;
  ZtDebug& d = zt_debug_obj();
  d.lock();
  d.mark() << text << "\n";
  d.unlock();
}

}  // namespace

ZtServer::ZtServer() { init(); }

ZtServer::ZtServer(int port) {
  init();
  addport(0, port, 1);
}

ZtServer::ZtServer(int address, int port) {
  init();
  addport(address, port, 1);
}

ZtServer::~ZtServer() { release(); }

int ZtServer::type() const { return 85; }

// The MAC addresses are taken only here, while openStream() and openDatagram() take the host name
// again at each opening.
void ZtServer::init() {
  ZtConnection::init();
  takeHostName();
  m_macaddr = ZtConnection::primarymacaddress();
  ZtConnection::getAllMacAddresses(m_macaddrs);
}

// When gethostname fails, m_host keeps its old value; the forced terminator covers a name cut off
// at 256 bytes, which gethostname need not terminate.
void ZtServer::takeHostName() {
  char name[256];
  if (gethostname(name, sizeof name) != 0) return;
  name[sizeof name - 1] = '\0';
  m_host = name;
}

int ZtServer::addport(int address, int group, int port, int type, int cls) {
  // The table is fixed; an entry beyond it is refused rather than written
  // past the end.
  if (m_count >= kMaxEntries) return -1;
  // The slot starts from ZtPortEntry's defaults (socket -1, once false) before the given fields
  // are written.
  ZtPortEntry& e = m_entries[m_count];
  e = ZtPortEntry();
  e.address = address;
  e.group = group;
  e.port = port;
  e.type = type;
  e.cls = cls;
  return m_count++;
}

int ZtServer::addport(int address, int group, int port, int type) {
  return addport(address, group, port, type, 1);
}

int ZtServer::addport(int address, int port, int type) { return addport(address, 0, port, type, 1); }

bool ZtServer::openport() {
  // m_failed is reset at every call, so failedEntry() speaks only of the latest opening; entries
  // opened before a failure stay open, and the ones after it are not tried.
  m_failed = -1;
  for (int i = 0; i < m_count; ++i) {
    ZtPortEntry& e = m_entries[i];
    bool opened = true;
    switch (e.type) {
      // Types 1, 4, 5 and 7 are stream sockets and types 2 and 6 are datagram sockets; any other
      // type is passed over and counts as opened.
      case 1: case 4: case 5: case 7:
        opened = openStream(e);
        break;
      case 2: case 6:
        opened = openDatagram(e);
        break;
      default:
        break;
    }
    if (!opened) {
      m_failed = i;
      return false;
    }
  }
  return true;
}

// An index outside the table is ignored; the flag is read only when that entry is next bound.
void ZtServer::bindOnce(int index) {
  if (index >= 0 && index < m_count) m_entries[index].once = true;
}

// Every entry in the table is opened again, including ones added earlier, so an entry already
// opened by an earlier call makes this one fail.
bool ZtServer::openport(int address, int group, int port, int type) {
  if (addport(address, group, port, type) < 0) return false;
  return openport();
}

bool ZtServer::openport(int address, int port, int type) { return openport(address, 0, port, type); }

bool ZtServer::openport(int address, int port) { return openport(address, 0, port, 1); }

bool ZtServer::openport(int port) { return openport(0, 0, port, 1); }

// Each failure records errorNumber with the errno text and logs a line naming the port;
// withErrorText puts the error value at the front of that line. An entry marked once returns after
// its first failure.
bool ZtServer::bindRetrying(ZtPortEntry& e, int errorNumber, const char* what, bool withErrorText) {
  sockaddr_in sa = socketAddress(e.address, e.port);
  int budget = kBindBudgetSeconds;
  for (;;) {
    if (bind(e.socket, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return true;
    const int err = errno;
    m_error.value(errorNumber);
    m_error.set("ERROR", errnoText(err));
    ZtString line;
    if (withErrorText) {
      line += m_error.value();
      line += ": ";
    }
    line += what;
    line += e.port;
    infoLine(line);
    // Worked numbers: the budget is 590 after the first failure, 0 after the 60th and -10 after
    // the 61st, which returns false.
    budget -= kBindPauseSeconds;
    if (budget < 0 || e.once) return false;
    sleep(kBindPauseSeconds);
  }
}

// Replaces the requested port and address with what the socket actually got, so an entry opened
// with port 0 reports the port the system chose.
bool ZtServer::readBack(ZtPortEntry& e) {
  sockaddr_in sa;
  socklen_t len = sizeof sa;
  if (getsockname(e.socket, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    const int err = errno;
    m_error.value(ZtErr::SocketInfo);
    m_error.set("ERROR", errnoText(err));
    return false;
  }
  e.port = ntohs(sa.sin_port);
  e.address = static_cast<int>(ntohl(sa.sin_addr.s_addr));
  return true;
}

bool ZtServer::openStream(ZtPortEntry& e) {
  // An entry already holding a socket is not reopened.
  if (e.socket >= 0) return false;
  // Close-on-exec: a program the daemon starts must not keep its port.
  e.socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, zt_transport_tcpid());
  if (e.socket < 0) {
    e.socket = -1;
    m_error.value(ZtErr::ServerTcpSocket);
    return false;
  }
  // The socket is marked before any option is set, so one left behind by a failure further down is
  // still closed by closeAll().
  m_open[&e - m_entries] = true;
  takeHostName();
  // The server's own time-out (30000 ms unless timeout() was called) applies to the listening
  // socket in both directions.
  const struct timeval tv = serverTimeval(m_timeout);
  if (setsockopt(e.socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    m_error.value(ZtErr::ServerSendTimeout);
    return false;
  }
  if (setsockopt(e.socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    m_error.value(ZtErr::ServerReceiveTimeout);
    return false;
  }
  // The port's old connections in TIME-WAIT do not keep a restarted daemon
  // from binding it; a socket that listens there still does.
  const int reuse = 1;
  (void)setsockopt(e.socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  // Types 5 and 7 report their own bind error number and log without the error text.
  const bool ssl = e.type == 5 || e.type == 7;
  if (!bindRetrying(e, ssl ? ZtErr::ServerSslBind : ZtErr::ServerTcpBind, "waiting for tcp socket to open up - port: ", !ssl))
    return false;
  if (!readBack(e)) return false;
  // m_backlog (255) is passed to listen() as the limit on connections waiting to be accepted.
  if (listen(e.socket, m_backlog) != 0) {
    m_error.value(ZtErr::Listen);
    return false;
  }
  // The server becomes active with the first entry opened and stays active even if a later entry
  // fails.
  m_active = true;
  return true;
}

bool ZtServer::openDatagram(ZtPortEntry& e) {
  // Unlike openStream(), an already set socket here also records ServerUdpSocket.
  if (e.socket >= 0) {
    m_error.value(ZtErr::ServerUdpSocket);
    return false;
  }
  e.socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, zt_transport_udpid());
  if (e.socket < 0) {
    e.socket = -1;
    m_error.value(ZtErr::ServerUdpSocket);
    return false;
  }
  m_open[&e - m_entries] = true;
  // Only type 6 with a nonzero group joins it, using the entry's address as the interface (0 lets
  // the system choose); loopback lets datagrams sent from this host reach the socket too.
  if (e.type == 6 && e.group != 0) {
    // Joining may fail on a host without multicast routes; the entry still
    // serves datagrams sent to it directly.
    struct ip_mreq mreq;
    mreq.imr_multiaddr.s_addr = htonl(static_cast<uint32_t>(e.group));
    mreq.imr_interface.s_addr = htonl(static_cast<uint32_t>(e.address));
    (void)setsockopt(e.socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq);
    unsigned char loop = 1;
    (void)setsockopt(e.socket, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  }
  takeHostName();
  if (!bindRetrying(e, ZtErr::ServerUdpBind, "waiting for udp socket to open up - port: ", false)) return false;
  if (!readBack(e)) return false;
  m_active = true;
  return true;
}

// The readiness wait: the index of the entry found, or -1 with m_status set.
// poll() rather than select(), so that descriptors above FD_SETSIZE take part.
int ZtServer::wait(int cls) {
  // With no entries there is nothing to poll, so the call pauses one second instead and reports
  // nothing ready.
  if (m_count == 0) {
    sleep(1);
    m_status = -2;
    return -1;
  }
  struct pollfd fds[kMaxEntries];
  int index[kMaxEntries];
  int n = 0;
  // Only open entries are polled; index maps each poll slot back to its table row.
  for (int i = 0; i < m_count; ++i) {
    if (m_entries[i].socket < 0) continue;
    fds[n].fd = m_entries[i].socket;
    fds[n].events = POLLIN;
    fds[n].revents = 0;
    index[n] = i;
    ++n;
  }
  int rc;
  do {
    // A negative time-out becomes 0, a single look, rather than an endless wait; after EINTR the
    // wait starts again with the full time-out.
    rc = poll(fds, static_cast<nfds_t>(n), m_timeout < 0 ? 0 : m_timeout);
  } while (rc < 0 && errno == EINTR);
  // select() fails on a closed descriptor; poll() flags it instead.
  for (int k = 0; rc > 0 && k < n; ++k)
    if (fds[k].revents & POLLNVAL) {
      // A single POLLNVAL descriptor turns the whole wait into a failure with EBADF, as select()
      // would report it.
      rc = -1;
      errno = EBADF;
    }
  if (rc < 0) {
    const int err = errno;
    m_error.value(ZtErr::Select);
    m_error.set("ERROR", errnoText(err));
    m_status = -1;
    return -1;
  }
  int found = -1;
  if (rc > 0) {
    // Error and hang-up conditions count as readable, so the accept or receive that follows
    // reports them.
    const auto readable = [&](int k) { return (fds[k].revents & (POLLIN | POLLERR | POLLHUP)) != 0; };
    // Example with entries A (class 1), B (class 2) and C (class 3) all readable: cls 2 picks B.
    // cls 1 picks A in the first loop; with only B and C readable it picks C in the second,
    // because 3 & 1 is nonzero while 2 & 1 is 0.
    if (cls == 2) {
      for (int k = 0; k < n && found < 0; ++k)
        if (readable(k) && (m_entries[index[k]].cls & 2)) found = index[k];
    } else {
      for (int k = 0; k < n && found < 0; ++k)
        if (readable(k) && !(m_entries[index[k]].cls & 2)) found = index[k];
      for (int k = 0; k < n && found < 0; ++k)
        if (readable(k) && (m_entries[index[k]].cls & cls)) found = index[k];
    }
  }
  // -2 covers both a time-out and readable entries that none of the loops selected.
  m_status = found >= 0 ? 0 : -2;
  return found;
}

ZtConnection* ZtServer::service(int cls) {
  const int i = wait(cls);
  if (i < 0) return nullptr;
  return take(i);
}

ZtConnection* ZtServer::take(int i) {
  if (i < 0 || i >= m_count || m_entries[i].socket < 0) return nullptr;
  ZtPortEntry& e = m_entries[i];
  // Datagram types, type 6 included, hand over the entry's own socket as transport type 2 with no
  // peer address set.
  if (e.type == 2 || e.type == 6) return new ZtConnection(e.socket, 2, kAcceptedTimeoutMs);
  sockaddr_in peer;
  socklen_t len = sizeof peer;
  int s;
  do {
    // accept4 sets close-on-exec on the new socket in the same call, as socket() does for the
    // listening ones; EINTR retries the accept.
    s = accept4(e.socket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  } while (s < 0 && errno == EINTR);
  if (s < 0) {
    m_error.value(ZtErr::Accept);
    return nullptr;
  }
  // Raw and TLS stream types pass their type on to the connection, and type 1 is used otherwise.
  const int type = (e.type == 4 || e.type == 5 || e.type == 7) ? e.type : 1;
  ZtConnection* c = new ZtConnection(s, type, kAcceptedTimeoutMs);
  c->address(ZtAddress(static_cast<int>(ntohl(peer.sin_addr.s_addr))));
  c->port(ntohs(peer.sin_port));
  return c;
}

// Only entries sharing a bit with cls are polled, with time-out 0. A poll failure reads as not
// ready, while any returned event, POLLNVAL or POLLHUP included, reads as ready.
bool ZtServer::ready(int cls) {
  struct pollfd fds[kMaxEntries];
  int n = 0;
  for (int i = 0; i < m_count; ++i) {
    if (m_entries[i].socket < 0 || !(m_entries[i].cls & cls)) continue;
    fds[n].fd = m_entries[i].socket;
    fds[n].events = POLLIN;
    fds[n].revents = 0;
    ++n;
  }
  if (n == 0) return false;
  int rc;
  do {
    rc = poll(fds, static_cast<nfds_t>(n), 0);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

// A socket left open by an entry that failed to open is closed too, so that
// a server whose opening failed holds no descriptor once released.
bool ZtServer::closeAll(bool shut) {
  // m_open rather than the descriptor number decides, so a second release() or cleanup() closes
  // nothing twice; shutdown and close failures are logged and the loop goes on.
  for (int i = 0; i < m_count; ++i) {
    const int s = m_entries[i].socket;
    if (s < 0 || !m_open[i]) continue;
    m_open[i] = false;
    if (shut && shutdown(s, SHUT_RDWR) != 0)
      infoLine("ERROR: couldn't shutdown socket.");
    if (close(s) != 0) infoLine("ERROR: couldn't close socket.");
  }
  m_active = false;
  return true;
}

bool ZtServer::release() { return closeAll(false); }

bool ZtServer::cleanup() { return closeAll(true); }

int ZtServer::port(int index) const {
  return index >= 0 && index < m_count ? m_entries[index].port : 0;
}

int ZtServer::address(int index) const {
  return index >= 0 && index < m_count ? m_entries[index].address : 0;
}

int ZtServer::sock(int index) const {
  return index >= 0 && index < m_count ? m_entries[index].socket : -1;
}

int ZtServer::entrytype(int index) const {
  return index >= 0 && index < m_count ? m_entries[index].type : 0;
}

int ZtServer::portclass(int index) const {
  return index >= 0 && index < m_count ? m_entries[index].cls : 0;
}

ZtString ZtServer::porttype(int index) const {
  const int t = index >= 0 && index < m_count ? m_entries[index].type : 0;
  switch (t) {
    case 1: return "tcp";
    case 2: return "udp";
    case 4: return "raw_tcp";
    case 5: return "ssl_tcp";
    case 6: return "multicast_udp";
    case 7: return "ssl_raw_tcp";
    default: return "unknown";
  }
}
