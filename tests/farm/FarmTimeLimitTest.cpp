// ztfarm's time limits (a job's `timeout`, its items' `agenda_timeout`) and
// how a job names the jobs it waits for, against a real ztfarm on
// 127.0.0.1 whose job processes run real commands.
#include <errno.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/ZtApi.h"
#include "api/ZtApiSubmit.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkId.h"
#include "support/ChildProcess.h"
#include "support/FarmFixture.h"
#include "support/FarmJobs.h"
#include "support/FilesTestFolder.h"

// Apart from the other test files compiled in the same batch.
namespace farm_time_limit_test {

namespace {

using Clock = std::chrono::steady_clock;
using farm_jobs::cmdlineJob;
using farm_jobs::jobInfo;
using farm_jobs::submitOne;
using farm_jobs::waitUntil;

// ztfarm's grace between SIGTERM and SIGKILL, as its README states it.
constexpr double kGrace = 5;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// Shell text that runs for a minute at most (never beyond its test).
const std::string kMinute = "i=0; while [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done";

class FarmTimeLimitTest : public FarmFixture {
 protected:
  std::string statusOf(int id) {
    auto job = jobInfo(id);
    return job ? job->status().value().str() : "(no job)";
  }
  bool waitStatus(int id, const std::string& want, int ms) {
    return waitUntil([&] { return statusOf(id) == want; }, ms, 50);
  }
  std::string history(int id) {
    return FilesTestFolder::read(folder / ("data/log/job/0/" + std::to_string(id) + "/" + std::to_string(id) + ".hst"));
  }
  // How many history lines hold text.
  int historyCount(int id, const std::string& text) {
    int n = 0;
    for (const std::string& l : lines(history(id))) n += l.find(text) != std::string::npos;
    return n;
  }
  // The pid a command wrote to file (its last line), once it is there.
  pid_t pidIn(const std::string& file, size_t line, int ms) {
    pid_t pid = 0;
    waitUntil([&] {
      const std::vector<std::string> l = lines(FilesTestFolder::read(file));
      if (l.size() > line) pid = static_cast<pid_t>(std::stol(l[line]));
      return pid > 0;
    }, ms, 10);
    return pid;
  }
};

// An item past its limit has its session ended: SIGTERM, and SIGKILL when
// the command outlives the grace.  It fails with the reason, runs again
// while it has retries, and the job's other item gets the slot back.
TEST_F(FarmTimeLimitTest, ItemPastItsLimitIsEndedWithinTheGraceAndRetried) {
  struct Case {
    const char* name;
    bool ignoresTerm;  // the command goes on after SIGTERM
    int limit;
    int retries;
  };
  const Case kCases[] = {
      {"ends on TERM, retried once", false, 2, 1},
      {"ignores TERM, no retries", true, 1, 0},
  };
  ASSERT_TRUE(startFarm(1));
  int row = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(++row);
    const std::string pids = folder / ("pids" + n), terms = folder / ("terms" + n);
    const std::string overruns =
        c.ignoresTerm ? "trap 'echo TERM >> " + terms + "' TERM; echo $$ >> " + pids + "; " + kMinute
                      : "echo $$ >> " + pids + "; exec sleep 60";
    ZtJob* job = cmdlineJob("limits " + n, "case $ZT_WORK_NAME in 1) " + overruns + ";; *) true;; esac", 2);
    job->agenda_timeout(c.limit);
    job->agenda().get(0)->retry(c.retries);
    const int id = submitOne(job);
    ASSERT_GT(id, 0);
    // Each run of item 1: its command ends within the limit and the
    // grace, plus a second, of its start; no sooner than the limit, nor,
    // when it ignores SIGTERM, before the grace is over.  A command that
    // ends on SIGTERM ends its item at once (its session is killed once
    // nothing but its job process is left): the next run, or the job's
    // failure, comes long before the grace would be over.
    Clock::time_point lastStarted;
    for (int run = 0; run <= c.retries; ++run) {
      SCOPED_TRACE("run " + std::to_string(run + 1));
      const pid_t pid = pidIn(pids, static_cast<size_t>(run), 60000);
      ASSERT_GT(pid, 0) << "item 1 did not start";
      const auto started = Clock::now();
      if (run > 0 && !c.ignoresTerm) {
        const double gap = std::chrono::duration<double>(started - lastStarted).count();
        EXPECT_LT(gap, c.limit + kGrace - 2) << "run " << run + 1 << " started " << gap << " s after the one before";
      }
      lastStarted = started;
      ASSERT_TRUE(waitUntil([&] { return processGone(pid); }, 60000, 10));
      const double took = secondsSince(started);
      std::printf("limit %d s, %s: ended %.2f s after its command started\n", c.limit, c.name, took);
      const double most = c.limit + (c.ignoresTerm ? kGrace : 0) + 1;
      EXPECT_LE(took, most + 1) << "ended after " << took << " s";
      // Its start is some way before its command wrote its pid.
      EXPECT_GE(took, c.limit + (c.ignoresTerm ? kGrace : 0) - 2) << "ended after " << took << " s";
    }
    ASSERT_TRUE(waitStatus(id, "failed", 60000)) << statusOf(id);
    if (!c.ignoresTerm) {
      EXPECT_LT(secondsSince(lastStarted), c.limit + kGrace - 2) << "the job failed long after its last run began";
    }
    const std::string reason = "ran past its time limit of " + std::to_string(c.limit) + " s";
    auto info = jobInfo(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->agenda().get(0)->status().value().str(), "failed");
    EXPECT_EQ(info->agenda().get(0)->result().str(), reason);
    EXPECT_EQ(info->agenda().get(0)->count(), c.retries);
    EXPECT_EQ(info->agenda().get(1)->status().value().str(), "complete");
    EXPECT_EQ(lines(FilesTestFolder::read(pids)).size(), static_cast<size_t>(c.retries + 1));
    EXPECT_EQ(historyCount(id, "failed (" + reason + ")"), c.retries + 1) << history(id);
    EXPECT_EQ(historyCount(id, "ended (" + reason + ")"), c.retries + 1) << history(id);
    if (c.ignoresTerm) {
      // Told (a group may be told once per member of it), then killed.
      const std::vector<std::string> told = lines(FilesTestFolder::read(terms));
      EXPECT_FALSE(told.empty());
      for (const std::string& l : told) EXPECT_EQ(l, "TERM");
    }
  }
}

// An item's limit does not count the time it was suspended (its command
// stopped), even past the limit: resumed, it runs for what was left of it,
// then is ended as any item past its limit.
TEST_F(FarmTimeLimitTest, AnItemsSuspendedTimeIsNotCountedAgainstItsLimit) {
  constexpr int kLimit = 4;
  constexpr double kRanFirst = 1, kStopped = kLimit + 1;
  ASSERT_TRUE(startFarm(1));
  const std::string pids = folder / "pids";
  ZtJob* job = cmdlineJob("suspended", "echo $$ >> " + pids + "; exec sleep 60", 1);
  job->agenda_timeout(kLimit);
  const int id = submitOne(job);
  ASSERT_GT(id, 0);
  const pid_t pid = pidIn(pids, 0, 60000);
  ASSERT_GT(pid, 0) << "the item did not start";
  const auto started = Clock::now();
  const auto command = [id](int code) {
    ZtCommand cmd;
    cmd.workids().push(std::make_unique<ZtWorkId>(id, ZtString("1")));
    ZtWorkIdList ids;
    return ztcommandwork(code, cmd, ids) && ids.length() == 1;
  };
  ASSERT_TRUE(waitUntil([&] { return secondsSince(started) >= kRanFirst; }, 30000));
  ASSERT_TRUE(command(ZT_COMMAND_SUSPEND_WORK));
  const auto stopped = Clock::now();
  ASSERT_TRUE(waitUntil([&] { return secondsSince(stopped) >= kStopped; }, 30000));
  EXPECT_FALSE(processGone(pid)) << "ended while it was suspended";
  auto info = jobInfo(id);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->agenda().get(0)->status().value().str(), "suspended");
  ASSERT_TRUE(command(ZT_COMMAND_RESUME_WORK));
  const auto resumed = Clock::now();
  ASSERT_TRUE(waitUntil([&] { return processGone(pid); }, 60000, 10));
  const double took = secondsSince(resumed);
  std::printf("limit %d s, suspended %.0f s in for %.0f s: ended %.2f s after it was resumed\n", kLimit, kRanFirst,
              kStopped, took);
  // What was left: the limit less the time it ran before (some of which
  // passed before its command wrote its pid).
  EXPECT_GE(took, kLimit - kRanFirst - 1.5) << "ended " << took << " s after it was resumed";
  EXPECT_LE(took, kLimit - kRanFirst + 2) << "ended " << took << " s after it was resumed";
  ASSERT_TRUE(waitStatus(id, "failed", 60000)) << statusOf(id);
  info = jobInfo(id);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->agenda().get(0)->result().str(), "ran past its time limit of " + std::to_string(kLimit) + " s");
}

// A job past its own limit fails whole: its running items are ended, the
// waiting ones never run; counted from its start, across a restart too.
TEST_F(FarmTimeLimitTest, JobPastItsLimitFailsWholeFromItsStartAcrossARestart) {
  struct Case {
    const char* name;
    int limit;
    bool restart;  // ztfarm is killed (-9) and started again meanwhile
  };
  const Case kCases[] = {
      {"runs on", 3, false},
      {"ztfarm restarted half way", 6, true},
  };
  int row = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(startFarm(2));
    const std::string n = std::to_string(++row);
    const std::string pids = folder / ("job-pids" + n);
    ZtJob* job = cmdlineJob("job limit " + n, "echo $$ >> " + pids + "; exec sleep 60", 4);
    job->timeout(c.limit);
    const auto submitted = Clock::now();
    const int id = submitOne(job);
    ASSERT_GT(id, 0);
    const pid_t first = pidIn(pids, 0, 60000);
    ASSERT_GT(first, 0) << "the job did not start";
    const auto started = Clock::now();
    if (c.restart) {
      // Half its time run: the restart takes that off what is left (a
      // restart at once would not tell taking off from adding).
      ASSERT_TRUE(waitUntil([&] { return lines(FilesTestFolder::read(pids)).size() >= 2; }, 30000));
      ASSERT_TRUE(waitUntil([&] { return secondsSince(started) >= c.limit / 2.0; }, 30000));
      farm->kill9();
      ASSERT_TRUE(startFarm(2));
    }
    ASSERT_TRUE(waitStatus(id, "failed", 60000)) << statusOf(id);
    // From its start (after its submission, before its first command
    // ran), a restart giving it no more time.
    const double took = secondsSince(started), sinceSubmitted = secondsSince(submitted);
    std::printf("job limit %d s, %s: failed %.2f s after its first command started\n", c.limit, c.name, took);
    EXPECT_LE(took, c.limit + 3) << "failed after " << took << " s";
    EXPECT_GE(sinceSubmitted, c.limit) << "failed " << sinceSubmitted << " s after its submission";
    const std::string reason = "ran past its time limit of " + std::to_string(c.limit) + " s";
    auto info = jobInfo(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->reason().str(), reason);
    int ranPastIt = 0;
    for (int k = 0; k < info->agenda().length(); ++k) {
      EXPECT_EQ(info->agenda().get(k)->status().value().str(), "failed") << k;
      ranPastIt += info->agenda().get(k)->result().str() == reason;
    }
    EXPECT_EQ(historyCount(id, "failed (" + reason + ")"), 1) << history(id);
    // Nothing of it runs on.
    for (const std::string& l : lines(FilesTestFolder::read(pids))) {
      const pid_t pid = static_cast<pid_t>(std::stol(l));
      EXPECT_TRUE(waitUntil([&] { return processGone(pid); }, static_cast<int>((kGrace + 5) * 1000))) << pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Those that ran when it failed say why: every command started since
    // the last start of ztfarm (a restart ended the two of the one before,
    // and their items waited again).  Never more than its two slots.
    const size_t commands = lines(FilesTestFolder::read(pids)).size();
    EXPECT_EQ(static_cast<size_t>(ranPastIt), commands - (c.restart ? 2 : 0));
    EXPECT_LE(ranPastIt, 2);
    farm->stop();
  }
}

// A word of digits names the job of that id, never a job labelled so:
// job 1, labelled "2", has completed; job 2 still runs, and is what
// "done-job-2" waits for.
TEST_F(FarmTimeLimitTest, DigitsNameTheJobOfThatIdNeverALabel) {
  ASSERT_TRUE(startFarm(2));
  const std::string gate = folder / "gate";
  ZtJob* labelled = cmdlineJob("labelled 2", "true", 1);
  labelled->label(ZtString("2"));
  ZtJob* other = cmdlineJob("other", "i=0; while [ ! -e " + gate + " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done", 1);
  other->label(ZtString("77"));
  ASSERT_EQ(submitOne(labelled), 1);
  ASSERT_EQ(submitOne(other), 2);
  ASSERT_TRUE(waitStatus(1, "complete", 30000)) << statusOf(1);
  struct Case {
    const char* dependency;
    const char* reason;   // of the job entered; null when it is refused
    const char* refusal;  // what the refusal says
  };
  const Case kCases[] = {
      {"done-job-2", "waits for done-job-2", nullptr},
      {"done-job-1 and done-job-2", "waits for done-job-2", nullptr},
      // Job 2 is labelled "77", and there is no job 77.
      {"done-job-77", nullptr, "its dependency names no job: 77"},
      {"done-job-00000000002", nullptr, "its dependency names no job: 00000000002"},
  };
  std::vector<int> waiting;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.dependency);
    ZtJob* job = cmdlineJob("after", "true", 1);
    job->dependency(ZtString(c.dependency));
    ZtJobList jobs, submitted;
    jobs.push(job);
    const bool ok = ztsubmit(jobs, submitted, 0) && submitted.length() == 1;
    if (!c.reason) {
      EXPECT_FALSE(ok);
      EXPECT_NE(zterror().value().str().find(c.refusal), std::string::npos) << zterror().value().str();
      continue;
    }
    ASSERT_TRUE(ok);
    const int id = submitted.get(0)->id();
    waiting.push_back(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto info = jobInfo(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status().value().str(), "blocked");
    EXPECT_EQ(info->reason().str(), c.reason);
  }
  folder.write("gate", "");
  for (int id : waiting) EXPECT_TRUE(waitStatus(id, "complete", 30000)) << id << ": " << statusOf(id);
}

}  // namespace

}  // namespace farm_time_limit_test
