#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/text/ZtCompress.h"

// Apart from the other test files compiled in the same batch.
namespace zt_compress_test {

namespace {

using Buffer = std::unique_ptr<char[]>;

std::string compactString(const std::string& in) {
  int length = -1;
  Buffer out(ZtCompress::compact(length, const_cast<char*>(in.data()), static_cast<int>(in.size())));
  EXPECT_NE(out, nullptr);
  return out ? std::string(out.get(), static_cast<size_t>(length)) : std::string();
}

// Every byte value, some runs and some noise.
std::string sampleBytes() {
  std::string s;
  for (int i = 0; i < 4096; ++i) s += static_cast<char>((i * 7919) & 0xff);
  s += std::string(1000, '\0');
  s += std::string(1000, '\xff');
  return s;
}

TEST(ZtCompress, EmptyInputGivesTheStandardZlibStream) {
  // zlib stream of nothing at the default level: header 78 9C, an empty
  // final fixed block, Adler-32 of nothing (1).
  const std::string expected("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
  EXPECT_EQ(compactString(std::string()), expected);
}

TEST(ZtCompress, HandWrittenStreamInflates) {
  // "abc" in a stored block: header 78 01, final stored block of 3 bytes
  // (LEN 0003, NLEN FFFC), the bytes, Adler-32 024D0127.
  std::string stream("\x78\x01\x01\x03\x00\xfc\xff" "abc" "\x02\x4d\x01\x27", 14);
  int length = 3;
  Buffer out(ZtCompress::uncompact(length, stream.data(), static_cast<int>(stream.size())));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out.get(), 3), "abc");
  EXPECT_EQ(length, 3);
}

TEST(ZtCompress, RoundTripKeepsEveryByte) {
  const std::string in = sampleBytes();
  std::string packed = compactString(in);
  ASSERT_FALSE(packed.empty());
  EXPECT_LT(packed.size(), in.size());
  int length = static_cast<int>(in.size());
  Buffer out(ZtCompress::uncompact(length, packed.data(), static_cast<int>(packed.size())));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out.get(), in.size()), in);
  EXPECT_EQ(length, static_cast<int>(in.size()));
  // zlib's own inflater reads the stream too.
  std::vector<Bytef> check(in.size());
  uLongf checkLen = static_cast<uLongf>(check.size());
  ASSERT_EQ(uncompress(check.data(), &checkLen, reinterpret_cast<const Bytef*>(packed.data()),
                       static_cast<uLong>(packed.size())),
            Z_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(check.data()), checkLen), in);
}

TEST(ZtCompress, IncompressibleInputStillFits) {
  // Worst case for deflate: random bytes grow a little; the buffer allows it.
  std::string in;
  unsigned x = 12345;
  for (int i = 0; i < 100000; ++i) {
    x = x * 1103515245u + 12345u;
    in += static_cast<char>(x >> 24);
  }
  std::string packed = compactString(in);
  ASSERT_GT(packed.size(), in.size());
  int length = static_cast<int>(in.size());
  Buffer out(ZtCompress::uncompact(length, packed.data(), static_cast<int>(packed.size())));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out.get(), in.size()), in);
}

TEST(ZtCompress, CompactRejectsBadArguments) {
  int length = 99;
  EXPECT_EQ(ZtCompress::compact(length, nullptr, 5), nullptr);
  EXPECT_EQ(length, 0);
  length = 99;
  char byte = 'x';
  EXPECT_EQ(ZtCompress::compact(length, &byte, -1), nullptr);
  EXPECT_EQ(length, 0);
}

TEST(ZtCompress, UncompactAcceptsOnlyTheStatedSize) {
  const std::string in = "hello, hello, hello, world";
  std::string packed = compactString(in);
  const std::string damaged = [&] {
    std::string d = packed;
    d[d.size() / 2] = static_cast<char>(d[d.size() / 2] ^ 0x55);
    return d;
  }();
  struct Case {
    const char* name;
    std::string data;
    int stated;
    bool ok;
  };
  const int n = static_cast<int>(in.size());
  const Case cases[] = {
      {"exact size", packed, n, true},
      {"inflates short", packed, n + 1, false},
      {"inflates to twice the stated", packed, n / 2, false},
      {"inflates more than twice", packed, n / 3, false},
      {"stated zero", packed, 0, false},
      {"negative stated size", packed, -1, false},
      {"stated size near INT_MAX", packed, INT_MAX, false},
      {"twice the stated size overflows", packed, INT_MAX / 2 + 1, false},
      {"damaged data", damaged, n, false},
      {"not zlib at all", std::string("plain text"), 10, false},
      {"empty stream, stated 0", compactString(""), 0, true},
      {"empty stream, stated 1", compactString(""), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = c.data;
    int length = c.stated;
    Buffer out(ZtCompress::uncompact(length, data.data(), static_cast<int>(data.size())));
    EXPECT_EQ(out != nullptr, c.ok);
    EXPECT_EQ(length, c.stated);
    if (out && c.stated == n) {
      EXPECT_EQ(std::string(out.get(), static_cast<size_t>(n)), in);
    }
  }
}

// Adler-32 as RFC 1950 defines it, written out here rather than taken from
// zlib.
uint32_t adler32Of(const std::string& s) {
  uint32_t a = 1, b = 0;
  for (unsigned char c : s) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// A zlib stream of s in one stored block, by the format's rules: header
// 78 01, final stored block (BFINAL 1, BTYPE 00), LEN and NLEN little-
// endian, the bytes, Adler-32 big-endian.
std::string storedStream(const std::string& s) {
  // Stored blocks of at most 65,535 bytes each, the last one marked final
  // (an empty body is one empty final block).
  std::string z("\x78\x01", 2);
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(s.size() - at, 0xffff);
    const uint16_t len = static_cast<uint16_t>(n);
    z += static_cast<char>(at + n == s.size() ? 1 : 0);
    z += static_cast<char>(len & 0xff);
    z += static_cast<char>(len >> 8);
    z += static_cast<char>(~len & 0xff);
    z += static_cast<char>((~len >> 8) & 0xff);
    z.append(s, at, n);
    at += n;
  } while (at < s.size());
  const uint32_t adler = adler32Of(s);
  for (int shift = 24; shift >= 0; shift -= 8) z += static_cast<char>(adler >> shift);
  return z;
}

std::string zlibCompress(const std::string& in) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  std::string out(n, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(in.data()),
                     static_cast<uLong>(in.size())),
            Z_OK);
  out.resize(n);
  return out;
}

// Bodies from 1 KiB up go through another coder than zlib's (small ones
// through zlib's), at one level up to 16 KiB and another from there: the
// rules are the same on every side of both boundaries.  Every stream is
// read by zlib's inflater, and is at most 5 % larger than what zlib's
// default level makes.  Sources: numbered lines, prose of a small
// vocabulary (where faster levels fall furthest behind zlib), half-random
// bytes with a repeating pattern, and every byte value with long runs.
TEST(ZtCompress, EveryBodySizeGivesAStreamThatZlibReads) {
  struct Source {
    const char* name;
    std::string bytes;
  };
  std::vector<Source> sources(4);
  sources[0].name = "lines";
  for (int i = 0; sources[0].bytes.size() < 100000; ++i)
    sources[0].bytes += "job " + std::to_string(i) + " user=alice cluster=/fx/lighting frames=1-" +
                        std::to_string(i % 250) + "\n";
  sources[1].name = "prose";
  const char* const words[] = {"render", "the",    "frame", "of",     "shot",    "lighting", "node", "queued",
                               "failed", "retry",  "with",  "memory", "license", "waiting",  "for",  "host"};
  unsigned x = 7;
  while (sources[1].bytes.size() < 100000) {
    x = x * 1103515245u + 12345u;
    sources[1].bytes += words[(x >> 16) % 16];
    sources[1].bytes += (x >> 8) % 11 == 0 ? ".\n" : " ";
  }
  sources[2].name = "half-random";
  for (int i = 0; i < 100000; ++i) {
    x = x * 1103515245u + 12345u;
    sources[2].bytes += static_cast<char>(((x >> 24) & 0x0f) | (i % 64 < 16 ? 0x40 : 0));
  }
  sources[3].name = "sample";
  sources[3].bytes = sampleBytes();
  for (size_t n : {1u, 100u, 1023u, 1024u, 1025u, 4096u, 16383u, 16384u, 16385u, 30000u, 40000u, 100000u}) {
    for (const Source& source : sources) {
      if (n > source.bytes.size() && n != 100000u) continue;
      const std::string in = source.bytes.substr(0, n);
      SCOPED_TRACE(std::to_string(in.size()) + " " + source.name);
      const std::string packed = compactString(in);
      std::vector<Bytef> back(in.size() + 1);
      uLongf backLen = static_cast<uLongf>(back.size());
      ASSERT_EQ(uncompress(back.data(), &backLen, reinterpret_cast<const Bytef*>(packed.data()),
                           static_cast<uLong>(packed.size())),
                Z_OK);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data()), backLen), in);
      EXPECT_LE(packed.size(), zlibCompress(in).size() * 105 / 100);
      int length = static_cast<int>(in.size());
      Buffer out(ZtCompress::uncompact(length, const_cast<char*>(packed.data()),
                                       static_cast<int>(packed.size())));
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(std::string(out.get(), in.size()), in);
    }
  }
}

// What a peer's zlib writes, and streams written by hand, read back the same
// way on both sides of the 1 KiB boundary; only the stated size is taken.
TEST(ZtCompress, UncompactOfEverySizeTakesOnlyTheStatedSize) {
  // The last size is inflated into memory asked for as huge pages and
  // faulted in before it is written.
  for (size_t n : {size_t(600), size_t(1024), size_t(5000), (size_t(5) << 20) + 123}) {
    std::string in;
    for (size_t i = 0; i < n; ++i) in += static_cast<char>('a' + (i * i) % 23);
    const std::string z = zlibCompress(in);
    std::string damaged = z;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    std::string badCheck = storedStream(in);
    badCheck[badCheck.size() - 1] = static_cast<char>(badCheck[badCheck.size() - 1] ^ 1);
    const int size = static_cast<int>(n);
    struct Case {
      const char* name;
      std::string data;
      int stated;
      bool ok;
    };
    const Case cases[] = {
        {"zlib's stream", z, size, true},
        {"stored block by hand", storedStream(in), size, true},
        {"bytes after the stream's end", z + "trailing", size, true},
        {"inflates short", z, size + 1, false},
        {"inflates long", z, size - 1, false},
        {"damaged", damaged, size, false},
        {"wrong check value", badCheck, size, false},
        {"cut before the check value", z.substr(0, z.size() - 4), size, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(n) + " " + c.name);
      // An exact-size copy so that any read past the end is caught by ASan.
      Buffer data(new char[c.data.size() + 1]);
      std::copy(c.data.begin(), c.data.end(), data.get());
      int length = c.stated;
      Buffer out(ZtCompress::uncompact(length, data.get(), static_cast<int>(c.data.size())));
      EXPECT_EQ(out != nullptr, c.ok);
      EXPECT_EQ(length, c.stated);
      if (out) {
        EXPECT_EQ(std::string(out.get(), n), in);
      }
    }
  }
}

TEST(ZtCompress, EveryTruncationFailsCleanly) {
  const std::string in = sampleBytes();
  std::string packed = compactString(in);
  for (size_t cut = 0; cut < packed.size(); ++cut) {
    SCOPED_TRACE(cut);
    // An exact-size copy so that any read past the end is caught by ASan.
    Buffer prefix(new char[cut + 1]);
    std::copy(packed.begin(), packed.begin() + static_cast<long>(cut), prefix.get());
    int length = static_cast<int>(in.size());
    Buffer out(ZtCompress::uncompact(length, prefix.get(), static_cast<int>(cut)));
    EXPECT_EQ(out, nullptr);
  }
}

// This process's resident and peak resident kilobytes (VmRSS, VmHWM); -1
// where /proc does not say.
long statusKb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::string want = std::string(key) + ":";
  while (std::getline(f, line))
    if (line.compare(0, want.size(), want) == 0) return std::atol(line.c_str() + want.size());
  return -1;
}

// A peer's few bytes that state a large size are refused without the
// process taking the stated size in memory: the array is not faulted in
// for a size the bytes cannot fill.
TEST(ZtCompress, AFewBytesStatingAHugeSizeCommitNoMemory) {
  // The peak resident size starts again from the current one (Linux 4.0
  // and later); without that the peak of an earlier test would hide this
  // one's.
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  const long before = statusKb("VmRSS");
  const long peakBefore = statusKb("VmHWM");
  if (before < 0 || peakBefore < 0 || peakBefore > before + 1024) GTEST_SKIP() << "no resettable peak here";
  const std::string z = zlibCompress("abc");
  Buffer data(new char[z.size()]);
  std::copy(z.begin(), z.end(), data.get());
  int length = 200 << 20;
  Buffer out(ZtCompress::uncompact(length, data.get(), static_cast<int>(z.size())));
  EXPECT_EQ(out, nullptr);
  EXPECT_LT(statusKb("VmHWM") - before, 64 * 1024) << "kB resident at the peak, over " << before;
}

}  // namespace

}  // namespace zt_compress_test
