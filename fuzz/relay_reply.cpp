// The agent's reader of a destination's reply on arbitrary bytes, as its
// connection hands them over: the status line and headers, the body as the
// head frames it (a length, chunks, or up to the connection's end),
// decoded when it is gzip or deflate. Properties: the body never passes
// the limit; the verdict (done or failed and why, the status, whether the
// connection may be kept, the bytes taken, the body) is the same whether
// the bytes come whole or a byte at a time; bytes after a reply's end are
// never taken; the connection test's reader (no limit) drops the body and
// otherwise agrees.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QByteArray>

#include "network/ReplyParser.h"

namespace {

// Small, so that fuzzed inputs reach it.
constexpr qint64 kLimit = 4096;

#define CHECK(condition)                                        \
  do {                                                          \
    if (!(condition)) {                                         \
      std::fprintf(stderr, "property failed: %s\n", #condition); \
      std::abort();                                             \
    }                                                           \
  } while (false)

struct Outcome {
  network::ReplyParser::State state = network::ReplyParser::State::Head;
  network::ReplyParser::Failure failure = network::ReplyParser::Failure::None;
  int status = 0;
  bool keepAlive = false;
  size_t used = 0;
  QByteArray reason;
  QByteArray body;
  bool sameVerdict(const Outcome& o) const {
    // What a failed read took does not matter: the connection is closed.
    return state == o.state && failure == o.failure && status == o.status &&
           keepAlive == o.keepAlive && reason == o.reason &&
           (state != network::ReplyParser::State::Done || used == o.used);
  }
  bool operator==(const Outcome& o) const {
    // A failed read's partial body is thrown away, so it may differ.
    return sameVerdict(o) && (state != network::ReplyParser::State::Done || body == o.body);
  }
};

// Feeds |input| in pieces of |piece| bytes until the reply ends; |ended|:
// the connection ends after the input.
Outcome read(const QByteArray& input, int piece, bool ended, qint64 limit = kLimit) {
  network::ReplyParser parser(limit);
  parser.reset(limit);
  Outcome outcome;
  int at = 0;
  while (at < input.size() && (parser.state() == network::ReplyParser::State::Head ||
                               parser.state() == network::ReplyParser::State::Body)) {
    const int size = qMin(piece, input.size() - at);
    const size_t used = parser.feed(input.constData() + at, static_cast<size_t>(size));
    CHECK(used <= static_cast<size_t>(size));
    // Fewer bytes are taken only once the reply ended or failed.
    if (used < static_cast<size_t>(size))
      CHECK(parser.state() == network::ReplyParser::State::Done ||
            parser.state() == network::ReplyParser::State::Failed);
    outcome.used += used;
    at += size;
  }
  if (ended) parser.connectionEnded();
  outcome.state = parser.state();
  outcome.failure = parser.failure();
  outcome.status = parser.status();
  outcome.keepAlive = parser.state() == network::ReplyParser::State::Done && parser.keepAlive();
  outcome.reason = parser.reader().reason();
  outcome.body = parser.reader().takeBody();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
  for (const bool ended : {false, true}) {
    const Outcome whole = read(input, qMax(1, input.size()), ended);
    CHECK(whole.body.size() <= kLimit);
    if (whole.state == network::ReplyParser::State::Failed)
      CHECK(whole.failure != network::ReplyParser::Failure::None);
    if (whole.state == network::ReplyParser::State::Done) {
      CHECK(whole.failure == network::ReplyParser::Failure::None);
      CHECK(whole.status >= 100 && whole.status <= 999);
      CHECK(whole.used <= static_cast<size_t>(input.size()));
    }
    const Outcome bytewise = read(input, 1, ended);
    CHECK(bytewise == whole);
    // The connection test's reader drops the body, whatever its size, and
    // otherwise comes to the same verdict unless the body was too large.
    const Outcome dropped = read(input, qMax(1, input.size()), ended, -1);
    CHECK(dropped.body.isEmpty());
    CHECK(dropped.failure != network::ReplyParser::Failure::TooLarge);
    if (whole.failure != network::ReplyParser::Failure::TooLarge) CHECK(dropped.sameVerdict(whole));
  }
  return 0;
}
