#include <gtest/gtest.h>

#include <string>

#include "common/messaging/ZtMessage.h"
#include "utils/record/ZtStringList.h"

// Apart from the other test files compiled in the same batch.
namespace zt_lent_content_test {

namespace {

std::string packed(ZtMessage& m) {
  m.pack();
  return std::string(m.packContents(), static_cast<size_t>(m.packSize()));
}

// The guard lends for its life: the message carries and encodes the record
// as content, then gives it back, and the caller's record lives on.
TEST(ZtLentContent, LendsForItsLifeAndHandsBack) {
  ZtStringList words;
  words.push(std::make_unique<ZtString>("abc"));
  ZtMessage plain(ZT_MSG_TRIGGER);
  plain.content(&words);
  const std::string expected = packed(plain);
  plain.content(nullptr);

  ZtMessage request(ZT_MSG_TRIGGER);
  {
    ZtLentContent lent(request, &words);
    EXPECT_EQ(request.content(), &words);
    EXPECT_EQ(request.contenttype(), words.type());
    EXPECT_EQ(packed(request), expected);
  }
  EXPECT_EQ(request.content(), nullptr);
  EXPECT_EQ(request.contenttype(), words.type());
  ASSERT_EQ(words.length(), 1);
  EXPECT_STREQ(words.get(0)->value(), "abc");
}

// Every way out of the scope hands the record back, an early return too.
TEST(ZtLentContent, EarlyReturnHandsBack) {
  ZtStringList words;
  words.push(std::make_unique<ZtString>("x"));
  ZtMessage request(ZT_MSG_TRIGGER);
  auto send = [&](bool stopEarly) {
    ZtLentContent lent(request, &words);
    if (stopEarly) return 0;
    return request.content() == &words ? 1 : 2;
  };
  EXPECT_EQ(send(true), 0);
  EXPECT_EQ(request.content(), nullptr);
  EXPECT_EQ(send(false), 1);
  EXPECT_EQ(request.content(), nullptr);
  EXPECT_EQ(words.length(), 1);
}

// Null lends nothing; a content that is no longer the lent record (the
// message was given another) is left to the message.
TEST(ZtLentContent, NullAndReplacedContent) {
  ZtMessage request(ZT_MSG_PING);
  { ZtLentContent lent(request, nullptr); }
  EXPECT_EQ(request.content(), nullptr);
  EXPECT_EQ(request.contenttype(), 0);

  ZtStringList mine;
  ZtStringList* other = new ZtStringList;
  {
    ZtLentContent lent(request, &mine);
    request.content(other);
  }
  EXPECT_EQ(request.content(), other);  // the message deletes it
}

}  // namespace

}  // namespace zt_lent_content_test
