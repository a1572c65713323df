#ifndef ZT_COMPRESS_H
#define ZT_COMPRESS_H

#include "utils/base/ZtBase.h"

// zlib-format compression of message bodies: zlib itself for bodies below
// 1 KiB, libdeflate (the same stream format, faster) from 1 KiB up, at a
// level chosen by the body's size so that no stream comes out more than a
// few per cent larger than zlib's default level makes it.  Only
// the two static operations are used; the class has no instances.
class ZtCompress : public ZtBase {
 public:
  // Largest size, in bytes, that uncompact accepts as the inflated size a
  // peer states: twice it must still fit in a signed 32-bit value.
  static const int kMaxInflated = 0x3fffffff;

  // Deflates size bytes at data (zlib stream format, default level) into a
  // new array and sets length to the compressed size.  On failure sets
  // length to 0 and answers null.  The caller releases the array with
  // delete[].
  static char* compact(int& length, char* data, int size);

  // Inflates size bytes of zlib data into a new array of length bytes, where
  // length is the inflated size the caller was told (by a frame header).
  // Answers null unless the data inflates to exactly length bytes, or when
  // length is negative or above kMaxInflated.  length is not changed.  The
  // caller releases the array with delete[].
  static char* uncompact(int& length, char* data, int size);

  // Inflates size bytes of zlib data a piece at a time, each piece of at
  // most kPiece bytes handed to sink(bytes, n) as it comes, so that no more
  // than a piece is ever held.  True when the data inflates to exactly
  // length bytes (checked as for uncompact); the sink may have seen pieces
  // of a stream that then turned out wrong.
  static const int kPiece = 256 * 1024;
  template <class Sink>
  static bool inflateEach(const char* data, int size, long long length, Sink&& sink) {
    Pieces pieces(data, size);
    long long made = 0;
    for (;;) {
      int n = 0;
      const char* piece = pieces.next(n);
      if (!piece) break;
      made += n;
      if (made > length) return false;
      sink(piece, static_cast<size_t>(n));
    }
    return pieces.ended() && made == length;
  }

 private:
  // inflateEach's stream: one piece after another into a buffer of its own.
  class Pieces {
   public:
    Pieces(const char* data, int size);
    ~Pieces();
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;
    // The next piece (n bytes, n > 0), or null at the stream's end or on
    // an error.
    const char* next(int& n);
    // Whether the stream ended as it should (not on an error).
    bool ended() const { return m_ended; }

   private:
    void* m_stream = nullptr;
    char* m_out = nullptr;
    bool m_ended = false;
    bool m_failed = false;
  };
};

#endif
