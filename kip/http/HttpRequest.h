#pragma once

#include <QByteArray>
#include <QMap>

#include <http_parser.h>

namespace http {

// One HTTP/1.1 request, parsed from the bytes of a connection with
// libhttp-parser. Header names are kept in lower case and values trimmed;
// repeated headers are joined with ", "; the trailer fields of a chunked body
// are dropped. Refused as broken (Abort): blanks between a field name and its
// colon, a second Host, an HTTP/1.1 request without Host, a Host value that
// is no host (and optional port), a target that is
// neither a path nor in absolute form ("*", "host:port"), a header line
// folded onto the next (a line of the head that starts with a blank or a
// tab), and a path that decodes to a NUL or to bytes that are not
// well-formed UTF-8. A target in absolute form gives its path.
class HttpRequest {
 public:
  // NotImplemented: a well-formed method the parser does not know, or
  // CONNECT, which is never relayed. VersionNotSupported: a version other
  // than HTTP/1.0 and HTTP/1.1.
  enum class Status { Incomplete, Complete, Abort, TooLarge, NotImplemented, VersionNotSupported };

  // |maxRequestSize| bounds the whole request (request line, headers and
  // body); a multipart body is bounded by |maxMultiPartSize| instead.
  HttpRequest(qint64 maxRequestSize, qint64 maxMultiPartSize);
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Parses bytes from the front of |buffer| and removes those it used. It
  // stops after one complete request: the bytes of a pipelined next request
  // stay in |buffer|. Incomplete means that every byte was used and more are
  // needed. Once the result is not Incomplete it no longer changes. Takes
  // bytes only, never a socket, so any byte source can drive it.
  Status parse(QByteArray& buffer);
  Status status() const { return m_status; }

  bool headersComplete() const { return m_headersComplete; }
  // True once the headers of an HTTP/1.1 request asked for "100-continue".
  bool expectsContinue() const { return m_expectsContinue; }
  // Whether the connection may carry another request after this one.
  bool keepAlive() const { return m_keepAlive; }
  // True for HTTP/1.1 and later, which understand chunked replies.
  bool isHttp11() const;

  QByteArray getMethod() const { return m_method; }
  QByteArray getVersion() const;
  // The request target without its query and fragment, '+' and %XX
  // decoded.
  QByteArray getPath() const;
  // The request target without its query and fragment (and without scheme
  // and authority when in absolute form), as received.
  QByteArray getRawPath() const;
  // The value of the header |name| (lower case); empty when absent.
  QByteArray getHeader(const QByteArray& name) const;
  QMap<QByteArray, QByteArray> getHeaderMap() const { return m_headers; }
  QByteArray getBody() const { return m_body; }

 private:
  struct Callbacks;

  void finishHeader();
  // The target's path, '+' and %XX decoded (getPath, before it is kept).
  QByteArray decodedPath() const;
  // Looks at the next bytes of the head (up to its blank line; later bytes
  // are not looked at): true once a header line starts with a blank or a
  // tab, a line folded onto the one before.
  bool foldsALine(const QByteArray& bytes);

  http_parser m_parser;
  qint64 m_maxRequestSize;
  qint64 m_maxMultiPartSize;
  qint64 m_consumed = 0;
  Status m_status = Status::Incomplete;
  bool m_headersComplete = false;
  bool m_messageComplete = false;
  bool m_tooLarge = false;
  bool m_multipart = false;
  bool m_expectsContinue = false;
  bool m_keepAlive = false;
  bool m_inValue = false;
  bool m_invalid = false;
  bool m_badVersion = false;
  bool m_methodChecked = false;
  // Where foldsALine is in the head: whole lines so far, the length of the
  // current one, whether the last byte was a CR (the byte after it is
  // taken as its LF), and whether the blank line was seen.
  int m_headLines = 0;
  int m_headLineLength = 0;
  bool m_afterCR = false;
  bool m_headEnded = false;
  QByteArray m_held;  // the first bytes, until the method is whole
  QByteArray m_method;
  QByteArray m_target;
  QByteArray m_path;  // decoded, once the headers are in
  QByteArray m_field;
  QByteArray m_value;
  QMap<QByteArray, QByteArray> m_headers;
  QByteArray m_body;
};

}  // namespace http
