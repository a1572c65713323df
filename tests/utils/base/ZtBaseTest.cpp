#include <gtest/gtest.h>

#include "utils/base/ZtBase.h"

// Apart from the other test files compiled in the same batch.
namespace zt_base_test {

namespace {

struct Probe : ZtBase {
  int type() const override { return 7; }
};

TEST(ZtBase, TypeIsAnsweredThroughTheBase) {
  Probe p;
  const ZtBase& b = p;
  EXPECT_EQ(b.type(), 7);
}

}  // namespace

}  // namespace zt_base_test
