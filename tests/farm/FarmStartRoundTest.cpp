// ztfarm's start rounds: a round goes on starting job processes for a
// while, then serves the requests waiting and goes on at once.  The loop's
// idle wait is made long here (ZTFARM_TEST_IDLE_WAIT_MS) and the start
// round as short as it goes (ZTFARM_TEST_START_ROUND_MS=0: one start a
// round), so that ready work left for a round that waits instead of
// following costs seconds a test sees.  The job processes are of a fixture
// type that never talks to the farm (nothing of theirs wakes its loop):
// they note that they started and wait for the test to let them go.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/ZtApi.h"
#include "api/ZtApiSubmit.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "support/ChildProcess.h"
#include "support/FarmJobs.h"
#include "support/FarmProcess.h"
#include "support/FilesTestFolder.h"

// Apart from the other test files compiled in the same batch.
namespace farm_start_round_test {

namespace {

using Clock = std::chrono::steady_clock;

// The loop's idle wait here: a round that waits rather than following at
// once costs this.
constexpr int kIdleWaitMs = 10000;
// Every ready start is made within this of the submission's answer (a
// round that waits would take kIdleWaitMs for each start after the first).
constexpr int kBoundMs = 7000;

// Lets the fixture's job processes go, and waits (at most 10 s) until the
// ones noted in the started file are gone.
void letGo(const std::string& release, const std::string& started) {
  std::ofstream(release).flush();
  std::istringstream in(FilesTestFolder::read(started));
  std::vector<pid_t> pids;
  for (std::string job, pid; in >> job >> pid;) pids.push_back(static_cast<pid_t>(std::stol(pid)));
  const auto end = Clock::now() + std::chrono::seconds(10);
  for (pid_t pid : pids)
    while (!processGone(pid) && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

int lineCount(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

class FarmStartRoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.path().empty());
    setenv("HOME", folder.path().c_str(), 1);
    for (const char* v : {"ZT_DOMAIN", "ZTJOBID", "ZTSUBID", "ZTPGRPID", "ZT_DIR"}) unsetenv(v);
    // The fixture type: notes its start, then waits (a minute at most)
    // for the test's word to end.
    release = folder / "release";
    started = folder / "started";
    mkdir((folder / "types").c_str(), 0700);
    mkdir((folder / "types/quiet").c_str(), 0700);
    folder.write("types/quiet/job.conf", "required_zeft_version = 6.10\nexecute_library = run.sh\n");
    folder.write("types/quiet/run.sh", "#!/bin/sh\necho \"$ZTJOBID $$\" >>" + started +
                                           "\ni=0; while [ ! -e " + release +
                                           " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n");
    chmod((folder / "types/quiet/run.sh").c_str(), 0700);
  }
  void TearDown() override {
    if (HasFailure() && farm) std::fprintf(stderr, "ztfarm log:\n%s\n", farm->log().c_str());
    // The farm first (its loop may be in a long wait), then the job
    // processes it left.
    if (farm) farm->kill9();
    letGo(release, started);
    farm.reset();
    unsetenv("ZT_SUPERVISOR");
  }

  // A farm of slots whose loop waits kIdleWaitMs when idle and makes one
  // start a round, over a data folder of its own.
  bool startFarm(const std::string& data, int slots) {
    farm = std::make_unique<FarmProcess>(ZTFARM_PROGRAM, folder / data);
    setenv("ZTPATH", (folder / "types").c_str(), 1);
    setenv("ZTFARM_TEST_IDLE_WAIT_MS", std::to_string(kIdleWaitMs).c_str(), 1);
    setenv("ZTFARM_TEST_START_ROUND_MS", "0", 1);
    const bool up = farm->start(slots);
    for (const char* v : {"ZTPATH", "ZTFARM_TEST_IDLE_WAIT_MS", "ZTFARM_TEST_START_ROUND_MS"}) unsetenv(v);
    if (up) setenv("ZT_SUPERVISOR", farm->where().c_str(), 1);
    return up;
  }

  FilesTestFolder folder;
  std::unique_ptr<FarmProcess> farm;
  std::string release, started;
};

// Ready work that needs several rounds is all started within a bound, in
// one submission of many jobs and of one job of many items alike.  Only
// the marker file is watched meanwhile: a request would wake the loop.
TEST_F(FarmStartRoundTest, ReadyWorkNeedingSeveralRoundsStartsAtOnce) {
  struct Case {
    int jobs;
    int items;  // of each
  };
  const Case kCases[] = {{6, 1}, {1, 6}, {3, 2}};
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.jobs) + " job(s) of " + std::to_string(c.items) + " item(s)");
    const int want = c.jobs * c.items;
    ::remove(release.c_str());
    ::remove(started.c_str());
    ASSERT_TRUE(startFarm("data" + std::to_string(++n), want));
    ZtJobList jobs, submitted;
    for (int j = 0; j < c.jobs; ++j) {
      ZtJob* job = farm_jobs::cmdlineJob("quiet" + std::to_string(j), "true", c.items);
      job->prototype(ZtString("quiet"));
      jobs.push(job);
    }
    ASSERT_TRUE(ztsubmit(jobs, submitted, 0));
    ASSERT_EQ(submitted.length(), c.jobs);
    const auto answered = Clock::now();
    int seen = 0;
    while (seen < want && Clock::now() - answered < std::chrono::milliseconds(kBoundMs)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      seen = lineCount(FilesTestFolder::read(started));
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - answered).count();
    EXPECT_EQ(seen, want) << "started within " << kBoundMs << " ms (" << took << " ms):\n"
                          << FilesTestFolder::read(started);
    farm->kill9();
    letGo(release, started);
  }
}

}  // namespace

}  // namespace farm_start_round_test
