#include "http/HttpListener.h"

#include <QSettings>
#include <QSocketNotifier>
#include <QtDebug>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http/HttpConnectionHandler.h"
#include "http/HttpConnectionHandlerPool.h"
#include "util/LogThrottle.h"
#include "util/logCategories.h"

namespace http {

namespace {

constexpr char kTooManyConnections[] = "HttpListener: Too many incoming connections";
constexpr char kOutOfDescriptors[] = "HttpListener: out of descriptors";
constexpr char kFewDescriptors[] = "HttpListener: few descriptors left";
constexpr char kAcceptFailed[] = "HttpListener: accept failed";

// Callers waiting to be accepted that the system keeps: as many as it allows
// (the kernel caps the number at its own maximum).
constexpr int kBacklog = 65535;

// Descriptors kept free for the callers already accepted: their relays
// need connections to the destination, and a name lookup (one per name at
// a time) its sockets.
constexpr qint64 kReserve = 16;

// Descriptors a relay may still open once its caller is in: its
// connections to the destination's addresses (tried one after another).
constexpr qint64 kPerRelay = 3;

// How long accepting pauses once the descriptors ran out.
constexpr int kAcceptPauseMs = 100;

// Callers answered 503 through the spare descriptor per pause.
constexpr int kRefusedPerPause = 256;

const char kBusyAnswer[] =
    "HTTP/1.1 503 too many connections\r\nContent-Length: 22\r\n"
    "Connection: close\r\n\r\nToo many connections\r\n";

// Errors of accept() that mean a lack of descriptors or memory.
bool isShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Errors of accept() that concern only the caller being accepted (it went
// away, or the network refused it): the next caller is taken as usual.
bool isCallersOwn(int error) {
  switch (error) {
    case ECONNABORTED: case EPROTO: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN:
    case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH: case EPERM:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

// Callers accepted per round of the listener's loop, so that a flood of
// them never holds the thread for long.
constexpr int kAcceptPerRound = 256;

qint64 descriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<qint64>(limit.rlim_cur);
}

// The reasons a bind fails, as operators read them.
QByteArray bindFailure(int error) {
  switch (error) {
    case EADDRINUSE: return "The bound address is already in use";
    case EACCES: return "The address is protected";
    case EADDRNOTAVAIL: return "The address is not available";
    default: return qt_error_string(error).toUtf8();
  }
}

}  // namespace

HttpListener::HttpListener(const QSettings& settings, HttpRequestHandler* requestHandler,
                           QObject* parent)
    : QObject(parent),
      m_settings(HttpServerSettings::fromSettings(settings)),
      m_peerLines(new util::LogThrottle(1000, this)),
      m_pool(new HttpConnectionHandlerPool(m_settings, requestHandler, m_peerLines, this)) {
  m_descriptorLimit = descriptorLimit();
  openSpare();
  m_resume = new QTimer(this);
  m_resume->setSingleShot(true);
  connect(m_resume, &QTimer::timeout, this, [this] {
    openSpare();
    if (m_notifier) m_notifier->setEnabled(true);
  });
  if (!listenOnAllInterfaces()) return;
  m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &HttpListener::acceptWaiting);
  qDebug("HttpListener: Listening on port %u", static_cast<unsigned>(m_port));
}

bool HttpListener::listenOnAllInterfaces() {
  // Every interface, IPv6 and IPv4 on one socket where the system has
  // IPv6, else IPv4 alone.
  int error = 0;
  for (const int family : {AF_INET6, AF_INET}) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = errno;
      continue;
    }
    const int on = 1, off = 0;
    // Listening again on the port must not wait for the connections of an
    // earlier run that linger in TIME-WAIT.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
      auto& a = reinterpret_cast<sockaddr_in6&>(address);
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(m_settings.port);
      a.sin6_addr = in6addr_any;
      length = sizeof a;
    } else {
      auto& a = reinterpret_cast<sockaddr_in&>(address);
      a.sin_family = AF_INET;
      a.sin_port = htons(m_settings.port);
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      length = sizeof a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, kBacklog) != 0) {
      error = errno;
      ::close(fd);
      // Without IPv6 the IPv4 socket is tried; any other reason is final.
      if (family == AF_INET6 && (error == EAFNOSUPPORT || error == EADDRNOTAVAIL)) continue;
      break;
    }
    length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      m_port = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                                   : reinterpret_cast<sockaddr_in&>(address).sin_port);
    m_fd = fd;
    return true;
  }
  qCritical("HttpListener: Cannot bind on port %u: %s", static_cast<unsigned>(m_settings.port),
            bindFailure(error).constData());
  return false;
}

void HttpListener::closeListeningSocket() {
  delete m_notifier;
  m_notifier = nullptr;
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_resume->stop();
}

HttpListener::~HttpListener() {
  closeListeningSocket();
  if (m_spare >= 0) ::close(m_spare);
  qCDebug(util::lcVerbose, "HttpListener: closed");
  delete m_pool;
  qCDebug(util::lcVerbose, "HttpListener: destroyed");
}

void HttpListener::stop() {
  closeListeningSocket();
  m_pool->stop();
}

int HttpListener::openConnections() const { return m_pool->busyCount(); }

void HttpListener::acceptWaiting() {
  // The limit may have been lowered (or raised) since the last round.
  m_descriptorLimit = descriptorLimit();
  for (int i = 0; i < kAcceptPerRound && m_fd >= 0; ++i) {
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      take(fd);
      continue;
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) return;
    if (error == EINTR || isCallersOwn(error)) continue;
    cannotAccept(error);
    return;
  }
}

void HttpListener::take(int fd) {
  qCDebug(util::lcSuperVerbose, "HttpListener: New connection");
  // The system hands out the lowest free number: when it is this high,
  // nearly every number below is taken, and what is left belongs to the
  // relays of the callers already in, each of which may still open its
  // connection to the destination (counted only when the limit could not
  // hold them all). The reserve also holds the name lookups' sockets (one
  // lookup per name at a time).
  const qint64 room = m_descriptorLimit - kReserve;
  if (fd >= room || (fd + kPerRelay * m_settings.maxThreads >= room &&
                     fd + kPerRelay * m_pool->busyCount() >= room)) {
    m_peerLines->occurred(
        kFewDescriptors,
        QByteArray("HttpListener: Few file descriptors left (the limit is ") +
            QByteArray::number(m_descriptorLimit) +
            "); new callers are answered 503 while the callers in hand are served");
    refuse(fd, kBusyAnswer);
    return;
  }
  if (HttpConnectionHandler* handler = m_pool->getConnectionHandler()) {
    handler->handleConnection(fd);
    return;
  }
  m_peerLines->occurred(kTooManyConnections, kTooManyConnections);
  refuse(fd, kBusyAnswer);
}

void HttpListener::refuse(int descriptor, const char* text) {
  // One try: a caller that cannot take these few bytes at once loses them.
  (void)::send(descriptor, text, std::strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(descriptor);
}

void HttpListener::openSpare() {
  if (m_spare < 0) m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void HttpListener::cannotAccept(int error) {
  // Trying again at once would fail again at once, as fast as the thread
  // can turn, while the callers waiting are never answered.
  m_notifier->setEnabled(false);
  if (isShortage(error)) {
    m_peerLines->occurred(kOutOfDescriptors,
                          QByteArray("HttpListener: Cannot accept a caller: ") +
                              qt_error_string(error).toUtf8() + " (the limit is " +
                              QByteArray::number(m_descriptorLimit) +
                              "); callers are answered 503 until descriptors are free");
    if (m_spare >= 0) {
      ::close(m_spare);
      m_spare = -1;
      for (int i = 0; i < kRefusedPerPause; ++i) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
          refuse(fd, kBusyAnswer);
          continue;
        }
        if (errno == EINTR || isCallersOwn(errno)) continue;
        break;
      }
      openSpare();
    }
  } else {
    m_peerLines->occurred(kAcceptFailed, QByteArray("HttpListener: Cannot accept a caller: ") +
                                             qt_error_string(error).toUtf8());
  }
  m_resume->start(kAcceptPauseMs);
}

}  // namespace http
