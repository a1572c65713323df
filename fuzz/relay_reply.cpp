// The agent's reader of a destination's reply (head lines, then the body,
// decoded when it is gzip or deflate) on arbitrary bytes: the head is the
// input up to its first empty line, the rest the body. Properties: the body
// never passes the limit; a body that is not encoded comes out as it went
// in (or is too large); feeding the body whole or a byte at a time gives
// the same verdict, and the same body when it succeeds; the connection
// test's reader (no limit) drops the body and otherwise agrees.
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
  bool ok = false;
  bool tooLarge = false;
  bool corrupt = false;
  bool twoLengths = false;
  bool headComplete = false;
  QByteArray reason;
  QByteArray body;
  bool operator==(const Outcome& o) const {
    // A failed read's partial body is thrown away, so it may differ.
    return ok == o.ok && tooLarge == o.tooLarge && corrupt == o.corrupt &&
           twoLengths == o.twoLengths &&
           headComplete == o.headComplete && reason == o.reason && (!ok || body == o.body);
  }
};

Outcome read(const QByteArray& head, const QByteArray& body, int piece, qint64 limit = kLimit) {
  network::ReplyReader reader(limit);
  for (const QByteArray& line : head.split('\n')) reader.headLine(line.constData(), line.size());
  reader.headLine("\r\n", 2);
  reader.expectLength(body.size());
  bool ok = true;
  for (int at = 0; ok && at < body.size(); at += piece)
    ok = reader.bodyPiece(body.constData() + at, qMin(piece, body.size() - at));
  if (ok) ok = reader.finish();
  Outcome outcome;
  outcome.ok = ok;
  outcome.tooLarge = reader.tooLarge();
  outcome.corrupt = reader.corrupt();
  outcome.twoLengths = reader.twoLengths();
  outcome.headComplete = reader.headComplete();
  outcome.reason = reader.reason();
  outcome.body = reader.takeBody();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
  const int split = input.indexOf("\n\n");
  const QByteArray head = split < 0 ? input : input.left(split);
  const QByteArray body = split < 0 ? QByteArray() : input.mid(split + 2);
  const Outcome whole = read(head, body, qMax(1, body.size()));
  CHECK(whole.headComplete);
  CHECK(whole.body.size() <= kLimit);
  CHECK(whole.tooLarge || whole.corrupt || whole.twoLengths || whole.ok);
  if (whole.twoLengths) CHECK(!whole.ok);
  if (!whole.twoLengths && !head.toLower().contains("content-encoding"))
    CHECK(whole.tooLarge ? body.size() > kLimit : whole.body == body);
  const Outcome bytewise = read(head, body, 1);
  CHECK(bytewise == whole);
  // The connection test's reader drops the body, whatever its size, and
  // otherwise comes to the same verdict.
  const Outcome dropped = read(head, body, qMax(1, body.size()), -1);
  CHECK(!dropped.tooLarge && dropped.body.isEmpty());
  CHECK(dropped.twoLengths == whole.twoLengths && dropped.reason == whole.reason);
  if (!whole.tooLarge) CHECK(dropped.ok == whole.ok && dropped.corrupt == whole.corrupt);
  return 0;
}
