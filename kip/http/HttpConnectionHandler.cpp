#include "http/HttpConnectionHandler.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <exception>

#include <sys/socket.h>
#include <unistd.h>

#include "http/HttpRequest.h"
#include "http/HttpRequestHandler.h"
#include "http/HttpResponse.h"
#include "util/LogThrottle.h"
#include "util/logCategories.h"

namespace http {

namespace {

// Bytes taken from the socket at a time; bounds what one read buffers.
constexpr qint64 kReadChunk = 64 * 1024;

// What |socket| holds, up to kReadChunk. Reading no more than what is there
// keeps a request of a few hundred bytes from costing a buffer of
// kReadChunk, which the C library maps and unmaps from the system each time;
// unmapping in a process of many threads stalls them all.
QByteArray readSome(QTcpSocket* socket) {
  return socket->read(qMin(kReadChunk, socket->bytesAvailable()));
}

// Bounds of a lingering close: bytes discarded, total time, and time without
// any byte arriving.
constexpr qint64 kLingerBytes = 64 * 1024 * 1024;
constexpr int kLingerMs = 5000;
constexpr int kLingerIdleMs = 1000;

// Bytes of answers waiting in the socket beyond which no further request is
// read until they have left: a caller that sends requests without reading
// the answers cannot make the agent hold them all.
constexpr qint64 kWriteHighWater = 256 * 1024;

// Warnings a caller can cause with every connection; they go through the
// listener's throttle.
constexpr char kTooLarge[] = "too many bytes in the request";
constexpr char kUnknownMethod[] = "received a request with an unknown method";
constexpr char kBroken[] = "received a broken request";

}  // namespace

HttpConnectionHandler::HttpConnectionHandler(const HttpServerSettings& settings,
                                             HttpRequestHandler* requestHandler,
                                             util::LogThrottle* peerLines, QObject* home)
    : m_settings(settings),
      m_requestHandler(requestHandler),
      m_peerLines(peerLines),
      m_thread(home ? home->thread() : new QThread),
      m_ownsThread(!home),
      m_home(home ? home : new QObject) {
  m_readTimer = new QTimer(this);
  m_readTimer->setSingleShot(true);
  connect(m_readTimer, &QTimer::timeout, this, &HttpConnectionHandler::onReadTimer);
  m_clock.start();
  m_headTimer = new QTimer(this);
  m_headTimer->setSingleShot(true);
  connect(m_headTimer, &QTimer::timeout, this, &HttpConnectionHandler::headTimeout);
  m_lingerTimer = new QTimer(this);
  m_lingerTimer->setSingleShot(true);
  connect(m_lingerTimer, &QTimer::timeout, this, &HttpConnectionHandler::closeConnection);
  moveToThread(m_thread);
  if (m_ownsThread) {
    m_home->moveToThread(m_thread);
    connect(m_thread, &QThread::started, this, [] {
      qCDebug(util::lcVerbose, "HttpConnectionHandler: thread started");
    });
    m_thread->start();
  }
  qCDebug(util::lcVerbose, "HttpConnectionHandler (%p): constructed", static_cast<void*>(this));
}

HttpConnectionHandler::~HttpConnectionHandler() {
  QThread* const owner = QThread::currentThread();
  if (owner == thread()) {
    release();
  } else {
    // Socket, timers and relay belong to the handler's thread and must be
    // released there; the handler itself then returns to the deleting
    // thread. Qt delivers no event once the application object is being
    // destroyed: by then this call would return without having run.
    Q_ASSERT(QCoreApplication::instance());
    QMetaObject::invokeMethod(
        this,
        [this, owner] {
          release();
          moveToThread(owner);
          m_handOver.fetch_add(1, std::memory_order_release);
        },
        Qt::BlockingQueuedConnection);
    m_handOver.load(std::memory_order_acquire);
  }
  if (m_ownsThread) {
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    qCDebug(util::lcVerbose, "HttpConnectionHandler: thread stopped");
  }
  qCDebug(util::lcVerbose, "HttpConnectionHandler (%p): destroyed", static_cast<void*>(this));
}

void HttpConnectionHandler::release() {
  stopReadTimer(true);
  m_headTimer->stop();
  m_lingerTimer->stop();
  // A relay still in flight ends here, without an answer.
  m_serviceState.reset();
  m_response.reset();
  if (m_socket) {
    m_socket->disconnect(this);
    m_socket->abort();
    delete m_socket;
    m_socket = nullptr;
  }
  if (m_ownsThread) {
    delete m_home;
    m_home = nullptr;
    // What the relay gave up for deletion by the loop goes now: the loop
    // may not turn again before the thread ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

bool HttpConnectionHandler::tryTake() {
  bool idle = false;
  return m_busy.compare_exchange_strong(idle, true);
}

void HttpConnectionHandler::handleConnection(qintptr descriptor) {
  m_handOver.fetch_add(1, std::memory_order_release);
  QMetaObject::invokeMethod(
      this, [this, descriptor] { startConnection(descriptor); }, Qt::QueuedConnection);
}

void HttpConnectionHandler::startConnection(qintptr descriptor) {
  m_handOver.load(std::memory_order_acquire);
  qCDebug(util::lcVerbose, "HttpConnectionHandler (%p): handle new connection",
          static_cast<void*>(this));
  m_socket = new QTcpSocket(this);
  m_socket->setReadBufferSize(kReadChunk);
  if (!m_socket->setSocketDescriptor(descriptor)) {
    qCritical("HttpConnectionHandler (%p): cannot take over the connection: %s",
              static_cast<void*>(this), qUtf8Printable(m_socket->errorString()));
    ::close(static_cast<int>(descriptor));
    delete m_socket;
    m_socket = nullptr;
    m_busy.store(false);
    return;
  }
  connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnectionHandler::read);
  connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnectionHandler::disconnected);
  connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnectionHandler::onBytesWritten);
  startReadTimer(m_settings.readTimeout);
  read();
  if (m_stopping.load()) closeIfIdle();
}

void HttpConnectionHandler::stop() {
  m_stopping.store(true);
  QMetaObject::invokeMethod(this, [this] { closeIfIdle(); }, Qt::QueuedConnection);
}

void HttpConnectionHandler::closeIfIdle() {
  if (m_socket && !m_inService && !m_lingering && !m_request && m_buffer.isEmpty())
    closeConnection();
}

void HttpConnectionHandler::read() {
  // While service_ runs a local event loop, new bytes wait for it to finish.
  if (!m_socket || m_inService) return;
  if (m_lingering) {
    discardLingering();
    return;
  }
  qCDebug(util::lcSuperVerbose, "HttpConnectionHandler (%p): read input", static_cast<void*>(this));
  startReadTimer(m_settings.readTimeout);
  processBuffer();
}

void HttpConnectionHandler::onBytesWritten() {
  if (!m_waitingForWrites || !m_socket || m_socket->bytesToWrite() > kWriteHighWater) return;
  m_waitingForWrites = false;
  if (!m_inService && !m_lingering) processBuffer();
}

void HttpConnectionHandler::processBuffer() {
  while (m_socket && !m_inService) {
    if (!m_request && m_socket->bytesToWrite() > kWriteHighWater) {
      m_waitingForWrites = true;
      return;
    }
    if (m_buffer.isEmpty()) {
      if (m_socket->bytesAvailable() <= 0) return;
      m_buffer = readSome(m_socket);
      if (m_buffer.isEmpty()) return;
    }
    if (!m_request)
      m_request.reset(new HttpRequest(m_settings.maxRequestSize, m_settings.maxMultiPartSize));
    const bool hadHeaders = m_request->headersComplete();
    const HttpRequest::Status status = m_request->parse(m_buffer);
    watchHead();
    if (status == HttpRequest::Status::Incomplete && !hadHeaders &&
        m_request->headersComplete() && m_request->expectsContinue()) {
      m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
      m_socket->flush();
    }
    switch (status) {
      case HttpRequest::Status::Incomplete:
        break;
      case HttpRequest::Status::TooLarge:
        warn(kTooLarge);
        answerAndLinger(413, "too many bytes", "413 too many bytes\r\n");
        return;
      case HttpRequest::Status::NotImplemented:
        warn(kUnknownMethod);
        answerAndLinger(501, "Not Implemented", "501 not implemented\r\n");
        return;
      case HttpRequest::Status::Abort:
        warn(kBroken);
        answerAndLinger(400, "Bad Request", "400 bad request\r\n");
        return;
      case HttpRequest::Status::Complete:
        serve();
        break;
    }
  }
}

void HttpConnectionHandler::warn(const char* kind) {
  const QByteArray line =
      QByteArray("HttpConnectionHandler (") +
      QString::asprintf("%p", static_cast<void*>(this)).toLatin1() + "): " + kind;
  if (m_peerLines)
    m_peerLines->occurred(kind, line);
  else
    qWarning("%s", line.constData());
}

void HttpConnectionHandler::serve() {
  stopReadTimer();
  qCDebug(util::lcVerbose, "HttpConnectionHandler (%p): received request",
          static_cast<void*>(this));
  m_inService = true;
  m_response.reset(
      new HttpResponse(m_socket, m_request->isHttp11(), !m_request->keepAlive()));
  HttpResponse& response = *m_response;
  // A stop that comes while the request is served still reaches its answer.
  response.closeWhen(&m_stopping);
  response.setHeadOnly(m_request->getMethod() == "HEAD");
  const quint64 number = ++m_serviceNumber;
  bool later = false;
  try {
    later = m_requestHandler->serviceLater(*m_request, response, m_serviceState, [this, number] {
      if (m_inService && number == m_serviceNumber) finishService(true);
    });
    if (!later) m_requestHandler->service_(*m_request, response);
  } catch (const std::exception& e) {
    later = false;
    qCritical("HttpConnectionHandler (%p): an uncaught exception occurred in the request handler: %s",
              static_cast<void*>(this), e.what());
    if (!response.hasSentHeaders()) response.setStatus(500, "Internal Server Error");
  } catch (...) {
    later = false;
    qCritical("HttpConnectionHandler (%p): an uncaught exception occurred in the request handler",
              static_cast<void*>(this));
    if (!response.hasSentHeaders()) response.setStatus(500, "Internal Server Error");
  }
  if (!later) finishService(false);
}

void HttpConnectionHandler::finishService(bool fromEventLoop) {
  if (!m_response->hasSentLastPart()) m_response->write(QByteArray(), true);
  const bool closeAfter = m_response->closeAfter();
  m_response.reset();
  m_inService = false;
  m_request.reset();
  qCDebug(util::lcVerbose, "HttpConnectionHandler (%p): request finished",
          static_cast<void*>(this));
  if (closeAfter || m_stopping.load() || m_socket->state() != QAbstractSocket::ConnectedState) {
    closeConnection();
    return;
  }
  startReadTimer(m_settings.readTimeout);
  // Pipelined requests, and bytes that came while the request was served.
  if (fromEventLoop) processBuffer();
}

void HttpConnectionHandler::watchHead() {
  if (m_request && !m_request->headersComplete()) {
    if (!m_headTimer->isActive()) m_headTimer->start(m_settings.readTimeout);
  } else {
    m_headTimer->stop();
  }
}

void HttpConnectionHandler::headTimeout() {
  if (!m_socket || m_inService || !m_request || m_request->headersComplete()) return;
  qCDebug(util::lcVerbose, "HttpConnectionHandler (%p): request head not complete in time",
          static_cast<void*>(this));
  answerAndClose(408, "Request Timeout", "408 request timeout\r\n");
}

// The read deadline is kept apart from its timer, which is restarted only
// for an earlier time: requests one after another on a connection would
// otherwise stop and start it several times each. A timer that fires before
// the deadline is set again for what is left.
void HttpConnectionHandler::startReadTimer(int ms) {
  m_readDue = m_clock.elapsed() + ms;
  if (m_readArmedAt >= 0 && m_readArmedAt <= m_readDue && m_readTimer->isActive()) return;
  m_readArmedAt = m_readDue;
  m_readTimer->start(ms);
}

void HttpConnectionHandler::stopReadTimer(bool now) {
  m_readDue = -1;
  if (!now) return;
  m_readArmedAt = -1;
  m_readTimer->stop();
}

void HttpConnectionHandler::onReadTimer() {
  m_readArmedAt = -1;
  if (m_readDue < 0) return;
  const qint64 left = m_readDue - m_clock.elapsed();
  if (left > 0) {
    m_readArmedAt = m_readDue;
    m_readTimer->start(static_cast<int>(left));
    return;
  }
  m_readDue = -1;
  readTimeout();
}

void HttpConnectionHandler::readTimeout() {
  if (!m_socket || m_inService) return;
  if (m_lingering) {
    closeConnection();
    return;
  }
  qCDebug(util::lcVerbose, "HttpConnectionHandler (%p): read timeout occurred",
          static_cast<void*>(this));
  // A request object exists only while a request is partly received.
  if (m_request || !m_buffer.isEmpty())
    answerAndClose(408, "Request Timeout", "408 request timeout\r\n");
  else
    closeConnection();
}

void HttpConnectionHandler::disconnected() {
  if (m_inService) return;
  closeConnection();
}

void HttpConnectionHandler::answerAndClose(int code, const QByteArray& reason,
                                           const QByteArray& body) {
  answer(code, reason, body);
  closeConnection();
}

void HttpConnectionHandler::answer(int code, const QByteArray& reason, const QByteArray& body) {
  HttpResponse response(m_socket, false, true);
  response.setStatus(code, reason);
  response.write(body, true);
}

// A request refused before its end (400, 413) leaves a caller that may still
// be sending its body. Closing a socket with unread bytes makes the system
// reset the connection, and the caller would lose the answer with it. So the
// sending side is shut (the caller sees the answer end), and what still
// arrives is read and dropped until the caller closes, or for at most
// kLingerMs in all, kLingerIdleMs without a byte, or kLingerBytes.
void HttpConnectionHandler::answerAndLinger(int code, const QByteArray& reason,
                                            const QByteArray& body) {
  answer(code, reason, body);
  if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
    closeConnection();
    return;
  }
  stopReadTimer();
  m_headTimer->stop();
  m_request.reset();
  m_buffer.clear();
  // Shutting the sending side drops what the socket still holds; earlier
  // answers the caller has not read yet are given a short time to leave.
  while (m_socket->bytesToWrite() > 0 && m_socket->state() == QAbstractSocket::ConnectedState) {
    if (!m_socket->waitForBytesWritten(kLingerIdleMs)) break;
  }
  if (m_socket->state() != QAbstractSocket::ConnectedState) {
    closeConnection();
    return;
  }
  ::shutdown(static_cast<int>(m_socket->socketDescriptor()), SHUT_WR);
  m_lingering = true;
  m_lingerBytesLeft = kLingerBytes;
  m_lingerTimer->start(kLingerMs);
  discardLingering();
}

void HttpConnectionHandler::discardLingering() {
  while (m_socket && m_lingering) {
    const QByteArray dropped = readSome(m_socket);
    if (dropped.isEmpty()) break;
    m_lingerBytesLeft -= dropped.size();
    if (m_lingerBytesLeft <= 0) {
      closeConnection();
      return;
    }
  }
  if (m_socket && m_lingering) startReadTimer(kLingerIdleMs);
}

void HttpConnectionHandler::closeConnection() {
  stopReadTimer(true);
  m_headTimer->stop();
  m_lingerTimer->stop();
  m_lingering = false;
  m_waitingForWrites = false;
  m_request.reset();
  m_buffer.clear();
  // Writing the last answer can report the peer gone and close the
  // connection from inside answerAndClose; by the time that returns here the
  // pool may have handed this handler a new connection. Only the call that
  // drops the socket frees the handler.
  if (!m_socket) return;
  QTcpSocket* const socket = m_socket;
  m_socket = nullptr;
  socket->disconnect(this);
  if (socket->bytesToWrite() > 0 && socket->state() == QAbstractSocket::ConnectedState) {
    // The last answers are still leaving: the socket closes itself once
    // they are out, or after readTimeout ms of a caller that does not read.
    // The handler is free meanwhile; the socket waits under the home, which
    // ends it should the thread end first.
    socket->setParent(m_home);
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(m_settings.readTimeout, socket, [socket] {
      socket->abort();
      socket->deleteLater();
    });
    socket->disconnectFromHost();
  } else {
    socket->close();
    socket->deleteLater();
  }
  qCDebug(util::lcVerbose, "HttpConnectionHandler (%p): disconnected", static_cast<void*>(this));
  m_busy.store(false);
}

}  // namespace http
