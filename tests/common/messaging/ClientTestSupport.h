/*
 * Each SetUp makes etc/ and tmp/ in a fresh folder, builds the testing defaults on that folder,
 * swaps the client's pause hook for recordPause and sends the debug stream to debug.log there.
 * TearDown puts the previous hook back and moves the debug stream off the folder. Both reset the
 * ZtTime statics, so no test starts with another's time state. The path helpers name the per-user
 * cache and offset files the client writes under tmp/.
 */
#ifndef CLIENT_TEST_SUPPORT_H
#define CLIENT_TEST_SUPPORT_H

// What the client tests share: defaults pointed into a fresh folder with
// etc/ (the configuration file) and tmp/ (the cache and offset files), the
// client's pauses recorded instead of slept, and the debug stream captured.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "common/messaging/ZtClient.h"
#include "common/settings/ZtCurrentUser.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "common/values/ZtTime.h"
#include "support/FilesTestFolder.h"
#include "utils/diag/ZtDebug.h"

namespace clienttest {

// Copies by length rather than up to a terminator.
inline std::string text(const ZtString& s) { return std::string(s.value(), s.length()); }

// A function-local static, so every test in the process shares one list; SetUp clears it.
inline std::vector<int>& pauses() {
  static std::vector<int> p;
  return p;
}
inline void recordPause(int seconds) { pauses().push_back(seconds); }

// Overlapping matches count because the search resumes one past each hit: "aa" in "aaa" gives 2.
inline int count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

class ClientTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.path().empty());
    ASSERT_EQ(mkdir((folder / "etc").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder / "tmp").c_str(), 0755), 0);
    // Removes these from the process environment before the defaults are built on the folder.
    for (const char* v : {"ZT_DIR", "ZT_SUPERVISOR", "ZT_DOMAIN"}) unsetenv(v);
    root.reset(new ZtDefaultsTesting(folder.path().c_str()));
    pauses().clear();
    // The hook in place before is kept so TearDown can restore it.
    previousHook = ZtClient::_setPauseHook(&recordPause);
    zt_debug_filename(ZtString(debugPath().c_str()), 0);
    ZtTime::_diff = 0;
    ZtTime::_init = false;
    ZtTime::_reference = false;
  }
  void TearDown() override {
    zt_debug_filename(ZtString(""), 0);
    ZtClient::_setPauseHook(previousHook);
    ZtTime::_diff = 0;
    ZtTime::_init = false;
    ZtTime::_reference = false;
  }

  // The configuration file, written whole.
  void config(const std::string& content) { folder.write("etc/zt.conf", content); }
  std::string debugPath() const { return folder / "debug.log"; }
  std::string debug() const { return FilesTestFolder::read(debugPath()); }
  std::string user() const { return text(zt_current_user()); }
  // Named after the current user, e.g. user "ann" gives tmp/supervisor_ann.tmp.
  std::string cachePath() const { return folder / ("tmp/supervisor_" + user() + ".tmp"); }
  std::string offsetPath() const { return folder / ("tmp/time_" + user() + ".tmp"); }

  FilesTestFolder folder;
  std::unique_ptr<ZtDefaultsTesting> root;
  // Null until SetUp swaps the hook in.
  ZtClient::PauseHook previousHook = nullptr;
};

}  // namespace clienttest

#endif
