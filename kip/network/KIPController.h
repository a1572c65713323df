#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include "http/HttpRequestHandler.h"
#include "network/DestinationConnection.h"

namespace network {

// The agent's request handler: relays every request to one destination as a
// POST carrying the bearer token and answers with the destination's body, or
// with 504 "Gateway timeout" when the relay fails. Also runs the connection
// test. Its settings are fixed before the listener starts, so service_ may
// run on several connection threads at once.
class KIPController : public http::HttpRequestHandler {
  Q_OBJECT

 public:
  // Throws std::runtime_error("A server address was not provided.") when
  // |server| is empty. |parent| owns the controller.
  KIPController(const QString& server, quint16 port, QObject* parent);

  // false relays and tests over plain HTTP instead of HTTPS.
  void useTLS(bool enabled);

  // Bytes of a destination's reply body (decoded) beyond which a relay fails.
  void setMaxReplySize(qint64 bytes);
  static constexpr qint64 kDefaultMaxReplySize = 32 * 1024 * 1024;

  // GETs "/ping" from the destination (no token); true unless the transfer
  // failed, the destination answered 401 or above 400, or it timed out.
  bool test() const;

  // POSTs |body| to |path| at the destination with the bearer token and the
  // caller's headers (not its authorization, hop-by-hop or length headers),
  // and waits for the outcome: the relay serviceLater makes, on a loop and
  // a connection made for this call. Returns the reply body; throws
  // std::runtime_error with the reason on any failure (network error,
  // status 400 or above, time-out, a reply over the size limit, no signing
  // key, a path that does not start with '/').
  QByteArray repeatToServer(QMap<QByteArray, QByteArray> headers, const QString& path,
                            const QByteArray& body) const;

  // Relays |request| through repeatToServer and answers: the reply body
  // with 200, or 504 "Gateway timeout" (and an "ERROR:" line) on failure.
  // Holds the calling thread until then; the connection handlers use
  // serviceLater instead.
  void service_(http::HttpRequest& request, http::HttpResponse& response) override;
  // The relay the agent serves every request with, without holding the
  // thread: through the caller's own connection to the destination (kept
  // in |state| for the caller's next requests, and closed with it), driven
  // from the connection handler's event loop; answered as service_
  // answers. A request that cannot be relayed (no signing key, a path that
  // does not start with '/') is answered before this returns.
  bool serviceLater(http::HttpRequest& request, http::HttpResponse& response,
                    std::unique_ptr<http::ServiceState>& state,
                    std::function<void()> done) override;

 private:
  // A caller's relays through its own connection (serviceLater).
  struct CallerRelay;

  // Why a finished relay failed: the kind as the connection test's line
  // numbers it (0: it did not fail) and the text for the log.
  struct Failure {
    int kind = 0;
    QByteArray text;
  };
  static Failure failureOf(const RelayResult& result, const QUrl& url);
  // Logs "ERROR:" with |reason| and answers 504 "Gateway timeout".
  static void refuse(http::HttpResponse& response, const char* reason);
  // Answers with |reply| and writes the relay's log lines.
  static void answer(http::HttpRequest& request, http::HttpResponse& response,
                     const QByteArray& body, const QByteArray& reply);

  // Writes the head of the relay of a request with |headers|, |path| (UTF-8) and a
  // body of |bodySize| bytes into |head|, and gives the URL (for error
  // texts). Throws std::runtime_error as repeatToServer does before
  // anything is sent.
  void prepare(const QMap<QByteArray, QByteArray>& headers, const QByteArray& path, qint64 bodySize,
               std::string& head, QUrl& url) const;
  // The reply body of a finished relay; throws std::runtime_error with the
  // reason when it failed.
  static QByteArray replyOf(RelayResult& result, const QUrl& url);
  // Runs one relay (DestinationConnection::start) on a loop made for the
  // call and waits for its outcome, at most the relay time-out.
  static RelayResult relayAndWait(const Destination& to, const std::string& head,
                                  const QByteArray& body);

  // Makes the destination's address (m_origin, m_destination) from server,
  // port and scheme; again whenever one of them changes.
  void buildDestination();
  QUrl buildUrl(const QString& path) const;

  QString server;
  quint16 port;
  bool m_useTLS;
  qint64 m_maxReplySize = kDefaultMaxReplySize;
  QByteArray m_acceptLanguage;
  // "scheme://host:port", the base of every URL.
  QUrl m_origin;
  // The Host value sent when the caller gave none: host and port.
  QByteArray m_defaultHost;
  Destination m_destination;
};

}  // namespace network
