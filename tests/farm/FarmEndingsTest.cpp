// How jobs end and what of their end survives: end times and their
// expiry, killed items across a restart, a dependency dropped by unblock,
// the end events a dependency waits for, and ready jobs started at once.
// ztfarm runs as a real process, driven through the library's API.
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FarmStore.h"
#include "api/ZtApi.h"
#include "api/ZtApiSubmit.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtWork.h"
#include "common/values/ZtTime.h"
#include "support/FarmFixture.h"
#include "support/FarmJobs.h"

// Apart from the other test files compiled in the same batch.
namespace farm_endings_test {

using farm_jobs::cmdlineJob;
using farm_jobs::jobInfo;

// Shell text that waits (at most a minute) for the file flag.
std::string waitFor(const std::string& flag) {
  return "i=0; while [ ! -e " + flag + " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done";
}

class FarmEndings : public FarmFixture {
 protected:
  int submit(ZtJob* job) { return farm_jobs::submitOne(job); }
  int submit(const std::string& name, const std::string& command, int items, const std::string& dependency = "") {
    ZtJob* job = cmdlineJob(name, command, items);
    if (!dependency.empty()) job->dependency(ZtString(dependency.c_str()));
    return submit(job);
  }
  std::string status(int id) {
    auto job = jobInfo(id);
    return job ? std::string(job->status().value().value()) : "(no job)";
  }
  bool waitStatus(int id, const std::string& want, int ms = 60000) {
    return farm_jobs::waitUntil([&] { return status(id) == want; }, ms, 50);
  }
  std::vector<std::string> items(int id) {
    std::vector<std::string> out;
    auto job = jobInfo(id);
    if (!job) return {"(no job)"};
    for (int i = 0; i < job->agenda().length(); ++i) out.push_back(job->agenda().get(i)->status().value().value());
    return out;
  }
  // A job command (tag) on one job; whether it answered with that job.
  bool command(int code, int id) {
    ZtCommand cmd;
    cmd.jobids().push(std::make_unique<ZtJobId>(id));
    ZtJobIdList ids;
    return ztcommand(code, cmd, ids) && ids.length() == 1 && ids.get(0)->id() == id;
  }
  bool restart(const std::vector<std::string>& extra = {}) {
    farm->kill9();
    return startFarm(2, extra);
  }
  std::set<int> listed() {
    std::set<int> out;
    ZtQuery query;
    ZtJobList found;
    if (!ztjobinfo(query, found)) return {-1};
    for (int i = 0; i < found.length(); ++i) out.insert(found.get(i)->id());
    return out;
  }
};

// Every way of ending gives the job its end time, and ended jobs expire
// --keep-days whole days after that end, not after their submission.
TEST_F(FarmEndings, EndedJobsHaveAnEndTimeFromWhichKeepDaysCount) {
  ASSERT_TRUE(startFarm(2));
  const std::string go = folder / "go";
  struct Case {
    const char* name;
    const char* command;  // empty: waits, then killed by request
    const char* ends;
    int submittedDaysAgo;
    int endedDaysAgo;
    bool kept;  // with --keep-days 30
  };
  const Case kCases[] = {
      {"ended two days ago", "true", "complete", 40, 2, true},
      {"ended 29 days ago", "false", "failed", 29, 29, true},
      {"ended 31 days ago", "", "killed", 0, 31, false},
      {"failed 31 days ago", "false", "failed", 31, 31, false},
  };
  std::map<std::string, int> ids;
  for (const Case& c : kCases) {
    ids[c.name] = submit(c.name, *c.command ? c.command : waitFor(go), 1);
    ASSERT_GT(ids[c.name], 0) << c.name;
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int id = ids[c.name];
    if (!*c.command) {
      ASSERT_TRUE(waitStatus(id, "running")) << status(id);
      ASSERT_TRUE(command(207, id));
    }
    ASSERT_TRUE(waitStatus(id, c.ends)) << status(id);
  }
  // The end time is set, and kept across a restart.
  ASSERT_TRUE(restart());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto job = jobInfo(ids[c.name]);
    ASSERT_TRUE(job);
    EXPECT_NE(job->timecomplete().value(), 0);
    EXPECT_GE(job->timecomplete().value(), job->timesubmit().value());
    EXPECT_LE(job->timecomplete().value() - job->timesubmit().value(), 120);
  }
  farm->stop();

  // Each moved back in time as its row says.
  {
    FarmStore store;
    ASSERT_TRUE(store.open(folder / "data/ztfarm.db")) << store.error();
    ASSERT_TRUE(store.begin());
    for (const Case& c : kCases) {
      std::string bytes;
      ASSERT_TRUE(store.job(ids[c.name], bytes)) << c.name;
      ZtJob job;
      job.unpack(bytes.data(), static_cast<int>(bytes.size()));
      job.timesubmit(ZtTime(job.timesubmit().value() - c.submittedDaysAgo * 86400));
      job.timecomplete(ZtTime(job.timecomplete().value() - c.endedDaysAgo * 86400));
      ASSERT_TRUE(job.pack());
      ASSERT_TRUE(store.putJob(ids[c.name], job.packContents(), job.packSize()));
    }
    ASSERT_TRUE(store.commit()) << store.cause();
  }
  ASSERT_TRUE(startFarm(2, {"--keep-days", "30"}));
  std::set<int> kept;
  for (const Case& c : kCases)
    if (c.kept) kept.insert(ids[c.name]);
  // Removed at start: the first answer already shows it.
  EXPECT_EQ(listed(), kept);
  EXPECT_NE(farm->log().find("removed 2 job(s) that ended more than 30 day(s) ago"), std::string::npos)
      << farm->log();
}

// A job killed while some of its items run and others wait: every item is
// killed, and stays so after a kill -9 and a restart.
TEST_F(FarmEndings, KilledJobKeepsEveryItemKilledAcrossARestart) {
  ASSERT_TRUE(startFarm(2));
  const int id = submit("four", waitFor(folder / "go"), 4);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(farm_jobs::waitUntil([&] { return items(id) == std::vector<std::string>{"running", "running", "pending", "pending"}; }, 60000, 50))
      << ::testing::PrintToString(items(id));
  ASSERT_TRUE(command(207, id));
  const std::vector<std::string> killed(4, "killed");
  EXPECT_TRUE(waitStatus(id, "killed"));
  EXPECT_EQ(items(id), killed);
  ASSERT_TRUE(restart());
  EXPECT_EQ(status(id), "killed");
  EXPECT_EQ(items(id), killed);
  // Nothing of it runs again.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(items(id), killed);
}

// Unblocking a job drops what it waited for for good: restarted, failed
// and retried, it runs, though the job it waited for never ended.
TEST_F(FarmEndings, UnblockDropsTheDependencyForGood) {
  ASSERT_TRUE(startFarm(2));
  const int never = submit("never ends", waitFor(folder / "never"), 1);
  ASSERT_GT(never, 0);
  const std::string ok = folder / "ok";
  const int waiting = submit("waits", "[ -e " + ok + " ]", 1, "done-job-" + std::to_string(never));
  ASSERT_GT(waiting, 0);
  ASSERT_TRUE(waitStatus(waiting, "blocked"));
  ASSERT_TRUE(command(215, waiting));
  ASSERT_TRUE(waitStatus(waiting, "failed")) << status(waiting);
  ASSERT_TRUE(restart());
  folder.write("ok", "");
  ASSERT_TRUE(command(220, waiting)) << status(waiting);
  EXPECT_TRUE(waitStatus(waiting, "complete")) << status(waiting);
  EXPECT_EQ(status(never), "running");
  folder.write("never", "");
}

// The end events a job waits for, by how the job waited for ended.
TEST_F(FarmEndings, EndEventsAreMetByEachWayOfEnding) {
  ASSERT_TRUE(startFarm(4));
  struct Case {
    const char* event;
    const char* end;  // how the job waited for ends
    bool met;
  };
  const Case kCases[] = {
      {"afternotok", "killed", true},   {"afternotok", "failed", true},   {"afternotok", "complete", false},
      {"afterany", "killed", true},     {"afterany", "failed", true},     {"afterany", "complete", true},
      {"afterok", "killed", false},     {"afterok", "complete", true},    {"done", "killed", false},
      {"killed", "killed", true},       {"failed", "killed", false},
  };
  const std::string go = folder / "go";
  // One job per way of ending; each waits for the flag, then ends so.
  std::map<std::string, int> ends;
  for (const char* end : {"killed", "failed", "complete"}) {
    const std::string exit = std::string(end) == "failed" ? "; false" : "";
    ends[end] = submit(end, waitFor(go) + exit, 1);
    ASSERT_GT(ends[end], 0);
  }
  std::vector<int> waiting;
  for (const Case& c : kCases) {
    waiting.push_back(submit(std::string(c.event) + " " + c.end, "true", 1,
                             std::string(c.event) + "-job-" + std::to_string(ends[c.end])));
    ASSERT_GT(waiting.back(), 0);
  }
  ASSERT_TRUE(waitStatus(ends["killed"], "running"));
  ASSERT_TRUE(command(207, ends["killed"]));
  folder.write("go", "");
  for (const char* end : {"killed", "failed", "complete"}) ASSERT_TRUE(waitStatus(ends[end], end)) << end;
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(std::string(c.event) + " of a job " + c.end);
    if (c.met) {
      EXPECT_TRUE(waitStatus(waiting[i], "complete")) << status(waiting[i]);
    } else {
      // Never met: it says so.
      EXPECT_TRUE(farm_jobs::waitUntil([&] {
        auto j = jobInfo(waiting[i]);
        return j && std::string(j->reason().value()).rfind("its dependency is never met", 0) == 0;
      }, 20000, 50));
      EXPECT_EQ(status(waiting[i]), "blocked");
    }
  }
}

}  // namespace farm_endings_test
