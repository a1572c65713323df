#include "network/KIPController.h"

#include <QHostAddress>
#include <QLocale>
#include <QtDebug>

#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "network/DestinationConnection.h"
#include "network/jwt.h"
#include "network/recordCount.h"
#include "network/util.h"
#include "util/ascii.h"
#include "util/EventLoop.h"

namespace network {

namespace {

// Headers that describe the caller's own connection or framing, or carry
// credentials meant for a proxy (this agent); the network layer makes its
// own for the relay and proxy credentials never travel on.
bool isHopByHop(const QByteArray& name) {
  static const char* const kNames[] = {"connection",       "keep-alive",         "transfer-encoding",
                                       "te",               "trailer",            "upgrade",
                                       "proxy-connection", "proxy-authorization", "content-length"};
  const QByteArray lower = name.toLower();
  for (const char* n : kNames) {
    if (lower == n) return true;
  }
  return false;
}

// The caller gets the destination's body without its headers, so the body
// must arrive decoded: the network layer negotiates the content encoding
// itself and decodes only what it asked for.  A caller's Accept-Encoding
// would make it pass compressed bytes through unmarked.
bool isContentNegotiation(const QByteArray& name) {
  return name.toLower() == "accept-encoding";
}

// The Accept-Language value sent when the caller gave none: the system
// locale's name ("en,*" for the C locale), as browsers send it.
QByteArray defaultAcceptLanguage() {
  const QString locale = QLocale::system().name().replace('_', '-');
  if (locale == "C") return "en,*";
  if (locale.startsWith("en-")) return (locale + ",*").toLatin1();
  return (locale + ",en,*").toLatin1();
}

// The Authorization value of every relay, made once from the signing key;
// empty without a key.
const QByteArray& bearer() {
  static const QByteArray value = [] {
    const QString secret = util::buildSecret();
    return secret.isEmpty() ? QByteArray() : "Bearer " + jwt::buildJWT(secret).toLatin1();
  }();
  return value;
}

// The kind of failure of a destination's status of 400 and above, numbered
// as the connection test's line has always shown it.
int statusFailure(int status) {
  switch (status) {
    case 400: return 302;
    case 401: return 204;
    case 403: return 201;
    case 404: return 203;
    case 405: return 202;
    case 407: return 105;
    case 409: return 206;
    case 410: return 207;
    case 418: return 302;
    case 500: return 401;
    case 501: return 402;
    case 503: return 403;
    default: return status > 500 ? 499 : 299;
  }
}

// The path with its "." and ".." segments resolved as RFC 3986 (5.2.4)
// resolves them: "/a/./b/../c" gives "/a/c", "/a/b/.." gives "/a/", a ".."
// at the top is dropped, and segments that merely start with a dot (".b",
// "...") are names like any other. Empty segments stay. Done here rather
// than by QUrl::NormalizePathSegments, whose result differs between Qt
// releases (before 6.8, "/a/./b/../c" became "/a//c" and "/a/.b" lost its dot).
QString withoutDotSegments(const QString& path) {
  QString out;
  out.reserve(path.size());
  // Drops the last segment of |out| together with the slash before it.
  const auto dropLastSegment = [&out] {
    const qsizetype slash = out.lastIndexOf(QLatin1Char('/'));
    out.truncate(slash < 0 ? 0 : slash);
  };
  const qsizetype n = path.size();
  qsizetype at = 0;
  // The segment at |at| after a slash: its length up to the next slash or the end.
  const auto segmentLength = [&path, n](qsizetype from) {
    const qsizetype slash = path.indexOf(QLatin1Char('/'), from);
    return (slash < 0 ? n : slash) - from;
  };
  while (at < n) {
    if (path.at(at) != QLatin1Char('/')) {
      // A relative start: leading "." and ".." segments go, the rest is kept.
      const qsizetype length = segmentLength(at);
      const QStringView segment = QStringView(path).mid(at, length);
      if (segment != QLatin1String(".") && segment != QLatin1String(".."))
        out += segment;
      at += length;
      if (at < n && (segment == QLatin1String(".") || segment == QLatin1String(".."))) ++at;
      continue;
    }
    const qsizetype length = segmentLength(at + 1);
    const QStringView segment = QStringView(path).mid(at + 1, length);
    const bool last = at + 1 + length == n;
    if (segment == QLatin1String(".")) {
      if (last) out += QLatin1Char('/');
    } else if (segment == QLatin1String("..")) {
      dropLastSegment();
      if (last) out += QLatin1Char('/');
    } else {
      out += QLatin1Char('/');
      out += segment;
    }
    at += 1 + length;
  }
  return out;
}

}  // namespace

KIPController::KIPController(const QString& server, quint16 port, QObject* parent)
    : http::HttpRequestHandler(parent), server(server), port(port), m_useTLS(true) {
  if (server.isEmpty()) throw std::runtime_error("A server address was not provided.");
  initialiseDestinationConnections();
  m_acceptLanguage = defaultAcceptLanguage();
  buildDestination();
}

void KIPController::useTLS(bool enabled) {
  m_useTLS = enabled;
  buildDestination();
}

void KIPController::setMaxReplySize(qint64 bytes) {
  m_maxReplySize = bytes;
  m_destination.maxReplySize = bytes;
}

void KIPController::buildDestination() {
  m_origin = QUrl();
  m_origin.setScheme(m_useTLS ? "https" : "http");
  m_origin.setHost(server);
  m_origin.setPort(port);

  // The destination's own name and port, an IPv6 address in brackets.
  QHostAddress address;
  if (address.setAddress(m_origin.host()))
    m_defaultHost = address.protocol() == QAbstractSocket::IPv6Protocol
                        ? '[' + m_origin.host().toLatin1() + ']'
                        : m_origin.host().toLatin1();
  else
    m_defaultHost = m_origin.host(QUrl::FullyEncoded).toLatin1();
  m_defaultHost += ':' + QByteArray::number(port);

  m_destination.tls = m_useTLS;
  m_destination.host = m_origin.host(QUrl::FullyEncoded).toStdString();
  m_destination.port = port;
  m_destination.hostName = server.toUtf8();
  m_destination.maxReplySize = m_maxReplySize;
  m_destination.timeoutMs = util::relayTimeoutMs();
}

QUrl KIPController::buildUrl(const QString& path) const {
  // Built on the fixed origin so that no caller's path can change the host
  // that receives the token.
  if (!path.startsWith('/')) throw std::runtime_error("The request path does not start with '/'.");
  QUrl url(m_origin);
  url.setPath(path, QUrl::DecodedMode);
  if (!url.isValid())
    throw std::runtime_error("Invalid destination URL: " + url.errorString().toStdString());
  return url;
}

bool KIPController::test() const {
  QUrl url(m_origin);
  url.setPath("/ping");
  qDebug().noquote() << QString("Testing \"%1\"").arg(url.toString());

  // Every header is named here, in the order the destination has always
  // received them; no token. No redirect is followed.
  std::string head = "GET /ping HTTP/1.1\r\nHost: ";
  head += m_defaultHost.constData();
  head += "\r\nContent-Type: application/json\r\nConnection: Keep-Alive\r\n"
          "Accept-Encoding: gzip, deflate\r\nAccept-Language: ";
  head += m_acceptLanguage.constData();
  head += "\r\nUser-Agent: Mozilla/5.0\r\n\r\n";
  Destination to = m_destination;
  to.connectionTest = true;
  RelayResult result = relayAndWait(to, head, QByteArray());
  if (result.timedOut) return false;
  const Failure failure = failureOf(result, url);
  if (failure.kind == 0) return true;
  qDebug().noquote() << QString("\"%1\" %2 %3")
                            .arg(QString::fromUtf8(failure.text), QString::number(failure.kind),
                                 QString::number(result.status));
  return false;
}

namespace {

// Waits on another thread for a relay's outcome.
struct Outcome final : RelayDone {
  std::promise<RelayResult> promise;
  void relayDone(RelayResult& result) override { promise.set_value(std::move(result)); }
};

}  // namespace

RelayResult KIPController::relayAndWait(const Destination& to, const std::string& head,
                                        const QByteArray& body) {
  // The relay the connection handlers drive from their loops, here on a
  // loop made for this call alone; its deadline bounds the wait.
  ::util::EventLoop loop("kip-relay");
  Outcome outcome;
  std::future<RelayResult> ended = outcome.promise.get_future();
  std::unique_ptr<DestinationConnection> connection;
  loop.runAndWait([&] {
    connection.reset(new DestinationConnection);
    connection->start(to, head, body, &outcome);
  });
  RelayResult result = ended.get();
  loop.runAndWait([&connection] { connection.reset(); });
  return result;
}

namespace {

bool equalsLower(const char* lower, const char* text, int size) {
  return static_cast<int>(std::strlen(lower)) == size && qstrnicmp(lower, text, static_cast<uint>(size)) == 0;
}

// Whether |name| (lower case) is one of the caller's Connection header's
// options (|options|: its value; null when there is none, and then only an
// empty name counts), which end at this hop.
bool namedByConnection(const QByteArray* options, const QByteArray& name) {
  if (!options) return name.isEmpty();
  const char* at = options->constData();
  const char* const end = at + options->size();
  for (;;) {
    const char* comma = static_cast<const char*>(std::memchr(at, ',', static_cast<size_t>(end - at)));
    const char* b = at;
    const char* e = comma ? comma : end;
    while (b < e && ::util::isBlank(*b)) ++b;
    while (e > b && ::util::isBlank(e[-1])) --e;
    if (static_cast<int>(e - b) == name.size() && qstrnicmp(b, name.constData(), static_cast<uint>(name.size())) == 0)
      return true;
    if (!comma) return false;
    at = comma + 1;
  }
}

void appendLine(std::string& head, const char* name, int nameSize, const char* value, int valueSize) {
  head.append(name, static_cast<size_t>(nameSize));
  head.append(": ", 2);
  head.append(value, static_cast<size_t>(valueSize));
  head.append("\r\n", 2);
}

void appendLine(std::string& head, const QByteArray& name, const QByteArray& value) {
  appendLine(head, name.constData(), name.size(), value.constData(), value.size());
}

}  // namespace

void KIPController::prepare(const QMap<QByteArray, QByteArray>& headers, const QByteArray& path,
                            qint64 bodySize, std::string& head, QUrl& url) const {
  // A caller mostly sends one path again and again: the URL and request
  // target made for the last one on this thread serve again.
  struct LastTarget {
    const KIPController* controller = nullptr;
    std::string host;
    bool tls = false;
    QByteArray path;
    QUrl url;
    QByteArray target;
  };
  thread_local LastTarget last;
  const bool known = last.controller == this && last.tls == m_destination.tls &&
                     last.host == m_destination.host && last.path == path;
  if (!known) {
    const QUrl built = buildUrl(QString::fromUtf8(path));
    // The request target: the path with dot segments resolved,
    // percent-encoded where needed. A path that begins with "//" goes out
    // with one leading slash, so it cannot read as an authority; inner
    // empty segments stay.
    QUrl folded(built);
    QString foldedPath = built.path(QUrl::FullyDecoded);
    while (foldedPath.startsWith(QLatin1String("//"))) foldedPath.remove(0, 1);
    folded.setPath(withoutDotSegments(foldedPath), QUrl::DecodedMode);
    const QByteArray target = folded.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority |
                                               QUrl::RemoveQuery | QUrl::RemoveFragment);
    last.controller = this;
    last.host = m_destination.host;
    last.tls = m_destination.tls;
    last.path = path;
    last.url = built;
    last.target = target.isEmpty() ? QByteArray("/") : target;
  }
  url = last.url;
  const QByteArray& authorization = bearer();
  if (authorization.isEmpty())
    throw std::runtime_error(std::string(util::kSecretVariable) +
                             (util::secretIsInvalid() ? " is not valid UTF-8" : " is not set") +
                             "; no request is relayed without a signing key.");

  // The header lines, in the order and spelling the destination has always
  // received: our Content-Type and token, then the caller's headers by
  // (lower-case) name, a caller's Content-Type taking the place of ours (an
  // empty one only removes it), then the length, the connection and coding
  // offers, and language, agent and Host where the caller gave none. The
  // caller's Host passes as it came, an empty one included.
  const auto connection = headers.constFind(QByteArrayLiteral("connection"));
  const QByteArray* options = connection != headers.cend() ? &connection.value() : nullptr;
  const auto passes = [options](const QByteArray& lower) {
    return lower != "authorization" && !isHopByHop(lower) && !isContentNegotiation(lower) &&
           !namedByConnection(options, lower);
  };
  bool callerHost = false, callerType = false, typeGiven = false, language = false, agent = false;
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
    const QByteArray& name = it.key();
    if (!passes(name)) continue;
    const bool given = !it.value().isEmpty();
    if (equalsLower("host", name.constData(), name.size())) callerHost = true;
    if (equalsLower("content-type", name.constData(), name.size())) {
      callerType = true;
      typeGiven = given;
    }
    if (given && equalsLower("accept-language", name.constData(), name.size())) language = true;
    if (given && equalsLower("user-agent", name.constData(), name.size())) agent = true;
  }

  head.clear();
  head.append("POST ", 5);
  head.append(last.target.constData(), static_cast<size_t>(last.target.size()));
  head.append(" HTTP/1.1\r\n", 11);
  if (!callerHost) appendLine(head, "Host", 4, m_defaultHost.constData(), m_defaultHost.size());
  if (!callerType) head.append("Content-Type: application/json\r\n");
  appendLine(head, "Authorization", 13, authorization.constData(), authorization.size());
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
    const QByteArray& name = it.key();
    if (!passes(name)) continue;
    if (it.value().isEmpty() && !equalsLower("host", name.constData(), name.size())) continue;
    appendLine(head, name, it.value());
  }
  char length[24];
  const int lengthSize = std::snprintf(length, sizeof length, "%lld", static_cast<long long>(bodySize));
  appendLine(head, "Content-Length", 14, length, lengthSize);
  head.append("Connection: Keep-Alive\r\nAccept-Encoding: gzip, deflate\r\n");
  if (!language)
    appendLine(head, "Accept-Language", 15, m_acceptLanguage.constData(), m_acceptLanguage.size());
  if (!agent) head.append("User-Agent: Mozilla/5.0\r\n");
  if ((callerType && !typeGiven) && bodySize > 0) {
    qDebug("content-type missing in HTTP POST, defaulting to application/x-www-form-urlencoded. "
           "Use QNetworkRequest::setHeader() to fix this problem.");
    head.append("Content-Type: application/x-www-form-urlencoded\r\n");
  }
  head.append("\r\n", 2);
}

QByteArray KIPController::repeatToServer(QMap<QByteArray, QByteArray> headers,
                                         const QString& path, const QByteArray& body) const {
  std::string head;
  QUrl url;
  prepare(headers, path.toUtf8(), body.size(), head, url);
  RelayResult result = relayAndWait(m_destination, head, body);
  return replyOf(result, url);
}

KIPController::Failure KIPController::failureOf(const RelayResult& result, const QUrl& url) {
  if (!result.ok) return Failure{result.failure ? result.failure : 99, result.error};
  if (result.status == 401) return Failure{statusFailure(401), "Host requires authentication"};
  if (result.status == 407) return Failure{statusFailure(407), "Proxy requires authentication"};
  if (result.status >= 400)
    return Failure{statusFailure(result.status),
                   "Error transferring " + url.toString().toUtf8() +
                       " - server replied: " + QString::fromLatin1(result.reasonPhrase).toUtf8()};
  return Failure{};
}

QByteArray KIPController::replyOf(RelayResult& result, const QUrl& url) {
  const Failure failure = failureOf(result, url);
  if (failure.kind != 0) throw std::runtime_error(failure.text.toStdString());
  return std::move(result.body);
}

void KIPController::service_(http::HttpRequest& request, http::HttpResponse& response) {
  const QByteArray body = request.getBody();
  QByteArray reply;
  try {
    reply = repeatToServer(request.getHeaderMap(), QString::fromUtf8(request.getPath()), body);
  } catch (const std::runtime_error& e) {
    refuse(response, e.what());
    return;
  }
  answer(request, response, body, reply);
}

void KIPController::refuse(http::HttpResponse& response, const char* reason) {
  qDebug().noquote() << "ERROR:" << QString::fromUtf8(reason);
  response.setStatus(504, "Gateway timeout");
}

// A caller's connection to the destination and its relay in flight, kept
// by the connection handler while the caller's connection lasts.
struct KIPController::CallerRelay final : http::ServiceState, RelayDone {
  DestinationConnection connection;
  std::string head;
  QUrl url;
  QByteArray body;
  http::HttpRequest* request = nullptr;
  http::HttpResponse* response = nullptr;
  std::function<void()> done;

  void relayDone(RelayResult& result) override {
    std::function<void()> finished = std::move(done);
    done = nullptr;
    const Failure failure = failureOf(result, url);
    if (failure.kind != 0)
      refuse(*response, failure.text.constData());
    else
      answer(*request, *response, body, result.body);
    body = QByteArray();
    result.body = QByteArray();
    finished();
  }
};

bool KIPController::serviceLater(http::HttpRequest& request, http::HttpResponse& response,
                                 std::unique_ptr<http::ServiceState>& state,
                                 std::function<void()> done) {
  if (!state) state.reset(new CallerRelay);
  auto& relay = static_cast<CallerRelay&>(*state);
  relay.body = request.getBody();
  try {
    prepare(request.getHeaderMap(), request.getPath(), relay.body.size(), relay.head, relay.url);
  } catch (const std::runtime_error& e) {
    // Nothing can be sent: answered at once.
    refuse(response, e.what());
    done();
    return true;
  }
  relay.request = &request;
  relay.response = &response;
  relay.done = std::move(done);
  relay.connection.start(m_destination, relay.head, relay.body, &relay);
  return true;
}

void KIPController::answer(http::HttpRequest& request, http::HttpResponse& response,
                           const QByteArray& body, const QByteArray& reply) {
  // The caller gets its answer before the counting below.
  response.write(reply, true);

  const qint64 sent = countSent(body);
  const qint64 received = countReceived(reply);
  // Put together in the thread's own buffer: the log takes it as UTF-8.
  thread_local std::string line;
  line.assign("Relay from ", 11);
  const QByteArray host = request.getHeader(QByteArrayLiteral("host"));
  line.append(host.constData(), static_cast<size_t>(host.size()));
  line.push_back(' ');
  const QByteArray path = request.getRawPath();
  line.append(path.constData(), static_cast<size_t>(path.size()));
  char counts[64];
  line.append(counts, static_cast<size_t>(std::snprintf(counts, sizeof counts, " (Send:%lld, Recv:%lld)",
                                                        static_cast<long long>(sent),
                                                        static_cast<long long>(received))));
  qDebug("%s", line.c_str());
  if (sent != received)
    qDebug().noquote()
        << "WARNING: The number of records being sent does not match the number of records received.";
}

}  // namespace network
