#ifndef FARM_FIXTURE_H
#define FARM_FIXTURE_H

// The fixture of the suites that run ztfarm as a real process (FarmProcess)
// and drive it through the library's API, as a farm tool does: each test
// gets a fresh folder that is its home and the settings' folder, none of
// the farm's variables from the environment, and a ztfarm over
// folder / "data", not yet started.  startFarm() starts it and points
// ZT_SUPERVISOR at it; a failed test prints its log; it is stopped after
// each test.
//
//   class MyFarmTest : public FarmFixture {};
//   TEST_F(MyFarmTest, Something) {
//     ASSERT_TRUE(startFarm(2));          // 2 slots
//     ... ztsubmit, ztjobinfo, farm->kill9(), startFarm(2) again ...
//   }
//
// A suite with more to set up or clean calls these SetUp()/TearDown()
// from its own.  The program is ZTFARM_PROGRAM, which the test target
// defines.

#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/settings/ZtDefaultsTesting.h"
#include "support/FarmProcess.h"
#include "support/FilesTestFolder.h"
#include "utils/base/ZtString.h"

class FarmFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.path().empty());
    seam = std::make_unique<ZtDefaultsTesting>(ZtString(folder.path().c_str()));
    setenv("HOME", folder.path().c_str(), 1);
    for (const char* v : {"ZT_DOMAIN", "ZTJOBID", "ZTSUBID", "ZTPGRPID", "ZT_DIR"}) unsetenv(v);
    farm = std::make_unique<FarmProcess>(ZTFARM_PROGRAM, folder / "data");
  }
  void TearDown() override {
    if (HasFailure() && farm) std::fprintf(stderr, "ztfarm log:\n%s\n", farm->log().c_str());
    farm.reset();
    unsetenv("ZT_SUPERVISOR");
  }

  // Starts the farm (see FarmProcess::start) and makes it the supervisor
  // of the library's calls; false when it did not come up.
  bool startFarm(int slots, const std::vector<std::string>& extra = {}, int waitMs = 20000) {
    if (!farm->start(slots, extra, waitMs)) return false;
    setenv("ZT_SUPERVISOR", farm->where().c_str(), 1);
    return true;
  }
  // The same with the sanitizer's quarantine of freed memory kept small in
  // ztfarm: what a test measures of a large submission (its memory, its
  // time) is then ztfarm's own, not the fresh pages the quarantine makes
  // every allocation fault in.
  bool startFarmSmallQuarantine(int slots, const std::vector<std::string>& extra = {}) {
    const char* asan = getenv("ASAN_OPTIONS");
    const std::string saved = asan ? asan : "";
    setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "quarantine_size_mb=4").c_str(), 1);
    const bool started = startFarm(slots, extra);
    if (asan)
      setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
      unsetenv("ASAN_OPTIONS");
    return started;
  }

  FilesTestFolder folder;
  std::unique_ptr<ZtDefaultsTesting> seam;
  std::unique_ptr<FarmProcess> farm;
};

#endif
