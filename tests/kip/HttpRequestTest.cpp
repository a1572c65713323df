/*
 * Checks the incremental parser of http::HttpRequest against hand-written requests. Each case
 * feeds bytes to parse(), then checks the Status returned, what was taken from the buffer, and the
 * fields read back through render(). The rows built with (100, 200) show the first limit bounding
 * a whole ordinary request, headers included, and the second bounding a multipart body. Cases are
 * fed whole, as every prefix, and byte by byte, because the verdict must not depend on how the
 * reads split the input.
 */
#include <gtest/gtest.h>

#include "http/HttpRequest.h"

// Apart from the other test files compiled in the same batch.
namespace http_request_test {

namespace {

using http::HttpRequest;
using Status = HttpRequest::Status;

// Rendering of a parsed request compared against literals below.
QByteArray render(const HttpRequest& r) {
  // Method, raw target, decoded path in brackets, version and the keep-alive verdict, then each
  // header as name=value and finally the body. The literals expect lower-case names in sorted
  // order.
  QByteArray text = r.getMethod() + ' ' + r.getRawPath() + " [" + r.getPath() + "] " +
                    r.getVersion() + (r.keepAlive() ? " keep" : " close");
  const auto headers = r.getHeaderMap();
  for (auto it = headers.cbegin(); it != headers.cend(); ++it)
    text += " | " + it.key() + '=' + it.value();
  return text + " | body=" + r.getBody();
}

struct Case {
  const char* name;
  const char* bytes;
  const char* rendered;
};
// The decoded-path case is the worked example of path decoding: "/a%20b+c%2fd%zz%4" becomes "/a b
// c/d%zz%4". '+' turns into a blank, %2f into '/', the broken escapes %zz and %4 stay as written,
// and the query is cut off. In the trailer case, fields after the last chunk neither enter the
// header map nor replace fields from the head.
const Case kCases[] = {
    {"simple get", "GET /x HTTP/1.1\r\nHost: a\r\n\r\n",
     "GET /x [/x] HTTP/1.1 keep | host=a | body="},
    {"names lower case, values trimmed, repeats joined",
     "GET / HTTP/1.1\r\nHost: h\r\nX-One:  v1 \r\nx-one: v2\r\nContent-Type: text/plain\r\n\r\n",
     "GET / [/] HTTP/1.1 keep | content-type=text/plain | host=h | x-one=v1, v2 | body="},
    {"empty header value", "GET / HTTP/1.1\r\nHost:\r\nX-Empty:\r\nX-Next: 1\r\n\r\n",
     "GET / [/] HTTP/1.1 keep | host= | x-empty= | x-next=1 | body="},
    {"decoded path without query",
     "GET /a%20b+c%2fd%zz%4?q=1+2 HTTP/1.1\r\nHost: h\r\n\r\n",
     "GET /a%20b+c%2fd%zz%4 [/a b c/d%zz%4] HTTP/1.1 keep | host=h | body="},
    {"content-length body", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello",
     "POST /p [/p] HTTP/1.1 keep | content-length=5 | host=h | body=hello"},
    {"chunked body",
     "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
     "POST /p [/p] HTTP/1.1 keep | host=h | transfer-encoding=chunked | body=hello world"},
    {"HTTP/1.0 closes", "GET / HTTP/1.0\r\n\r\n", "GET / [/] HTTP/1.0 close | body="},
    {"trailer fields dropped",
     "POST /p HTTP/1.1\r\nHost: a\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
     "5\r\nhello\r\n0\r\nHost: evil\r\nContent-Type: text/evil\r\nX-Z: 1\r\n\r\n",
     "POST /p [/p] HTTP/1.1 keep | content-type=text/plain | host=a | transfer-encoding=chunked | "
     "body=hello"},
    {"path decoding to UTF-8", "GET /caf%C3%A9/%F0%9F%98%80%EF%BF%BF HTTP/1.1\r\nHost: h\r\n\r\n",
     "GET /caf%C3%A9/%F0%9F%98%80%EF%BF%BF [/caf\xC3\xA9/\xF0\x9F\x98\x80\xEF\xBF\xBF] HTTP/1.1 keep "
     "| host=h | body="},
    {"absolute form without Host in HTTP/1.0", "GET http://a.example/x HTTP/1.0\r\n\r\n",
     "GET /x [/x] HTTP/1.0 close | body="},
    {"connection close", "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
     "GET / [/] HTTP/1.1 close | connection=close | host=h | body="},
};

// A complete parse must leave the buffer empty: parse() removes the bytes it used.
TEST(HttpRequest, ParsesRequestsWrittenByHand) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpRequest request(100000, 100000);
    QByteArray buffer(c.bytes);
    ASSERT_EQ(request.parse(buffer), Status::Complete);
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_EQ(render(request), QByteArray(c.rendered));
  }
}

TEST(HttpRequest, EveryProperPrefixIsIncompleteAndByteWiseFeedingCompletes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const QByteArray whole(c.bytes);
    // n stops at size - 1, so every proper prefix is tried, the empty one included, each on a
    // fresh parser so that no state carries over.
    for (int n = 0; n < whole.size(); ++n) {
      HttpRequest request(100000, 100000);
      QByteArray prefix = whole.left(n);
      EXPECT_EQ(request.parse(prefix), Status::Incomplete) << "prefix " << n;
    }
    // One parser fed one byte per call must keep its partial state between calls; only the status
    // of the last call is checked.
    HttpRequest request(100000, 100000);
    Status status = Status::Incomplete;
    for (int i = 0; i < whole.size(); ++i) {
      QByteArray one = whole.mid(i, 1);
      status = request.parse(one);
    }
    ASSERT_EQ(status, Status::Complete);
    EXPECT_EQ(render(request), QByteArray(c.rendered));
  }
}

// parse() takes exactly one request and leaves the bytes after it, so a caller can loop over
// pipelined requests.
TEST(HttpRequest, LeavesAPipelinedNextRequestInTheBuffer) {
  QByteArray buffer("GET /1 HTTP/1.1\r\nHost: h\r\n\r\nGET /2 HTTP/1.1\r\nHost: h\r\n\r\n");
  HttpRequest first(1000, 1000);
  ASSERT_EQ(first.parse(buffer), Status::Complete);
  EXPECT_EQ(first.getRawPath(), QByteArray("/1"));
  EXPECT_EQ(buffer, QByteArray("GET /2 HTTP/1.1\r\nHost: h\r\n\r\n"));
}

TEST(HttpRequest, SizeLimitsAndBrokenInput) {
  struct Row {
    const char* name;
    QByteArray bytes;
    Status status;
  };
  // Malformed input gives Abort. An unknown upper-case method, and CONNECT, give NotImplemented.
  // Any version other than 1.0 and 1.1 gives VersionNotSupported. A second Host aborts even when
  // it has the same value spelt in another case. HTTP/1.1 needs a Host header, but an empty one is
  // enough. The last three rows record how the parser reads a lone CR and a blank at the start of
  // a line.
  const Row rows[] = {
      {"declared body over the limit", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 101\r\n\r\n",
       Status::TooLarge},
      {"headers and body over the limit",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 90\r\n\r\n" + QByteArray(90, 'x'), Status::TooLarge},
      {"chunked body over the limit",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n70\r\n" + QByteArray(0x70, 'x') +
           "\r\n",
       Status::TooLarge},
      {"multipart body within its own limit",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 150\r\n\r\n" +
           QByteArray(150, 'x'),
       Status::Complete},
      {"multipart body over its limit",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 201\r\n\r\n",
       Status::TooLarge},
      {"not HTTP", "hello there\r\n\r\n", Status::Abort},
      {"bad header", "GET / HTTP/1.1\r\nHost: h\r\nNo colon here\r\n\r\n", Status::Abort},
      {"two Host headers", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", Status::Abort},
      {"two Host headers, differently spelt", "GET / HTTP/1.1\r\nhost: a\r\nHOST: a\r\n\r\n",
       Status::Abort},
      {"blank before the colon", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length : 3\r\n\r\nabc",
       Status::Abort},
      {"tab before the colon", "GET / HTTP/1.1\r\nHost: h\r\nX-A\t: 1\r\n\r\n", Status::Abort},
      {"path decoding to a NUL", "GET /a%00b HTTP/1.1\r\nHost: h\r\n\r\n", Status::Abort},
      {"unknown method", "BREW /pot HTTP/1.1\r\nHost: h\r\n\r\n", Status::NotImplemented},
      {"unknown method after empty lines", "\r\n\r\nPURR / HTTP/1.1\r\nHost: h\r\n\r\n",
       Status::NotImplemented},
      {"lower-case first word", "brew /pot HTTP/1.1\r\nHost: h\r\n\r\n", Status::Abort},
      {"over-long first word", QByteArray(40, 'A') + " / HTTP/1.1\r\nHost: h\r\n\r\n", Status::Abort},
      {"known method", "PATCH / HTTP/1.1\r\nHost: h\r\n\r\n", Status::Complete},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\nX: 1\r\n\r\n", Status::Abort},
      {"HTTP/1.1 with an empty Host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", Status::Complete},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", Status::Complete},
      {"CONNECT in authority form", "CONNECT a.example:443 HTTP/1.1\r\nHost: a.example:443\r\n\r\n",
       Status::NotImplemented},
      {"CONNECT with a path", "CONNECT /x HTTP/1.1\r\nHost: h\r\n\r\n", Status::NotImplemented},
      {"asterisk form", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", Status::Abort},
      {"asterisk form with GET", "GET * HTTP/1.1\r\nHost: h\r\n\r\n", Status::Abort},
      {"authority form", "GET a.example:443 HTTP/1.1\r\nHost: h\r\n\r\n", Status::Abort},
      {"HTTP/1.2", "GET / HTTP/1.2\r\nHost: h\r\n\r\n", Status::VersionNotSupported},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", Status::VersionNotSupported},
      {"HTTP/9.9", "GET / HTTP/9.9\r\nHost: h\r\n\r\n", Status::VersionNotSupported},
      {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", Status::VersionNotSupported},
      {"path decoding to bytes that are not UTF-8", "GET /a%ff%fe HTTP/1.1\r\nHost: h\r\n\r\n",
       Status::Abort},
      {"path with a raw byte that is not UTF-8", "GET /a\xff HTTP/1.1\r\nHost: h\r\n\r\n",
       Status::Abort},
      {"overlong form of '/'", "GET /%C0%AF HTTP/1.1\r\nHost: h\r\n\r\n", Status::Abort},
      {"overlong three-byte form", "GET /%E0%80%AF HTTP/1.1\r\nHost: h\r\n\r\n", Status::Abort},
      {"surrogate", "GET /%ED%A0%80 HTTP/1.1\r\nHost: h\r\n\r\n", Status::Abort},
      {"above U+10FFFF", "GET /%F4%90%80%80 HTTP/1.1\r\nHost: h\r\n\r\n", Status::Abort},
      {"sequence cut short", "GET /%E2%82x HTTP/1.1\r\nHost: h\r\n\r\n", Status::Abort},
      {"sequence cut short at the end", "GET /%E2%82 HTTP/1.1\r\nHost: h\r\n\r\n", Status::Abort},
      {"lone continuation byte", "GET /%80 HTTP/1.1\r\nHost: h\r\n\r\n", Status::Abort},
      {"header folded with a blank", "POST / HTTP/1.1\r\nHost: x\r\n Content-Length: 3\r\n\r\nabc",
       Status::Abort},
      {"header folded with a tab", "GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n\tmore\r\n\r\n",
       Status::Abort},
      {"header folded, lines ending in LF alone", "GET / HTTP/1.1\nHost: h\nX-A: 1\n more\n\n",
       Status::Abort},
      {"header folded after a CR alone", "POST / HTTP/1.1\r\nHost: x\r Content-Length: 3\r\n\r\nabc",
       Status::Abort},
      {"a CR alone at a line's start ends the head, as the parser reads it",
       "POST /p HTTP/1.1\r\nHost: h\r\n\rld\r\n0\r\nX: t\r\n H", Status::Complete},
      {"the byte after a CR is its LF, whatever it is",
       "GET / HTTP/1.1\r\nHost:\r]\n h\r\n", Status::Complete},
      {"body starting with a blank is no fold",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n a\n", Status::Complete},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // With these limits, Content-Length 101 on a plain request is refused from the head alone,
    // before any body arrives, while a multipart body of 150 bytes passes and one of 201 does not.
    HttpRequest request(100, 200);
    QByteArray buffer = row.bytes;
    EXPECT_EQ(request.parse(buffer), row.status);
  }
}

// Whether a request is too large must not depend on how its bytes were split
// into reads: before the headers are in it is not known whether the request
// is multipart, and its headers count against maxRequestSize either way.
TEST(HttpRequest, SizeVerdictDoesNotDependOnHowBytesArrive) {
  struct Row {
    const char* name;
    QByteArray bytes;
    Status status;
  };
  const QByteArray multipart = "Content-Type: multipart/form-data; boundary=b\r\n";
  const Row rows[] = {
      {"multipart, headers over the limit",
       "POST / HTTP/1.1\r\nHost: h\r\n" + multipart + "X: " + QByteArray(100, 'h') + "\r\n\r\n",
       Status::TooLarge},
      {"multipart, headers within the limit, body over it",
       "POST / HTTP/1.1\r\nHost: h\r\n" + multipart + "Content-Length: 150\r\n\r\n" + QByteArray(150, 'x'),
       Status::Complete},
      {"plain, headers over the limit",
       "POST / HTTP/1.1\r\nHost: h\r\nX: " + QByteArray(100, 'h') + "\r\n\r\n", Status::TooLarge},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The same bytes go to one parser whole and to another one byte at a time, and both must reach
    // the same status.
    HttpRequest whole(100, 200);
    QByteArray buffer = row.bytes;
    EXPECT_EQ(whole.parse(buffer), row.status);
    HttpRequest piecewise(100, 200);
    Status status = Status::Incomplete;
    // Stops at the first verdict, as a server stops reading there; for the row expecting Complete,
    // this also checks that no step on the way judged the request too large.
    for (int i = 0; i < row.bytes.size() && status == Status::Incomplete; ++i) {
      QByteArray one = row.bytes.mid(i, 1);
      status = piecewise.parse(one);
    }
    EXPECT_EQ(status, row.status);
  }
}

TEST(HttpRequest, ReportsExpectContinueOnceHeadersAreInForHttp11Only) {
  struct Row {
    const char* version;
    bool expects;
  };
  // An HTTP/1.0 client knows no interim answer.
  const Row rows[] = {{"HTTP/1.1", true}, {"HTTP/1.0", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    HttpRequest request(1000, 1000);
    QByteArray buffer = QByteArray("POST / ") + row.version +
                        "\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n";
    // expectsContinue() is read after the head alone, while parse() still reports Incomplete,
    // which is when a server would send its interim answer. The body then arrives in a second call
    // on the same parser.
    EXPECT_EQ(request.parse(buffer), Status::Incomplete);
    EXPECT_EQ(request.expectsContinue(), row.expects);
    buffer = "abc";
    EXPECT_EQ(request.parse(buffer), Status::Complete);
    EXPECT_EQ(request.getBody(), QByteArray("abc"));
  }
}

}  // namespace

TEST(HttpRequest, AbsoluteFormTargetGivesItsPath) {
  struct Row {
    const char* target;
    const char* rawPath;
  };
  const Row rows[] = {
      {"http://host.example/x/y?q=1", "/x/y"},
      {"https://host.example:8443/a%20b", "/a%20b"},
      {"http://host.example", "/"},
      {"http://host.example?q=1", "/"},
      {"/plain/path?q", "/plain/path"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    HttpRequest request(1000, 1000);
    QByteArray buffer = QByteArray("POST ") + row.target + " HTTP/1.1\r\nHost: h\r\n\r\n";
    ASSERT_EQ(request.parse(buffer), HttpRequest::Status::Complete);
    EXPECT_EQ(request.getRawPath(), QByteArray(row.rawPath));
  }
}

}  // namespace http_request_test
