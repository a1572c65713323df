// The agent's HTTP request reader on arbitrary bytes, fed whole and a byte at
// a time. Properties: a complete request has a path that starts with '/',
// without its query, decoding to UTF-8 without a NUL; it is HTTP/1.0, or
// HTTP/1.1 with a Host; it is no CONNECT; header names are in lower case and
// the body no longer than the input; both ways
// of feeding agree on whether a request is complete and on what it holds;
// a result other than Incomplete never changes; nothing past the bytes used
// is taken from the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "http/HttpRequest.h"

namespace {

using http::HttpRequest;

// Small limits, so that fuzzed inputs reach them.
constexpr qint64 kMaxRequestSize = 4096;
constexpr qint64 kMaxMultiPartSize = 8192;

// Names the property that failed before stopping.
#define CHECK(condition)                                        \
  do {                                                          \
    if (!(condition)) {                                         \
      std::fprintf(stderr, "property failed: %s\n", #condition); \
      std::abort();                                             \
    }                                                           \
  } while (false)

QByteArray render(const HttpRequest& r) {
  QByteArray text = r.getMethod() + ' ' + r.getRawPath() + ' ' + r.getVersion() +
                    (r.keepAlive() ? " keep" : " close");
  const auto headers = r.getHeaderMap();
  for (auto it = headers.cbegin(); it != headers.cend(); ++it)
    text += '\n' + it.key() + '=' + it.value();
  return text + "\n\n" + r.getBody();
}

void checkComplete(const HttpRequest& r, qint64 inputSize) {
  const QByteArray raw = r.getRawPath();
  CHECK(!raw.contains('?'));
  CHECK(raw.startsWith('/'));
  CHECK(r.getPath().size() <= raw.size());
  // The decoded path passes through text unchanged.
  const QByteArray path = r.getPath();
  CHECK(!path.contains('\0'));
  CHECK(QString::fromUtf8(path).toUtf8() == path);
  CHECK(r.getVersion() == "HTTP/1.0" || r.getVersion() == "HTTP/1.1");
  CHECK(r.getVersion() == "HTTP/1.0" || r.getHeaderMap().contains("host"));
  CHECK(r.getMethod() != "CONNECT");
  const auto headers = r.getHeaderMap();
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
    for (const char c : it.key()) CHECK(c < 'A' || c > 'Z');
    CHECK(it.key() == it.key().trimmed());
  }
  CHECK(r.getBody().size() <= inputSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));

  HttpRequest whole(kMaxRequestSize, kMaxMultiPartSize);
  QByteArray buffer = input;
  const HttpRequest::Status status = whole.parse(buffer);
  // What is left is an unparsed tail of the input.
  CHECK(buffer.size() <= input.size());
  CHECK(input.endsWith(buffer));
  const qint64 used = input.size() - buffer.size();
  if (status == HttpRequest::Status::Complete) {
    checkComplete(whole, used);
    CHECK(whole.headersComplete());
  }
  // A result once given stays.
  if (status != HttpRequest::Status::Incomplete) {
    QByteArray more = "GET / HTTP/1.1\r\n\r\n";
    CHECK(whole.parse(more) == status);
    CHECK(more.size() == 18);
  }

  HttpRequest piecewise(kMaxRequestSize, kMaxMultiPartSize);
  HttpRequest::Status stepStatus = HttpRequest::Status::Incomplete;
  qint64 fed = 0;
  for (int i = 0; i < input.size() && stepStatus == HttpRequest::Status::Incomplete; ++i) {
    QByteArray one = input.mid(i, 1);
    stepStatus = piecewise.parse(one);
    fed += 1 - one.size();
  }
  if (stepStatus == HttpRequest::Status::Complete) checkComplete(piecewise, fed);
  if (status == HttpRequest::Status::Complete || stepStatus == HttpRequest::Status::Complete) {
    CHECK(status == stepStatus);
    CHECK(render(whole) == render(piecewise));
    CHECK(used == fed);
  }
  return 0;
}
