#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <functional>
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
  // The connection test's request rather than a relay: a GET without a
  // body, whose reply body is read and dropped (no size limit), with no
  // application protocol offered in the TLS handshake.
  bool connectionTest = false;
};

// Reads the destination's reply as the connection hands it over: the head
// line by line, then the body in pieces. Keeps the last head's reason phrase
// (interim 1xx heads are replaced), decodes a body whose Content-Encoding is
// exactly "gzip" or "deflate" (zlib or raw) and passes any other through,
// and stops once the body, decoded, would pass |limit| bytes (a negative
// |limit|: the body is decoded and dropped, whatever its size). A head whose
// Content-Length values differ takes no body at all.
class ReplyReader {
 public:
  explicit ReplyReader(qint64 limit);
  ~ReplyReader();
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  // One head line, its CR LF included or not.
  void headLine(const char* data, qint64 size);
  // A hint before the first body piece: the announced length (-1: none).
  void expectLength(qint64 length);
  // One piece of the body; false when reading must stop (too large or
  // undecodable).
  bool bodyPiece(const char* data, qint64 size);
  // After the last piece; false when the body cannot be decoded.
  bool finish();

  bool headComplete() const { return m_headComplete; }
  bool tooLarge() const { return m_tooLarge; }
  bool corrupt() const { return m_corrupt; }
  // True when the head's Content-Length values differ; no body is taken.
  bool twoLengths() const { return m_twoLengths; }
  const QByteArray& reason() const { return m_reason; }
  QByteArray takeBody() { return std::move(m_body); }

 private:
  bool append(const char* data, qint64 size);
  bool startInflate(bool atEnd);
  bool inflateSome(const char* data, qint64 size);

  qint64 m_limit;
  bool m_headComplete = false;
  bool m_tooLarge = false;
  bool m_corrupt = false;
  QByteArray m_reason;
  QList<QByteArray> m_encodings;
  QByteArray m_length;  // the first Content-Length value; null: none yet
  bool m_twoLengths = false;
  QByteArray m_body;
  bool m_started = false;
  bool m_decoding = false;
  bool m_inflating = false;
  bool m_inflateDone = false;
  QByteArray m_undecided;  // first bytes, until the stream's kind is known
  struct Inflater;
  std::unique_ptr<Inflater> m_inflater;
};

// A relay's outcome: the reply body, or the failure text for the log.
struct RelayResult {
  bool ok = false;
  int status = 0;
  QByteArray reasonPhrase;
  QByteArray body;
  QByteArray error;
  // When not ok: the kind of failure, numbered as the connection test's
  // failure line has always shown it (1 refused, 2 closed, 3 host not
  // found, 4 socket time-out, 6 TLS handshake, 99 other network failures,
  // 399 a reply that cannot be read).
  int failure = 0;
  // Not ok because the relay's time ran out.
  bool timedOut = false;
};

// A connection to the destination, kept open between relays (HTTP/1.1
// keep-alive; over TLS the session is resumed when a new connection is
// needed). Nothing else carries over from one relay to the next: no cookie
// engine, no credentials, no cache, no redirects. Used from one thread
// only, which runs a util::EventLoop: a connection handler keeps one of its
// own; a caller that waits for its relay makes one on a loop of its own
// (KIPController). A kept connection is closed as soon as the destination
// closes it or sends bytes no request asked for (never read as the next
// relay's reply), and once no relay has been in it for 4 s (it would not be
// used again); a connection a relay is in is never closed under it. A relay
// given up at its deadline while the destination's name is still being
// looked up leaves the lookup behind, holding up nothing. One relay at a
// time.
class DestinationConnection {
 public:
  DestinationConnection();
  ~DestinationConnection();
  DestinationConnection(const DestinationConnection&) = delete;
  DestinationConnection& operator=(const DestinationConnection&) = delete;

  // POSTs |body| with the request target |target| (sent as given) and
  // exactly the header lines |headers|, in their order, and nothing else
  // (the connection test: GETs |target| without a body). A kept connection
  // the destination closed is found before use and replaced; the request is
  // never sent a second time, so a connection lost after sending fails the
  // relay. A reply body arrives decoded when its Content-Encoding is gzip or
  // deflate. The transfer is driven from the calling thread's
  // util::EventLoop (which it requires), which calls |done| exactly once
  // with the outcome (never from inside start), within
  // |destination.timeoutMs|: a relay not done by then fails as timed out and
  // its connection is closed. Deleting the connection, on that thread,
  // before then ends the relay without a call.
  void start(const Destination& destination, const QByteArray& target,
             const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body,
             std::function<void(RelayResult)> done);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Once per process, before a second thread exists; later calls do nothing.
void initialiseDestinationConnections();

}  // namespace network
