// The Slurm runner against a fixture that plays Slurm's commands: a shell
// script run as the runner's command prefix, which writes each command line
// it is given to a file, answers sbatch with the next job id and squeue with
// the rows a test wrote for it, and scontrol ping with a controller that is
// up.  What the runner asks of Slurm is read back from those lines; what it
// makes of Slurm's answers from its statuses.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "slurm/SlurmRunner.h"
#include "farm/slurm/SlurmCommandsFixture.h"
#include "support/FilesTestFolder.h"

// Apart from the other test files compiled in the same batch.
namespace slurm_runner_calls_test {

// Writes a file whole (its folder must be there).
void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class SlurmRunnerCalls : public ::testing::Test {
 protected:
  SlurmRunner::Options options(int arraySize = 1001) {
    SlurmRunner::Options o;
    o.folder = shared.path();
    o.prefix = {slurm.script()};
    o.maxArraySize = arraySize;
    o.timeoutMs = 30000;
    return o;
  }
  // A job of n items (indexes 0 to n-1) that waits for deps.
  static WorkSubmission job(int id, int n, std::vector<WorkDependency> deps = {}) {
    WorkSubmission s;
    s.job = id;
    s.name = "job" + std::to_string(id);
    s.command = "true";
    s.directory = "/";
    s.dependencies = std::move(deps);
    for (int i = 0; i < n; ++i) s.items.push_back({i, {}});
    return s;
  }
  static std::string sbatchDependency(const std::string& line) {
    const std::string key = "--dependency=";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return "(none)";
    return line.substr(at + key.size(), line.find(' ', at) - at - key.size());
  }

  FilesTestFolder shared;
  SlurmCommandsFixture slurm;
};

// Arrays of two: items 0-1 are array 101's tasks 0-1, items 2-3 array
// 102's tasks 0-1.  Each command names the task of the item it is for.
TEST_F(SlurmRunnerCalls, CommandsOnItemsNameTheirTasksInTheirArrays) {
  SlurmRunner runner(options(2));
  std::string handle;
  ASSERT_TRUE(runner.prepare(job(1, 4), handle)) << runner.error();
  ASSERT_TRUE(runner.start(handle)) << runner.error();
  ASSERT_EQ(runner.jobIds(handle), (std::vector<std::int64_t>{101, 102}));
  slurm.calls();
  struct Case {
    const char* what;
    std::vector<int> items;
    std::vector<std::string> calls;
  };
  const Case kCases[] = {
      {"cancel", {2}, {"scancel 102_[0]"}},
      {"cancel", {3}, {"scancel 102_[1]"}},
      {"cancel", {0, 3}, {"scancel 101_[0] 102_[1]"}},
      {"hold", {2, 3}, {"scontrol hold 102_[0-1]"}},
      {"release", {3}, {"scontrol release 102_[1]", "scontrol update JobId=102_[1] Nice=10000"}},
      {"cancel", {}, {"scancel 101 102"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.what) + " " + ::testing::PrintToString(c.items));
    const std::string w = c.what;
    const bool ok = w == "cancel" ? runner.cancel(handle, c.items)
                    : w == "hold" ? runner.hold(handle, c.items)
                                  : runner.release(handle, c.items);
    EXPECT_TRUE(ok) << runner.error();
    EXPECT_EQ(slurm.calls(), c.calls);
  }
}

// A task that Slurm no longer lists (it forgot the ended array) ends as its
// status file says: complete with exit 0, failed with its exit status;
// without a status file it is lost.
TEST_F(SlurmRunnerCalls, AForgottenTaskEndsAsItsStatusFileSays) {
  SlurmRunner runner(options());
  std::string handle;
  ASSERT_TRUE(runner.prepare(job(2, 3), handle)) << runner.error();
  ASSERT_TRUE(runner.start(handle)) << runner.error();
  const std::string status = shared / (handle + "/status/");
  put(status + "0", "0 1 1765000000 1765000001\n");
  put(status + "1", "3 1 1765000000 1765000002\n");
  slurm.queue("");
  std::vector<std::vector<WorkStatus>> got;
  ASSERT_TRUE(runner.poll({handle}, got)) << runner.error();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), 3u);
  struct Case {
    WorkStatus::State state;
    int exitStatus;
  };
  const Case kCases[] = {{WorkStatus::Complete, 0}, {WorkStatus::Failed, 3}, {WorkStatus::Lost, -1}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    EXPECT_EQ(got[0][i].index, i);
    EXPECT_EQ(got[0][i].state, kCases[i].state);
    EXPECT_EQ(got[0][i].exitStatus, kCases[i].exitStatus);
  }
}

// A requeued item leaves its last run's status and output behind: until it
// ends again, a poll shows it waiting, not as it ended before.
TEST_F(SlurmRunnerCalls, ARequeuedItemForgetsItsLastRun) {
  SlurmRunner runner(options());
  std::string handle;
  ASSERT_TRUE(runner.prepare(job(3, 2), handle)) << runner.error();
  ASSERT_TRUE(runner.start(handle)) << runner.error();
  const std::string status = shared / (handle + "/status/");
  for (int item : {0, 1}) {
    put(status + std::to_string(item), "3 1 1765000000 1765000002\n");
    put(runner.outputPath(handle, item, false), "last run\n");
    put(runner.outputPath(handle, item, true), "last run's error\n");
  }
  slurm.queue("101|101|0|FAILED|NonZeroExitCode\n101|101|1|FAILED|NonZeroExitCode\n");
  slurm.calls();
  ASSERT_TRUE(runner.requeue(handle, {1})) << runner.error();
  const std::vector<std::string> calls = slurm.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "scontrol requeue 101_[1]"), calls.end())
      << ::testing::PrintToString(calls);
  // Item 0 keeps what it had; item 1 has nothing of its last run.
  EXPECT_EQ(FilesTestFolder::read(runner.outputPath(handle, 0, false)), "last run\n");
  EXPECT_EQ(FilesTestFolder::read(runner.outputPath(handle, 1, false)), "");
  EXPECT_EQ(FilesTestFolder::read(runner.outputPath(handle, 1, true)), "");
  // Slurm shows it requeued, then, with no status of its own yet, forgets
  // it: it is not taken for its last run's end.
  slurm.queue("101|101|0|FAILED|NonZeroExitCode\n101|101|1|PENDING|BeginTime\n");
  std::vector<std::vector<WorkStatus>> got;
  ASSERT_TRUE(runner.poll({handle}, got)) << runner.error();
  ASSERT_EQ(got[0].size(), 2u);
  EXPECT_EQ(got[0][0].state, WorkStatus::Failed);
  EXPECT_EQ(got[0][0].exitStatus, 3);
  EXPECT_EQ(got[0][1].state, WorkStatus::Waiting);
  EXPECT_EQ(got[0][1].exitStatus, -1);
  slurm.queue("101|101|0|FAILED|NonZeroExitCode\n");
  ASSERT_TRUE(runner.poll({handle}, got)) << runner.error();
  EXPECT_EQ(got[0][1].state, WorkStatus::Lost);
}

// A job that waited for another is submitted with Slurm's dependency; its
// items submitted again (Slurm forgot their array) ran once already, so
// what they waited for was met: they wait for nothing.
TEST_F(SlurmRunnerCalls, ItemsSubmittedAgainWaitForNothing) {
  SlurmRunner runner(options());
  std::string first, second;
  ASSERT_TRUE(runner.prepare(job(4, 1), first)) << runner.error();
  ASSERT_TRUE(runner.start(first)) << runner.error();
  ASSERT_TRUE(runner.prepare(job(5, 2, {{WorkDependency::AfterAny, first}}), second)) << runner.error();
  slurm.calls();
  ASSERT_TRUE(runner.start(second)) << runner.error();
  std::vector<std::string> calls = slurm.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(sbatchDependency(calls.back()), "afterany:101") << calls.back();
  // Slurm has forgotten the second job's array (102): its items go to a new one.
  slurm.queue("101|101|0|COMPLETED|None\n");
  ASSERT_TRUE(runner.requeue(second, {})) << runner.error();
  calls = slurm.calls();
  std::vector<std::string> batches;
  for (const auto& c : calls)
    if (c.rfind("sbatch ", 0) == 0) batches.push_back(c);
  ASSERT_EQ(batches.size(), 1u) << ::testing::PrintToString(calls);
  EXPECT_EQ(sbatchDependency(batches[0]), "(none)") << batches[0];
  EXPECT_EQ(runner.jobIds(second), (std::vector<std::int64_t>{103}));
}

}  // namespace slurm_runner_calls_test
