#include "network/KIPController.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QtDebug>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "network/jwt.h"
#include "network/util.h"

namespace network {

namespace {

// Headers that describe the caller's own connection or framing; the network
// layer makes its own for the relay.
bool isHopByHop(const QByteArray& name) {
  static const char* const kNames[] = {"connection", "keep-alive", "transfer-encoding", "te",
                                       "trailer",    "upgrade",    "proxy-connection",
                                       "content-length"};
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

// Waits for |reply| in a local event loop for at most the relay time-out.
// Returns false when the time ran out first.
bool waitForReply(QNetworkReply* reply) {
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  timer.start(util::relayTimeoutMs());
  if (!reply->isFinished()) loop.exec();
  timer.stop();
  if (reply->isFinished()) return true;
  QObject::disconnect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  reply->abort();
  return false;
}

// Records in a request: the '}' count of a "data" member that is a string.
qint64 countSent(const QByteArray& body) {
  const QJsonValue data = QJsonDocument::fromJson(body).object().value("data");
  if (!data.isString()) return 0;
  return data.toString().count('}');
}

// Records the destination reports: data.record_count when it is a whole number.
qint64 countReceived(const QByteArray& reply) {
  const QJsonValue count =
      QJsonDocument::fromJson(reply).object().value("data").toObject().value("record_count");
  if (!count.isDouble()) return 0;
  const double value = count.toDouble();
  if (std::floor(value) != value || std::fabs(value) > 9.0e15) return 0;
  return static_cast<qint64>(value);
}

struct ReplyDeleter {
  void operator()(QNetworkReply* reply) const { delete reply; }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

}  // namespace

KIPController::KIPController(const QString& server, quint16 port, QObject* parent)
    : http::HttpRequestHandler(parent), server(server), port(port), m_useTLS(true) {
  if (server.isEmpty()) throw std::runtime_error("A server address was not provided.");
}

void KIPController::useTLS(bool enabled) { m_useTLS = enabled; }

QUrl KIPController::buildUrl(const QString& path) const {
  // Built from parts so that no caller's path can change the host that
  // receives the token.
  if (!path.startsWith('/')) throw std::runtime_error("The request path does not start with '/'.");
  QUrl url;
  url.setScheme(m_useTLS ? "https" : "http");
  url.setHost(server);
  url.setPort(port);
  url.setPath(path, QUrl::DecodedMode);
  if (!url.isValid())
    throw std::runtime_error("Invalid destination URL: " + url.errorString().toStdString());
  return url;
}

bool KIPController::test() const {
  QUrl url;
  url.setScheme(m_useTLS ? "https" : "http");
  url.setHost(server);
  url.setPort(port);
  url.setPath("/ping");
  qDebug().noquote() << QString("Testing \"%1\"").arg(url.toString());

  QNetworkAccessManager manager;
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  request.setSslConfiguration(QSslConfiguration::defaultConfiguration());
  ReplyPtr reply(manager.get(request));
  if (!waitForReply(reply.get())) return false;
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() != QNetworkReply::NoError || status == 401) {
    qDebug().noquote() << QString("\"%1\" %2 %3")
                              .arg(reply->errorString(),
                                   QString::number(static_cast<int>(reply->error())),
                                   QString::number(status));
    return false;
  }
  return true;
}

QByteArray KIPController::repeatToServer(QMap<QByteArray, QByteArray> headers,
                                         const QString& path, const QByteArray& body) const {
  const QUrl url = buildUrl(path);
  const QString secret = util::buildSecret();
  if (secret.isEmpty())
    throw std::runtime_error(std::string(util::kSecretVariable) +
                             " is not set; no request is relayed without a signing key.");

  QNetworkAccessManager manager;
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  request.setRawHeader("Authorization", QString("Bearer %1").arg(jwt::buildJWT(secret)).toUtf8());
  request.setSslConfiguration(QSslConfiguration::defaultConfiguration());
  for (auto it = headers.begin(); it != headers.end();) {
    if (it.key().toLower() == "authorization" || isHopByHop(it.key()) ||
        isContentNegotiation(it.key()))
      it = headers.erase(it);
    else
      ++it;
  }
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) request.setRawHeader(it.key(), it.value());

  ReplyPtr reply(manager.post(request, body));
  if (!waitForReply(reply.get())) throw std::runtime_error("Server login connection timed out");
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() != QNetworkReply::NoError || status == 401)
    throw std::runtime_error(reply->errorString().toStdString());
  return reply->readAll();
}

void KIPController::service_(http::HttpRequest& request, http::HttpResponse& response) {
  const QByteArray body = request.getBody();
  QByteArray reply;
  try {
    reply = repeatToServer(request.getHeaderMap(), QString::fromUtf8(request.getPath()), body);
  } catch (const std::runtime_error& e) {
    qDebug().noquote() << "ERROR:" << QString::fromStdString(e.what());
    response.setStatus(504, "Gateway timeout");
    return;
  }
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
