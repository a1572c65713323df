#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "utils/text/ZtCompress.h"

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

}  // namespace
