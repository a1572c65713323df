#include "http/HttpRequest.h"

#include <QtDebug>

#include <cctype>

#include "util/ascii.h"
#include "util/logCategories.h"

namespace http {

namespace {

// Headers whose values are credentials: their values never reach the log.
bool carriesCredentials(const QByteArray& lowerName) {
  return lowerName == "authorization" || lowerName == "proxy-authorization" ||
         lowerName == "cookie";
}


// Characters of a token (RFC 9110 5.6.2), the form of a method.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// A method as methods are written (upper-case letters, '-' and '_'); any
// other first word is no request line at all.
bool looksLikeAMethod(const QByteArray& word) {
  if (word.isEmpty()) return false;
  for (const char c : word) {
    if (!((c >= 'A' && c <= 'Z') || c == '-' || c == '_')) return false;
  }
  return true;
}

// Whether libhttp-parser knows the method (it refuses any other).
bool isKnownMethod(const QByteArray& method) {
#define KIP_KNOWN_METHOD(number, name, text) \
  if (method == #text) return true;
  HTTP_METHOD_MAP(KIP_KNOWN_METHOD)
#undef KIP_KNOWN_METHOD
  return false;
}

// The longest method name looked at before the request counts as broken.
constexpr int kMaxMethodLength = 32;

// Whether |bytes| are well-formed UTF-8 (RFC 3629): no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut short.
bool isWellFormedUtf8(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const auto* const end = p + bytes.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;   // overlong
      if (c == 0xED) high = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;   // overlong
      if (c == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (end - p < length || p[1] < low || p[1] > high) return false;
    for (int i = 2; i < length; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += length;
  }
  return true;
}

// A target this server relays: a path ("/x") or the absolute form
// ("http://host/x", RFC 9112 3.2.2). Not the asterisk form ("*") or the
// authority form ("host:443"), which name no path.
bool isRelayableTarget(const QByteArray& target) {
  return target.startsWith('/') || target.indexOf("://") > 0;
}

// Whether |value| is a Host value (RFC 9110 7.2, RFC 3986 3.2.2): empty, or
// a registered name or IPv4 address, or an IP literal in brackets, each
// followed by an optional ":" and digits.
bool isHostValue(const QByteArray& value) {
  const char* p = value.constData();
  const char* const end = p + value.size();
  if (p < end && *p == '[') {
    ++p;
    if (p == end || *p == ']') return false;
    for (; p < end && *p != ']'; ++p) {
      const char c = *p;
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == ':' || c == '.' || c == '-' || c == '_' || c == '~' || c == '!' ||
                      c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
                      c == '+' || c == ',' || c == ';' || c == '=';
      if (!ok) return false;
    }
    if (p == end) return false;
    ++p;
  } else {
    for (; p < end && *p != ':'; ++p) {
      const char c = *p;
      if (c == '%') {
        if (end - p < 3 || !std::isxdigit(static_cast<unsigned char>(p[1])) ||
            !std::isxdigit(static_cast<unsigned char>(p[2])))
          return false;
        p += 2;
        continue;
      }
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '!' || c == '$' ||
                      c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
                      c == ',' || c == ';' || c == '=';
      if (!ok) return false;
    }
  }
  if (p == end) return true;
  if (*p != ':') return false;
  for (++p; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// |bytes| without the whitespace at either end (as QByteArray::trimmed),
// always a copy of its own: |bytes| is a buffer used again.
QByteArray trimmedCopy(const QByteArray& bytes) {
  int begin = 0;
  int end = bytes.size();
  while (begin < end && util::isBlank(bytes[begin])) ++begin;
  while (end > begin && util::isBlank(bytes[end - 1])) --end;
  return QByteArray(bytes.constData() + begin, end - begin);
}

}  // namespace

// The one static callback table through which libhttp-parser fills a request.
struct HttpRequest::Callbacks {
  static HttpRequest& self(http_parser* parser) { return *static_cast<HttpRequest*>(parser->data); }

  static int onUrl(http_parser* parser, const char* at, size_t length) {
    self(parser).m_target.append(at, static_cast<int>(length));
    return 0;
  }

  // A field or value may arrive in pieces across reads; a field piece after a
  // value piece starts the next header. Fields after the headers are the
  // trailer of a chunked body: they are dropped, so that nothing sent after
  // the body can add to or replace what the headers said (a second Host
  // among them).
  static int onHeaderField(http_parser* parser, const char* at, size_t length) {
    HttpRequest& r = self(parser);
    if (r.m_headersComplete) return 0;
    if (r.m_inValue) r.finishHeader();
    r.m_field.append(at, static_cast<int>(length));
    return 0;
  }

  static int onHeaderValue(http_parser* parser, const char* at, size_t length) {
    HttpRequest& r = self(parser);
    if (r.m_headersComplete) return 0;
    r.m_inValue = true;
    r.m_value.append(at, static_cast<int>(length));
    return 0;
  }

  static int onHeadersComplete(http_parser* parser) {
    HttpRequest& r = self(parser);
    if (r.m_inValue || !r.m_field.isEmpty()) r.finishHeader();
    // Only HTTP/1.0 and 1.1 are spoken here (505).
    if (parser->http_major != 1 || parser->http_minor > 1) {
      r.m_badVersion = true;
      return -1;
    }
    // Refused as broken: see finishHeader; a path that decodes to a NUL
    // would be cut short by whatever reads it next, and one that is not
    // UTF-8 would be altered on its way (different paths arriving as one).
    if (r.m_invalid || !isRelayableTarget(r.m_target)) return -1;
    r.m_path = r.decodedPath();
    if (r.m_path.contains('\0') || !isWellFormedUtf8(r.m_path)) return -1;
    r.m_headersComplete = true;
    // The parser's names are static: no copy is made.
    const char* method = http_method_str(static_cast<http_method>(parser->method));
    r.m_method = QByteArray::fromRawData(method, static_cast<int>(qstrlen(method)));
    qCDebug(util::lcSuperVerbose, "HttpRequest: request line %s %s %s", r.m_method.constData(),
            r.m_target.constData(), r.getVersion().constData());
    qCDebug(util::lcSuperVerbose, "HttpRequest: headers complete");
    const QByteArray type = r.getHeader(QByteArrayLiteral("content-type"));
    r.m_multipart = type.size() >= 19 && qstrnicmp(type.constData(), "multipart/form-data", 19) == 0;
    // An HTTP/1.0 client knows no interim answer (RFC 9110 10.1.1).
    r.m_expectsContinue = parser->http_minor >= 1 &&
                          qstricmp(r.getHeader(QByteArrayLiteral("expect")).constData(), "100-continue") == 0;
    const qint64 limit = r.m_multipart ? r.m_maxMultiPartSize : r.m_maxRequestSize;
    if (parser->content_length != ULLONG_MAX) {
      if (parser->content_length > static_cast<quint64>(limit)) {
        r.m_tooLarge = true;
        return -1;
      }
      qCDebug(util::lcSuperVerbose, "HttpRequest: expecting %llu bytes of body",
              static_cast<unsigned long long>(parser->content_length));
    }
    // An HTTP/1.1 request must say which host it is for (RFC 9112 3.2); an
    // empty value counts as said.
    const auto host = r.m_headers.constFind("host");
    if (parser->http_minor == 1 && host == r.m_headers.cend()) return -1;
    // A Host that names no host (blanks in it, say) is refused, not passed on.
    if (host != r.m_headers.cend() && !isHostValue(host.value())) return -1;
    return 0;
  }

  static int onBody(http_parser* parser, const char* at, size_t length) {
    HttpRequest& r = self(parser);
    const qint64 limit = r.m_multipart ? r.m_maxMultiPartSize : r.m_maxRequestSize;
    if (static_cast<quint64>(r.m_body.size()) + length > static_cast<quint64>(limit)) {
      r.m_tooLarge = true;
      return -1;
    }
    qCDebug(util::lcSuperVerbose, "HttpRequest: received %zu bytes of body", length);
    r.m_body.append(at, static_cast<int>(length));
    return 0;
  }

  static int onMessageComplete(http_parser* parser) {
    HttpRequest& r = self(parser);
    r.m_messageComplete = true;
    r.m_keepAlive = http_should_keep_alive(parser) != 0 && !parser->upgrade;
    // Pausing leaves the bytes of a pipelined next request unparsed.
    http_parser_pause(parser, 1);
    return 0;
  }

  static const http_parser_settings& table() {
    static const http_parser_settings settings = [] {
      http_parser_settings s;
      http_parser_settings_init(&s);
      s.on_url = &onUrl;
      s.on_header_field = &onHeaderField;
      s.on_header_value = &onHeaderValue;
      s.on_headers_complete = &onHeadersComplete;
      s.on_body = &onBody;
      s.on_message_complete = &onMessageComplete;
      return s;
    }();
    return settings;
  }
};



HttpRequest::HttpRequest(qint64 maxRequestSize, qint64 maxMultiPartSize)
    : m_maxRequestSize(maxRequestSize), m_maxMultiPartSize(maxMultiPartSize) {
  http_parser_init(&m_parser, HTTP_REQUEST);
  m_parser.data = this;
}

HttpRequest::Status HttpRequest::parse(QByteArray& buffer) {
  if (m_status != Status::Incomplete || buffer.isEmpty()) return m_status;
  if (!m_methodChecked) {
    // The method is looked at before the parser sees it: the parser refuses
    // a method it does not know as it refuses broken bytes, but a well-formed
    // one it does not know is a request this server does not implement. The
    // bytes are held until the method is whole.
    if (!m_held.isEmpty()) {
      m_held.append(buffer);
      buffer.swap(m_held);
      m_held.clear();
    }
    int start = 0;
    while (start < buffer.size() && (buffer[start] == '\r' || buffer[start] == '\n')) ++start;
    int end = start;
    while (end < buffer.size() && end - start <= kMaxMethodLength && isTokenChar(buffer[end])) ++end;
    if (end == buffer.size() && end - start <= kMaxMethodLength && start <= kMaxMethodLength) {
      m_held.swap(buffer);
      buffer.clear();
      return m_status;
    }
    m_methodChecked = true;
    const QByteArray word = QByteArray::fromRawData(buffer.constData() + start, end - start);
    // CONNECT asks for a tunnel, which this server never opens.
    if (end < buffer.size() && buffer[end] == ' ' && looksLikeAMethod(word) &&
        (!isKnownMethod(word) || word == "CONNECT")) {
      m_method = QByteArray(word.constData(), word.size());
      buffer.clear();
      m_status = Status::NotImplemented;
      return m_status;
    }
  }
  // A header line folded onto the next (obsolete line folding) is refused
  // before the parser sees it: the parser would join the lines, so that
  // what one server reads as a second header another reads as part of the
  // first.
  if (!m_headEnded && foldsALine(buffer)) {
    buffer.clear();
    m_status = Status::Abort;
    return m_status;
  }
  // Until the headers are in, it is not known whether the multipart limit
  // applies to the body, but the request line and headers count against
  // maxRequestSize either way. So no more than one byte past that size is
  // parsed before they are in, and the verdict does not depend on how the
  // bytes were split into reads.
  qint64 used = 0;
  while (used < buffer.size()) {
    qint64 slice = buffer.size() - used;
    if (!m_headersComplete) slice = qMin(slice, qMax<qint64>(1, m_maxRequestSize + 1 - m_consumed));
    const qint64 n = static_cast<qint64>(
        http_parser_execute(&m_parser, &Callbacks::table(), buffer.constData() + used,
                            static_cast<size_t>(slice)));
    used += n;
    m_consumed += n;
    if (n < slice || HTTP_PARSER_ERRNO(&m_parser) != HPE_OK || m_messageComplete || m_tooLarge)
      break;
    if (!m_headersComplete && m_consumed > m_maxRequestSize) break;
  }
  buffer.remove(0, static_cast<int>(used));
  const http_errno error = HTTP_PARSER_ERRNO(&m_parser);
  if (m_tooLarge || error == HPE_HEADER_OVERFLOW) {
    m_status = Status::TooLarge;
  } else if (m_badVersion) {
    m_status = Status::VersionNotSupported;
  } else if (m_messageComplete) {
    m_status = Status::Complete;
  } else if (error != HPE_OK) {
    m_status = Status::Abort;
  } else if (!m_multipart && m_consumed > m_maxRequestSize) {
    m_status = Status::TooLarge;
  }
  if (m_status == Status::Complete && !m_multipart && m_consumed > m_maxRequestSize)
    m_status = Status::TooLarge;
  // The parser stopped short of the bytes without finishing a request or
  // naming an error: nothing after them can make a request of this.
  if (m_status == Status::Incomplete && !buffer.isEmpty()) m_status = Status::Abort;
  return m_status;
}

bool HttpRequest::foldsALine(const QByteArray& bytes) {
  // Lines end where the parser ends them: at an LF, or at a CR together
  // with the byte after it, whatever that is (the parser takes any byte
  // after a CR in the head as its LF).
  for (const char c : bytes) {
    if (m_headEnded) return false;
    if (m_afterCR) {
      m_afterCR = false;
      continue;
    }
    m_afterCR = c == '\r';
    if (c == '\r' || c == '\n') {
      // A blank line after the request line ends the head; blank lines
      // before it are skipped, as the parser skips them.
      if (m_headLineLength == 0 && m_headLines > 0) m_headEnded = true;
      if (m_headLineLength > 0) ++m_headLines;
      m_headLineLength = 0;
      continue;
    }
    if (m_headLineLength == 0 && m_headLines > 0 && (c == ' ' || c == '\t')) return true;
    ++m_headLineLength;
  }
  return false;
}

bool HttpRequest::isHttp11() const {
  return m_parser.http_major > 1 || (m_parser.http_major == 1 && m_parser.http_minor >= 1);
}

QByteArray HttpRequest::getVersion() const {
  return "HTTP/" + QByteArray::number(m_parser.http_major) + '.' +
         QByteArray::number(m_parser.http_minor);
}

QByteArray HttpRequest::getRawPath() const {
  QByteArray target = m_target;
  // The absolute form ("http://host/x", RFC 9112 3.2.2): its path is what
  // follows the authority.
  const int scheme = target.indexOf("://");
  if (!target.startsWith('/') && scheme > 0) {
    int end = scheme + 3;
    while (end < target.size() && target[end] != '/' && target[end] != '?' && target[end] != '#')
      ++end;
    target = target.mid(end);
    if (!target.startsWith('/')) target.prepend('/');
  }
  // The path ends at the query or at a fragment (which no request should
  // carry; it is not part of the path).
  int cut = 0;
  while (cut < target.size() && target[cut] != '?' && target[cut] != '#') ++cut;
  return cut == target.size() ? target : target.left(cut);
}

QByteArray HttpRequest::getPath() const { return m_headersComplete ? m_path : decodedPath(); }

QByteArray HttpRequest::decodedPath() const {
  const QByteArray raw = getRawPath();
  QByteArray path;
  path.reserve(raw.size());
  for (int i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      path.append(' ');
    } else if (c == '%' && i + 2 < raw.size() && util::hexValue(raw[i + 1]) >= 0 &&
               util::hexValue(raw[i + 2]) >= 0) {
      path.append(static_cast<char>(util::hexValue(raw[i + 1]) * 16 + util::hexValue(raw[i + 2])));
      i += 2;
    } else {
      path.append(c);
    }
  }
  return path;
}

QByteArray HttpRequest::getHeader(const QByteArray& name) const {
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') return m_headers.value(name.toLower());
  }
  return m_headers.value(name);
}

void HttpRequest::finishHeader() {
  // Blanks between a field name and its colon (RFC 9112 5.1), and a second
  // Host (RFC 9112 3.2), make the request broken: two servers could read
  // either differently.
  if (m_field.contains(' ') || m_field.contains('\t')) m_invalid = true;
  // The name in lower case and the value without its surrounding blanks,
  // each made once; the pieces' buffers serve the next header.
  const QByteArray name = trimmedCopy(m_field).toLower();
  if (name == "host" && m_headers.contains(name)) m_invalid = true;
  const QByteArray value = trimmedCopy(m_value);
  qCDebug(util::lcSuperVerbose, "HttpRequest: header %s: %s", name.constData(),
          carriesCredentials(name) ? "(not shown)" : value.constData());
  auto it = m_headers.find(name);
  if (it == m_headers.end())
    m_headers.insert(name, value);
  else
    it.value() += ", " + value;
  m_field.resize(0);
  m_value.resize(0);
  m_inValue = false;
}

}  // namespace http
