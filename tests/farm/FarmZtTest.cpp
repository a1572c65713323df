// What zt shows of a real ztfarm's jobs: every user's jobs with --all, and
// of an item run more than once, its last run's output.  ztfarm and zt run
// as real processes on 127.0.0.1.
#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/ZtApi.h"
#include "api/ZtApiSubmit.h"
#include "common/job/ZtJob.h"
#include "slurm/SlurmExec.h"
#include "support/FarmFixture.h"
#include "support/FarmJobs.h"

// Apart from the other test files compiled in the same batch.
namespace farm_zt_test {

using nlohmann::json;

class FarmZt : public FarmFixture {
 protected:
  // zt's standard output; status: its exit status.
  std::string zt(const std::vector<std::string>& args, int* status = nullptr, std::string* err = nullptr) {
    std::vector<std::string> argv = {ZT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    const SlurmExecResult r =
        slurmExec(argv, {{"ZT_SUPERVISOR", farm->where()}, {"HOME", folder.path()}}, 60000);
    if (status) *status = r.ran ? r.exitStatus : -1;
    if (err) *err = r.err;
    return r.out;
  }
  json ztJson(const std::vector<std::string>& args) {
    std::vector<std::string> a = {"--json"};
    a.insert(a.end(), args.begin(), args.end());
    int status = -1;
    std::string err;
    const std::string out = zt(a, &status, &err);
    EXPECT_EQ(status, 0) << err;
    json j = json::parse(out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << out;
    return j;
  }
  std::string status(int id) {
    auto job = farm_jobs::jobInfo(id);
    return job ? std::string(job->status().value().value()) : "(no job)";
  }
  bool waitStatus(int id, const std::string& want, int ms = 60000) {
    return farm_jobs::waitUntil([&] { return status(id) == want; }, ms, 50);
  }
};

// --all lists every user's jobs, ended ones too; without it, one's own
// active jobs; --user picks one user's.
TEST_F(FarmZt, JobsAllListsTheJobsOfEveryUser) {
  ASSERT_TRUE(startFarm(3));
  const std::string go = folder / "go";
  const std::string wait = "i=0; while [ ! -e " + go + " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done";
  ZtJob* mine = farm_jobs::cmdlineJob("mine", wait, 1);
  mine->user(ztcurrentuser());
  ZtJob* theirs = farm_jobs::cmdlineJob("theirs", wait, 1);
  theirs->user(ZtString("someone"));
  // Waits for an event no one fires: a job of an account this host does
  // not know never runs (ztfarm as root fails it), and stays active here.
  theirs->dependency(ZtString("go-client-never"));
  ZtJob* ended = farm_jobs::cmdlineJob("ended", "true", 1);
  ended->user(ZtString("someone"));
  const int mineId = farm_jobs::submitOne(mine);
  const int theirsId = farm_jobs::submitOne(theirs);
  const int endedId = farm_jobs::submitOne(ended);
  ASSERT_GT(mineId, 0);
  ASSERT_GT(theirsId, 0);
  ASSERT_GT(endedId, 0);
  // Ended either way: run by a ztfarm of one account, failed by one run as
  // root (no account "someone" to run it as).
  ASSERT_TRUE(farm_jobs::waitUntil([&] { return status(endedId) == "complete" || status(endedId) == "failed"; },
                                   60000, 50));
  struct Case {
    std::vector<std::string> args;
    std::set<int> ids;
  };
  const Case kCases[] = {
      {{"jobs"}, {mineId}},
      {{"jobs", "--all"}, {mineId, theirsId, endedId}},
      {{"jobs", "--user", "someone"}, {theirsId}},
      {{"jobs", "--all", "--user", "someone"}, {theirsId, endedId}},
  };
  for (const Case& c : kCases) {
    std::string words;
    for (const auto& a : c.args) words += a + " ";
    SCOPED_TRACE(words);
    const json j = ztJson(c.args);
    std::set<int> ids;
    for (const auto& row : j) ids.insert(row["id"].get<int>());
    EXPECT_EQ(ids, c.ids) << j.dump();
  }
  folder.write("go", "");
}

// An item that failed and ran again in the same job process: zt log
// ID:ITEM shows the last run's output, on standard output and error.
TEST_F(FarmZt, ItemLogShowsTheLastRun) {
  ASSERT_TRUE(startFarm(1));
  const std::string marks = folder / "marks";
  ASSERT_EQ(system(("mkdir -p " + marks).c_str()), 0);
  // Each item fails its first run and completes its second; the half
  // second keeps the job process busy while the other item's retry is due,
  // so that one process runs both runs of both items.
  const std::string command = "m=" + marks + "/$ZT_WORK_NAME; sleep 0.5; if [ -e $m ]; then "
                              "echo second run; echo second err >&2; else touch $m; "
                              "echo first run; echo first err >&2; exit 3; fi";
  int status = -1;
  std::string err;
  const std::string out = zt({"submit", "--frames", "1-2", "--retries", "1", "--", command}, &status, &err);
  ASSERT_EQ(status, 0) << err;
  const int id = atoi(out.c_str());
  ASSERT_GT(id, 0) << out;
  ASSERT_TRUE(waitStatus(id, "complete")) << status;
  // Both runs of an item in one process's log (else this shows nothing).
  const json work = ztJson({"work", std::to_string(id)});
  ASSERT_EQ(work.size(), 2u);
  EXPECT_EQ(work[0]["instance"], work[1]["instance"]) << work.dump();
  for (const char* item : {"1", "2"}) {
    SCOPED_TRACE(std::string("item ") + item);
    const std::string which = std::to_string(id) + ":" + item;
    EXPECT_EQ(zt({"log", which}, &status, &err), "second run\n") << err;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(zt({"log", "--stderr", which}, &status, &err), "second err\n") << err;
    EXPECT_EQ(status, 0);
  }
}

}  // namespace farm_zt_test
