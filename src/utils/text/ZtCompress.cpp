#include "utils/text/ZtCompress.h"

#include "utils/base/ZtLargeMemory.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

// zlib's state is about 270 KiB for deflating and 40 KiB for inflating.
// compress and uncompress allocate and free it on every call, which on a
// busy connection costs more than the work itself (the allocator hands
// the memory back to the system and takes it again each time).  Each
// thread keeps one stream of each kind and resets it instead; a reset
// stream starts exactly as a new one.
//
// The deflate stream only ever sees bodies below kLargeBody.  A reset
// clears the stream's hash table, 64 KiB at zlib's default memory level
// (8): on a cold cache about 0.5 of the 3.6 microseconds that deflating
// a 100-byte envelope took.  Memory level 5 gives a table of 8 KiB and
// still holds every symbol of such a body in one block (its symbol
// buffer takes 2047 before a block ends).  Level, window and header bytes
// are zlib's defaults; on message bodies and on text, binary and random
// samples of every size below 1 KiB the streams came out byte for byte as
// compress writes them.
const int kSmallMemLevel = 5;

struct Deflater {
  z_stream s;
  bool ready = false;
  Deflater() { std::memset(&s, 0, sizeof s); }
  ~Deflater() {
    if (ready) deflateEnd(&s);
  }
  bool start() {
    if (ready) return deflateReset(&s) == Z_OK;
    ready = deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS, kSmallMemLevel,
                         Z_DEFAULT_STRATEGY) == Z_OK;
    return ready;
  }
};

struct Inflater {
  z_stream s;
  bool ready = false;
  Inflater() { std::memset(&s, 0, sizeof s); }
  ~Inflater() {
    if (ready) inflateEnd(&s);
  }
  bool start() {
    if (ready) return inflateReset(&s) == Z_OK;
    ready = inflateInit(&s) == Z_OK;
    return ready;
  }
};

thread_local Deflater t_deflater;
thread_local Inflater t_inflater;

// Bodies from kLargeBody up are deflated and inflated with libdeflate,
// which writes the same zlib stream format (any zlib inflater reads it)
// two to four times faster on message bodies of some kilobytes.  Below it
// zlib is faster (libdeflate sets up larger tables for every call) and
// libdeflate's streams come out a few per cent larger.
//
// A frame's body may come out at most 5 % larger than zlib's default level
// makes it, and how close libdeflate's levels come depends on the kind of
// body more than on its size: on lists of similar jobs and on long text its
// level 6 falls behind as bodies grow (+3.8 % on 16 KB of text, +4.9 % on
// 32 KB, +5.8 % on a list of 30 jobs of 47 KB, +6.6 % on 79 KB), its levels
// 1 to 5 already from a few kilobytes (+5 to +42 % on job lists, text and
// host name lists).  Level 7 stayed within +1.6 % on every body tried, at
// about twice the time of level 6 (on records still 1.6 to 4 times
// faster than zlib, on long text about as fast).  So level 6 up to
// kLargerBody, where it stayed within +3.8 %, and level 7 from there.
const int kLargeBody = 1024;
const int kLargerBody = 16 * 1024;

// A large result is written once, front to back, into memory fresh from
// the system; from ZtLargeMemory::kLarge up it is prepared first (huge
// pages, faulted in by one call: 7 ms for a 15 MB listing, against 50 to
// 250 ms of page faults).  The array is still new[]'s, released with
// delete[].
//
// Deflate makes at most about 1,032 bytes of one (a zlib stream's
// header and check add a few): a stated size beyond that of the bytes at
// hand cannot be filled, and inflating fails without touching most of the
// array, so it is not faulted in (a peer's few bytes would otherwise make
// the process commit the whole stated size).
const size_t kMostInflated = 1032;

void prepareLarge(char* p, size_t n, size_t compressed) {
  if (n / kMostInflated > compressed) return;
  ZtLargeMemory::prepare(p, n);
}
const int kLargeLevel = 6;
const int kLargerLevel = 7;

struct LargeCoder {
  libdeflate_compressor* deflater = nullptr;
  libdeflate_compressor* strongerDeflater = nullptr;
  libdeflate_decompressor* inflater = nullptr;
  ~LargeCoder() {
    if (deflater) libdeflate_free_compressor(deflater);
    if (strongerDeflater) libdeflate_free_compressor(strongerDeflater);
    if (inflater) libdeflate_free_decompressor(inflater);
  }
  // The compressor for a body of size bytes (at least kLargeBody).
  libdeflate_compressor* compressor(int size) {
    libdeflate_compressor*& c = size < kLargerBody ? deflater : strongerDeflater;
    if (!c) c = libdeflate_alloc_compressor(size < kLargerBody ? kLargeLevel : kLargerLevel);
    return c;
  }
  libdeflate_decompressor* decompressor() {
    if (!inflater) inflater = libdeflate_alloc_decompressor();
    return inflater;
  }
};

thread_local LargeCoder t_large;

}  // namespace

char* ZtCompress::compact(int& length, char* data, int size) {
  length = 0;
  if (size < 0 || (size > 0 && data == nullptr)) return nullptr;
  // 2 x size + 12 is the room the wire format has always allowed; computed in
  // 64 bits so that no size can overflow it, and never below what zlib needs.
  uint64_t room = 2 * static_cast<uint64_t>(size) + 12;
  room = std::max<uint64_t>(room, compressBound(static_cast<uLong>(size)));
  if (room > UINT32_MAX) return nullptr;
  if (size >= kLargeBody) {
    libdeflate_compressor* c = t_large.compressor(size);
    if (!c) return nullptr;
    room = std::max<uint64_t>(room, libdeflate_zlib_compress_bound(c, static_cast<size_t>(size)));
    if (room > UINT32_MAX) return nullptr;
    std::unique_ptr<char[]> out(new (std::nothrow) char[room]);
    if (!out) return nullptr;
    const size_t n = libdeflate_zlib_compress(c, data, static_cast<size_t>(size), out.get(),
                                              static_cast<size_t>(room));
    if (n == 0 || n > static_cast<size_t>(INT32_MAX)) return nullptr;
    length = static_cast<int>(n);
    return out.release();
  }
  std::unique_ptr<char[]> out(new (std::nothrow) char[room]);
  if (!out) return nullptr;
  Deflater& d = t_deflater;
  if (!d.start()) {
    return nullptr;
  }
  // One call with all input and room for the whole result: what compress
  // does for any input below 4 GiB.
  d.s.next_in = reinterpret_cast<Bytef*>(data);
  d.s.avail_in = static_cast<uInt>(size);
  d.s.next_out = reinterpret_cast<Bytef*>(out.get());
  d.s.avail_out = static_cast<uInt>(room);
  int rc = deflate(&d.s, Z_FINISH);
  uLong outLen = d.s.total_out;
  if (rc != Z_STREAM_END || outLen > static_cast<uLong>(INT32_MAX)) {
    return nullptr;
  }
  length = static_cast<int>(outLen);
  return out.release();
}

char* ZtCompress::uncompact(int& length, char* data, int size) {
  if (length < 0 || length > kMaxInflated) return nullptr;
  if (size < 0 || (size > 0 && data == nullptr)) return nullptr;
  // One spare byte so that an empty result still has an array to answer.
  std::unique_ptr<char[]> out(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
  if (!out) return nullptr;
  if (length == 0) {
    // zlib's own handling of a zero-sized result.
    uLongf outLen = 0;
    int rc = uncompress(reinterpret_cast<Bytef*>(out.get()), &outLen,
                        reinterpret_cast<const Bytef*>(data), static_cast<uLong>(size));
    if (rc != Z_OK || outLen != 0) {
      return nullptr;
    }
    return out.release();
  }
  if (length >= kLargeBody) {
    libdeflate_decompressor* d = t_large.decompressor();
    if (!d) return nullptr;
    // As below: the stream must end within the stated size and fill it;
    // bytes after the stream's end are not looked at, as zlib's inflate
    // leaves them.
    prepareLarge(out.get(), static_cast<size_t>(length), static_cast<size_t>(size));
    size_t usedIn = 0;
    size_t made = 0;
    const libdeflate_result r = libdeflate_zlib_decompress_ex(
        d, data, static_cast<size_t>(size), out.get(), static_cast<size_t>(length), &usedIn, &made);
    if (r != LIBDEFLATE_SUCCESS || made != static_cast<size_t>(length)) return nullptr;
    return out.release();
  }
  Inflater& f = t_inflater;
  if (!f.start()) {
    return nullptr;
  }
  // Room for exactly the stated size: the stream must end within it, and a
  // shorter result is caught below, so the caller never reads bytes that
  // inflation did not write.
  f.s.next_in = reinterpret_cast<Bytef*>(data);
  f.s.avail_in = static_cast<uInt>(size);
  f.s.next_out = reinterpret_cast<Bytef*>(out.get());
  f.s.avail_out = static_cast<uInt>(length);
  int rc = inflate(&f.s, Z_FINISH);
  if (rc != Z_STREAM_END || f.s.total_out != static_cast<uLong>(length)) {
    return nullptr;
  }
  return out.release();
}

ZtCompress::Pieces::Pieces(const char* data, int size) {
  z_stream* s = new (std::nothrow) z_stream;
  m_out = new (std::nothrow) char[kPiece];
  if (!s || !m_out || size < 0 || (size > 0 && !data)) {
    delete s;
    m_failed = true;
    return;
  }
  std::memset(s, 0, sizeof *s);
  if (inflateInit(s) != Z_OK) {
    delete s;
    m_failed = true;
    return;
  }
  s->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  s->avail_in = static_cast<uInt>(size);
  m_stream = s;
}

ZtCompress::Pieces::~Pieces() {
  if (z_stream* s = static_cast<z_stream*>(m_stream)) {
    inflateEnd(s);
    delete s;
  }
  delete[] m_out;
}

const char* ZtCompress::Pieces::next(int& n) {
  n = 0;
  z_stream* s = static_cast<z_stream*>(m_stream);
  // Blocks that make no bytes (an empty stored block, the header) are
  // passed over; each round takes input or ends.
  while (s && !m_ended && !m_failed) {
    s->next_out = reinterpret_cast<Bytef*>(m_out);
    s->avail_out = static_cast<uInt>(kPiece);
    const uInt before = s->avail_in;
    const int rc = inflate(s, Z_NO_FLUSH);
    n = kPiece - static_cast<int>(s->avail_out);
    if (rc == Z_STREAM_END) {
      m_ended = true;
    } else if (rc != Z_OK || (n == 0 && s->avail_in == before)) {
      // A stream cut short, or damaged.
      m_failed = true;
      n = 0;
      return nullptr;
    }
    if (n > 0) return m_out;
  }
  return nullptr;
}
