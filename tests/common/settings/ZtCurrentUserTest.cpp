/*
 * Checks that zt_current_user() returns the login name of the real uid from the password database,
 * and that a uid with no entry yields an empty name after a warning line and an error line.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "support/ChildProcess.h"
#include "support/SkipOutsideCi.h"
#include "common/settings/ZtCurrentUser.h"
#include "utils/diag/ZtDebug.h"
#include "common/settings/ZtTransportInit.h"

// Apart from the other test files compiled in the same batch.
namespace zt_current_user_test {

namespace {

TEST(ZtCurrentUser, LoginNameOfTheRealUser) {
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_STREQ(zt_current_user().value(), pw->pw_name);
  EXPECT_TRUE(zt_transport_initialised());
}

TEST(ZtCurrentUser, UnknownUidGivesEmptyNameAndWarnings) {
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "needs root to take on an unknown uid";
  uid_t uid = unknownUid();
  ASSERT_NE(uid, 0u);
  int status = 0;
  // A setuid from root to a nonzero uid cannot be undone, so the lookup runs in a child process
  // whose output is captured.
  std::string out = runInChild(
      [uid] {
        if (setuid(uid) != 0) {
          printf("setuid failed\n");
          return;
        }
        ZtString name = zt_current_user();
        printf("name[%s]\n", name.value());
      },
      &status);
  EXPECT_EQ(out, "WARNING: pw database entry not found for uid[" + std::to_string(uid) +
                     "]\nERROR: couldn't validate user's login.\nname[]\n");
  EXPECT_TRUE(WIFEXITED(status));
}

}  // namespace

}  // namespace zt_current_user_test
