#include "http/HttpConnectionHandler.h"

#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <exception>

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "http/HttpRequest.h"
#include "http/HttpRequestHandler.h"
#include "http/HttpResponse.h"
#include "util/LogThrottle.h"
#include "util/logCategories.h"

namespace http {

namespace {

// Bytes taken from the socket at a time; also what is taken from a caller
// while its request is being served (the rest waits in the system).
constexpr qint64 kReadChunk = 64 * 1024;

// Bounds of a lingering close: bytes discarded, total time, and time without
// any byte arriving.
constexpr qint64 kLingerBytes = 64 * 1024 * 1024;
constexpr int kLingerMs = 5000;
constexpr int kLingerIdleMs = 1000;

// Bytes of answers waiting to leave beyond which no further request is
// read until they have left: a caller that sends requests without reading
// the answers cannot make the agent hold them all.
constexpr qint64 kWriteHighWater = 256 * 1024;

// Warnings a caller can cause with every connection; they go through the
// listener's throttle.
constexpr char kTooLarge[] = "too many bytes in the request";
constexpr char kUnknownMethod[] = "received a request with an unknown method";
constexpr char kBroken[] = "received a broken request";
constexpr char kConnect[] = "received a CONNECT request";
constexpr char kBadVersion[] = "received a request in an HTTP version other than 1.0 and 1.1";

// What became of sending the bytes from |at| on (|at| moves past what the
// system took).
enum class Sent { All, Blocked, Failed };

// Sends until everything is out or the system takes no more for now.
Sent sendUntilBlocked(int fd, const char* data, qint64 size, qint64& at) {
  while (at < size) {
    const ssize_t n = ::send(fd, data + at, static_cast<size_t>(size - at), MSG_NOSIGNAL);
    if (n > 0) {
      at += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sent::Blocked;
    return Sent::Failed;
  }
  return Sent::All;
}

// Of the |handedOut| bytes given to the system for |fd|, those the caller's
// side has acknowledged (all of them when the system does not tell).
qint64 acknowledged(int fd, qint64 handedOut) {
  int queued = 0;
  return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? handedOut - queued : handedOut;
}

// A connection closed while its last answers were still leaving: it sends
// them, then closes, or closes once the caller has read nothing of them
// for |timeoutMs| ms. Kept by the loop meanwhile.
//
// What the caller reads shows as bytes the system may take again, but the
// system's buffers on both sides hold megabytes and it reports room only
// once a good part of them is free: a caller reading steadily can leave
// the agent nothing new to send for longer than |timeoutMs|. So the
// caller's progress is also read from what its side has acknowledged,
// looked at a few times per |timeoutMs|.
class ClosingConnection final : public util::EventLoop::Owned, private util::EventLoop::Source {
 public:
  ClosingConnection(util::EventLoop& loop, int fd, QByteArray output, int timeoutMs)
      : m_loop(loop),
        m_fd(fd),
        m_output(std::move(output)),
        m_timeoutMs(std::max(timeoutMs, 1)),
        m_timer(loop, [this] { look(); }) {
    m_loop.keep(this);
    if (!m_loop.watch(m_fd, EPOLLOUT, this)) {
      end();
      return;
    }
    m_lastProgress = m_loop.now();
    m_delivered = delivered();
    m_timer.start(nextLook());
  }
  ~ClosingConnection() override {
    if (m_fd >= 0) close();
  }

 private:
  void ready(uint32_t) override {
    const qint64 before = m_at;
    if (sendUntilBlocked(m_fd, m_output.constData(), m_output.size(), m_at) == Sent::Blocked) {
      // A caller that reads, however slowly, gets the whole answer.
      if (m_at > before) m_lastProgress = m_loop.now();
      return;
    }
    end();
  }
  // Bytes the caller's side has acknowledged so far (grows as it reads).
  qint64 delivered() const { return acknowledged(m_fd, m_at); }
  int64_t nextLook() const {
    const int64_t left = m_lastProgress + m_timeoutMs - m_loop.now();
    return std::max<int64_t>(1, std::min<int64_t>(left, (m_timeoutMs + 3) / 4));
  }
  void look() {
    const qint64 now = delivered();
    if (now > m_delivered) {
      m_delivered = now;
      m_lastProgress = m_loop.now();
    }
    if (m_loop.now() - m_lastProgress >= m_timeoutMs) {
      end();
      return;
    }
    m_timer.start(nextLook());
  }
  void close() {
    m_loop.unwatch(m_fd, this);
    ::close(m_fd);
    m_fd = -1;
  }
  void end() {
    if (m_fd < 0) return;
    close();
    m_timer.stop();
    m_loop.release(this);
  }

  util::EventLoop& m_loop;
  int m_fd;
  QByteArray m_output;
  qint64 m_at = 0;
  int m_timeoutMs;
  int64_t m_lastProgress = 0;
  qint64 m_delivered = 0;
  util::EventLoop::Timer m_timer;
};

}  // namespace

HttpConnectionHandler::HttpConnectionHandler(const HttpServerSettings& settings,
                                             HttpRequestHandler* requestHandler,
                                             util::LogThrottle* peerLines, util::EventLoop* loop)
    : m_settings(settings),
      m_requestHandler(requestHandler),
      m_peerLines(peerLines),
      m_ownLoop(loop ? nullptr : new util::EventLoop("kip-serve")),
      m_loop(loop ? loop : m_ownLoop.get()),
      m_readTimer(*m_loop, [this] { readTimeout(); }),
      m_headTimer(*m_loop, [this] { headTimeout(); }),
      m_lingerTimer(*m_loop, [this] { closeConnection(); }),
      m_drainTimer(*m_loop, [this] { shutDownSending(); }) {
  qCDebug(util::lcVerbose, "HttpConnectionHandler (%p): constructed", static_cast<void*>(this));
}

HttpConnectionHandler::~HttpConnectionHandler() {
  m_loop->runAndWait([this] { release(); });
  // Ends the own loop's thread, with the connections still closing there.
  m_ownLoop.reset();
  qCDebug(util::lcVerbose, "HttpConnectionHandler (%p): destroyed", static_cast<void*>(this));
}

void HttpConnectionHandler::release() {
  if (m_ticket) m_ticket->handler = nullptr;
  m_ticket.reset();
  m_readTimer.stop();
  m_headTimer.stop();
  m_lingerTimer.stop();
  m_drainTimer.stop();
  // A relay still in flight ends here, without an answer.
  m_serviceState.reset();
  m_response.reset();
  m_request.reset();
  if (m_fd >= 0) {
    if (m_watched) m_loop->unwatch(m_fd, this);
    ::close(m_fd);
    m_fd = -1;
  }
  m_watched = false;
  m_output.clear();
  m_outputAt = 0;
}

bool HttpConnectionHandler::tryTake() {
  bool idle = false;
  return m_busy.compare_exchange_strong(idle, true);
}

void HttpConnectionHandler::handleConnection(qintptr descriptor) {
  const int fd = static_cast<int>(descriptor);
  m_loop->post([this, fd] { startConnection(fd); });
}

void HttpConnectionHandler::startConnection(int fd) {
  qCDebug(util::lcVerbose, "HttpConnectionHandler (%p): handle new connection",
          static_cast<void*>(this));
  const int flags = ::fcntl(fd, F_GETFL);
  const bool blocking = flags >= 0 && (flags & O_NONBLOCK) == 0;
  if (flags < 0 || (blocking && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) ||
      !m_loop->watch(fd, EPOLLIN, this)) {
    const int error = errno;
    qCritical("HttpConnectionHandler (%p): cannot take over the connection: %s",
              static_cast<void*>(this), qUtf8Printable(qt_error_string(error)));
    ::close(fd);
    m_busy.store(false);
    return;
  }
  // An answer leaves at once, not after the caller acknowledged the one
  // before (100 Continue, then the answer).
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  m_fd = fd;
  m_handedOut = 0;
  m_deliveredMark = -1;
  m_events = EPOLLIN;
  m_watched = true;
  m_peerGone = false;
  m_inputEnded = false;
  // What arrived already is reported by the loop.
  m_mayHaveInput = false;
  m_readTimer.start(m_settings.readTimeout);
  if (m_stopping.load()) closeIfIdle();
}

void HttpConnectionHandler::stop() {
  m_stopping.store(true);
  m_loop->post([this] { closeIfIdle(); });
}

void HttpConnectionHandler::closeIfIdle() {
  if (m_fd >= 0 && !m_inService && !m_lingering && !m_request && m_buffer.isEmpty())
    closeConnection();
}

bool HttpConnectionHandler::isOpen() const { return m_fd >= 0 && !m_peerGone; }

void HttpConnectionHandler::send(const QByteArray& bytes) {
  if (!isOpen() || bytes.isEmpty()) return;
  if (pendingOutput() > 0) {
    m_output.append(bytes);
    return;
  }
  qint64 at = 0;
  const Sent sent = sendUntilBlocked(m_fd, bytes.constData(), bytes.size(), at);
  m_handedOut += at;
  if (sent == Sent::Failed) {
    peerGone();
    return;
  }
  if (sent == Sent::All) return;
  // The rest leaves as the caller reads (see flushOutput).
  m_output = bytes.mid(static_cast<int>(at));
  m_outputAt = 0;
  updateInterest();
}

void HttpConnectionHandler::send(const QByteArray& head, const QByteArray& body) {
  if (!isOpen()) return;
  if (pendingOutput() > 0) {
    m_output.append(head);
    m_output.append(body);
    return;
  }
  // Head and body in one call, without joining them first.
  const qint64 total = head.size() + body.size();
  qint64 at = 0;
  Sent sent = Sent::All;
  while (at < total) {
    iovec pieces[2];
    int count = 0;
    if (at < head.size()) {
      pieces[count++] = {const_cast<char*>(head.constData()) + at, static_cast<size_t>(head.size() - at)};
      pieces[count++] = {const_cast<char*>(body.constData()), static_cast<size_t>(body.size())};
    } else {
      const qint64 from = at - head.size();
      pieces[count++] = {const_cast<char*>(body.constData()) + from, static_cast<size_t>(body.size() - from)};
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = static_cast<size_t>(count);
    const ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
    if (n > 0) {
      at += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    sent = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Sent::Blocked : Sent::Failed;
    break;
  }
  m_handedOut += at;
  if (sent == Sent::Failed) {
    peerGone();
    return;
  }
  if (at == total) return;
  // The rest leaves as the caller reads (see flushOutput).
  if (at < head.size()) {
    m_output = head.mid(static_cast<int>(at));
    m_output.append(body);
  } else {
    m_output = body.mid(static_cast<int>(at - head.size()));
  }
  m_outputAt = 0;
  updateInterest();
}

void HttpConnectionHandler::flushOutput() {
  const qint64 before = m_outputAt;
  const Sent sent = sendUntilBlocked(m_fd, m_output.constData(), m_output.size(), m_outputAt);
  m_handedOut += m_outputAt - before;
  if (sent == Sent::Failed) {
    peerGone();
    return;
  }
  if (pendingOutput() == 0) {
    m_output.clear();
    m_outputAt = 0;
  }
  if (m_shutPending) {
    if (pendingOutput() == 0)
      shutDownSending();
    else
      m_drainTimer.start(kLingerIdleMs);  // some left: the caller still reads
    return;
  }
  updateInterest();
  onBytesWritten();
}

void HttpConnectionHandler::updateInterest() {
  if (m_fd < 0 || !m_watched) return;
  uint32_t events = 0;
  const bool inputWaits = m_waitingForWrites || (m_inService && m_buffer.size() >= kReadChunk);
  if (!inputWaits && !m_inputEnded) events |= EPOLLIN;
  if (pendingOutput() > 0) events |= EPOLLOUT;
  if (events == m_events) return;
  if (m_loop->change(m_fd, events, this)) m_events = events;
}

void HttpConnectionHandler::ready(uint32_t events) {
  if (m_fd < 0) return;
  if (events & EPOLLOUT) {
    flushOutput();
    if (m_fd < 0 || m_peerGone) return;
  }
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) onInput();
}

bool HttpConnectionHandler::readOnce(QByteArray& into) {
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
    if (n > 0) {
      into.append(chunk, static_cast<int>(n));
      m_mayHaveInput = n == static_cast<ssize_t>(sizeof chunk);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    m_mayHaveInput = false;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n == 0 && !m_inputEnded) {
      // The caller closed its sending side: it may still read. The requests
      // it sent are answered, then the connection closes.
      m_inputEnded = true;
      updateInterest();
      return false;
    }
    // A reset, or the end reported again: the caller is gone.
    peerGone();
    return false;
  }
}

// The caller closed its end or reset the connection. A request being
// served is still finished (its answer goes nowhere); otherwise the
// connection ends now.
void HttpConnectionHandler::peerGone() {
  m_peerGone = true;
  if (!m_inService) {
    closeConnection();
    return;
  }
  // Nothing more to read or write: the loop would report the closed socket
  // again and again.
  if (m_watched) {
    m_loop->unwatch(m_fd, this);
    m_watched = false;
  }
}

void HttpConnectionHandler::onInput() {
  if (m_lingering) {
    discardLingering();
    return;
  }
  if (m_inService) {
    // Bytes that come while a request is served wait in the buffer (a
    // bounded amount of them; then in the system) until it is done.
    if (m_buffer.size() < kReadChunk) readOnce(m_buffer);
    if (m_peerGone && m_inService && !m_startingService) {
      finishServiceAlone();
      return;
    }
    updateInterest();
    return;
  }
  qCDebug(util::lcSuperVerbose, "HttpConnectionHandler (%p): read input", static_cast<void*>(this));
  m_mayHaveInput = true;
  m_readTimer.start(m_settings.readTimeout);
  processBuffer();
}

void HttpConnectionHandler::onBytesWritten() {
  if (!m_waitingForWrites || m_fd < 0 || pendingOutput() > kWriteHighWater) return;
  m_waitingForWrites = false;
  m_deliveredMark = -1;
  updateInterest();
  if (!m_inService && !m_lingering) {
    // Input may have waited meanwhile; the loop reports it if so.
    processBuffer();
  }
}

void HttpConnectionHandler::processBuffer() {
  while (m_fd >= 0 && !m_inService) {
    if (!m_request && pendingOutput() > kWriteHighWater) {
      m_waitingForWrites = true;
      updateInterest();
      return;
    }
    if (m_buffer.isEmpty()) {
      // One read per report of the loop: when the last read took all
      // there was, the loop reports anything new.
      if (!m_inputEnded && m_mayHaveInput) readOnce(m_buffer);
      if (m_fd < 0) return;
      if (m_buffer.isEmpty()) {
        // Every request the caller sent before closing its side is
        // answered; a request cut short by the close gets none.
        if (m_inputEnded) closeConnection();
        return;
      }
    }
    if (!m_request)
      m_request.reset(new HttpRequest(m_settings.maxRequestSize, m_settings.maxMultiPartSize));
    const bool hadHeaders = m_request->headersComplete();
    const HttpRequest::Status status = m_request->parse(m_buffer);
    watchHead();
    if (status == HttpRequest::Status::Incomplete && !hadHeaders &&
        m_request->headersComplete() && m_request->expectsContinue()) {
      send("HTTP/1.1 100 Continue\r\n\r\n");
      if (m_fd < 0) return;
    }
    switch (status) {
      case HttpRequest::Status::Incomplete:
        break;
      case HttpRequest::Status::TooLarge:
        warn(kTooLarge);
        answerAndLinger(413, "too many bytes", "413 too many bytes\r\n");
        return;
      case HttpRequest::Status::NotImplemented:
        warn(m_request->getMethod() == "CONNECT" ? kConnect : kUnknownMethod);
        answerAndLinger(501, "Not Implemented", "501 not implemented\r\n");
        return;
      case HttpRequest::Status::VersionNotSupported:
        warn(kBadVersion);
        answerAndLinger(505, "HTTP Version Not Supported", "505 http version not supported\r\n");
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
  m_readTimer.stop();
  qCDebug(util::lcVerbose, "HttpConnectionHandler (%p): received request",
          static_cast<void*>(this));
  m_inService = true;
  m_response.reset(new HttpResponse(this, m_request->isHttp11(), !m_request->keepAlive()));
  HttpResponse& response = *m_response;
  // A stop that comes while the request is served still reaches its answer.
  response.closeWhen(&m_stopping);
  response.setHeadOnly(m_request->getMethod() == "HEAD");
  const quint64 number = ++m_serviceNumber;
  bool later = false;
  // The completion goes through a ticket: to this handler, or to the
  // service left to finish alone once its caller has gone (see
  // finishServiceAlone), whichever holds it then.
  if (m_ticket) m_ticket->handler = nullptr;
  m_ticket = std::make_shared<ServiceTicket>();
  m_ticket->handler = this;
  m_ticket->loop = m_loop;
  // A request handler may be done before serviceLater returns; the
  // response is then completed once it has returned.
  m_startingService = true;
  m_doneAtOnce = false;
  try {
    std::shared_ptr<ServiceTicket> ticket = m_ticket;
    later = m_requestHandler->serviceLater(*m_request, response, m_serviceState, [ticket, number] {
      if (ticket->alone) {
        // Deleted once the loop's turn is over: the relay that calls this
        // belongs to it.
        ticket->loop->release(ticket->alone);
        ticket->alone = nullptr;
        return;
      }
      HttpConnectionHandler* self = ticket->handler;
      if (!self || !self->m_inService || number != self->m_serviceNumber) return;
      if (self->m_startingService)
        self->m_doneAtOnce = true;
      else
        self->finishService(true);
    });
    m_startingService = false;
    if (later && m_doneAtOnce)
      later = false;
    else if (!later)
      m_requestHandler->service_(*m_request, response);
  } catch (const std::exception& e) {
    m_startingService = false;
    later = false;
    qCritical("HttpConnectionHandler (%p): an uncaught exception occurred in the request handler: %s",
              static_cast<void*>(this), e.what());
    if (!response.hasSentHeaders()) response.setStatus(500, "Internal Server Error");
  } catch (...) {
    m_startingService = false;
    later = false;
    qCritical("HttpConnectionHandler (%p): an uncaught exception occurred in the request handler",
              static_cast<void*>(this));
    if (!response.hasSentHeaders()) response.setStatus(500, "Internal Server Error");
  }
  if (!later) finishService(false);
}

namespace {

// Services whose caller has gone, finishing alone, in the whole process;
// at most this many at once (beyond it, such a service keeps its handler
// until it is done, as every service once did).
std::atomic<int> gServicesAlone{0};

// A service whose caller has gone: its request, response (now writing
// nowhere) and the request handler's state (the relay and its connection),
// kept by the loop until the service calls its completion.
class ServiceAlone final : public util::EventLoop::Owned {
 public:
  ServiceAlone() { ++gServicesAlone; }
  ~ServiceAlone() override {
    // The relay first: it refers to the request and response.
    state.reset();
    response.reset();
    request.reset();
    --gServicesAlone;
  }
  std::unique_ptr<HttpRequest> request;
  std::unique_ptr<HttpResponse> response;
  std::unique_ptr<ServiceState> state;
};

}  // namespace

void HttpConnectionHandler::finishServiceAlone() {
  if (gServicesAlone.load() >= m_settings.maxThreads) {
    // Over the bound: the handler stays with the service, as before.
    if (m_watched) {
      m_loop->unwatch(m_fd, this);
      m_watched = false;
    }
    return;
  }
  auto* alone = new ServiceAlone;
  alone->request = std::move(m_request);
  alone->response = std::move(m_response);
  alone->response->dropSink();
  alone->state = std::move(m_serviceState);
  m_loop->keep(alone);
  m_ticket->handler = nullptr;
  m_ticket->alone = alone;
  m_ticket.reset();
  m_inService = false;
  qCDebug(util::lcVerbose, "HttpConnectionHandler (%p): the caller has gone; its relay finishes "
          "without the handler", static_cast<void*>(this));
  closeConnection();
}

void HttpConnectionHandler::finishService(bool fromEventLoop) {
  if (!m_response->hasSentLastPart()) m_response->write(QByteArray(), true);
  const bool closeAfter = m_response->closeAfter();
  m_response.reset();
  m_inService = false;
  m_request.reset();
  qCDebug(util::lcVerbose, "HttpConnectionHandler (%p): request finished",
          static_cast<void*>(this));
  if (closeAfter || m_stopping.load() || m_fd < 0 || m_peerGone) {
    closeConnection();
    return;
  }
  m_readTimer.start(m_settings.readTimeout);
  updateInterest();
  // Pipelined requests, and bytes that came while the request was served.
  if (fromEventLoop) processBuffer();
}

void HttpConnectionHandler::watchHead() {
  if (m_request && !m_request->headersComplete()) {
    if (!m_headTimer.isActive()) m_headTimer.start(m_settings.readTimeout);
  } else {
    m_headTimer.stop();
  }
}

void HttpConnectionHandler::headTimeout() {
  if (m_fd < 0 || m_inService || !m_request || m_request->headersComplete()) return;
  qCDebug(util::lcVerbose, "HttpConnectionHandler (%p): request head not complete in time",
          static_cast<void*>(this));
  answerAndClose(408, "Request Timeout", "408 request timeout\r\n");
}

void HttpConnectionHandler::readTimeout() {
  if (m_fd < 0 || m_inService) return;
  if (m_lingering) {
    closeConnection();
    return;
  }
  if (m_waitingForWrites) {
    // The agent holds the caller's next bytes back until it has read the
    // answers before them: the caller is late only when it reads nothing
    // of those for a whole readTimeout (the system's buffers hide single
    // reads, so its side's acknowledgements are what counts).
    const qint64 delivered = acknowledged(m_fd, m_handedOut);
    if (delivered > m_deliveredMark) {
      m_deliveredMark = delivered;
      m_readTimer.start(m_settings.readTimeout);
      return;
    }
    qCDebug(util::lcVerbose, "HttpConnectionHandler (%p): the caller reads no answers",
            static_cast<void*>(this));
    m_output.clear();
    m_outputAt = 0;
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

void HttpConnectionHandler::answerAndClose(int code, const QByteArray& reason,
                                           const QByteArray& body) {
  answer(code, reason, body);
  closeConnection();
}

void HttpConnectionHandler::answer(int code, const QByteArray& reason, const QByteArray& body) {
  HttpResponse response(this, false, true);
  response.setStatus(code, reason);
  response.write(body, true);
}

// A request refused before its end (400, 413) leaves a caller that may still
// be sending its body. Closing a socket with unread bytes makes the system
// reset the connection, and the caller would lose the answer with it. So the
// sending side is shut (the caller sees the answer end), and what still
// arrives is read and dropped until the caller closes, or for at most
// kLingerMs in all, kLingerIdleMs without a byte, or kLingerBytes. Answers
// not yet taken by the system are given up to kLingerIdleMs without
// progress to leave before the sending side is shut.
void HttpConnectionHandler::answerAndLinger(int code, const QByteArray& reason,
                                            const QByteArray& body) {
  answer(code, reason, body);
  if (!isOpen()) {
    closeConnection();
    return;
  }
  m_readTimer.stop();
  m_headTimer.stop();
  m_request.reset();
  m_buffer.clear();
  m_lingering = true;
  m_waitingForWrites = false;
  m_lingerBytesLeft = kLingerBytes;
  if (pendingOutput() > 0) {
    m_shutPending = true;
    m_drainTimer.start(kLingerIdleMs);
    updateInterest();
  } else {
    shutDownSending();
  }
  if (m_fd >= 0) discardLingering();
}

void HttpConnectionHandler::shutDownSending() {
  if (m_fd < 0) return;
  m_shutPending = false;
  m_drainTimer.stop();
  m_output.clear();
  m_outputAt = 0;
  ::shutdown(m_fd, SHUT_WR);
  updateInterest();
  m_lingerTimer.start(kLingerMs);
  m_readTimer.start(kLingerIdleMs);
}

void HttpConnectionHandler::discardLingering() {
  char chunk[kReadChunk];
  while (m_fd >= 0 && m_lingering) {
    const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      closeConnection();
      return;
    }
    m_lingerBytesLeft -= n;
    if (m_lingerBytesLeft <= 0) {
      closeConnection();
      return;
    }
  }
  if (m_fd >= 0 && m_lingering && !m_shutPending) m_readTimer.start(kLingerIdleMs);
}

void HttpConnectionHandler::closeConnection() {
  m_readTimer.stop();
  m_headTimer.stop();
  m_lingerTimer.stop();
  m_drainTimer.stop();
  m_lingering = false;
  m_shutPending = false;
  m_waitingForWrites = false;
  m_deliveredMark = -1;
  m_request.reset();
  m_buffer.clear();
  // Writing the last answer can find the caller gone and close the
  // connection from inside answerAndClose; only the call that drops the
  // socket frees the handler.
  if (m_fd < 0) return;
  // What the request handler kept for this caller (its connection to the
  // destination) goes with the caller: the next caller starts afresh.
  m_serviceState.reset();
  const int fd = m_fd;
  m_fd = -1;
  if (m_watched) m_loop->unwatch(fd, this);
  m_watched = false;
  m_events = 0;
  if (pendingOutput() > 0 && !m_peerGone) {
    // The last answers are still leaving: the connection closes once they
    // are out, or after readTimeout ms of a caller that does not read. The
    // handler is free meanwhile.
    new ClosingConnection(*m_loop, fd, m_output.mid(static_cast<int>(m_outputAt)),
                          m_settings.readTimeout);
  } else {
    ::close(fd);
  }
  m_output.clear();
  m_outputAt = 0;
  m_peerGone = false;
  m_inputEnded = false;
  m_mayHaveInput = false;
  qCDebug(util::lcVerbose, "HttpConnectionHandler (%p): disconnected", static_cast<void*>(this));
  m_busy.store(false);
}

}  // namespace http
