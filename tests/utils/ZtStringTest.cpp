/*
 * Checks that appending a ZtString to itself doubles its text.
 */
#include <gtest/gtest.h>

#include "ZtString.h"

namespace {

TEST(ZtString, Smoke) {
  ZtString s("abc");
  s += s;
  EXPECT_STREQ(s.value(), "abcabc");
}

}  // namespace
