// The agent's record counting on arbitrary bytes taken as the caller's
// request body and as the destination's reply.  Properties: neither count
// is negative; text that is not a JSON object counts 0; the sent count is
// at most the number of '}' bytes in the input; a text put into the "data"
// string of a request counts exactly its '}' characters; a reported count
// other than 0 is a whole number of magnitude at most 9e15, and the same
// number written into a fresh reply reads back unchanged; the counts' quick
// way for plain texts agrees with reading the whole JSON document.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "network/recordCount.h"

namespace {

#define CHECK(condition)                                         \
  do {                                                           \
    if (!(condition)) {                                          \
      std::fprintf(stderr, "property failed: %s\n", #condition); \
      std::abort();                                              \
    }                                                            \
  } while (false)

QByteArray replyWith(double count) {
  return QJsonDocument(QJsonObject{{"data", QJsonObject{{"record_count", count}}}})
      .toJson(QJsonDocument::Compact);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
  const bool isObject = QJsonDocument::fromJson(input).isObject();

  const qint64 sent = network::countSent(input);
  // The quick way agrees with the whole document's, whatever the text.
  CHECK(sent == network::countSentByDocument(input));
  CHECK(network::countReceived(input) == network::countReceivedByDocument(input));
  CHECK(sent >= 0);
  CHECK(sent <= input.count('}'));
  if (!isObject) CHECK(sent == 0);

  const qint64 received = network::countReceived(input);
  if (!isObject) CHECK(received == 0);
  if (received != 0) {
    CHECK(std::fabs(static_cast<double>(received)) <= 9.0e15);
    CHECK(network::countReceived(replyWith(static_cast<double>(received))) == received);
  }

  // The input as the text of a request's "data" member.
  const QString text = QString::fromUtf8(input);
  const QByteArray request =
      QJsonDocument(QJsonObject{{"data", text}}).toJson(QJsonDocument::Compact);
  CHECK(network::countSent(request) == text.count('}'));

  // A whole number from the input's first bytes as a reported count.
  if (size >= 8) {
    int64_t raw = 0;
    for (int i = 0; i < 8; ++i) raw = static_cast<int64_t>((static_cast<uint64_t>(raw) << 8) | data[i]);
    const int64_t n = raw % 9000000000000001LL;
    CHECK(network::countReceived(replyWith(static_cast<double>(n))) == n);
  }
  return 0;
}
