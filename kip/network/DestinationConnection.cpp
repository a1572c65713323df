#include "network/DestinationConnection.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "util/EventLoop.h"

namespace network {

namespace {

// A kept connection idle for longer is not used again but replaced: servers
// commonly close idle connections after 5 s or more, and a request sent into
// a connection the server is closing at that moment would be lost.
constexpr long kMaxIdleSeconds = 4;

// A relay is ended by a deadline of the loop's at the relay time-out. The
// library's own time-out is set this much later, as a second line only,
// well apart from the first so that a fault in the first shows.
constexpr long kLibraryTimeoutLaterMs = 5000;

// Where the certificates that HTTPS trusts are found (hashed file names).
constexpr char kCertificateFolder[] = "/etc/ssl/certs";

// Output of the inflater, taken at a time.
constexpr int kInflateChunk = 64 * 1024;

// Whitespace as QByteArray::trimmed sees it.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool equalsIgnoringCase(const QByteArray& a, const char* b) {
  return qstricmp(a.constData(), b) == 0;
}

}  // namespace

struct ReplyReader::Inflater {
  z_stream z{};
  ~Inflater() { inflateEnd(&z); }
};

ReplyReader::ReplyReader(qint64 limit) : m_limit(limit) {}
ReplyReader::~ReplyReader() = default;

void ReplyReader::headLine(const char* data, qint64 size) {
  // Read in place: only the reason phrase and the values kept below are
  // copied, since they outlive the connection's buffer.
  const char* begin = data;
  const char* end = data + size;
  while (begin < end && isBlank(*begin)) ++begin;
  while (end > begin && isBlank(end[-1])) --end;
  const size_t length = static_cast<size_t>(end - begin);
  if (length >= 5 && std::memcmp(begin, "HTTP/", 5) == 0) {
    // A new head (an interim 1xx one came before): start over.
    const char* first = static_cast<const char*>(std::memchr(begin, ' ', length));
    const char* second =
        first ? static_cast<const char*>(std::memchr(first + 1, ' ', end - (first + 1))) : nullptr;
    m_reason = second ? QByteArray(second + 1, static_cast<int>(end - (second + 1))) : QByteArray();
    m_encodings.clear();
    m_length.clear();
    m_twoLengths = false;
    m_headComplete = false;
  } else if (length == 0) {
    m_headComplete = true;
  } else {
    const char* colon = static_cast<const char*>(std::memchr(begin, ':', length));
    if (!colon || colon == begin) return;
    const char* nameEnd = colon;
    while (nameEnd > begin && isBlank(nameEnd[-1])) --nameEnd;
    const auto named = [begin, nameEnd](const char* name) {
      const size_t n = std::strlen(name);
      return static_cast<size_t>(nameEnd - begin) == n && qstrnicmp(begin, name, n) == 0;
    };
    if (named("content-encoding")) {
      m_encodings.append(QByteArray(colon + 1, static_cast<int>(end - (colon + 1))).trimmed());
    } else if (named("content-length")) {
      // Repeated lengths (in lines or in one list) must agree: a reply
      // naming two is refused, never read by a guess at one of them.
      const QByteArray values(colon + 1, static_cast<int>(end - (colon + 1)));
      for (const QByteArray& value : values.split(',')) {
        const QByteArray length = value.trimmed();
        if (m_length.isNull())
          m_length = length;
        else if (length != m_length)
          m_twoLengths = true;
      }
    }
  }
}

void ReplyReader::expectLength(qint64 length) {
  if (m_started) return;
  m_started = true;
  // Only what the request offered is decoded, as a single coding; anything
  // else passes through as it came.
  const QByteArray encoding = m_encodings.join(", ");
  m_decoding = equalsIgnoringCase(encoding, "gzip") || equalsIgnoringCase(encoding, "deflate");
  if (!m_decoding && length > 0 && length <= m_limit) m_body.reserve(static_cast<int>(length));
}

bool ReplyReader::append(const char* data, qint64 size) {
  if (m_limit < 0) return true;
  if (m_body.size() + size > m_limit) {
    m_tooLarge = true;
    return false;
  }
  m_body.append(data, static_cast<int>(size));
  return true;
}

bool ReplyReader::startInflate(bool atEnd) {
  // The first two bytes tell a zlib or gzip stream from a raw deflate one
  // (which some servers send as "deflate").
  if (m_undecided.size() < 2 && !atEnd) return true;
  const unsigned char b0 = m_undecided.size() > 0 ? static_cast<unsigned char>(m_undecided[0]) : 0;
  const unsigned char b1 = m_undecided.size() > 1 ? static_cast<unsigned char>(m_undecided[1]) : 0;
  const bool gzipHeader = b0 == 0x1f && b1 == 0x8b;
  const bool zlibHeader = (b0 & 0x0f) == 8 && ((b0 << 8) | b1) % 31 == 0;
  m_inflater.reset(new Inflater);
  if (inflateInit2(&m_inflater->z, gzipHeader || zlibHeader ? MAX_WBITS + 32 : -MAX_WBITS) !=
      Z_OK) {
    m_inflater.reset();
    m_corrupt = true;
    return false;
  }
  m_inflating = true;
  const QByteArray first = m_undecided;
  m_undecided.clear();
  return inflateSome(first.constData(), first.size());
}

bool ReplyReader::inflateSome(const char* data, qint64 size) {
  z_stream& z = m_inflater->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = static_cast<uInt>(size);
  char out[kInflateChunk];
  // Until the input is used up and no output is pending, or the stream ends
  // (anything after its end is ignored).
  while (!m_inflateDone) {
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    const int rc = inflate(&z, Z_NO_FLUSH);
    // What came out before a fault counts first, so that the verdict does
    // not depend on how the body was cut into pieces.
    const qint64 made = static_cast<qint64>(sizeof out - z.avail_out);
    if (!append(out, made)) return false;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      m_corrupt = true;
      return false;
    }
    if (rc == Z_STREAM_END) m_inflateDone = true;
    if (made == 0 && z.avail_in == 0) break;
    if (rc == Z_BUF_ERROR && made == 0) break;
  }
  return true;
}

bool ReplyReader::bodyPiece(const char* data, qint64 size) {
  if (m_twoLengths) return false;
  if (!m_started) expectLength(-1);
  if (!m_decoding) return append(data, size);
  if (m_inflateDone) return true;
  if (m_inflating) return inflateSome(data, size);
  m_undecided.append(data, static_cast<int>(size));
  return startInflate(false);
}

bool ReplyReader::finish() {
  if (m_twoLengths) return false;
  // A body of one byte still waits for its decoder.
  if (m_decoding && !m_inflating && !m_undecided.isEmpty()) return startInflate(true);
  return !m_corrupt;
}

struct DestinationConnection::State {
  CURL* curl = nullptr;
  // TLS sessions outlive the handle, which is replaced to close a kept
  // connection (see dropConnection).
  CURLSH* share = nullptr;
  char errorText[CURL_ERROR_SIZE] = {};
  // Why the system last refused a socket for this relay (0: it never did):
  // the library reports that as a refused connection without the reason.
  int socketError = 0;
  // The loop of the thread that uses the connection, from its first relay
  // on; the destination's sockets and the time-outs are watched there.
  ::util::EventLoop* loop = nullptr;
  // What the connection is doing, and the one timer that serves it:
  //   None      no connection is kept (none made yet, or it was dropped);
  //             the timer is stopped.
  //   Idle      a connection is kept between relays: its socket (|kept|)
  //             is watched for the destination's close, and the timer is
  //             the idle limit after which it is dropped rather than used
  //             again.
  //   Relaying  a relay is in flight; the timer is its deadline (the relay
  //             time-out), which ends it with an answer. Nothing drops the
  //             connection under a relay.
  // So a connection is idle only while no relay is in it, and the idle
  // limit cannot run out during a relay.
  enum class Phase { None, Idle, Relaying };
  Phase phase = Phase::None;
  curl_socket_t kept = CURL_SOCKET_BAD;
  std::unique_ptr<::util::EventLoop::Timer> phaseTimer;
  // One relay.
  int attempts = 0;
  std::unique_ptr<ReplyReader> reader;
  // Kept between relays: the header list, the lines it was made from, and
  // the URL (set on the handle once: |urlSet|).
  curl_slist* headerList = nullptr;
  QList<QPair<QByteArray, QByteArray>> listLines;
  std::string url;
  bool urlSet = false;
  QByteArray target;
  QByteArray body;
  const Destination* destination = nullptr;

  // A multi handle of this connection's own, through which the loop drives
  // the transfers, so that its cache holds this connection alone.
  CURLM* multi = nullptr;
  // A socket of the destination's in the loop's set. It is added once per
  // connection and changed only when what is wanted of it changes: between
  // relays the kept connection is watched for reading, which is also what
  // the next relay asks for once its request is out, so that relays one
  // after another on a kept connection cost no change at all.
  struct Watched final : ::util::EventLoop::Source {
    State* state = nullptr;
    curl_socket_t socket = CURL_SOCKET_BAD;
    uint32_t events = 0;   // what the set holds; meaningful while inSet
    bool inSet = false;
    uint32_t wanted = 0;   // what the multi handle last asked for
    void ready(uint32_t happened) override { state->onSocketEvents(*this, happened); }
  };
  std::vector<std::unique_ptr<Watched>> watched;
  // Entries given up while the loop may still be inside one of them; they
  // no longer hear anything and go with the next relay.
  std::vector<std::unique_ptr<Watched>> retired;
  std::unique_ptr<::util::EventLoop::Timer> multiTimer;
  int64_t wantedAt = -1;  // ms on the loop's clock; -1: no time-out wanted
  std::function<void(RelayResult)> done;
  // The transfer is in the multi handle (only while Relaying).
  bool inMulti = false;
  // Set while start() adds the transfer to the multi handle.
  bool adding = false;
  // Set while start() itself drives the transfer: an outcome known by then
  // is handed over from the loop.
  bool starting = false;
  // Such hand-overs, dropped with the connection.
  std::unique_ptr<::util::EventLoop::Timer> handOver;
  std::function<void(RelayResult)> handedDone;
  RelayResult handedResult;

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    State& s = *static_cast<State*>(user);
    const size_t length = size * count;
    s.reader->headLine(data, static_cast<qint64>(length));
    return length;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    State& s = *static_cast<State*>(user);
    const size_t length = size * count;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(s.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
      announced = -1;
    s.reader->expectLength(announced);
    return s.reader->bodyPiece(data, static_cast<qint64>(length)) ? length : 0;
  }

  // Called before each attempt to send the request. libcurl sends a request
  // again on a fresh connection when a kept one broke before any answer
  // came; by then the destination may have received it, so a second attempt
  // is refused and the relay fails instead.
  static int onBeforeSending(void* user, char*, char*, int, int) {
    State& s = *static_cast<State*>(user);
    return ++s.attempts > 1 ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
  }

  // The library's sockets as they are made and closed: a descriptor number
  // the system hands out again must not find the entry of the socket that
  // had it before, and a socket must leave the loop before it is closed.
  static curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    const curl_socket_t socket =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket != CURL_SOCKET_BAD)
      static_cast<State*>(user)->forget(socket);
    else
      static_cast<State*>(user)->socketError = errno;
    return socket;
  }
  static int onCloseSocket(void* user, curl_socket_t socket) {
    static_cast<State*>(user)->forget(socket);
    return ::close(socket);
  }

  // The multi handle's requests: watch |socket| for |what|, call back in
  // |timeoutMs| ms.
  static int onSocket(CURL*, curl_socket_t socket, int what, void* user, void*) {
    static_cast<State*>(user)->watchForMulti(socket, what);
    return 0;
  }
  static int onMultiTimer(CURLM*, long timeoutMs, void* user) {
    State& s = *static_cast<State*>(user);
    // A time-out of 0 asked while start() adds the transfer is met by
    // start() itself, which drives the transfer right after.
    if (timeoutMs < 0 || (timeoutMs == 0 && s.adding)) {
      s.wantedAt = -1;
      s.multiTimer->stop();
    } else {
      s.wantedAt = s.loop->now() + timeoutMs;
      s.multiTimer->start(timeoutMs);
    }
    return 0;
  }

  void open();
  bool openMulti();
  void closeMulti();
  void watchForMulti(curl_socket_t socket, int what);
  Watched* find(curl_socket_t socket);
  Watched& entry(curl_socket_t socket);
  // Makes the set hold |events| for the entry's socket.
  void setEvents(Watched& w, uint32_t events);
  // Takes the entry's socket out of the set (it stays known).
  void leaveSet(Watched& w);
  // Drops the entry of |socket|, if any, taking it out of the set.
  void forget(curl_socket_t socket);
  void onSocketEvents(Watched& w, uint32_t happened);
  void onMultiTimeout();
  void act(curl_socket_t socket, int events);
  void finishStarted(CURLcode code);
  // Calls |callback| with |result| from the loop.
  void handOverLater(std::function<void(RelayResult)> callback, RelayResult result);
  // Sets the request's options; false (and |result| says why) when it
  // cannot be made.
  bool prepare(const Destination& destination, const QByteArray& target,
               const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body,
               RelayResult& result);
  // The outcome of the transfer that ended with |code|; clears the request.
  RelayResult conclude(CURLcode code);
  void clearRequest();
  // Phase changes. beginRelay leaves None or Idle and arms the relay's
  // deadline. The relay ends through watchKeptConnection, which enters Idle
  // (a connection is kept) or None.
  void beginRelay(int64_t deadlineMs);
  void watchKeptConnection(curl_socket_t socket);
  void stopWatching();
  ::util::EventLoop::Timer& timer();
  void onPhaseTimer();
  void onReadable();
  // True when the kept connection (if any) holds no unread byte and is not
  // closed by the destination: only then may a relay use it.
  bool keptIsQuiet() const;
  // The relay's deadline passed: ends it with the time-out's failure and
  // drops the connection.
  void endOverdueRelay();
  // Closes the kept connection; never while Relaying.
  void dropConnection();
};

void initialiseDestinationConnections() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

DestinationConnection::DestinationConnection() : m_state(new State) {
  initialiseDestinationConnections();
  m_state->share = curl_share_init();
  // Used by one thread only: no locking functions.
  if (m_state->share) curl_share_setopt(m_state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  m_state->open();
}

DestinationConnection::~DestinationConnection() {
  // At the thread's end, or when the connection handler that kept it goes;
  // on the thread that used it.
  State& s = *m_state;
  // A relay still in flight ends here without a call.
  s.done = nullptr;
  s.handOver.reset();
  s.handedDone = nullptr;
  s.phase = State::Phase::None;
  s.stopWatching();
  s.closeMulti();
  s.clearRequest();
  if (s.curl) curl_easy_cleanup(s.curl);
  s.curl = nullptr;
  curl_slist_free_all(s.headerList);
  s.headerList = nullptr;
  while (!s.watched.empty()) s.forget(s.watched.back()->socket);
  s.retired.clear();
  s.phaseTimer.reset();
  s.multiTimer.reset();
  if (s.share) curl_share_cleanup(s.share);
}

bool DestinationConnection::State::openMulti() {
  if (multi) return true;
  multi = curl_multi_init();
  if (!multi) return false;
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &State::onSocket);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &State::onMultiTimer);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
  if (!multiTimer) multiTimer.reset(new ::util::EventLoop::Timer(*loop, [this] { onMultiTimeout(); }));
  return true;
}

void DestinationConnection::State::onMultiTimeout() {
  act(CURL_SOCKET_TIMEOUT, 0);
  // The handle calls back only when its time-out changes: the time it
  // asked for last is set again (not sooner than 1 ms, so that a time just
  // due cannot turn the loop).
  if (wantedAt >= 0 && multiTimer && !multiTimer->isActive())
    multiTimer->start(std::max<int64_t>(1, wantedAt - loop->now()));
}

// Closes the multi handle and with it the connection it keeps.
void DestinationConnection::State::closeMulti() {
  if (!multi) return;
  if (inMulti && curl) curl_multi_remove_handle(multi, curl);
  inMulti = false;
  curl_multi_cleanup(multi);
  multi = nullptr;
  wantedAt = -1;
  if (multiTimer) multiTimer->stop();
}

DestinationConnection::State::Watched* DestinationConnection::State::find(curl_socket_t socket) {
  for (const std::unique_ptr<Watched>& w : watched) {
    if (w->socket == socket) return w.get();
  }
  return nullptr;
}

DestinationConnection::State::Watched& DestinationConnection::State::entry(curl_socket_t socket) {
  if (Watched* w = find(socket)) return *w;
  watched.emplace_back(new Watched);
  Watched& w = *watched.back();
  w.state = this;
  w.socket = socket;
  return w;
}

void DestinationConnection::State::setEvents(Watched& w, uint32_t events) {
  if (!loop || (w.inSet && w.events == events)) return;
  const int fd = static_cast<int>(w.socket);
  bool ok = w.inSet ? loop->change(fd, events, &w) : loop->watch(fd, events, &w);
  if (!ok && errno == (w.inSet ? ENOENT : EEXIST))
    ok = w.inSet ? loop->watch(fd, events, &w) : loop->change(fd, events, &w);
  w.inSet = ok;
  w.events = events;
}

void DestinationConnection::State::leaveSet(Watched& w) {
  if (!w.inSet) return;
  loop->unwatch(static_cast<int>(w.socket), &w);
  w.inSet = false;
}

void DestinationConnection::State::forget(curl_socket_t socket) {
  for (auto it = watched.begin(); it != watched.end(); ++it) {
    if ((*it)->socket != socket) continue;
    leaveSet(**it);
    retired.push_back(std::move(*it));
    watched.erase(it);
    break;
  }
  if (socket == kept) {
    kept = CURL_SOCKET_BAD;
    // The library closed the kept connection: between relays nothing is
    // kept any longer; during a relay the deadline stays as it is.
    if (phase == Phase::Idle) {
      phase = Phase::None;
      if (phaseTimer) phaseTimer->stop();
    }
  }
}

void DestinationConnection::State::watchForMulti(curl_socket_t socket, int what) {
  // A socket the handle no longer needs stays in the set as it is: it is
  // mostly the connection kept for the next relay, watched for reading
  // from now on anyway (see watchKeptConnection).
  if (what == CURL_POLL_REMOVE) {
    if (Watched* w = find(socket)) w->wanted = 0;
    return;
  }
  Watched& w = entry(socket);
  w.wanted = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
  setEvents(w, w.wanted);
}

// While a transfer runs, readiness goes to the multi handle; between
// relays, the kept connection's socket turning readable is looked at by
// onReadable, and any other socket leaves the set.
void DestinationConnection::State::onSocketEvents(Watched& w, uint32_t happened) {
  const curl_socket_t socket = w.socket;
  if (inMulti && w.wanted != 0) {
    int events = 0;
    if (happened & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) events |= CURL_CSELECT_IN;
    if (happened & EPOLLOUT) events |= CURL_CSELECT_OUT;
    if (happened & EPOLLERR) events |= CURL_CSELECT_ERR;
    act(socket, events);
    return;
  }
  if (phase == Phase::Idle && socket == kept) {
    onReadable();
    return;
  }
  leaveSet(w);
}

void DestinationConnection::State::act(curl_socket_t socket, int events) {
  if (!multi) return;
  int running = 0;
  curl_multi_socket_action(multi, socket, events, &running);
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == curl && inMulti) {
      finishStarted(message->data.result);
      return;
    }
  }
}

void DestinationConnection::State::finishStarted(CURLcode code) {
  // The kept connection's socket is known only while the handle is in the
  // multi handle.
  curl_socket_t keptSocket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &keptSocket) != CURLE_OK)
    keptSocket = CURL_SOCKET_BAD;
  RelayResult result = conclude(code);
  curl_multi_remove_handle(multi, curl);
  inMulti = false;
  Q_ASSERT(phase == Phase::Relaying);
  watchKeptConnection(keptSocket);
  std::function<void(RelayResult)> callback = std::move(done);
  done = nullptr;
  if (!callback) return;
  if (!starting) {
    callback(std::move(result));
    return;
  }
  handOverLater(std::move(callback), std::move(result));
}

// By a timer of the connection's own: a posted call would wake the loop
// through the system for every relay answered this fast.
void DestinationConnection::State::handOverLater(std::function<void(RelayResult)> callback,
                                                 RelayResult result) {
  handedDone = std::move(callback);
  handedResult = std::move(result);
  if (!handOver) {
    handOver.reset(new ::util::EventLoop::Timer(*loop, [this] {
      std::function<void(RelayResult)> call = std::move(handedDone);
      handedDone = nullptr;
      if (call) call(std::move(handedResult));
    }));
  }
  handOver->start(0);
}

void DestinationConnection::State::open() {
  curl = curl_easy_init();
  urlSet = false;
  if (!curl) return;
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  if (share) curl_easy_setopt(curl, CURLOPT_SHARE, share);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // The request leaves in one write and nothing waits for the peer's
  // acknowledgement of a previous segment.
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  // Straight to the destination, whatever proxy variables are set.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
  // Trust: the system's certificate folder only; peer and host name checked.
  curl_easy_setopt(curl, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(curl, CURLOPT_CAPATH, kCertificateFolder);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Bodies are decoded by ReplyReader, gzip and deflate only.
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &State::onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &State::onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &State::onBeforeSending);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &State::onOpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &State::onCloseSocket);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
  // A relay given up at its deadline while its name lookup still waits on
  // the name server leaves that lookup's thread behind to end by itself:
  // without this the library joins the thread, and the serving thread with
  // all of its callers would wait for the name server's time-out.
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
#endif
}

// A kept connection the destination closes would otherwise sit in
// CLOSE-WAIT until the next relay through it, or until its connection
// handler goes. Its socket is watched from the loop, which runs while the
// handler waits for its next request; it is dropped when the destination
// closes it, and at the latest once it is too old to be used again.
void DestinationConnection::State::watchKeptConnection(curl_socket_t socket) {
  if (socket == CURL_SOCKET_BAD) {
    stopWatching();
    return;
  }
  // Sockets of connections no longer kept (the handle replaced one).
  for (size_t i = 0; i < watched.size();) {
    if (watched[i]->socket != socket) {
      forget(watched[i]->socket);
      continue;
    }
    ++i;
  }
  kept = socket;
  setEvents(entry(socket), EPOLLIN);
  phase = Phase::Idle;
  timer().start(kMaxIdleSeconds * 1000);
}

void DestinationConnection::State::beginRelay(int64_t deadlineMs) {
  Q_ASSERT(phase != Phase::Relaying);
  phase = Phase::Relaying;
  timer().start(deadlineMs);
}

::util::EventLoop::Timer& DestinationConnection::State::timer() {
  if (!phaseTimer) phaseTimer.reset(new ::util::EventLoop::Timer(*loop, [this] { onPhaseTimer(); }));
  return *phaseTimer;
}

void DestinationConnection::State::onPhaseTimer() {
  switch (phase) {
    case Phase::Idle:
      dropConnection();
      return;
    case Phase::Relaying:
      endOverdueRelay();
      return;
    case Phase::None:
      // The timer is stopped whenever None is entered.
      Q_ASSERT(false);
      return;
  }
}

void DestinationConnection::State::stopWatching() {
  phase = Phase::None;
  if (phaseTimer) phaseTimer->stop();
  if (kept == CURL_SOCKET_BAD) return;
  if (Watched* w = find(kept)) leaveSet(*w);
  kept = CURL_SOCKET_BAD;
}

void DestinationConnection::State::onReadable() {
  // An idle connection turns readable when the destination closes it
  // (CLOSE-WAIT), or when bytes arrive that no request asked for: a late
  // part of an earlier reply, or a reply to nothing. Read by the next
  // relay, those bytes would be taken for its own reply, and each later
  // relay on the connection would get the reply meant for the one before.
  // Either way the connection is not used again.
  dropConnection();
}

bool DestinationConnection::State::keptIsQuiet() const {
  if (kept == CURL_SOCKET_BAD) return true;
  char byte = 0;
  const ssize_t n = ::recv(static_cast<int>(kept), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // Nothing waiting (EAGAIN) is the only state a relay may start from; bytes
  // or the destination's close may not have been reported by the loop yet.
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void DestinationConnection::State::endOverdueRelay() {
  Q_ASSERT(inMulti);
  // The transfer is given up first (its connection closed with it, as the
  // destination may still answer), then its outcome is read.
  if (inMulti) curl_multi_remove_handle(multi, curl);
  inMulti = false;
  RelayResult result = conclude(CURLE_OPERATION_TIMEDOUT);
  phase = Phase::None;
  dropConnection();
  std::function<void(RelayResult)> callback = std::move(done);
  done = nullptr;
  if (callback) callback(std::move(result));
}

void DestinationConnection::State::dropConnection() {
  // Only a connection no relay is in is dropped: a relay always ends with
  // its answer first.
  Q_ASSERT(phase != Phase::Relaying);
  // The handle owns the connection: a new handle (with the same options and
  // the shared TLS sessions) starts without one.
  stopWatching();
  closeMulti();
  if (curl) curl_easy_cleanup(curl);
  curl = nullptr;
  while (!watched.empty()) forget(watched.back()->socket);
  open();
}

namespace {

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

// Whether the process has no descriptor free (or the system none at all):
// a connection, or a name lookup's thread, could not be made for that,
// which the library reports as a refused connection or an unknown host.
bool outOfDescriptors(long osError) {
  if (osError == EMFILE || osError == ENFILE) return true;
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe >= 0) {
    ::close(probe);
    return false;
  }
  return errno == EMFILE || errno == ENFILE;
}

// The failure texts the agent logs, by kind of failure (the same texts as
// before it kept connections), and the kind's number.
void describe(CURLcode code, CURL* curl, const Destination& destination, const char* detail,
              int socketError, RelayResult& result) {
  const auto set = [&result](int failure, const QByteArray& text) {
    result.failure = failure;
    result.error = text;
  };
  if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
      code == CURLE_OUT_OF_MEMORY) {
    long error = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &error);
    // Not the destination's doing: the operator's limit of open files. The
    // socket's own refusal first: by the time of the check below another
    // relay may have freed a descriptor.
    if (socketError == EMFILE || socketError == ENFILE || outOfDescriptors(error))
      return set(kNetwork, "Too many open files: no descriptor was free to reach the destination");
  }
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      result.timedOut = true;
      return set(kCanceled, "Server login connection timed out");
    case CURLE_COULDNT_RESOLVE_HOST:
      return set(kHostNotFound, "Host " + destination.hostName + " not found");
    case CURLE_COULDNT_CONNECT: {
      long error = 0;
      curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &error);
      switch (error) {
        case ENETUNREACH: return set(kNetwork, "Network unreachable");
        case EHOSTUNREACH: return set(kNetwork, "Host unreachable");
        case EACCES:
        case EPERM: return set(kNetwork, "Permission denied");
        case ETIMEDOUT: return set(kSocketTimeout, "Socket operation timed out");
        default: return set(kRefused, "Connection refused");
      }
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_ENGINE_INITFAILED:
      return set(kHandshake, "SSL handshake failed");
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_ABORTED_BY_CALLBACK:
      return set(kClosed, "Connection closed");
    default:
      return set(kNetwork, QByteArray(*detail ? detail : curl_easy_strerror(code)));
  }
}

}  // namespace

void DestinationConnection::State::clearRequest() {
  if (curl) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_REQUEST_TARGET, static_cast<char*>(nullptr));
  }
  body = QByteArray();
  target = QByteArray();
  reader.reset();
  destination = nullptr;
}

bool DestinationConnection::State::prepare(const Destination& to, const QByteArray& requestTarget,
                                           const QList<QPair<QByteArray, QByteArray>>& headers,
                                           const QByteArray& requestBody, RelayResult& result) {
  if (!curl) {
    result.error = "Out of memory";
    return false;
  }
  attempts = 0;
  reader.reset(new ReplyReader(to.connectionTest ? -1 : to.maxReplySize));
  errorText[0] = '\0';
  socketError = 0;
  destination = &to;

  // The header list of the previous relay serves again when the lines are
  // the same, as they mostly are from one caller.
  if (!headerList || headers != listLines) {
    // Entries without a value take back a header the library would add of
    // its own; they come first so that the library finds them before any
    // header of the same name given below, which then goes out unchanged in
    // its place.
    curl_slist* list = nullptr;
    curl_slist* last = nullptr;
    bool failed = false;
    // Each entry goes after the last one: given the whole list, the library
    // would walk all of it for every entry added.
    auto add = [&](const QByteArray& line) {
      curl_slist* next = curl_slist_append(last, line.constData());
      if (!next) {
        failed = true;
        return;
      }
      if (!list) list = next;
      last = last ? last->next : next;
    };
    for (const char* own : {"Host:", "Accept:", "Expect:", "Content-Type:", "Transfer-Encoding:"})
      add(own);
    for (const auto& header : headers) add(header.first + ": " + header.second);
    if (failed) {
      curl_slist_free_all(list);
      reader.reset();
      result.error = "Out of memory";
      return false;
    }
    curl_slist_free_all(headerList);
    headerList = list;
    listLines = headers;
  }
  // The library keeps pointers to these until the transfer ends.
  body = requestBody;
  target = requestTarget;
  if (url.size() != to.origin.size() + 1 || url.compare(0, to.origin.size(), to.origin) != 0) {
    url = to.origin + "/";
    urlSet = false;
  }
  if (!urlSet) curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  urlSet = true;
  curl_easy_setopt(curl, CURLOPT_REQUEST_TARGET, target.constData());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
  if (to.connectionTest) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_ENABLE_ALPN, 0L);
  } else {
    // Also makes the request a POST again.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, to.timeoutMs);
  return true;
}

RelayResult DestinationConnection::State::conclude(CURLcode code) {
  RelayResult result;
  const Destination& to = *destination;
  ReplyReader& r = *reader;
  // A head cut off before its end is a lost connection, not an answer.
  const bool finished = code == CURLE_OK && r.headComplete() && r.finish();
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  result.status = static_cast<int>(status);
  result.reasonPhrase = r.reason();
  if (r.tooLarge()) {
    result.failure = kUnreadable;
    result.error = "The reply is larger than " + QByteArray::number(to.maxReplySize) + " bytes.";
  } else if (r.twoLengths()) {
    result.failure = kUnreadable;
    result.error = "The reply names two different lengths.";
  } else if (r.corrupt()) {
    result.failure = kUnreadable;
    result.error = "Data corrupted";
  } else if (!finished) {
    if (code == CURLE_OK) {
      result.failure = kClosed;
      result.error = "Connection closed";
    } else {
      describe(code, curl, to, errorText, socketError, result);
    }
  } else {
    result.ok = true;
    result.body = r.takeBody();
  }
  clearRequest();
  return result;
}

void DestinationConnection::start(const Destination& destination, const QByteArray& target,
                                  const QList<QPair<QByteArray, QByteArray>>& headers,
                                  const QByteArray& body, std::function<void(RelayResult)> done) {
  State& s = *m_state;
  if (!s.loop) s.loop = ::util::EventLoop::current();
  Q_ASSERT(s.loop);
  s.retired.clear();
  // Bytes that came on the kept connection since the last relay, not yet
  // seen by the loop, would be read as this relay's reply.
  if (s.phase == State::Phase::Idle && !s.keptIsQuiet()) s.dropConnection();
  RelayResult result;
  if (!s.openMulti()) result.error = "Out of memory";
  if (result.error.isEmpty() && s.prepare(destination, target, headers, body, result)) {
    // Before the library touches the kept connection: from here on nothing
    // drops it, and the deadline guarantees that |done| is called.
    s.beginRelay(destination.timeoutMs);
    curl_easy_setopt(s.curl, CURLOPT_TIMEOUT_MS, destination.timeoutMs + kLibraryTimeoutLaterMs);
    s.adding = true;
    const CURLMcode added = curl_multi_add_handle(s.multi, s.curl);
    s.adding = false;
    if (added == CURLM_OK) {
      s.inMulti = true;
      s.done = std::move(done);
      // The request leaves now rather than from the next turn of the loop.
      s.starting = true;
      s.act(CURL_SOCKET_TIMEOUT, 0);
      s.starting = false;
      return;
    }
    s.clearRequest();
    result.error = "Out of memory";
    // Nothing was sent; the connection is not trusted to be reusable.
    s.phase = State::Phase::None;
    s.dropConnection();
  }
  // Failed before anything was sent: the answer still comes from the loop.
  s.handOverLater(std::move(done), std::move(result));
}

}  // namespace network
