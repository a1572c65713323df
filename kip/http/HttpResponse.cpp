#include "http/HttpResponse.h"

#include <cstdio>

namespace http {

namespace {

QByteArray standardReason(int code) {
  switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

}  // namespace

HttpResponse::HttpResponse(ResponseSink* sink, bool chunkedAllowed, bool closeAfter)
    : m_sink(sink), m_chunkedAllowed(chunkedAllowed), m_closeAfter(closeAfter) {}

void HttpResponse::setStatus(int code, const QByteArray& reason) {
  m_status = code;
  m_reason = reason.isEmpty() ? standardReason(code) : reason;
}

void HttpResponse::setHeader(const QByteArray& name, const QByteArray& value) {
  // CR or LF in a header would let a value start a header of its own.
  if (name.contains('\r') || name.contains('\n') || value.contains('\r') || value.contains('\n'))
    return;
  m_headers.append({name, value});
}

void HttpResponse::write(const QByteArray& data, bool lastPart) {
  if (m_sentLastPart) return;
  // The head goes out together with the first part: one write, so that a
  // small answer leaves in one segment instead of waiting on the peer's
  // acknowledgement of the head.
  QByteArray head;
  if (!m_sentHeaders) {
    if (lastPart) {
      head = headers(true, data.size());
    } else {
      m_chunked = m_chunkedAllowed;
      if (!m_chunked) m_closeAfter = true;
      head = headers(false, 0);
    }
  }
  if (m_headOnly) {
    // Nothing follows the headers of an answer to HEAD, not even a chunk.
    send(head);
  } else if (m_chunked) {
    QByteArray bytes;
    if (!data.isEmpty()) bytes = QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
    if (lastPart) bytes += "0\r\n\r\n";
    send(head + bytes);
  } else if (head.isEmpty()) {
    send(data);
  } else {
    send(head, data);
  }
  if (lastPart) m_sentLastPart = true;
}

QByteArray HttpResponse::headers(bool knownLength, qint64 length) {
  if (m_closeWhen && m_closeWhen->load()) m_closeAfter = true;
  // Built in one buffer: a small head costs one allocation.
  QByteArray head;
  head.reserve(96 + m_reason.size());
  char number[24];
  head.append("HTTP/1.1 ", 9);
  head.append(number, std::snprintf(number, sizeof number, "%d", m_status));
  head.append(' ');
  head.append(m_reason);
  head.append("\r\n", 2);
  for (const auto& header : m_headers) {
    head.append(header.first);
    head.append(": ", 2);
    head.append(header.second);
    head.append("\r\n", 2);
  }
  if (knownLength) {
    head.append("Content-Length: ", 16);
    head.append(number, std::snprintf(number, sizeof number, "%lld", static_cast<long long>(length)));
    head.append("\r\n", 2);
  } else if (m_chunked) {
    head.append("Transfer-Encoding: chunked\r\n");
  }
  // An HTTP/1.0 caller keeps the connection only when the answer says so.
  if (m_closeAfter)
    head.append("Connection: close\r\n");
  else if (!m_chunkedAllowed)
    head.append("Connection: keep-alive\r\n");
  head.append("\r\n", 2);
  m_sentHeaders = true;
  return head;
}

void HttpResponse::send(const QByteArray& head, const QByteArray& body) {
  if (body.isEmpty()) {
    send(head);
    return;
  }
  if (!m_sink || !m_sink->isOpen()) return;
  m_sink->send(head, body);
}

void HttpResponse::send(const QByteArray& bytes) {
  if (bytes.isEmpty() || !m_sink || !m_sink->isOpen()) return;
  // Mostly the system takes it all at once. The connection's thread serves
  // other callers too, so it never waits here for a slow reader: the rest
  // goes out from the loop (see HttpConnectionHandler).
  m_sink->send(bytes);
}

}  // namespace http
