#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// One HTTP response as a client saw it.
struct HttpReply {
  int status = 0;
  QByteArray reason;
  QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case
  QByteArray body;
  QByteArray header(const QByteArray& name) const;
};

// Splits the first response off |bytes| (status line, headers, then a
// Content-Length or chunked body, or the rest). Removes what it used from
// |bytes|; false when no whole response is there.
bool takeReply(QByteArray& bytes, HttpReply* reply);

// A connected TCP client on 127.0.0.1 with bounded waits.
class RawClient {
 public:
  // |receiveBuffer| > 0: the socket's receive buffer in bytes, fixed (the
  // system otherwise grows it to megabytes for a fast reader).
  explicit RawClient(quint16 port, int receiveBuffer = 0);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return m_fd >= 0; }
  // The socket, for a poll over many clients; -1 once closed.
  int descriptor() const { return m_fd; }
  bool send(const QByteArray& bytes);
  // Reads until the peer closes or |timeoutMs| passes; true on close. With
  // |paceBytes|, a slow reader: pauses |paceMs| ms after each such many bytes.
  bool readUntilClosed(QByteArray* bytes, int timeoutMs, int paceBytes = 0, int paceMs = 0);
  // Reads until |count| whole responses arrived or |timeoutMs| passes.
  QList<HttpReply> readReplies(int count, int timeoutMs);
  // True once the peer has reset the connection (an orderly close of its
  // sending side is not a reset).
  bool wasReset() const;
  void close();
  // Ends the connection with a reset instead of an orderly close.
  void reset();
  // Closes the sending side only; replies can still be read.
  void shutdownWrite();
  // Sends every write in segments of its own (no coalescing).
  void setNoDelay();

 private:
  int m_fd = -1;
  QByteArray m_pending;
};

// Sends |request| on a fresh connection and returns the first response
// (status 0 when none arrived within |timeoutMs|).
HttpReply rawRequest(quint16 port, const QByteArray& request, int timeoutMs = 15000);

// Runs curl against http://127.0.0.1:<port><target> with |args| added and
// returns the response it printed.
HttpReply curlRequest(quint16 port, const QString& target, const QStringList& args = {});
