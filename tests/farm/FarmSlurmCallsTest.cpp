// ztfarm --backend slurm as a real process, its Slurm commands played by
// a fixture (farm/slurm/SlurmCommandsFixture.h): what it hands to Slurm
// for the jobs it is given, read from the command lines it ran.
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/ZtApi.h"
#include "api/ZtApiSubmit.h"
#include "common/job/ZtJob.h"
#include "farm/slurm/SlurmCommandsFixture.h"
#include "support/FarmFixture.h"
#include "support/FarmJobs.h"

// Apart from the other test files compiled in the same batch.
namespace farm_slurm_calls_test {

class FarmSlurmCalls : public FarmFixture {
 protected:
  void SetUp() override {
    FarmFixture::SetUp();
    const char* path = getenv("PATH");
    m_path = path ? path : "/usr/bin:/bin";
    setenv("PATH", (slurm.bin() + ":" + m_path).c_str(), 1);
    setenv("ZT_SLURM_PREFIX", slurm.script().c_str(), 1);
  }
  void TearDown() override {
    FarmFixture::TearDown();
    setenv("PATH", m_path.c_str(), 1);
    unsetenv("ZT_SLURM_PREFIX");
  }
  // The sbatch lines so far, by the job name they carry.
  std::map<std::string, std::string> batches() {
    std::map<std::string, std::string> out;
    for (const std::string& line : slurm.seen()) {
      if (line.rfind("sbatch ", 0) != 0) continue;
      const std::string key = "--job-name=";
      const std::size_t at = line.find(key);
      if (at == std::string::npos) continue;
      out[line.substr(at + key.size(), line.find(' ', at) - at - key.size())] = line;
    }
    return out;
  }

  SlurmCommandsFixture slurm;
  std::string m_path;
};

// Each job event a job waits for becomes Slurm's dependency of that kind on
// the array of the job it waits for.
TEST_F(FarmSlurmCalls, EachEndEventBecomesSlurmsDependencyOfItsKind) {
  // The first array (101) runs as long as the test looks.
  slurm.queue("101|101|0|RUNNING|None\n");
  ASSERT_TRUE(startFarm(1, {"--backend", "slurm", "--slurm-folder", folder / "slurm"})) << farm->log();
  const int first = farm_jobs::submitOne(farm_jobs::cmdlineJob("first", "true", 1));
  ASSERT_GT(first, 0);
  ASSERT_TRUE(farm_jobs::waitUntil([&] { return batches().count("first") == 1; }, 30000, 50)) << farm->log();
  struct Case {
    const char* event;
    const char* slurm;
  };
  const Case kCases[] = {
      {"afterany", "afterany:101"},
      {"afternotok", "afternotok:101"},
      {"afterok", "afterok:101"},
      {"done", "afterok:101"},
  };
  for (const Case& c : kCases) {
    ZtJob* job = farm_jobs::cmdlineJob(c.event, "true", 1);
    job->dependency(ZtString((std::string(c.event) + "-job-" + std::to_string(first)).c_str()));
    ASSERT_GT(farm_jobs::submitOne(job), 0) << c.event;
  }
  ASSERT_TRUE(farm_jobs::waitUntil([&] { return batches().size() == 1 + std::size(kCases); }, 30000, 50))
      << ::testing::PrintToString(slurm.seen()) << farm->log();
  const std::map<std::string, std::string> got = batches();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.event);
    const std::string& line = got.at(c.event);
    EXPECT_NE(line.find(std::string(" --dependency=") + c.slurm + " "), std::string::npos) << line;
  }
}

// Slurm still holds a job back for the job it waits for (reason
// "Dependency", or "DependencyNeverSatisfied") when ztfarm has seen that
// job complete: Slurm put work of it back in its queue (as after its
// controller restarted), or a try of it failed there before its retry.
// ztfarm's word holds: the job waits in Slurm for nothing any more.  A job
// that waits for anything else is left as it is.
TEST_F(FarmSlurmCalls, AJobTheFarmFoundReadyWaitsForNoDependencyInSlurm) {
  ASSERT_TRUE(startFarm(1, {"--backend", "slurm", "--slurm-folder", folder / "slurm"})) << farm->log();
  struct Case {
    const char* reason;
    bool dropped;  // its dependency dropped in Slurm
  };
  const Case kCases[] = {
      {"Dependency", true},
      {"DependencyNeverSatisfied", true},
      {"Priority", false},
  };
  std::string ended;  // the rows of the cases before
  int array = 101;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.reason);
    const std::string first = std::to_string(array), second = std::to_string(array + 1);
    array += 2;
    slurm.queue(ended + first + "|" + first + "|0|RUNNING|None\n");
    const int a = farm_jobs::submitOne(farm_jobs::cmdlineJob("a", "true", 1));
    ASSERT_GT(a, 0);
    ZtJob* job = farm_jobs::cmdlineJob("b", "true", 1);
    job->dependency(ZtString(("done-job-" + std::to_string(a)).c_str()));
    const int b = farm_jobs::submitOne(job);
    ASSERT_GT(b, 0);
    const auto handed = [&] {
      for (const std::string& line : slurm.seen())
        if (line.rfind("sbatch ", 0) == 0 && line.find(" --dependency=afterok:" + first + " ") != std::string::npos)
          return true;
      return false;
    };
    ASSERT_TRUE(farm_jobs::waitUntil(handed, 30000, 50)) << ::testing::PrintToString(slurm.seen()) << farm->log();
    slurm.calls();
    // The first complete; the second still waits in Slurm.
    slurm.queue(ended + first + "|" + first + "|0|COMPLETED|None\n" + second + "|" + second + "|0|PENDING|" +
                c.reason + "\n");
    const auto dropped = [&](const std::vector<std::string>& calls) {
      for (const std::string& line : calls)
        if (line.rfind("scontrol update JobId=" + second, 0) == 0 && line.find("Dependency=") != std::string::npos)
          return true;
      return false;
    };
    std::vector<std::string> calls;
    const bool seen = farm_jobs::waitUntil([&] {
      const std::vector<std::string> more = slurm.calls();
      calls.insert(calls.end(), more.begin(), more.end());
      return dropped(calls);
    }, c.dropped ? 30000 : 3000, 50);
    EXPECT_EQ(seen, c.dropped) << ::testing::PrintToString(calls) << farm->log();
    ended += first + "|" + first + "|0|COMPLETED|None\n" + second + "|" + second + "|0|COMPLETED|None\n";
  }
}

}  // namespace farm_slurm_calls_test
