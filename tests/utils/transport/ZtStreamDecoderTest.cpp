// The stream frame decoder on bytes alone: frames written out by hand from
// the frame rules, fed whole, a byte at a time and cut short.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "utils/transport/ZtStreamDecoder.h"

// Apart from the other test files compiled in the same batch.
namespace zt_stream_decoder_test {

namespace {

// "abc" as zlib's compress writes it at its default level.
const std::string kAbcBody("\x78\x9c\x4b\x4c\x4a\x06\x00\x02\x4d\x01\x27", 11);
// Marker 2, compressed length 11, inflated length 3, the body.
const std::string kAbcFrame = std::string("\x02\x00\x00\x00\x0b\x00\x00\x00\x03", 9) + kAbcBody;

// The decoder's state in short: "more 5" (bytes still wanted), "whole
// abc" (the inflated body), "failed 18".
std::string render(ZtStreamDecoder& d) {
  if (d.failed()) return "failed " + std::to_string(d.error());
  if (!d.whole()) return "more " + std::to_string(d.wanted());
  std::unique_ptr<char[]> body = d.inflate();
  if (!body) return "whole, does not inflate: " + std::to_string(d.error());
  return "whole " + std::string(body.get(), static_cast<size_t>(d.length()));
}

TEST(ZtStreamDecoder, FramesWrittenByHand) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t taken;
    const char* state;
  };
  const Case cases[] = {
      {"nothing", "", 0, "more 9"},
      {"marker only", "\x02", 1, "more 8"},
      {"header only", kAbcFrame.substr(0, 9), 9, "more 11"},
      {"all but the last byte", kAbcFrame.substr(0, 19), 19, "more 1"},
      {"a whole frame", kAbcFrame, 20, "whole abc"},
      {"a frame and the start of the next", kAbcFrame + "\x02\x00", 20, "whole abc"},
      {"marker 3", "\x03\x00\x00", 1, "failed 18"},
      {"marker 0", std::string(1, '\0'), 1, "failed 18"},
      {"compressed length 0", std::string("\x02\x00\x00\x00\x00\x00", 6), 5, "failed 20"},
      {"compressed length negative", "\x02\xff\xff\xff\xf0", 5, "failed 20"},
      {"inflated length 0", std::string("\x02\x00\x00\x00\x0b\x00\x00\x00\x00", 9), 9, "failed 20"},
      {"inflated length beyond the limit", std::string("\x02\x00\x00\x00\x0b\x00\x00\x04\x01", 9), 9, "failed 14"},
      {"compressed length beyond the limit", std::string("\x02\x7f\xff\xff\xff", 5), 5, "failed 14"},
      {"a body that is not zlib", std::string("\x02\x00\x00\x00\x03\x00\x00\x00\x03", 9) + "xyz", 12,
       "whole, does not inflate: 21"},
      {"a body that inflates short", std::string("\x02\x00\x00\x00\x0b\x00\x00\x00\x04", 9) + kAbcBody, 20,
       "whole, does not inflate: 21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZtStreamDecoder d(1024);
    EXPECT_EQ(d.feed(c.bytes.data(), c.bytes.size()), c.taken);
    EXPECT_EQ(render(d), c.state);
    // Nothing more is taken once the frame is whole or failed.
    if (d.whole() || d.failed()) {
      EXPECT_EQ(d.feed("\x02", 1), 0u);
    }
  }
}

// Every proper prefix, then the stream's end: the number says where it was
// cut; fed a byte at a time the whole frame comes out the same.
TEST(ZtStreamDecoder, CutShortAndByteByByte) {
  for (size_t cut = 0; cut < kAbcFrame.size(); ++cut) {
    SCOPED_TRACE(cut);
    ZtStreamDecoder d(1024);
    EXPECT_EQ(d.feed(kAbcFrame.data(), cut), cut);
    EXPECT_FALSE(d.whole());
    d.end();
    EXPECT_EQ(render(d), cut == 0 ? "failed 16" : cut < 9 ? "failed 19" : "failed 41");
  }
  ZtStreamDecoder d(1024);
  for (char b : kAbcFrame) ASSERT_EQ(d.feed(&b, 1), 1u);
  d.end();  // a whole frame stays whole
  EXPECT_EQ(d.taken(), kAbcFrame.size());
  EXPECT_EQ(render(d), "whole abc");
}

TEST(ZtStreamDecoder, EncodedFramesComeBackWhole) {
  const std::string bodies[] = {"abc", std::string(1, '\0'), std::string(100000, 'z'),
                                std::string(70000, '\x01') + "tail"};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.size());
    std::string out = "kept";
    ASSERT_TRUE(zt_stream_frame(body.data(), static_cast<int>(body.size()), out));
    EXPECT_EQ(out.substr(0, 4), "kept");
    const std::string frame = out.substr(4);
    ZtStreamDecoder d(1 << 20);
    EXPECT_EQ(d.feed(frame.data(), frame.size()), frame.size());
    ASSERT_TRUE(d.whole());
    EXPECT_EQ(d.length(), static_cast<int>(body.size()));
    EXPECT_EQ(static_cast<size_t>(d.compressedLength()) + 9, frame.size());
    std::unique_ptr<char[]> back = d.inflate();
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back.get(), body.size()), body);
  }
  // "abc" is compressed as zlib's default level compresses it.
  std::string abc;
  ASSERT_TRUE(zt_stream_frame("abc", 3, abc));
  EXPECT_EQ(abc, kAbcFrame);
}

// A peer that states a large length is held to what it sent: the decoder
// takes no room for bytes that have not come.
TEST(ZtStreamDecoder, AStatedLengthCostsNothingUntilItsBytesCome) {
  ZtStreamDecoder d(256 << 20);
  const std::string header("\x02\x0f\xff\xff\xff\x0f\xff\xff\xff", 9);
  EXPECT_EQ(d.feed(header.data(), header.size()), 9u);
  EXPECT_EQ(d.state(), ZtStreamDecoder::State::Body);
  EXPECT_EQ(d.wanted(), 0x0fffffffu);
  EXPECT_EQ(d.feed("abc", 3), 3u);
  EXPECT_EQ(d.wanted(), 0x0fffffffu - 3);
}

}  // namespace

}  // namespace zt_stream_decoder_test
