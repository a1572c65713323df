// What the Slurm runner hands to Slurm: sbatch's arguments, the dependency
// and nice values, and the files its task script reads, run here directly
// (no Slurm needed) with job text that a shell must never interpret.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "slurm/SlurmCommands.h"
#include "PollPace.h"
#include "slurm/SlurmRunner.h"
#include "slurm/SlurmText.h"
#include "support/ChildProcess.h"
#include "support/FilesTestFolder.h"

namespace slurm_commands_test {
namespace {

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& a : v) s += (s.empty() ? "" : " ") + a;
  return s;
}

// Runs what the task script of a prepared job runs for one array task.
int runTask(const std::string& folder, int offset, int task) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("SLURM_ARRAY_TASK_ID", std::to_string(task).c_str(), 1);
    const std::string script = folder + "/task.sh", arg = std::to_string(offset);
    execl("/bin/sh", "sh", script.c_str(), arg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SlurmCommands, Values) {
  struct QuoteCase {
    const char* text;
    const char* quoted;
  };
  const QuoteCase kQuotes[] = {
      {"", "''"}, {"a b", "'a b'"}, {"it's", "'it'\\''s'"}, {"$(x)`y`", "'$(x)`y`'"}, {"a\nb", "'a\nb'"}};
  for (const QuoteCase& c : kQuotes) EXPECT_EQ(slurmShellQuote(c.text), c.quoted) << c.text;

  struct NiceCase {
    int priority, nice;
  };
  const NiceCase kNice[] = {{0, 0}, {1, 1}, {50, 50}, {9999, 9999}, {123456, 9999}, {-1, 10000}, {-7, 10000}};
  for (const NiceCase& c : kNice) EXPECT_EQ(slurmNice(c.priority), c.nice) << c.priority;

  struct ListCase {
    std::vector<int> tasks;
    const char* text;
  };
  const ListCase kLists[] = {{{0}, "0"}, {{0, 1, 2, 3}, "0-3"}, {{0, 2, 3, 4, 7, 9, 10}, "0,2-4,7,9-10"}};
  for (const ListCase& c : kLists) {
    EXPECT_EQ(slurmArrayList(c.tasks), c.text);
    std::vector<int> back;
    std::string error;
    ASSERT_TRUE(readSlurmArrayList(c.text, 1000, back, error)) << c.text;
    EXPECT_EQ(back, c.tasks);
  }
  for (const char* bad : {"", "1,", ",1", "3-1", "1,1", "2,1", "1-", "a", "0-100000"}) {
    std::vector<int> back;
    std::string error;
    EXPECT_EQ(readSlurmArrayList(bad, 1000, back, error), *bad == '\0') << bad;
  }

  EXPECT_EQ(slurmDependencyValue({{WorkDependency::AfterOk, {12, 13}},
                                  {WorkDependency::AfterAny, {20}},
                                  {WorkDependency::AfterNotOk, {}},
                                  {WorkDependency::AfterNotOk, {7}}}),
            "afterok:12:13,afterany:20,afternotok:7");
}

TEST(SlurmCommands, SbatchArguments) {
  SlurmBatch b;
  b.name = "render; rm -rf /";
  b.comment = "ztfarm:job3-aB:0";
  b.tasks = {0, 1, 2, 3, 5};
  b.offset = 1001;
  b.concurrency = 2;
  b.nice = 40;
  b.held = true;
  b.dependency = "afterok:12";
  b.folder = "/shared/zt/job3-aB";
  b.partition = "gpu";
  b.account = "proj";
  b.extra = {"--time=10", "--mem=1G"};
  EXPECT_EQ(joined(slurmSbatchArgs(b)),
            "sbatch --parsable --requeue --export=ALL --job-name=render; rm -rf / --comment=ztfarm:job3-aB:0 "
            "--array=0-3,5%2 --nice=40 --chdir=/shared/zt/job3-aB --output=/shared/zt/job3-aB/slurm/%A_%a.log "
            "--error=/shared/zt/job3-aB/slurm/%A_%a.log --hold --dependency=afterok:12 --kill-on-invalid-dep=no "
            "--partition=gpu --account=proj --time=10 --mem=1G /shared/zt/job3-aB/task.sh 1001");
  SlurmBatch plain;
  plain.comment = "c";
  plain.tasks = {0};
  plain.folder = "/f";
  EXPECT_EQ(joined(slurmSbatchArgs(plain)),
            "sbatch --parsable --requeue --export=ALL --job-name=ztfarm --comment=c --array=0 --nice=10000 "
            "--chdir=/f --output=/f/slurm/%A_%a.log --error=/f/slurm/%A_%a.log /f/task.sh 0");
}

// An item's time limit in seconds becomes Slurm's --time in whole minutes,
// rounded up (Slurm keeps no seconds); none gives no --time.
TEST(SlurmCommands, SbatchTimeLimitInWholeMinutes) {
  struct Case {
    int seconds;
    const char* option;  // empty: none
  };
  const Case kCases[] = {{0, ""}, {-1, ""}, {1, "--time=1"}, {60, "--time=1"}, {61, "--time=2"},
                         {86400, "--time=1440"}, {2147483647, "--time=35791395"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.seconds);
    SlurmBatch b;
    b.comment = "c";
    b.tasks = {0};
    b.folder = "/f";
    b.timeLimit = c.seconds;
    const std::string want = std::string("sbatch --parsable --requeue --export=ALL --job-name=ztfarm --comment=c "
                                         "--array=0 --nice=10000 --chdir=/f --output=/f/slurm/%A_%a.log "
                                         "--error=/f/slurm/%A_%a.log ") +
                             (*c.option ? std::string(c.option) + " " : std::string()) + "/f/task.sh 0";
    EXPECT_EQ(joined(slurmSbatchArgs(b)), want);
  }
}

// The job's text reaches the command as it was written: quotes, $(...),
// backquotes and line ends in the command, the directory and the variables.
TEST(SlurmCommands, TaskScriptRunsTheItemAsWritten) {
  FilesTestFolder shared, work;
  const std::string odd = work / "it's $(a) `b`";
  ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
  SlurmRunner::Options o;
  o.folder = shared.path();
  o.maxArraySize = 2;  // items 0,1 in the first array, 2 in the second
  SlurmRunner runner(o);
  WorkSubmission job;
  job.job = 7;
  job.name = "odd";
  job.command = "printf '%s|%s|%s|%s\\n' \"$ZT_FRAME_NUMBER\" \"$JOBVAR\" \"$(basename \"$PWD\")\" \"$NL\"; "
                "[ \"$ZT_FRAME_NUMBER\" != 3 ]";
  job.directory = odd;
  job.env = {{"JOBVAR", "a'b\"c $(touch " + (work / "pwned") + ")"}, {"NL", "x\ny"}};
  for (int i = 0; i < 3; ++i) job.items.push_back({i, {{"ZT_FRAME_NUMBER", std::to_string(i + 1)}}});
  std::string handle;
  ASSERT_TRUE(runner.prepare(job, handle)) << runner.error();
  const std::string dir = shared / handle;
  EXPECT_EQ(runTask(dir, 0, 1), 0);
  EXPECT_EQ(runTask(dir, 2, 0), 1);
  EXPECT_EQ(FilesTestFolder::read(runner.outputPath(handle, 1, false)),
            "2|a'b\"c $(touch " + (work / "pwned") + ")|it's $(a) `b`|x\ny\n");
  EXPECT_EQ(FilesTestFolder::read(runner.outputPath(handle, 2, false)).substr(0, 2), "3|");
  EXPECT_NE(access((work / "pwned").c_str(), F_OK), 0);
  WorkStatus s;
  std::string error;
  ASSERT_TRUE(readSlurmTaskStatus(FilesTestFolder::read(dir + "/status/1"), s, error)) << error;
  EXPECT_EQ(s.exitStatus, 0);
  EXPECT_EQ(s.tries, 1);
  EXPECT_LE(s.start, s.end);
  ASSERT_TRUE(readSlurmTaskStatus(FilesTestFolder::read(dir + "/status/2"), s, error)) << error;
  EXPECT_EQ(s.exitStatus, 1);
  // The plan and the files read back by another runner (a restarted ztfarm).
  SlurmRunner again(o);
  EXPECT_TRUE(again.jobIds(handle).empty());
  // nice, concurrency, held, time limit; then offset and tasks per array.
  EXPECT_EQ(FilesTestFolder::read(dir + "/plan"), "10000 0 0 0\n0 0-1\n2 0\n");
}

TEST(SlurmCommands, TaskScriptRetriesAndRefusesAMissingFolder) {
  FilesTestFolder shared, work;
  SlurmRunner::Options o;
  o.folder = shared.path();
  SlurmRunner runner(o);
  WorkSubmission job;
  job.job = 1;
  // Fails twice, then succeeds: a count kept in a file.
  job.command = "n=$(cat count 2>/dev/null || echo 0); n=$((n + 1)); echo $n >count; echo try $n; [ $n -ge 3 ]";
  job.directory = work.path();
  job.retries = 2;
  job.items = {{0, {}}};
  std::string handle;
  ASSERT_TRUE(runner.prepare(job, handle)) << runner.error();
  EXPECT_EQ(runTask(shared / handle, 0, 0), 0);
  EXPECT_EQ(FilesTestFolder::read(runner.outputPath(handle, 0, false)), "try 1\ntry 2\ntry 3\n");
  WorkStatus s;
  std::string error;
  ASSERT_TRUE(readSlurmTaskStatus(FilesTestFolder::read(shared / handle + "/status/0"), s, error));
  EXPECT_EQ(s.tries, 3);
  EXPECT_EQ(s.exitStatus, 0);

  job.directory = work / "missing";
  job.retries = 0;
  ASSERT_TRUE(runner.prepare(job, handle)) << runner.error();
  EXPECT_EQ(runTask(shared / handle, 0, 0), 1);
  EXPECT_NE(FilesTestFolder::read(runner.outputPath(handle, 0, true)).find("ztfarm: cannot enter the working directory"),
            std::string::npos);

  // What cannot be handed to a program is refused before anything is written.
  struct Bad {
    std::vector<WorkVariable> env;
    std::vector<WorkItem> items;
  };
  const Bad kBad[] = {
      {{{"A=B", "x"}}, {{0, {}}}},
      {{{"", "x"}}, {{0, {}}}},
      {{{"A", std::string("a\0b", 3)}}, {{0, {}}}},
      {{}, {}},
      {{}, {{0, {}}, {0, {}}}},
      {{}, {{-1, {}}}},
  };
  for (const Bad& b : kBad) {
    job.env = b.env;
    job.items = b.items;
    EXPECT_FALSE(runner.prepare(job, handle));
    EXPECT_FALSE(runner.error().empty());
  }
}

// What a try leaves running (a command's background process) is ended when
// the try ends, and what a run of the task killed with -9 left is ended
// before Slurm's next run of it starts its command: no two tries of an item
// ever run at once (each try looks whether the earlier ones' processes are
// still there), and nothing is left once the task has ended.
TEST(SlurmCommands, TaskScriptEndsWhatATryLeftBeforeTheNextOne) {
  FilesTestFolder shared, work;
  SlurmRunner::Options o;
  o.folder = shared.path();
  SlurmRunner runner(o);
  WorkSubmission job;
  job.job = 3;
  // Each try starts a process that outlives it and notes its number; the
  // first try fails (or, with a file "hold", waits to be killed); a later
  // one notes every earlier process still running.
  job.command =
      "sleep 60 & echo $! >>pids\n"
      "if [ ! -f once ]; then touch once; [ -f hold ] && sleep 60; exit 3; fi\n"
      "for p in $(head -n -1 pids); do\n"
      "  if [ -r /proc/$p/stat ] && ! grep -q '^[0-9]* ([^)]*) Z' /proc/$p/stat; then echo \"overlap $p\" >>result; fi\n"
      "done\n"
      "echo checked >>result\n";
  job.directory = work.path();
  job.retries = 1;
  job.items = {{0, {}}};
  // Whether a process of that number still runs (a zombie has ended).
  const auto running = [](const std::string& pid) { return !processGone(static_cast<pid_t>(std::stol(pid))); };
  const auto pids = [&work] {
    std::vector<std::string> out;
    const std::string text = FilesTestFolder::read(work / "pids");
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      out.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  };
  struct Case {
    const char* name;
    bool killed;  // the first run killed with -9 while its first try runs
  };
  const Case kCases[] = {{"a try that failed", false}, {"a run killed with -9", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const char* f : {"pids", "once", "hold", "result"}) unlink((work / f).c_str());
    std::string handle;
    ASSERT_TRUE(runner.prepare(job, handle)) << runner.error();
    if (c.killed) {
      work.write("hold", "");
      const pid_t first = fork();
      if (first == 0) {
        setenv("SLURM_ARRAY_TASK_ID", "0", 1);
        const std::string script = shared / handle + "/task.sh";
        execl("/bin/sh", "sh", script.c_str(), "0", static_cast<char*>(nullptr));
        _exit(127);
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (pids().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_EQ(pids().size(), 1u);
      kill(first, SIGKILL);
      int status = 0;
      waitpid(first, &status, 0);
      ASSERT_TRUE(running(pids()[0])) << "the killed run's command goes on";
    }
    // The next run (Slurm's, after the kill), or the only one.
    EXPECT_EQ(runTask(shared / handle, 0, 0), 0) << FilesTestFolder::read(runner.outputPath(handle, 0, true));
    EXPECT_EQ(FilesTestFolder::read(work / "result"), "checked\n");
    const std::vector<std::string> all = pids();
    EXPECT_EQ(all.size(), 2u);
    // Nothing of any try is left (a moment for the last kill to land).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const std::string& p : all) {
      while (running(p) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(running(p)) << "process " << p << " is left";
      if (running(p)) kill(std::stoi(p), SIGKILL);
    }
  }
}

// Each task writes when and where it started ("START NODE") before it runs
// the command, and touches the ended marker above the job's folder as it
// ends, whether its command ran or its folder could not be entered.
TEST(SlurmCommands, TaskScriptTellsItsStartAndItsEnd) {
  FilesTestFolder shared, work;
  SlurmRunner::Options o;
  o.folder = shared.path();
  SlurmRunner runner(o);
  WorkSubmission job;
  job.job = 2;
  job.command = "exit 3";
  job.directory = work.path();
  job.items = {{0, {}}, {1, {}}};
  std::string handle;
  ASSERT_TRUE(runner.prepare(job, handle)) << runner.error();
  std::int64_t start = 0;
  std::string node;
  EXPECT_FALSE(runner.started(handle, 0, start, node));  // not run yet
  EXPECT_FALSE(runner.itemsMayHaveEnded());              // the first look only notes the marker
  setenv("SLURMD_NODENAME", "node-7.a_b", 1);
  const std::int64_t before = time(nullptr);
  EXPECT_EQ(runTask(shared / handle, 0, 0), 3);
  unsetenv("SLURMD_NODENAME");
  ASSERT_TRUE(runner.started(handle, 0, start, node));
  EXPECT_EQ(node, "node-7.a_b");
  EXPECT_GE(start, before);
  EXPECT_LE(start, static_cast<std::int64_t>(time(nullptr)));
  EXPECT_TRUE(runner.itemsMayHaveEnded());
  EXPECT_FALSE(runner.itemsMayHaveEnded());  // nothing ended since
  // A folder it cannot enter: it started (on this host's name), and ended.
  job.directory = work / "missing";
  ASSERT_TRUE(runner.prepare(job, handle)) << runner.error();
  // The marker's time has a fine grain, but not every filesystem's: a
  // moment apart, so that the touch is seen as a change.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(runTask(shared / handle, 1, 0), 1);
  ASSERT_TRUE(runner.started(handle, 1, start, node));
  EXPECT_FALSE(node.empty());
  EXPECT_TRUE(runner.itemsMayHaveEnded());
}

TEST(SlurmCommands, PollPace) {
  PollPace p(500, 4000);
  std::vector<int> seen;
  for (int i = 0; i < 6; ++i) {
    seen.push_back(p.pauseMs());
    p.unchanged();
  }
  EXPECT_EQ(seen, (std::vector<int>{500, 1000, 2000, 4000, 4000, 4000}));
  p.changed();
  EXPECT_EQ(p.pauseMs(), 500);
}

}  // namespace
}  // namespace slurm_commands_test
