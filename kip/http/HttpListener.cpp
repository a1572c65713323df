#include "http/HttpListener.h"

#include <QSettings>
#include <QtDebug>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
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

// Callers waiting to be accepted that the system keeps: as many as it allows
// (the kernel caps the number at its own maximum).
constexpr int kBacklog = 65535;

// Descriptors kept free for the callers already accepted: their relays
// need connections to the destination (and, for a name lookup, a few more).
constexpr qint64 kReserve = 16;

// Descriptors a relay may still open once its caller is in: the
// connection to the destination and the transfer's wake-up pair.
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

qint64 descriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<qint64>(limit.rlim_cur);
}

}  // namespace

HttpListener::HttpListener(const QSettings& settings, HttpRequestHandler* requestHandler,
                           QObject* parent)
    : QTcpServer(parent),
      m_settings(HttpServerSettings::fromSettings(settings)),
      m_peerLines(new util::LogThrottle(1000, this)),
      m_pool(new HttpConnectionHandlerPool(m_settings, requestHandler, m_peerLines, this)) {
  m_descriptorLimit = descriptorLimit();
  openSpare();
  m_resume = new QTimer(this);
  m_resume->setSingleShot(true);
  connect(m_resume, &QTimer::timeout, this, [this] {
    openSpare();
    resumeAccepting();
  });
  connect(this, &QTcpServer::acceptError, this, &HttpListener::onAcceptError);
  if (listen(QHostAddress::Any, m_settings.port)) {
    // The framework's backlog is 50; listening again only sets it anew.
    ::listen(static_cast<int>(socketDescriptor()), kBacklog);
    qDebug("HttpListener: Listening on port %u", static_cast<unsigned>(serverPort()));
  } else
    qCritical("HttpListener: Cannot bind on port %u: %s", static_cast<unsigned>(m_settings.port),
              qUtf8Printable(errorString()));
}

HttpListener::~HttpListener() {
  close();
  if (m_spare >= 0) ::close(m_spare);
  qCDebug(util::lcVerbose, "HttpListener: closed");
  delete m_pool;
  qCDebug(util::lcVerbose, "HttpListener: destroyed");
}

void HttpListener::stop() {
  close();
  m_pool->stop();
}

int HttpListener::openConnections() const { return m_pool->busyCount(); }

void HttpListener::incomingConnection(qintptr descriptor) {
  qCDebug(util::lcSuperVerbose, "HttpListener: New connection");
  const int fd = static_cast<int>(descriptor);
  // The system hands out the lowest free number: when it is this high,
  // nearly every number below is taken, and what is left belongs to the
  // relays of the callers already in, each of which may still open its
  // connection to the destination with the transfer's own (counted only
  // when the limit could not hold them all).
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
    handler->handleConnection(descriptor);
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

void HttpListener::onAcceptError(QAbstractSocket::SocketError error) {
  int reason = errno;  // of the failed accept, unless the framework made calls since
  if (error != QAbstractSocket::SocketResourceError) return;
  // Trying again at once would fail again at once, as fast as the thread
  // can turn, while the callers waiting are never answered.
  pauseAccepting();
  if (!isShortage(reason)) {
    // The reason is lost: one more try tells it. A caller it takes after
    // all is refused like the others waiting.
    const int fd = ::accept4(static_cast<int>(socketDescriptor()), nullptr, nullptr,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) refuse(fd, kBusyAnswer);
    // The framework reports a lack of resources only for these; of them,
    // the process's own limit is what a refusal without a reason means.
    reason = fd < 0 && isShortage(errno) ? errno : EMFILE;
  }
  m_peerLines->occurred(kOutOfDescriptors,
                        QByteArray("HttpListener: Cannot accept a caller: ") +
                            qt_error_string(reason).toUtf8() + " (the limit is " +
                            QByteArray::number(m_descriptorLimit) +
                            "); callers are answered 503 until descriptors are free");
  if (m_spare >= 0) {
    ::close(m_spare);
    m_spare = -1;
    const int listening = static_cast<int>(socketDescriptor());
    for (int i = 0; i < kRefusedPerPause; ++i) {
      const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) break;
      refuse(fd, kBusyAnswer);
    }
    openSpare();
  }
  m_resume->start(kAcceptPauseMs);
}

}  // namespace http
