#ifndef SKIP_OUTSIDE_CI_H
#define SKIP_OUTSIDE_CI_H

// A test that cannot make what it needs on this machine (a namespace, an
// account, root, a tool the test packages install): outside CI it is
// skipped with the reason; in CI (CI=true, as .ci/run sets it) it fails
// with the reason, so that a run never passes on what it did not check.
//
//   if (geteuid() != 0) SKIP_OUTSIDE_CI() << "acting as another account needs root";
//   const std::string got = envtest::inNamespace(CLONE_NEWNS, "unshare -m not permitted", body);
//   if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
//
// What a test cannot do because of how it was built (a sanitizer's own
// allocator) or what a kernel offers, and which CI checks elsewhere or
// cannot have, stays a plain GTEST_SKIP.

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace envtest {

// Whether the run is CI's: CI set to anything but "", "0" or "false".
inline bool inCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::strcmp(ci, "0") != 0 && std::strcmp(ci, "false") != 0;
}

// Whether an answer of inNamespace (or of a body run there) says the test
// could not set up what it needs.
inline bool skipped(const std::string& answer) { return answer.rfind("SKIP", 0) == 0; }

}  // namespace envtest

// Ends the test: skipped outside CI, failed in CI; the reason is streamed
// after it.  Like GTEST_SKIP, for a function that returns nothing.
#define SKIP_OUTSIDE_CI()                                                                                    \
  return ::testing::internal::AssertHelper(::envtest::inCi() ? ::testing::TestPartResult::kFatalFailure       \
                                                             : ::testing::TestPartResult::kSkip,              \
                                           __FILE__, __LINE__,                                                \
                                           ::envtest::inCi() ? "in CI a test that cannot set up what it "     \
                                                               "needs fails (outside CI it is skipped): "     \
                                                             : "") = ::testing::Message()

#endif
