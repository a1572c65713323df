#pragma once

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <memory>
#include <string>

namespace network {

// Reads the destination's reply as the connection hands it over: the head
// line by line, then the body in pieces. Keeps the last head's reason phrase
// (interim 1xx heads are replaced), decodes a body whose Content-Encoding is
// exactly "gzip" or "deflate" (zlib or raw) and passes any other through,
// and stops once the body, decoded, would pass |limit| bytes (a negative
// |limit|: the body is decoded and dropped, whatever its size). A head whose
// Content-Length values differ takes no body at all.
class ReplyReader {
 public:
  explicit ReplyReader(qint64 limit);
  ~ReplyReader();
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  // Ready for another reply with |limit|; the body buffer keeps its room.
  void reset(qint64 limit);

  // One head line, its CR LF included or not.
  void headLine(const char* data, qint64 size);
  // A hint before the first body piece: the announced length (-1: none).
  void expectLength(qint64 length);
  // One piece of the body; false when reading must stop (too large or
  // undecodable).
  bool bodyPiece(const char* data, qint64 size);
  // After the last piece; false when the body cannot be decoded.
  bool finish();

  bool headComplete() const { return m_headComplete; }
  bool tooLarge() const { return m_tooLarge; }
  bool corrupt() const { return m_corrupt; }
  // True when the head's Content-Length values differ; no body is taken.
  bool twoLengths() const { return m_twoLengths; }
  const QByteArray& reason() const { return m_reason; }
  QByteArray takeBody() { return std::move(m_body); }
  const QByteArray& body() const { return m_body; }

 private:
  bool append(const char* data, qint64 size);
  bool startInflate(bool atEnd);
  bool inflateSome(const char* data, qint64 size);

  qint64 m_limit;
  bool m_headComplete = false;
  bool m_tooLarge = false;
  bool m_corrupt = false;
  QByteArray m_reason;
  QList<QByteArray> m_encodings;
  // The first Content-Length value (m_hasLength: one was seen).
  std::string m_length;
  bool m_hasLength = false;
  bool m_twoLengths = false;
  QByteArray m_body;
  bool m_started = false;
  bool m_decoding = false;
  bool m_inflating = false;
  bool m_inflateDone = false;
  QByteArray m_undecided;  // first bytes, until the stream's kind is known
  struct Inflater;
  std::unique_ptr<Inflater> m_inflater;
};

// Takes the bytes of a connection to the destination, from the first byte
// of a reply on, and finds the reply in them: the status line and header
// lines (interim 1xx heads are passed over), then the body as the head
// frames it: none (204, 304), Content-Length bytes, chunks (the last
// transfer coding "chunked"; the trailer is dropped), or everything up to
// the connection's end. Head lines and body bytes go to a ReplyReader,
// which decodes and bounds the body. Bytes after the reply's end are not
// taken: a connection that holds any then carries something no request
// asked for.
class ReplyParser {
 public:
  enum class State { Head, Body, Done, Failed };
  // Why a reply failed, as the log names it.
  enum class Failure {
    None,
    // The connection ended before the reply did, or the head is not HTTP.
    Closed,
    // The head is longer than kMaxHead bytes.
    HeadTooLarge,
    // The framing (a length, a chunk) or the encoded body cannot be read.
    Corrupt,
    // The body, decoded, passes the limit.
    TooLarge,
    // The head names two different lengths.
    TwoLengths,
  };
  // The most bytes a reply's head (interim ones included) may have.
  static constexpr size_t kMaxHead = 128 * 1024;

  explicit ReplyParser(qint64 limit = 0);

  // Ready for the next reply, with |limit| as the body's bound (see
  // ReplyReader).
  void reset(qint64 limit);

  // Takes bytes from |data|; returns how many it used, fewer than |size|
  // only once the reply has ended (Done) or failed.
  size_t feed(const char* data, size_t size);
  // The connection ended: a body that runs to the end is complete; a reply
  // not done by then has failed.
  void connectionEnded();

  State state() const { return m_state; }
  Failure failure() const { return m_failure; }
  // Once Done: whether the connection may carry another request.
  bool keepAlive() const { return m_keepAlive; }
  // The final head's status code (0 before it).
  int status() const { return m_status; }
  ReplyReader& reader() { return m_reader; }
  const ReplyReader& reader() const { return m_reader; }

 private:
  enum class Chunk { Size, Data, DataEnd, Trailer };
  void fail(Failure failure);
  // One whole line of the head, without its line end.
  void headLine(const char* line, size_t size);
  // The head is complete: sets how the body is framed.
  void startBody();
  bool bodyBytes(const char* data, size_t size);
  void finishBody();
  // Feeds the chunked body; returns bytes used.
  size_t feedChunked(const char* data, size_t size);

  ReplyReader m_reader;
  State m_state = State::Head;
  Failure m_failure = Failure::None;
  // The head so far (of the current head; interim heads count in m_headBytes).
  std::string m_line;
  size_t m_headBytes = 0;
  bool m_sawStatusLine = false;
  int m_status = 0;
  bool m_http10 = false;
  bool m_closeAsked = false;
  bool m_keepAliveAsked = false;
  bool m_chunked = false;
  bool m_otherCoding = false;
  bool m_hasLength = false;
  bool m_badLength = false;
  qint64 m_length = -1;
  bool m_untilEnd = false;
  qint64 m_left = 0;
  Chunk m_chunk = Chunk::Size;
  bool m_keepAlive = false;
};

}  // namespace network
