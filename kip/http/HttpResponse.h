#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <atomic>

namespace http {

// Where a response's bytes go: the caller's connection.
class ResponseSink {
 public:
  // False once the connection is gone; writes are then dropped.
  virtual bool isOpen() const = 0;
  // Takes |bytes| whole, without waiting for the caller: what the system
  // does not take at once leaves later.
  virtual void send(const QByteArray& bytes) = 0;
  // Takes |head| then |body| whole, as send does with the two joined.
  virtual void send(const QByteArray& head, const QByteArray& body) { send(head + body); }

 protected:
  ~ResponseSink() = default;
};

// Writes one HTTP response to a connection's socket. It starts as "200 OK";
// the status line and headers go out with the first write. A response whose
// whole body is given in one last part carries a Content-Length; otherwise it
// is chunked (HTTP/1.1) or ended by closing the connection (HTTP/1.0). An
// HTTP/1.0 answer that leaves the connection open says "Connection:
// keep-alive", as that version requires. The
// sink is borrowed and may be null (the caller went away): writes are then
// dropped, as they are once the sink is closed.
class HttpResponse {
 public:
  HttpResponse(ResponseSink* sink, bool chunkedAllowed, bool closeAfter);
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  void setStatus(int code, const QByteArray& reason = QByteArray());
  int status() const { return m_status; }
  void setHeader(const QByteArray& name, const QByteArray& value);

  // Sends |data|; with |lastPart| the response is complete afterwards and
  // further writes are ignored.
  void write(const QByteArray& data, bool lastPart = false);
  // An answer to HEAD: the status line and headers (with the length the
  // body would have had) are written, the body bytes never are.
  void setHeadOnly(bool headOnly) { m_headOnly = headOnly; }
  // When |*flag| (borrowed, read from this thread, set from any) is true by
  // the time the headers go out, the answer closes the connection.
  void closeWhen(const std::atomic<bool>* flag) { m_closeWhen = flag; }

  // From now on writes go nowhere (the caller has gone).
  void dropSink() { m_sink = nullptr; }

  bool hasSentHeaders() const { return m_sentHeaders; }
  bool hasSentLastPart() const { return m_sentLastPart; }
  // True when the connection must be closed after this response.
  bool closeAfter() const { return m_closeAfter; }

 private:
  // The status line and headers; marks them as sent.
  QByteArray headers(bool knownLength, qint64 length);
  void send(const QByteArray& bytes);
  void send(const QByteArray& head, const QByteArray& body);

  ResponseSink* m_sink;
  bool m_chunkedAllowed;
  bool m_closeAfter;
  bool m_headOnly = false;
  const std::atomic<bool>* m_closeWhen = nullptr;
  int m_status = 200;
  QByteArray m_reason = "OK";
  QList<QPair<QByteArray, QByteArray>> m_headers;
  bool m_sentHeaders = false;
  bool m_sentLastPart = false;
  bool m_chunked = false;
};

}  // namespace http
