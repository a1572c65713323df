/*
 * Checks the word conversions of three enums in both directions. Values that have a word
 * round-trip; other values give empty text or "unknown". Parsing needs an exact, case-sensitive
 * match.
 */
#include <gtest/gtest.h>

#include "common/settings/ZtEnumWords.h"

// Apart from the other test files compiled in the same batch.
namespace zt_enum_words_test {

namespace {

struct Case {
  int value;
  const char* word;
};

TEST(ZtEnumWords, PreemptPolicy) {
  const Case kWords[] = {
      {-1, "default"}, {0, "disabled"}, {1, "passive"}, {2, "aggressive"}, {3, "mixed"},
      {7, ""},         {-2, ""},
  };
  for (const auto& c : kWords) {
    SCOPED_TRACE(c.value);
    EXPECT_STREQ(zt_preempt_policy_string(static_cast<ZtPreemptPolicy>(c.value)).value(), c.word);
    if (*c.word) {
      EXPECT_EQ(zt_preempt_policy_int(c.word), c.value);
    }
  }
  // Any text that is not exactly a word parses as 0, which is also the value of disabled, so the
  // two cannot be told apart.
  for (const char* other : {"Passive", "", "mixed ", "defaults"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(zt_preempt_policy_int(other), 0);
  }
  // The length 9 keeps the bytes after the NUL, so the whole text is compared and it does not
  // match passive.
  EXPECT_EQ(zt_preempt_policy_int(ZtString("passive\0x", 9)), 0);
}

TEST(ZtEnumWords, SmartShareMode) {
  const Case kWords[] = {{0, "none"}, {1, "jobs"}, {2, ""}, {-1, ""}};
  for (const auto& c : kWords) {
    SCOPED_TRACE(c.value);
    EXPECT_STREQ(zt_smart_share_mode_string(static_cast<ZtSmartShareMode>(c.value)).value(),
                 c.word);
    if (*c.word) {
      EXPECT_EQ(zt_smart_share_mode_int(c.word), c.value);
    }
  }
  for (const char* other : {"Jobs", "", "job"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(zt_smart_share_mode_int(other), 0);
  }
}

TEST(ZtEnumWords, WorkerExecMode) {
  // Out-of-range values print as unknown, yet parsing unknown gives -1 rather than a value that
  // prints as it.
  const Case kWords[] = {{0, "service"}, {1, "desktop"}, {2, "unknown"}, {-1, "unknown"}};
  for (const auto& c : kWords) {
    SCOPED_TRACE(c.value);
    EXPECT_STREQ(zt_worker_exec_mode_string(static_cast<ZtWorkerExecMode>(c.value)).value(),
                 c.word);
  }
  EXPECT_EQ(zt_worker_exec_mode_int("service"), 0);
  EXPECT_EQ(zt_worker_exec_mode_int("desktop"), 1);
  for (const char* other : {"unknown", "Service", ""}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(zt_worker_exec_mode_int(other), -1);
  }
}

}  // namespace

}  // namespace zt_enum_words_test
