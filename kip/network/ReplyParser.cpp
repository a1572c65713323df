#include "network/ReplyParser.h"

#include <zlib.h>

#include <cstring>

#include "util/ascii.h"

namespace network {

namespace {

// Output of the inflater, taken at a time.
constexpr int kInflateChunk = 64 * 1024;

// The room of a reply's body buffer that is kept for the next reply.
constexpr qsizetype kKeptBodyCapacity = 64 * 1024;

// The longest line of a chunked body's framing (a size with its
// extensions, a trailer field) that is read.
constexpr size_t kMaxChunkLine = 8 * 1024;

bool equalsIgnoringCase(const QByteArray& a, const char* b) {
  return qstricmp(a.constData(), b) == 0;
}

// [begin, end) without the blanks at both ends.
void trim(const char*& begin, const char*& end) {
  while (begin < end && ::util::isBlank(*begin)) ++begin;
  while (end > begin && ::util::isBlank(end[-1])) --end;
}

bool sameIgnoringCase(const char* begin, const char* end, const char* word) {
  const size_t n = std::strlen(word);
  return static_cast<size_t>(end - begin) == n && qstrnicmp(begin, word, static_cast<uint>(n)) == 0;
}

// Calls |take| with each element of a comma-separated list, trimmed.
template <typename Take>
void eachListElement(const char* begin, const char* end, Take take) {
  while (begin < end) {
    const char* comma = static_cast<const char*>(std::memchr(begin, ',', static_cast<size_t>(end - begin)));
    const char* elementEnd = comma ? comma : end;
    const char* b = begin;
    const char* e = elementEnd;
    trim(b, e);
    if (b < e) take(b, e);
    begin = comma ? comma + 1 : end;
  }
}

}  // namespace

struct ReplyReader::Inflater {
  z_stream z{};
  ~Inflater() { inflateEnd(&z); }
};

ReplyReader::ReplyReader(qint64 limit) : m_limit(limit) {}
ReplyReader::~ReplyReader() = default;

void ReplyReader::reset(qint64 limit) {
  m_limit = limit;
  m_headComplete = false;
  m_tooLarge = false;
  m_corrupt = false;
  m_reason.resize(0);
  if (!m_encodings.isEmpty()) m_encodings.clear();
  m_length.clear();
  m_hasLength = false;
  m_twoLengths = false;
  // A small buffer serves the next reply; a large one goes back.
  if (m_body.capacity() > kKeptBodyCapacity)
    m_body = QByteArray();
  else
    m_body.resize(0);
  m_started = false;
  m_decoding = false;
  m_inflating = false;
  m_inflateDone = false;
  if (!m_undecided.isEmpty()) m_undecided.clear();
  m_inflater.reset();
}

void ReplyReader::headLine(const char* data, qint64 size) {
  // Read in place: only the reason phrase and the values kept below are
  // copied, since they outlive the connection's buffer.
  const char* begin = data;
  const char* end = data + size;
  trim(begin, end);
  const size_t length = static_cast<size_t>(end - begin);
  if (length >= 5 && std::memcmp(begin, "HTTP/", 5) == 0) {
    // A new head (an interim 1xx one came before): start over.
    const char* first = static_cast<const char*>(std::memchr(begin, ' ', length));
    const char* second =
        first ? static_cast<const char*>(std::memchr(first + 1, ' ', static_cast<size_t>(end - (first + 1))))
              : nullptr;
    m_reason.resize(0);
    if (second) m_reason.append(second + 1, static_cast<int>(end - (second + 1)));
    if (!m_encodings.isEmpty()) m_encodings.clear();
    m_length.clear();
    m_hasLength = false;
    m_twoLengths = false;
    m_headComplete = false;
  } else if (length == 0) {
    m_headComplete = true;
  } else {
    const char* colon = static_cast<const char*>(std::memchr(begin, ':', length));
    if (!colon || colon == begin) return;
    const char* nameEnd = colon;
    while (nameEnd > begin && ::util::isBlank(nameEnd[-1])) --nameEnd;
    if (sameIgnoringCase(begin, nameEnd, "content-encoding")) {
      m_encodings.append(QByteArray(colon + 1, static_cast<int>(end - (colon + 1))).trimmed());
    } else if (sameIgnoringCase(begin, nameEnd, "content-length")) {
      // Repeated lengths (in lines or in one list) must agree: a reply
      // naming two is refused, never read by a guess at one of them.
      const char* from = colon + 1;
      for (;;) {
        const char* comma =
            static_cast<const char*>(std::memchr(from, ',', static_cast<size_t>(end - from)));
        const char* b = from;
        const char* e = comma ? comma : end;
        trim(b, e);
        if (!m_hasLength) {
          m_length.assign(b, e);
          m_hasLength = true;
        } else if (m_length.compare(0, std::string::npos, b, static_cast<size_t>(e - b)) != 0) {
          m_twoLengths = true;
        }
        if (!comma) break;
        from = comma + 1;
      }
    }
  }
}

void ReplyReader::expectLength(qint64 length) {
  if (m_started) return;
  m_started = true;
  // Only what the request offered is decoded, as a single coding; anything
  // else passes through as it came.
  if (!m_encodings.isEmpty()) {
    const QByteArray encoding = m_encodings.join(", ");
    m_decoding = equalsIgnoringCase(encoding, "gzip") || equalsIgnoringCase(encoding, "deflate");
  }
  if (!m_decoding && length > 0 && length <= m_limit && length > m_body.capacity())
    m_body.reserve(static_cast<int>(length));
}

bool ReplyReader::append(const char* data, qint64 size) {
  if (m_limit < 0) return true;
  if (m_body.size() + size > m_limit) {
    m_tooLarge = true;
    return false;
  }
  m_body.append(data, static_cast<int>(size));
  return true;
}

bool ReplyReader::startInflate(bool atEnd) {
  // The first two bytes tell a zlib or gzip stream from a raw deflate one
  // (which some servers send as "deflate").
  if (m_undecided.size() < 2 && !atEnd) return true;
  const unsigned char b0 = m_undecided.size() > 0 ? static_cast<unsigned char>(m_undecided[0]) : 0;
  const unsigned char b1 = m_undecided.size() > 1 ? static_cast<unsigned char>(m_undecided[1]) : 0;
  const bool gzipHeader = b0 == 0x1f && b1 == 0x8b;
  const bool zlibHeader = (b0 & 0x0f) == 8 && ((b0 << 8) | b1) % 31 == 0;
  m_inflater.reset(new Inflater);
  if (inflateInit2(&m_inflater->z, gzipHeader || zlibHeader ? MAX_WBITS + 32 : -MAX_WBITS) !=
      Z_OK) {
    m_inflater.reset();
    m_corrupt = true;
    return false;
  }
  m_inflating = true;
  const QByteArray first = m_undecided;
  m_undecided.clear();
  return inflateSome(first.constData(), first.size());
}

bool ReplyReader::inflateSome(const char* data, qint64 size) {
  z_stream& z = m_inflater->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = static_cast<uInt>(size);
  char out[kInflateChunk];
  // Until the input is used up and no output is pending, or the stream ends
  // (anything after its end is ignored).
  while (!m_inflateDone) {
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    const int rc = inflate(&z, Z_NO_FLUSH);
    // What came out before a fault counts first, so that the verdict does
    // not depend on how the body was cut into pieces.
    const qint64 made = static_cast<qint64>(sizeof out - z.avail_out);
    if (!append(out, made)) return false;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      m_corrupt = true;
      return false;
    }
    if (rc == Z_STREAM_END) m_inflateDone = true;
    if (made == 0 && z.avail_in == 0) break;
    if (rc == Z_BUF_ERROR && made == 0) break;
  }
  return true;
}

bool ReplyReader::bodyPiece(const char* data, qint64 size) {
  if (m_twoLengths) return false;
  if (!m_started) expectLength(-1);
  if (!m_decoding) return append(data, size);
  if (m_inflateDone) return true;
  if (m_inflating) return inflateSome(data, size);
  m_undecided.append(data, static_cast<int>(size));
  return startInflate(false);
}

bool ReplyReader::finish() {
  if (m_twoLengths) return false;
  // A body of one byte still waits for its decoder.
  if (m_decoding && !m_inflating && !m_undecided.isEmpty()) return startInflate(true);
  return !m_corrupt;
}

ReplyParser::ReplyParser(qint64 limit) : m_reader(limit) {}

void ReplyParser::reset(qint64 limit) {
  m_reader.reset(limit);
  m_state = State::Head;
  m_failure = Failure::None;
  m_line.clear();
  m_headBytes = 0;
  m_sawStatusLine = false;
  m_status = 0;
  m_http10 = false;
  m_closeAsked = false;
  m_keepAliveAsked = false;
  m_chunked = false;
  m_otherCoding = false;
  m_hasLength = false;
  m_badLength = false;
  m_length = -1;
  m_untilEnd = false;
  m_left = 0;
  m_chunk = Chunk::Size;
  m_keepAlive = false;
}

void ReplyParser::fail(Failure failure) {
  m_state = State::Failed;
  m_failure = failure;
  m_keepAlive = false;
}

size_t ReplyParser::feed(const char* data, size_t size) {
  size_t used = 0;
  while (used < size && (m_state == State::Head || m_state == State::Body)) {
    if (m_state == State::Head) {
      const char* from = data + used;
      const size_t left = size - used;
      const char* lf = static_cast<const char*>(std::memchr(from, '\n', left));
      const size_t take = lf ? static_cast<size_t>(lf - from) + 1 : left;
      if (m_headBytes + take > kMaxHead) {
        fail(Failure::HeadTooLarge);
        return used;
      }
      m_headBytes += take;
      used += take;
      if (!lf) {
        m_line.append(from, take);
        continue;
      }
      // A whole line: taken in place when it came whole.
      if (m_line.empty()) {
        headLine(from, take - 1);
      } else {
        m_line.append(from, take - 1);
        headLine(m_line.data(), m_line.size());
        m_line.clear();
      }
      continue;
    }
    // Body.
    if (m_chunked) {
      used += feedChunked(data + used, size - used);
      continue;
    }
    size_t take = size - used;
    if (!m_untilEnd && static_cast<qint64>(take) > m_left) take = static_cast<size_t>(m_left);
    if (!bodyBytes(data + used, take)) return used + take;
    used += take;
    if (!m_untilEnd) {
      m_left -= static_cast<qint64>(take);
      if (m_left == 0) finishBody();
    }
  }
  return used;
}

void ReplyParser::headLine(const char* line, size_t size) {
  // The line end is CR LF or LF alone.
  if (size > 0 && line[size - 1] == '\r') --size;
  if (!m_sawStatusLine) {
    // "HTTP/1.x NNN reason": anything else is no HTTP/1 reply.
    if (size < 12 || std::memcmp(line, "HTTP/1.", 7) != 0 || line[7] < '0' || line[7] > '9' ||
        line[8] != ' ' || line[9] < '1' || line[9] > '9' || line[10] < '0' || line[10] > '9' ||
        line[11] < '0' || line[11] > '9' || (size > 12 && line[12] != ' ')) {
      fail(Failure::Closed);
      return;
    }
    m_sawStatusLine = true;
    m_status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    m_http10 = line[7] == '0';
    m_closeAsked = m_keepAliveAsked = m_chunked = m_otherCoding = false;
    m_hasLength = m_badLength = false;
    m_length = -1;
    m_reader.headLine(line, static_cast<qint64>(size));
    return;
  }
  m_reader.headLine(line, static_cast<qint64>(size));
  if (size == 0) {
    if (m_status >= 100 && m_status < 200 && m_status != 101) {
      // An interim head: the reply proper follows.
      m_sawStatusLine = false;
      return;
    }
    startBody();
    return;
  }
  const char* begin = line;
  const char* end = line + size;
  const char* colon = static_cast<const char*>(std::memchr(begin, ':', size));
  if (!colon || colon == begin) return;
  const char* nameEnd = colon;
  while (nameEnd > begin && ::util::isBlank(nameEnd[-1])) --nameEnd;
  const char* value = colon + 1;
  if (sameIgnoringCase(begin, nameEnd, "content-length")) {
    eachListElement(value, end, [this](const char* b, const char* e) {
      qint64 n = 0;
      for (const char* p = b; p < e; ++p) {
        if (*p < '0' || *p > '9' || n > (qint64(1) << 50)) {
          m_badLength = true;
          return;
        }
        n = n * 10 + (*p - '0');
      }
      m_hasLength = true;
      m_length = n;
    });
  } else if (sameIgnoringCase(begin, nameEnd, "transfer-encoding")) {
    // Only the last coding frames the body.
    eachListElement(value, end, [this](const char* b, const char* e) {
      m_chunked = sameIgnoringCase(b, e, "chunked");
      m_otherCoding = !m_chunked;
    });
  } else if (sameIgnoringCase(begin, nameEnd, "connection")) {
    eachListElement(value, end, [this](const char* b, const char* e) {
      if (sameIgnoringCase(b, e, "close")) m_closeAsked = true;
      if (sameIgnoringCase(b, e, "keep-alive")) m_keepAliveAsked = true;
    });
  }
}

void ReplyParser::startBody() {
  if (m_status == 101) {
    // A change of protocol nobody asked for: what follows is no reply.
    fail(Failure::Closed);
    return;
  }
  m_keepAlive = !m_closeAsked && (!m_http10 || m_keepAliveAsked);
  // A head naming two lengths frames no body at all.
  if (m_reader.twoLengths()) {
    fail(Failure::TwoLengths);
    return;
  }
  if (m_status == 204 || m_status == 304) {
    m_reader.expectLength(0);
    finishBody();
    return;
  }
  m_state = State::Body;
  if (m_chunked) {
    m_reader.expectLength(-1);
    m_chunk = Chunk::Size;
    m_line.clear();
    return;
  }
  if (m_otherCoding) {
    // Framed by the connection's end, whatever a length says.
    m_untilEnd = true;
    m_keepAlive = false;
    m_reader.expectLength(-1);
    return;
  }
  if (m_badLength) {
    fail(Failure::Corrupt);
    return;
  }
  if (m_hasLength) {
    m_left = m_length;
    m_reader.expectLength(m_length);
    if (m_left == 0) finishBody();
    return;
  }
  m_untilEnd = true;
  m_keepAlive = false;
  m_reader.expectLength(-1);
}

bool ReplyParser::bodyBytes(const char* data, size_t size) {
  if (size == 0) return true;
  if (m_reader.bodyPiece(data, static_cast<qint64>(size))) return true;
  fail(m_reader.tooLarge() ? Failure::TooLarge
                           : m_reader.twoLengths() ? Failure::TwoLengths : Failure::Corrupt);
  return false;
}

void ReplyParser::finishBody() {
  if (!m_reader.finish()) {
    fail(m_reader.twoLengths() ? Failure::TwoLengths : Failure::Corrupt);
    return;
  }
  m_state = State::Done;
}

size_t ReplyParser::feedChunked(const char* data, size_t size) {
  size_t used = 0;
  while (used < size && m_state == State::Body) {
    const char* from = data + used;
    const size_t left = size - used;
    if (m_chunk == Chunk::Data) {
      const size_t take = static_cast<qint64>(left) > m_left ? static_cast<size_t>(m_left) : left;
      used += take;
      if (!bodyBytes(from, take)) return used;
      m_left -= static_cast<qint64>(take);
      if (m_left == 0) m_chunk = Chunk::DataEnd;
      continue;
    }
    // A line: a chunk's size, the line end after its data, or a trailer
    // field.
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', left));
    const size_t take = lf ? static_cast<size_t>(lf - from) + 1 : left;
    if (m_line.size() + take > kMaxChunkLine) {
      fail(Failure::Corrupt);
      return used + take;
    }
    used += take;
    m_line.append(from, lf ? take - 1 : take);
    if (!lf) continue;
    if (!m_line.empty() && m_line.back() == '\r') m_line.pop_back();
    switch (m_chunk) {
      case Chunk::DataEnd:
        if (!m_line.empty()) {
          fail(Failure::Corrupt);
          return used;
        }
        m_chunk = Chunk::Size;
        break;
      case Chunk::Size: {
        // Hexadecimal digits, then blanks and extensions after ';'.
        qint64 n = 0;
        size_t i = 0;
        for (; i < m_line.size() && ::util::hexValue(m_line[i]) >= 0; ++i) {
          if (n > (qint64(1) << 50)) {
            fail(Failure::Corrupt);
            return used;
          }
          n = n * 16 + ::util::hexValue(m_line[i]);
        }
        size_t rest = i;
        while (rest < m_line.size() && (m_line[rest] == ' ' || m_line[rest] == '\t')) ++rest;
        if (i == 0 || (rest < m_line.size() && m_line[rest] != ';')) {
          fail(Failure::Corrupt);
          return used;
        }
        m_left = n;
        m_chunk = n == 0 ? Chunk::Trailer : Chunk::Data;
        break;
      }
      case Chunk::Trailer:
        if (m_line.empty()) {
          m_line.clear();
          finishBody();
          return used;
        }
        break;
      case Chunk::Data:
        break;
    }
    m_line.clear();
  }
  return used;
}

void ReplyParser::connectionEnded() {
  if (m_state == State::Body && m_untilEnd) {
    finishBody();
    return;
  }
  if (m_state == State::Head || m_state == State::Body) fail(Failure::Closed);
}

}  // namespace network
