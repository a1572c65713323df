#include "network/KIPController.h"

#include <QHash>
#include <QHostAddress>
#include <QLocale>
#include <QSet>
#include <QtDebug>

#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "network/DestinationConnection.h"
#include "network/jwt.h"
#include "network/recordCount.h"
#include "network/util.h"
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
  m_destination.origin = m_origin.toEncoded().toStdString();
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
  using Line = QPair<QByteArray, QByteArray>;
  const QList<Line> lines = {
      Line(QByteArrayLiteral("Host"), m_defaultHost),
      Line(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")),
      Line(QByteArrayLiteral("Connection"), QByteArrayLiteral("Keep-Alive")),
      Line(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("gzip, deflate")),
      Line(QByteArrayLiteral("Accept-Language"), m_acceptLanguage),
      Line(QByteArrayLiteral("User-Agent"), QByteArrayLiteral("Mozilla/5.0")),
  };
  Destination to = m_destination;
  to.connectionTest = true;
  RelayResult result = relayAndWait(to, QByteArrayLiteral("/ping"), lines, QByteArray());
  if (result.timedOut) return false;
  const Failure failure = failureOf(result, url);
  if (failure.kind == 0) return true;
  qDebug().noquote() << QString("\"%1\" %2 %3")
                            .arg(QString::fromUtf8(failure.text), QString::number(failure.kind),
                                 QString::number(result.status));
  return false;
}

RelayResult KIPController::relayAndWait(const Destination& to, const QByteArray& target,
                                        const QList<QPair<QByteArray, QByteArray>>& lines,
                                        const QByteArray& body) {
  // The relay the connection handlers drive from their loops, here on a
  // loop made for this call alone; its deadline bounds the wait.
  ::util::EventLoop loop("kip-relay");
  std::promise<RelayResult> outcome;
  std::future<RelayResult> ended = outcome.get_future();
  std::unique_ptr<DestinationConnection> connection;
  loop.runAndWait([&] {
    connection.reset(new DestinationConnection);
    connection->start(to, target, lines, body,
                      [&outcome](RelayResult result) { outcome.set_value(std::move(result)); });
  });
  RelayResult result = ended.get();
  loop.runAndWait([&connection] { connection.reset(); });
  return result;
}

KIPController::Outgoing KIPController::prepare(const QMap<QByteArray, QByteArray>& headers,
                                               const QString& path,
                                               const QByteArray& body) const {
  // A caller mostly sends one path again and again: the URL and request
  // target made for the last one on this thread serve again.
  struct LastTarget {
    const KIPController* controller = nullptr;
    std::string origin;
    QString path;
    QUrl url;
    QByteArray target;
  };
  thread_local LastTarget last;
  const bool known =
      last.controller == this && last.origin == m_destination.origin && last.path == path;
  const QUrl url = known ? last.url : buildUrl(path);
  const QByteArray& authorization = bearer();
  if (authorization.isEmpty())
    throw std::runtime_error(std::string(util::kSecretVariable) +
                             (util::secretIsInvalid() ? " is not valid UTF-8" : " is not set") +
                             "; no request is relayed without a signing key.");

  // The header lines, in the order and spelling the destination has always
  // received: our Content-Type and token, then the caller's headers sorted
  // by (lower-case) name, each replacing one of ours of the same name (an
  // empty one only removes it), then the length, the connection and coding
  // offers, and language, agent and Host where the caller gave none.
  // The fixed names and values are literals: they cost no allocation.
  using Line = QPair<QByteArray, QByteArray>;
  QList<Line> lines;
  lines.reserve(headers.size() + 8);
  lines.append(Line(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")));
  lines.append(Line(QByteArrayLiteral("Authorization"), authorization));
  // Where each name's line is, by lower-case name, so that replacing one
  // costs the same however many headers the caller sent. A replaced line is
  // marked gone and dropped once at the end.
  QHash<QByteArray, int> at;
  at.reserve(headers.size() + 8);
  at.insert(QByteArrayLiteral("content-type"), 0);
  at.insert(QByteArrayLiteral("authorization"), 1);
  std::vector<char> gone(2, 0);
  gone.reserve(static_cast<size_t>(headers.size()) + 8);
  int goneCount = 0;
  auto append = [&](const QByteArray& lower, Line line) {
    at.insert(lower, static_cast<int>(lines.size()));
    lines.append(std::move(line));
    gone.push_back(0);
  };
  // Headers the caller's Connection header names end here too.
  QSet<QByteArray> connectionOptions;
  const auto connection = headers.constFind(QByteArrayLiteral("connection"));
  if (connection != headers.cend()) {
    for (const QByteArray& option : connection.value().split(','))
      connectionOptions.insert(option.trimmed().toLower());
  } else {
    connectionOptions.insert(QByteArray());
  }
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
    const QByteArray lower = it.key().toLower();
    if (lower == "authorization" || isHopByHop(lower) || isContentNegotiation(lower) ||
        connectionOptions.contains(lower))
      continue;
    const auto earlier = at.find(lower);
    if (earlier != at.end()) {
      gone[static_cast<size_t>(earlier.value())] = 1;
      ++goneCount;
      at.erase(earlier);
    }
    if (!it.value().isEmpty()) append(lower, Line(it.key(), it.value()));
  }
  if (goneCount > 0) {
    QList<Line> kept;
    kept.reserve(lines.size() - goneCount + 8);
    for (int i = 0; i < lines.size(); ++i) {
      if (!gone[static_cast<size_t>(i)]) kept.append(std::move(lines[i]));
    }
    lines = std::move(kept);
  }
  auto has = [&at](const char* lower) {
    return at.contains(QByteArray::fromRawData(lower, static_cast<int>(qstrlen(lower))));
  };
  lines.append(Line(QByteArrayLiteral("Content-Length"), QByteArray::number(body.size())));
  lines.append(Line(QByteArrayLiteral("Connection"), QByteArrayLiteral("Keep-Alive")));
  lines.append(Line(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("gzip, deflate")));
  if (!has("accept-language"))
    lines.append(Line(QByteArrayLiteral("Accept-Language"), m_acceptLanguage));
  if (!has("user-agent"))
    lines.append(Line(QByteArrayLiteral("User-Agent"), QByteArrayLiteral("Mozilla/5.0")));
  if (!has("host")) lines.prepend(Line(QByteArrayLiteral("Host"), m_defaultHost));
  if (!has("content-type") && !body.isEmpty()) {
    qDebug("content-type missing in HTTP POST, defaulting to application/x-www-form-urlencoded. "
           "Use QNetworkRequest::setHeader() to fix this problem.");
    lines.append(Line(QByteArrayLiteral("Content-Type"),
                      QByteArrayLiteral("application/x-www-form-urlencoded")));
  }

  // The request target: the path with dot segments resolved, percent-encoded
  // where needed.  A path that begins with "//" goes out with one leading
  // slash, so it cannot read as an authority; inner empty segments stay.
  if (!known) {
    QUrl folded(url);
    QString foldedPath = url.path(QUrl::FullyDecoded);
    while (foldedPath.startsWith(QLatin1String("//"))) foldedPath.remove(0, 1);
    folded.setPath(withoutDotSegments(foldedPath), QUrl::DecodedMode);
    const QByteArray target = folded.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority |
                                               QUrl::RemoveQuery | QUrl::RemoveFragment);
    last.controller = this;
    last.origin = m_destination.origin;
    last.path = path;
    last.url = url;
    last.target = target.isEmpty() ? QByteArray("/") : target;
  }
  return Outgoing{url, last.target, lines};
}

QByteArray KIPController::repeatToServer(QMap<QByteArray, QByteArray> headers,
                                         const QString& path, const QByteArray& body) const {
  const Outgoing out = prepare(headers, path, body);
  RelayResult result = relayAndWait(m_destination, out.target, out.lines, body);
  return replyOf(result, out.url);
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

namespace {

// What a connection handler keeps between relays: its own connection to the
// destination.
struct RelayState : http::ServiceState {
  DestinationConnection connection;
};

}  // namespace

bool KIPController::serviceLater(http::HttpRequest& request, http::HttpResponse& response,
                                 std::unique_ptr<http::ServiceState>& state,
                                 std::function<void()> done) {
  const QByteArray body = request.getBody();
  Outgoing out;
  try {
    out = prepare(request.getHeaderMap(), QString::fromUtf8(request.getPath()), body);
  } catch (const std::runtime_error& e) {
    // Nothing can be sent: answered at once.
    refuse(response, e.what());
    done();
    return true;
  }
  if (!state) state.reset(new RelayState);
  const QUrl url = out.url;
  static_cast<RelayState&>(*state).connection.start(
      m_destination, out.target, out.lines, body,
      [&request, &response, body, url, done](RelayResult result) {
        QByteArray reply;
        try {
          reply = replyOf(result, url);
        } catch (const std::runtime_error& e) {
          refuse(response, e.what());
          done();
          return;
        }
        answer(request, response, body, reply);
        done();
      });
  return true;
}

void KIPController::answer(http::HttpRequest& request, http::HttpResponse& response,
                           const QByteArray& body, const QByteArray& reply) {
  // The caller gets its answer before the counting below.
  response.write(reply, true);

  const qint64 sent = countSent(body);
  const qint64 received = countReceived(reply);
  qDebug().noquote() << QString("Relay from %1 %2 (Send:%3, Recv:%4)")
                            .arg(QString::fromUtf8(request.getHeader("host")),
                                 QString::fromUtf8(request.getRawPath()), QString::number(sent),
                                 QString::number(received));
  if (sent != received)
    qDebug().noquote()
        << "WARNING: The number of records being sent does not match the number of records received.";
}

}  // namespace network
