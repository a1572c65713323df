#include "network/recordCount.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <cstring>

namespace network {

namespace {

// A reader of the plain shapes that nearly every body and reply has:
// ASCII JSON whose strings hold no \u escape, whose numbers of interest are
// whole and short, nesting shallow, no member named twice where it
// matters. It gives the count for those and gives up on anything else,
// which JSON as a whole then decides (QJsonDocument): the two always
// agree, and the common case costs a scan, not a document.
class PlainJson {
 public:
  PlainJson(const char* data, int size) : m_at(data), m_end(data + size) {}

  // What the top-level object's member "data" is.
  enum class Kind { None, String, Object, Other };
  struct Found {
    Kind kind = Kind::None;
    qint64 braces = 0;       // of a string: its '}' characters
    bool hasCount = false;   // of an object: a whole "record_count" was read
    qint64 count = 0;
  };

  // False when the text is not of the plain shape (then nothing is known).
  bool read(Found& found) {
    skipBlanks();
    const bool plain = members([&](const char* key, int keySize) {
      if (keySize == 4 && std::memcmp(key, "data", 4) == 0) {
        if (found.kind != Kind::None) return false;  // named twice
        return dataValue(found);
      }
      return value(1);
    });
    return plain && atEnd();
  }

 private:
  static constexpr int kMaxDepth = 32;

  bool atEnd() {
    skipBlanks();
    return m_at == m_end;
  }
  void skipBlanks() {
    while (m_at < m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r')) ++m_at;
  }
  bool take(char c) {
    if (m_at == m_end || *m_at != c) return false;
    ++m_at;
    return true;
  }

  // A string of printable ASCII with the one-character escapes only;
  // |braces| (when given) counts its '}'.
  bool string(const char** begin, int* size, qint64* braces) {
    if (!take('"')) return false;
    const char* start = m_at;
    while (m_at < m_end) {
      const char c = *m_at;
      if (c == '"') {
        if (begin) *begin = start;
        if (size) *size = static_cast<int>(m_at - start);
        ++m_at;
        return true;
      }
      if (c < 0x20 || c > 0x7e) return false;
      if (c == '\\') {
        if (++m_at == m_end) return false;
        if (!std::strchr("\"\\/bfnrt", *m_at) || *m_at == '\0') return false;
        // An escaped name is compared as written: a key with one is not
        // "data" or "record_count" to this reader, so it gives up.
        if (begin) return false;
      } else if (c == '}' && braces) {
        ++*braces;
      }
      ++m_at;
    }
    return false;
  }

  // A number of at most 15 digits before its point and after it, and no
  // exponent (others might not come out as a finite double, which JSON as
  // a whole refuses); |whole| (when given) is set to its value when it is an
  // integer, else the reader gives up on it.
  bool number(qint64* whole) {
    const char* start = m_at;
    const bool negative = take('-');
    if (m_at == m_end || *m_at < '0' || *m_at > '9') return false;
    if (*m_at == '0') {
      ++m_at;
    } else {
      while (m_at < m_end && *m_at >= '0' && *m_at <= '9') ++m_at;
    }
    const char* digitsEnd = m_at;
    const char* digits = start + (negative ? 1 : 0);
    if (digitsEnd - digits > 15) return false;
    bool fraction = false;
    if (m_at < m_end && *m_at == '.') {
      fraction = true;
      const char* point = ++m_at;
      if (m_at == m_end || *m_at < '0' || *m_at > '9') return false;
      while (m_at < m_end && *m_at >= '0' && *m_at <= '9') ++m_at;
      if (m_at - point > 15) return false;
    }
    if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) return false;
    if (!whole) return true;
    if (fraction) return false;
    qint64 n = 0;
    for (const char* p = digits; p < digitsEnd; ++p) n = n * 10 + (*p - '0');
    *whole = negative ? -n : n;
    return true;
  }

  bool literal(const char* word) {
    const size_t n = std::strlen(word);
    if (static_cast<size_t>(m_end - m_at) < n || std::memcmp(m_at, word, n) != 0) return false;
    m_at += n;
    return true;
  }

  bool value(int depth) {
    if (m_at == m_end) return false;
    switch (*m_at) {
      case '"': return string(nullptr, nullptr, nullptr);
      case '{': return object(depth + 1, nullptr);
      case '[': return array(depth + 1);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number(nullptr);
    }
  }

  bool array(int depth) {
    if (depth > kMaxDepth || !take('[')) return false;
    skipBlanks();
    if (take(']')) return true;
    for (;;) {
      if (!value(depth)) return false;
      skipBlanks();
      if (take(']')) return true;
      if (!take(',')) return false;
      skipBlanks();
    }
  }

  // An object; with |found|, the "data" object, whose "record_count" is read.
  bool object(int depth, Found* found) {
    if (depth > kMaxDepth) return false;
    bool seen = false;
    return members([&](const char* key, int keySize) {
      if (!found || keySize != 12 || std::memcmp(key, "record_count", 12) != 0) return value(depth);
      if (seen) return false;  // named twice
      seen = true;
      if (m_at < m_end && (*m_at == '-' || (*m_at >= '0' && *m_at <= '9'))) {
        if (!number(&found->count)) return false;
        found->hasCount = true;
        return true;
      }
      return value(depth);
    });
  }

  // An object's members, each key handed to |member|, which reads its value
  // (false: not of the plain shape).
  template <typename Member>
  bool members(Member member) {
    if (!take('{')) return false;
    skipBlanks();
    if (take('}')) return true;
    for (;;) {
      const char* key = nullptr;
      int keySize = 0;
      if (!string(&key, &keySize, nullptr)) return false;
      skipBlanks();
      if (!take(':')) return false;
      skipBlanks();
      if (!member(key, keySize)) return false;
      skipBlanks();
      if (take('}')) return true;
      if (!take(',')) return false;
      skipBlanks();
    }
  }

  bool dataValue(Found& found) {
    if (m_at == m_end) return false;
    if (*m_at == '"') {
      found.kind = Kind::String;
      return string(nullptr, nullptr, &found.braces);
    }
    if (*m_at == '{') {
      found.kind = Kind::Object;
      return object(2, &found);
    }
    found.kind = Kind::Other;
    return value(1);
  }

  const char* m_at;
  const char* m_end;
};

}  // namespace

qint64 countSentByDocument(const QByteArray& body) {
  const QJsonValue data = QJsonDocument::fromJson(body).object().value("data");
  if (!data.isString()) return 0;
  return data.toString().count('}');
}

qint64 countReceivedByDocument(const QByteArray& reply) {
  const QJsonValue count =
      QJsonDocument::fromJson(reply).object().value("data").toObject().value("record_count");
  if (!count.isDouble()) return 0;
  const double value = count.toDouble();
  if (std::floor(value) != value || std::fabs(value) > 9.0e15) return 0;
  return static_cast<qint64>(value);
}

// Records in a request: the '}' count of a "data" member that is a string.
qint64 countSent(const QByteArray& body) {
  PlainJson::Found found;
  if (!PlainJson(body.constData(), body.size()).read(found)) return countSentByDocument(body);
  return found.kind == PlainJson::Kind::String ? found.braces : 0;
}

// Records the destination reports: data.record_count when it is a whole number.
qint64 countReceived(const QByteArray& reply) {
  PlainJson::Found found;
  if (!PlainJson(reply.constData(), reply.size()).read(found)) return countReceivedByDocument(reply);
  return found.kind == PlainJson::Kind::Object && found.hasCount ? found.count : 0;
}

}  // namespace network
