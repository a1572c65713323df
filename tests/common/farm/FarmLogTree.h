#ifndef FARM_LOG_TREE_H
#define FARM_LOG_TREE_H

// A fixture for the tests of the log tree: a fresh temporary folder stands
// for the system's root (the built-in defaults point below it, so the
// worker's log root and the clock-offset file are in there), and the local
// time zone is fixed to US Eastern rules written out, so that no time zone
// database is needed.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <memory>
#include <string>

#include "common/settings/ZtDefaults.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "support/FilesTestFolder.h"
#include "utils/base/ZtString.h"
#include "utils/files/ZtDir.h"

namespace farmtest {

// The built-in default naming the worker's log root.
const int kWorkerLogRoot = 114;

inline std::string str(const ZtString& s) { return std::string(s.value(), s.length()); }
inline ZtString zt(const std::string& s) { return ZtString(s.data(), static_cast<int>(s.size())); }

// Library seconds of a UTC date.
inline int librarySeconds(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = tm();
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int>(static_cast<long long>(timegm(&t)) - 946702800LL);
}

class LogTree : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.path().empty());
    seam.reset(new ZtDefaultsTesting(zt(folder.path())));
    logRoot = str(zt_default_string(kWorkerLogRoot));
    ASSERT_EQ(logRoot.compare(0, folder.path().size(), folder.path()), 0) << logRoot;
    ASSERT_TRUE(ZtDir::make(zt(logRoot), 0777));
    const char* tz = getenv("TZ");
    hadZone = tz != nullptr;
    if (hadZone) savedZone = tz;
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
  }
  void TearDown() override {
    if (hadZone) setenv("TZ", savedZone.c_str(), 1); else unsetenv("TZ");
    tzset();
    seam.reset();
  }

  ZtString dir() const { return zt(logRoot); }
  std::string at(const std::string& below) const { return logRoot + "/" + below; }

  FilesTestFolder folder;
  std::unique_ptr<ZtDefaultsTesting> seam;
  std::string logRoot;
  bool hadZone = false;
  std::string savedZone;
};

}  // namespace farmtest

#endif
