#include "network/DestinationConnection.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "network/NameLookup.h"
#include "network/ReplyParser.h"
#include "network/TlsClient.h"
#include "util/EventLoop.h"

namespace network {

namespace {

// A kept connection idle for longer is not used again but closed: servers
// commonly close idle connections after 5 s or more, and a request sent into
// a connection the server is closing at that moment would be lost.
constexpr int kMaxIdleMs = 4000;

// When a connection to one of the destination's addresses has not been
// made after this long, the next address is tried alongside.
constexpr int kNextAddressMs = 200;

// Bytes read from the destination at a time, into the serving thread's one
// buffer.
constexpr size_t kReadChunk = 64 * 1024;

// Kinds of failure, numbered as the connection test's line shows them.
enum Failure : int {
  kRefused = 1,
  kClosed = 2,
  kHostNotFound = 3,
  kSocketTimeout = 4,
  kCanceled = 5,
  kHandshake = 6,
  kNetwork = 99,
  kUnreadable = 399,
};

constexpr char kNoDescriptor[] = "Too many open files: no descriptor was free to reach the destination";

// Whether |osError| says the process has no descriptor free (or the system
// none at all).
bool outOfDescriptors(int osError) { return osError == EMFILE || osError == ENFILE; }

// Whether the process has no descriptor free now: a name lookup that failed
// without saying why may have lacked one.
bool noDescriptorFree() {
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe >= 0) {
    ::close(probe);
    return false;
  }
  return errno == EMFILE || errno == ENFILE;
}

// The serving thread's buffer for what the destination sends.
char* readBuffer() {
  thread_local std::unique_ptr<char[]> buffer(new char[kReadChunk]);
  return buffer.get();
}

}  // namespace

void initialiseDestinationConnections() {
  // OpenSSL sets itself up on first use, safely from any thread.
}

struct DestinationConnection::State final : ::util::EventLoop::Source {
  // What the connection is doing. The relay's deadline runs from start()
  // until the outcome; the idle limit while Idle.
  enum class Phase { None, Resolving, Connecting, Handshaking, Sending, Receiving, Idle };

  // One try to connect to one of the destination's addresses.
  struct Attempt final : ::util::EventLoop::Source {
    State* state = nullptr;
    int fd = -1;
    void ready(uint32_t) override { state->onAttempt(this); }
  };

  ::util::EventLoop* loop = nullptr;
  Phase phase = Phase::None;
  int fd = -1;
  SSL* ssl = nullptr;
  uint32_t events = 0;
  bool watched = false;
  // The connection carried a relay before this one.
  bool reused = false;
  std::unique_ptr<::util::EventLoop::Timer> timer;
  std::unique_ptr<::util::EventLoop::Timer> nextAttemptTimer;
  std::unique_ptr<::util::EventLoop::Timer> handOver;

  // The relay in flight.
  const Destination* to = nullptr;
  std::string head;
  QByteArray body;
  // Over TLS: head and body in one piece, so that they leave in as few
  // records as they fit.
  std::string tlsOut;
  size_t total = 0;
  size_t offset = 0;
  uint64_t rawAtStart = 0;
  bool retried = false;
  bool inStart = false;
  RelayDone* done = nullptr;
  ReplyParser parser;
  RelayResult result;

  // Finding and reaching the destination.
  std::unique_ptr<NameLookup::Wait> lookupWait;
  Addresses addresses;
  size_t nextAddress = 0;
  std::vector<std::unique_ptr<Attempt>> attempts;
  int lastError = 0;

  ~State() {
    done = nullptr;
    lookupWait.reset();
    dropAttempts();
    closeConnection(phase == Phase::Idle);
  }

  void ready(uint32_t happened) override;

  ::util::EventLoop::Timer& phaseTimer() {
    if (!timer) timer.reset(new ::util::EventLoop::Timer(*loop, [this] { onTimer(); }));
    return *timer;
  }

  void setEvents(uint32_t wanted) {
    if (watched && events == wanted) return;
    const bool ok = watched ? loop->change(fd, wanted, this) : loop->watch(fd, wanted, this);
    if (ok) {
      watched = true;
      events = wanted;
    }
  }

  void closeConnection(bool notify) {
    if (fd < 0) {
      phase = Phase::None;
      return;
    }
    if (watched) loop->unwatch(fd, this);
    watched = false;
    events = 0;
    if (ssl) tls::close(ssl, notify);
    ssl = nullptr;
    ::close(fd);
    fd = -1;
    reused = false;
    phase = Phase::None;
  }

  void dropAttempts() {
    for (std::unique_ptr<Attempt>& a : attempts) {
      loop->unwatch(a->fd, a.get());
      ::close(a->fd);
    }
    attempts.clear();
    if (nextAttemptTimer) nextAttemptTimer->stop();
  }

  // --- the relay's course

  void begin() {
    if (phase == Phase::Idle && !quiet()) {
      // Something arrived since the last relay (or the destination
      // closed): nothing of this request has left yet, so it goes on a
      // fresh connection.
      closeConnection(false);
    }
    if (phase == Phase::Idle) {
      beginSending();
      return;
    }
    openConnection();
  }

  void openConnection() {
    phase = Phase::Resolving;
    lastError = 0;
    nextAddress = 0;
    addresses.list.clear();
    addresses.error = 0;
    if (NameLookup::instance().find(to->host, to->port, *loop, addresses,
                                    [this](Addresses found) { onAddresses(std::move(found)); },
                                    lookupWait)) {
      onAddresses(std::move(addresses));
    }
  }

  void onAddresses(Addresses found) {
    lookupWait.reset();
    if (phase != Phase::Resolving) return;
    addresses = std::move(found);
    if (addresses.error != 0) {
      if ((addresses.error == EAI_SYSTEM && outOfDescriptors(addresses.systemError)) ||
          (addresses.error != EAI_NONAME && noDescriptorFree()))
        return fail(kNetwork, kNoDescriptor);
      return fail(kHostNotFound, "Host " + to->hostName + " not found");
    }
    phase = Phase::Connecting;
    connectNext();
  }

  // Starts a connection to the next address; with none left and none
  // under way, the relay fails with the last reason.
  void connectNext() {
    while (nextAddress < addresses.list.size()) {
      const sockaddr_storage& address = addresses.list[nextAddress++];
      const int s = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (s < 0) {
        lastError = errno;
        continue;
      }
      // The request leaves at once, not after the acknowledgement of an
      // earlier segment.
      const int on = 1;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      const socklen_t length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
      if (::connect(s, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        dropAttempts();
        connected(s);
        return;
      }
      if (errno != EINPROGRESS) {
        lastError = errno;
        ::close(s);
        continue;
      }
      std::unique_ptr<Attempt> attempt(new Attempt);
      attempt->state = this;
      attempt->fd = s;
      if (!loop->watch(s, EPOLLOUT, attempt.get())) {
        lastError = errno;
        ::close(s);
        continue;
      }
      attempts.push_back(std::move(attempt));
      if (nextAddress < addresses.list.size()) {
        if (!nextAttemptTimer)
          nextAttemptTimer.reset(new ::util::EventLoop::Timer(*loop, [this] { connectNext(); }));
        nextAttemptTimer->start(kNextAddressMs);
      }
      return;
    }
    if (!attempts.empty()) return;
    failToConnect();
  }

  void failToConnect() {
    if (outOfDescriptors(lastError)) return fail(kNetwork, kNoDescriptor);
    switch (lastError) {
      case ENETUNREACH: return fail(kNetwork, "Network unreachable");
      case EHOSTUNREACH: return fail(kNetwork, "Host unreachable");
      case EACCES:
      case EPERM: return fail(kNetwork, "Permission denied");
      case ETIMEDOUT: return fail(kSocketTimeout, "Socket operation timed out");
      default: return fail(kRefused, "Connection refused");
    }
  }

  void onAttempt(Attempt* attempt) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(attempt->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) {
      const int s = attempt->fd;
      loop->unwatch(s, attempt);
      for (auto it = attempts.begin(); it != attempts.end(); ++it) {
        if (it->get() == attempt) {
          attempts.erase(it);
          break;
        }
      }
      dropAttempts();
      connected(s);
      return;
    }
    lastError = error;
    loop->unwatch(attempt->fd, attempt);
    ::close(attempt->fd);
    for (auto it = attempts.begin(); it != attempts.end(); ++it) {
      if (it->get() == attempt) {
        attempts.erase(it);
        break;
      }
    }
    if (attempts.empty()) connectNext();
  }

  void connected(int s) {
    fd = s;
    reused = false;
    if (!to->tls) {
      beginSending();
      return;
    }
    ssl = tls::open(fd, to->host, to->port, !to->connectionTest);
    if (!ssl) return fail(kHandshake, "SSL handshake failed");
    phase = Phase::Handshaking;
    handshake();
  }

  void handshake() {
    const int rc = SSL_do_handshake(ssl);
    if (rc == 1) {
      beginSending();
      return;
    }
    switch (SSL_get_error(ssl, rc)) {
      case SSL_ERROR_WANT_READ: return setEvents(EPOLLIN);
      case SSL_ERROR_WANT_WRITE: return setEvents(EPOLLOUT);
      default: return fail(kHandshake, "SSL handshake failed");
    }
  }

  void beginSending() {
    phase = Phase::Sending;
    offset = 0;
    total = head.size() + static_cast<size_t>(body.size());
    if (ssl) {
      tlsOut.assign(head);
      tlsOut.append(body.constData(), static_cast<size_t>(body.size()));
      rawAtStart = tls::bytesWritten(ssl);
    }
    sendSome();
  }

  // Whether nothing of the request has reached the socket yet.
  bool nothingLeft() const { return ssl ? tls::bytesWritten(ssl) == rawAtStart : offset == 0; }

  void sendSome() {
    while (offset < total) {
      if (ssl) {
        const int n = SSL_write(ssl, tlsOut.data() + offset, static_cast<int>(total - offset));
        if (n > 0) {
          offset += static_cast<size_t>(n);
          continue;
        }
        const int error = SSL_get_error(ssl, n);
        if (error == SSL_ERROR_WANT_WRITE) return setEvents(EPOLLOUT | EPOLLIN);
        return sendFailed();
      }
      iovec pieces[2];
      int count = 0;
      if (offset < head.size()) {
        pieces[count++] = {const_cast<char*>(head.data()) + offset, head.size() - offset};
        if (!body.isEmpty()) pieces[count++] = {const_cast<char*>(body.constData()), static_cast<size_t>(body.size())};
      } else {
        const size_t at = offset - head.size();
        pieces[count++] = {const_cast<char*>(body.constData()) + at, static_cast<size_t>(body.size()) - at};
      }
      msghdr message{};
      message.msg_iov = pieces;
      message.msg_iovlen = static_cast<size_t>(count);
      const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        offset += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return setEvents(EPOLLOUT | EPOLLIN);
      return sendFailed();
    }
    // All of it went: from now on the destination's bytes are its reply.
    phase = Phase::Receiving;
    setEvents(EPOLLIN);
  }

  void sendFailed() {
    // A kept connection the destination closed as the request came: when
    // none of it left, it goes once more on a fresh connection.
    if (reused && nothingLeft() && !retried) return retry();
    fail(kClosed, "Connection closed");
  }

  void retry() {
    retried = true;
    closeConnection(false);
    parser.reset(to->connectionTest ? -1 : to->maxReplySize);
    openConnection();
  }

  // Bytes (or the end) came while the request was still going out.
  void answeredEarly() {
    if (nothingLeft() && !retried) return retry();
    fail(kNetwork, "The destination sent bytes before the whole request was sent");
  }

  void receive() {
    char* buffer = readBuffer();
    for (;;) {
      int n;
      if (ssl) {
        n = SSL_read(ssl, buffer, static_cast<int>(kReadChunk));
        if (n <= 0) {
          const int error = SSL_get_error(ssl, n);
          if (error == SSL_ERROR_WANT_READ) return;
          if (error == SSL_ERROR_WANT_WRITE) return setEvents(EPOLLIN | EPOLLOUT);
          if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && n == 0))
            return ended();
          return fail(kClosed, "Connection closed");
        }
      } else {
        const ssize_t got = ::recv(fd, buffer, kReadChunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got < 0) return fail(kClosed, "Connection closed");
        if (got == 0) return ended();
        n = static_cast<int>(got);
      }
      const size_t used = parser.feed(buffer, static_cast<size_t>(n));
      switch (parser.state()) {
        case ReplyParser::State::Done:
          // Anything after the reply is something no request asked for.
          return succeed(used < static_cast<size_t>(n) || (ssl && SSL_has_pending(ssl)));
        case ReplyParser::State::Failed:
          return failParsed();
        default:
          break;
      }
      // A short read took all there was; the loop tells of more.
      if (!ssl && static_cast<size_t>(n) < kReadChunk) return;
    }
  }

  void ended() {
    parser.connectionEnded();
    if (parser.state() == ReplyParser::State::Done) return succeed(true);
    failParsed();
  }

  void failParsed() {
    switch (parser.failure()) {
      case ReplyParser::Failure::HeadTooLarge:
        return fail(kUnreadable, "The reply's head is larger than " +
                                     QByteArray::number(static_cast<qint64>(ReplyParser::kMaxHead)) +
                                     " bytes.");
      case ReplyParser::Failure::TooLarge:
        return fail(kUnreadable,
                    "The reply is larger than " + QByteArray::number(to->maxReplySize) + " bytes.");
      case ReplyParser::Failure::TwoLengths:
        return fail(kUnreadable, "The reply names two different lengths.");
      case ReplyParser::Failure::Corrupt:
        return fail(kUnreadable, "Data corrupted");
      case ReplyParser::Failure::Closed:
      case ReplyParser::Failure::None:
        return fail(kClosed, "Connection closed");
    }
  }

  void succeed(bool closeAfter) {
    result.ok = true;
    result.status = parser.status();
    result.failure = 0;
    result.timedOut = false;
    result.error.resize(0);
    if (result.status >= 400)
      result.reasonPhrase = parser.reader().reason();
    else
      result.reasonPhrase.resize(0);
    result.body = parser.reader().takeBody();
    if (closeAfter || !parser.keepAlive()) {
      closeConnection(false);
    } else {
      // Kept for the caller's next relay; watched meanwhile, so that the
      // destination's close (or anything it sends) is seen at once.
      phase = Phase::Idle;
      reused = true;
      setEvents(EPOLLIN);
      phaseTimer().start(kMaxIdleMs);
    }
    deliver();
  }

  void fail(int kind, const QByteArray& text, bool timedOut = false) {
    lookupWait.reset();
    dropAttempts();
    closeConnection(false);
    result.ok = false;
    result.status = parser.status();
    result.reasonPhrase.resize(0);
    result.body = QByteArray();
    result.error = text;
    result.failure = kind;
    result.timedOut = timedOut;
    if (timer) timer->stop();
    // What was read of the reply (up to the size limit) goes now, not with
    // the caller's connection.
    parser.reset(0);
    deliver();
  }

  void deliver() {
    if (phase != Phase::Idle && timer) timer->stop();
    body = QByteArray();
    RelayDone* callback = done;
    done = nullptr;
    if (!callback) return;
    if (inStart) {
      // Never from inside start(): from the loop's next turn.
      if (!handOver)
        handOver.reset(new ::util::EventLoop::Timer(*loop, [this] { handOverNow(); }));
      handedTo = callback;
      handOver->start(0);
      return;
    }
    callback->relayDone(result);
  }
  RelayDone* handedTo = nullptr;
  void handOverNow() {
    RelayDone* callback = handedTo;
    handedTo = nullptr;
    if (callback) callback->relayDone(result);
  }

  void onTimer() {
    if (phase == Phase::Idle) {
      closeConnection(true);
      return;
    }
    if (!done) return;
    fail(kCanceled, "Server login connection timed out", true);
  }

  // --- a kept connection between relays

  // True when the kept connection holds nothing unread and is open: only
  // then may a relay use it. Over TLS, records that carry no data (a
  // session ticket) are taken and leave it quiet.
  bool quiet() {
    char byte = 0;
    if (!ssl) {
      const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    for (int i = 0; i < 16; ++i) {
      if (!SSL_has_pending(ssl)) {
        const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      }
      const int n = SSL_read(ssl, readBuffer(), static_cast<int>(kReadChunk));
      if (n > 0 || SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ) return false;
    }
    return false;
  }
};

void DestinationConnection::State::ready(uint32_t happened) {
  switch (phase) {
    case Phase::Handshaking:
      handshake();
      return;
    case Phase::Sending:
      if (happened & EPOLLIN) return answeredEarly();
      if (happened & (EPOLLOUT | EPOLLERR | EPOLLHUP)) sendSome();
      return;
    case Phase::Receiving:
      if (ssl && (events & EPOLLOUT)) setEvents(EPOLLIN);
      receive();
      return;
    case Phase::Idle:
      // The destination closed the kept connection, or sent what no request
      // asked for (a reply to nothing, a late part of one): read by the
      // next relay, those bytes would be taken for its reply. Either way
      // it is not used again.
      if (!quiet()) {
        closeConnection(false);
        if (timer) timer->stop();
      }
      return;
    case Phase::None:
    case Phase::Resolving:
    case Phase::Connecting:
      return;
  }
}

DestinationConnection::DestinationConnection() : m_state(new State) {}

DestinationConnection::~DestinationConnection() = default;

void DestinationConnection::start(const Destination& destination, const std::string& head,
                                  const QByteArray& body, RelayDone* done) {
  State& s = *m_state;
  if (!s.loop) s.loop = ::util::EventLoop::current();
  Q_ASSERT(s.loop);
  Q_ASSERT(!s.done);
  s.to = &destination;
  s.head.assign(head);
  s.body = body;
  s.done = done;
  s.retried = false;
  s.parser.reset(destination.connectionTest ? -1 : destination.maxReplySize);
  s.inStart = true;
  s.phaseTimer().start(destination.timeoutMs);
  s.begin();
  s.inStart = false;
}

}  // namespace network
