// What zt shows of a real ztfarm's jobs: every user's jobs with --all, and
// of an item run more than once, its last run's output.  ztfarm and zt run
// as real processes on 127.0.0.1.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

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
#include "support/SkipOutsideCi.h"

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

// One zt submit of 10,000 jobs: 1 runs, the others wait behind it (half
// for the slot, half for it to end).  The farm answers within zt's wait
// with every id, once each, and keeps each job once: a client told of a
// failure here would submit them all again.
TEST_F(FarmZt, TenThousandJobsInOneSubmissionAnswerEveryId) {
  constexpr int kJobs = 10000;
  ASSERT_TRUE(startFarmSmallQuarantine(1));
  json jobs = json::array();
  jobs.push_back({{"name", "long"}, {"command", "sleep 600"}, {"frames", "1"}});
  for (int i = 1; i < kJobs; ++i) {
    json j = {{"name", "shot " + std::to_string(i)}, {"command", "true"}, {"frames", "1"}};
    if (i % 2 == 0) j["after"] = json::array({1});  // the farm is new: "long" is job 1
    jobs.push_back(j);
  }
  folder.write("jobs.json", json({{"jobs", jobs}}).dump());
  const auto began = std::chrono::steady_clock::now();
  const SlurmExecResult r = slurmExec({ZT_PROGRAM, "submit", folder / "jobs.json"},
                                      {{"ZT_SUPERVISOR", farm->where()}, {"HOME", folder.path()}}, 240000);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  std::printf("zt submit of %d jobs answered in %.1f s\n", kJobs, took);
  // Within what zt waits for the answer (a fifth of the time-out it sizes
  // to the submission: 400 s here), with room for a sanitized build on two
  // loaded cores (126 s seen before the farm's ids and quarantine were
  // made cheaper); a farm that took longer would leave the test's own
  // bound (240 s) before zt's.
  EXPECT_LT(took, 200.0);
  std::istringstream out(r.out);
  std::set<int> ids;
  int lines = 0;
  for (std::string line; std::getline(out, line); ++lines) ids.insert(std::atoi(line.c_str()));
  EXPECT_EQ(lines, kJobs);
  ASSERT_EQ(ids.size(), static_cast<size_t>(kJobs));
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), kJobs);
  // Kept once each: the farm holds as many jobs as it answered ids.
  const json all = ztJson({"jobs", "--all"});
  std::set<int> held;
  for (const auto& row : all) held.insert(row["id"].get<int>());
  EXPECT_EQ(all.size(), static_cast<size_t>(kJobs));
  EXPECT_EQ(held, ids);
}

// An operator's short client_timeout (/etc/zt.conf, bound over the real
// one in a private mount namespace: a copy of /etc with it added): a call
// waits a fifth of it for an answer, 10 ms, less than any farm takes to
// store a submission of 500 jobs.  zt waits for that answer all the same,
// sized to what it submits, and never tells of a failure for jobs the farm
// kept.  (500: a sanitized farm's storing slows with the jobs it holds; at
// 500 it stays well within zt's allowance on a loaded machine.)
TEST_F(FarmZt, ASubmissionOutlastingAShortConfiguredTimeOutIsAnswered) {
  constexpr int kJobs = 500;
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "binding a zt.conf over /etc takes a mount namespace of root's";
  ASSERT_TRUE(startFarmSmallQuarantine(1));
  const std::string etc = folder / "etc";
  ASSERT_EQ(system(("cp -a /etc " + etc + " 2>/dev/null; test -d " + etc).c_str()), 0);
  folder.write("etc/zt.conf", "client_timeout = 50\n");
  json jobs = json::array();
  jobs.push_back({{"name", "long"}, {"command", "sleep 600"}, {"frames", "1"}});
  for (int i = 1; i < kJobs; ++i)  // behind it: the farm is new, "long" is job 1
    jobs.push_back({{"name", "shot " + std::to_string(i)}, {"command", "true"}, {"frames", "1"},
                    {"after", json::array({1})}});
  folder.write("jobs.json", json({{"jobs", jobs}}).dump());
  // 125: the namespace could not be made (zt_private_mounts) or /etc not bound.
  const std::string script = "mount --bind " + etc + " /etc || exit 125; exec " + std::string(ZT_PROGRAM) +
                             " submit " + (folder / "jobs.json");
  const auto began = std::chrono::steady_clock::now();
  const SlurmExecResult r = slurmExec({ZT_PRIVATE_MOUNTS, "sh", "-c", script},
                                      {{"ZT_SUPERVISOR", farm->where()}, {"HOME", folder.path()}}, 240000);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_TRUE(r.ran);
  if (r.exitStatus == 125) SKIP_OUTSIDE_CI() << "no private mount namespace with /etc bound over here: " << r.err;
  // The farm took longer than the configured time-out: what the test is about.
  EXPECT_GT(took, 0.05);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  std::istringstream out(r.out);
  std::set<int> ids;
  for (std::string line; std::getline(out, line);) ids.insert(std::atoi(line.c_str()));
  EXPECT_EQ(ids.size(), static_cast<size_t>(kJobs));
  EXPECT_EQ(ztJson({"jobs", "--all"}).size(), static_cast<size_t>(kJobs));
}

}  // namespace farm_zt_test
