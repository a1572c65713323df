#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <string>

namespace network {

// Where relays go: fixed when the controller is made.
struct Destination {
  bool tls = true;
  // The host to look up, connect to and find in the certificate: a name
  // (ASCII form) or an address (IPv6 without brackets).
  std::string host;
  uint16_t port = 0;
  // The host as the error texts name it.
  QByteArray hostName;
  // Bytes of a reply body (after decoding) beyond which the relay fails.
  qint64 maxReplySize = 0;
  // Milliseconds a whole relay may take.
  long timeoutMs = 0;
  // The connection test's request rather than a relay: its reply body is
  // read and dropped (no size limit), and no application protocol is
  // offered in the TLS handshake.
  bool connectionTest = false;
};

// A relay's outcome: the reply body, or the failure text for the log.
struct RelayResult {
  bool ok = false;
  int status = 0;
  // The reply's reason phrase, when its status is 400 or more.
  QByteArray reasonPhrase;
  QByteArray body;
  QByteArray error;
  // When not ok: the kind of failure, numbered as the connection test's
  // failure line has always shown it (1 refused, 2 closed, 3 host not
  // found, 4 socket time-out, 5 timed out, 6 TLS handshake, 99 other
  // network failures, 399 a reply that cannot be read).
  int failure = 0;
  // Not ok because the relay's time ran out.
  bool timedOut = false;
};

// Told the outcome of a relay (see DestinationConnection::start).
class RelayDone {
 public:
  virtual void relayDone(RelayResult& result) = 0;

 protected:
  ~RelayDone() = default;
};

// One caller's connection to the destination, an HTTP/1.1 client of the
// agent's own (plain, or TLS through OpenSSL) driven from the event loop of
// the thread that uses it (util::EventLoop, which it requires). The
// connection is kept open between the caller's relays (keep-alive; over
// TLS a new connection resumes the session of an earlier one) and closed
// with the object: it never serves another caller. Nothing else carries
// over from one relay to the next: no cookies, credentials, cache or
// redirects.
//
// A reply is read only once its whole request is written, and a kept
// connection carries a relay only while it holds nothing unread: bytes the
// destination sends between relays, or while a request is still going out
// (a reply to nothing, a late part of an earlier one), close it. When that
// is found before any byte of the request left, the request goes out once
// more on a fresh connection; once some of it left, the relay fails. A
// connection the destination closes is closed at once; one idle for 4 s is
// closed rather than used again. A request is never sent twice once the
// destination may have read any of it.
class DestinationConnection {
 public:
  DestinationConnection();
  ~DestinationConnection();
  DestinationConnection(const DestinationConnection&) = delete;
  DestinationConnection& operator=(const DestinationConnection&) = delete;

  // Sends the request whose head is |head| (request line, header lines,
  // the blank line; copied) and whose body is |body| (kept, not copied,
  // until the relay ends), and calls |done| (borrowed; it must outlive the
  // relay) exactly once with the outcome, from the loop (never from inside
  // start), within |destination.timeoutMs| (borrowed as well): a relay not
  // done by then fails as timed out and its connection is closed. Deleting
  // the connection, on its thread, ends a relay in flight without a call.
  // One relay at a time.
  void start(const Destination& destination, const std::string& head, const QByteArray& body,
             RelayDone* done);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Once per process, before a second thread exists; later calls do nothing.
void initialiseDestinationConnections();

}  // namespace network
