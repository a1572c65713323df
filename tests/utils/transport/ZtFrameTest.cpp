// The frame rules on bytes alone, written out by hand.
#include <gtest/gtest.h>

#include <string>

#include "TransportTestPeer.h"
#include "utils/transport/ZtFrame.h"

// Apart from the other test files compiled in the same batch.
namespace zt_frame_test {

namespace {

using transporttest::be32;

// Gives the ZtFrame calls an unsigned view of the string's bytes without copying, so the pointer
// is good only while that string lives; each call below passes a named string or a case field that
// outlives it.
const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(ZtFrame, StreamHeaderIsMarkerAndTwoBigEndianLengths) {
  unsigned char h[9];
  // The marker 2 comes first, then each length high byte first: 0x01020304 goes out as 01 02 03 04
  // and 0x7fffff10 as 7f ff ff 10, nine bytes in all.
  ZtFrame::streamHeader(h, 0x01020304, 0x7fffff10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 9),
            std::string("\x02\x01\x02\x03\x04\x7f\xff\xff\x10", 9));
}

TEST(ZtFrame, StreamHeaderChecks) {
  struct Case {
    const char* name;
    std::string header;
    int got;
    int error;
  };
  const std::string good = std::string(1, '\x02') + be32(20) + be32(100);
  // got is how many header bytes have arrived, and only those are judged, so a partial good header
  // passes with 0. Per this table a bad marker gives 18, a length of zero or less 20, and one past
  // the limit 14. The compressed length is checked once its four bytes are in and may reach zlib's
  // bound of the limit (1013 for 1000); the inflated length may reach the limit itself.
  const Case cases[] = {
      {"nothing yet", good, 0, 0},
      {"marker only", good, 1, 0},
      {"whole header", good, 9, 0},
      {"marker 3", std::string(1, '\x03'), 1, 18},
      {"marker 0", std::string(1, '\x00'), 1, 18},
      {"compressed 0, second length not there", std::string(1, '\x02') + be32(0), 5, 20},
      {"compressed negative", std::string(1, '\x02') + be32(-7), 5, 20},
      {"compressed beyond the limit", std::string(1, '\x02') + be32(0x7fffffff), 5, 14},
      // zlib's compressBound(1000) is 1013.
      {"compressed at zlib's bound of the limit", std::string(1, '\x02') + be32(1013), 5, 0},
      {"compressed beyond zlib's bound", std::string(1, '\x02') + be32(1014), 5, 14},
      {"uncompressed 0", std::string(1, '\x02') + be32(5) + be32(0), 9, 20},
      {"uncompressed negative", std::string(1, '\x02') + be32(5) + be32(-1), 9, 20},
      {"uncompressed at the limit", std::string(1, '\x02') + be32(5) + be32(1000), 9, 0},
      {"uncompressed beyond the limit", std::string(1, '\x02') + be32(5) + be32(1001), 9, 14},
      {"uncompressed 0x7fffffff", std::string(1, '\x02') + be32(5) + be32(0x7fffffff), 9, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The -99 values are never compared in the loop; only the error is checked per case.
    int compressed = -99, length = -99;
    EXPECT_EQ(ZtFrame::checkStreamHeader(bytes(c.header), c.got, 1000, compressed, length), c.error);
  }
  int compressed = 0, length = 0;
  // Only a whole good header is read back, and its lengths come out in order, compressed then
  // inflated.
  ASSERT_EQ(ZtFrame::checkStreamHeader(bytes(good), 9, 1000, compressed, length), 0);
  EXPECT_EQ(compressed, 20);
  EXPECT_EQ(length, 100);
}

TEST(ZtFrame, DatagramChecks) {
  struct Case {
    const char* name;
    std::string datagram;
    int error;
    int length;  // the length argument afterwards; 77 = untouched
  };
  // The length is set to the declared value, even on a failure, once the header is read past a
  // good marker. Declared values of 65530 or more give -1 instead, and a five-byte datagram with
  // no body counts as blank before its length is read. Bytes past the declared body are ignored:
  // "hello" under a declared 2 gives length 2.
  const Case cases[] = {
      {"good", transporttest::datagramFrame("hello"), 0, 5},
      {"trailing bytes beyond the declared body", std::string(1, '\x02') + be32(2) + "hello", 0, 2},
      {"empty", "", 30, 77},
      {"exactly five bytes", std::string(1, '\x02') + be32(1), 30, 77},
      {"marker 0xFF", std::string(1, '\xff') + be32(1) + "x", 31, 77},
      {"declared 0", std::string(1, '\x02') + be32(0) + "x", 30, 0},
      {"declared negative", std::string(1, '\x02') + be32(-1) + "x", 30, -1},
      {"declared 65530", std::string(1, '\x02') + be32(65530) + "x", 29, -1},
      {"declared 0x7fffffff", std::string(1, '\x02') + be32(0x7fffffff) + "x", 29, -1},
      {"declared beyond the bytes received", std::string(1, '\x02') + be32(6) + "hello", 29, 6},
      {"declared beyond the size limit", std::string(1, '\x02') + be32(2000) + std::string(2000, 'x'), 29, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int length = 77;
    EXPECT_EQ(ZtFrame::readDatagram(bytes(c.datagram), static_cast<int>(c.datagram.size()), 1000,
                                    length),
              c.error);
    EXPECT_EQ(length, c.length);
  }
}

TEST(ZtFrame, DatagramOf65529BytesPassesTheSizeTest) {
  std::string d = std::string(1, '\x02') + be32(65529) + std::string(65529, 'z');
  int length = 0;
  // With the limit at 1 << 20 only the fixed bound can refuse, so 65529 passes where the table's
  // 65530 failed; the datagram is 5 + 65529 = 65534 bytes.
  EXPECT_EQ(ZtFrame::readDatagram(bytes(d), static_cast<int>(d.size()), 1 << 20, length), 0);
  EXPECT_EQ(length, 65529);
}

}  // namespace

}  // namespace zt_frame_test
