#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <memory>
#include <string>

namespace network {

// Where relays go: fixed when the controller is made.
struct Destination {
  bool tls = true;
  // "http://host:port" or "https://host:port", a literal IPv6 host in
  // brackets: only scheme, host and port are taken from it.
  std::string origin;
  // The host as the error texts name it.
  QByteArray hostName;
  // Bytes of a reply body (after decoding) beyond which the relay fails.
  qint64 maxReplySize = 0;
  // Milliseconds a whole relay may take.
  long timeoutMs = 0;
};

// A relay's outcome: the reply body, or the failure text for the log.
struct RelayResult {
  bool ok = false;
  int status = 0;
  QByteArray reasonPhrase;
  QByteArray body;
  QByteArray error;
};

// The calling thread's connection to the destination, kept open between
// relays (HTTP/1.1 keep-alive; over TLS the session is resumed when a new
// connection is needed). Nothing else carries over from one relay to the
// next: no cookie engine, no credentials, no cache, no redirects. Each
// thread has its own; it is closed when the thread ends.
class DestinationConnection {
 public:
  // The calling thread's connection (made on first use).
  static DestinationConnection& forThisThread();

  DestinationConnection();
  ~DestinationConnection();
  DestinationConnection(const DestinationConnection&) = delete;
  DestinationConnection& operator=(const DestinationConnection&) = delete;

  // POSTs |body| with the request target |target| (sent as given) and
  // exactly the header lines |headers|, in their order, and nothing else.
  // A kept connection the destination closed is found before use and
  // replaced; the request is never sent a second time, so a connection lost
  // after sending fails the relay. A reply body arrives decoded when its
  // Content-Encoding is gzip or deflate.
  RelayResult post(const Destination& destination, const QByteArray& target,
                   const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Once per process, before a second thread exists; later calls do nothing.
void initialiseDestinationConnections();

}  // namespace network
