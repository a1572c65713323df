// ztfarm as a real process on 127.0.0.1 with its own data folder, driven
// through the library's API the way a farm tool drives a supervisor.
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/ZtApi.h"
#include "api/ZtApiJob.h"
#include "api/ZtApiSubmit.h"
#include "common/farm/ZtAssignment.h"
#include "common/farm/ZtHistory.h"
#include "common/farm/ZtHost.h"
#include "common/farm/ZtLog.h"
#include "common/farm/ZtLogList.h"
#include "common/job/ZtCallback.h"
#include "common/job/ZtCallbackId.h"
#include "common/job/ZtCallbackList.h"
#include "common/job/ZtJobGraph.h"
#include "common/messaging/ZtPost.h"
#include "common/job/ZtJobLink.h"
#include "common/job/ZtJobNode.h"
#include "common/job/ZtVariable.h"
#include "common/job/ZtVariableId.h"
#include "common/messaging/ZtDataTable.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtField.h"
#include "common/job/ZtModifyCommand.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkId.h"
#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessage.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "common/farm/ZtDomain.h"
#include "FarmStore.h"
#include "support/ChildProcess.h"
#include "support/EnvTestSupport.h"
#include "support/FarmFixture.h"
#include "support/FarmProcess.h"
#include "support/FarmJobs.h"
#include "support/FilesTestFolder.h"
#include "support/SkipOutsideCi.h"
#include "support/SmallDisk.h"
#include "support/SocketTestTools.h"
#include "utils/config/ZtPackage.h"
#include "utils/diag/ZtError.h"

// Apart from the other test files compiled in the same batch.
namespace farm_test {

namespace {

using farm_jobs::cmdlineJob;

bool waitUntil(const std::function<bool()>& pred, int ms) { return farm_jobs::waitUntil(pred, ms, 50); }

using namespace socktest;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Shell text that waits for the file `flag`, looking every `step` seconds at most
// `rounds` times (a job's command never outlives its test), running `each` first.
std::string waitForFileShell(const std::string& flag, const char* step = "0.1", int rounds = 600,
                             const std::string& each = "") {
  return "i=0; while [ ! -e " + flag + " ] && [ $i -lt " + std::to_string(rounds) + " ]; do " + each + "sleep " +
         step + "; i=$((i+1)); done";
}

// Every file of the folder whose name ends in suffix, concatenated.
std::string readAll(const std::string& dir, const std::string& suffix) {
  std::string out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      out += FilesTestFolder::read(dir + "/" + name);
  }
  closedir(d);
  return out;
}

// One history line split at its TABs: [time], seconds, kind, job, id and
// comment; false when it does not have that shape.
bool historyLine(const std::string& line, std::vector<std::string>& f) {
  f.clear();
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos && f.size() < 5; start = tab + 1)
    f.push_back(line.substr(start, tab - start));
  f.push_back(line.substr(start));
  if (f.size() != 6 || f[0].size() < 3 || f[0].front() != '[' || f[0].back() != ']') return false;
  return !f[1].empty() && f[1].find_first_not_of("0123456789") == std::string::npos;
}

class FarmTest : public FarmFixture {
 protected:
  // Runs check on a one-slot ztfarm whose data folder (data) is a small
  // tmpfs in a private mount namespace, clients pointed at it: check
  // returns what went wrong, empty when nothing did.  Skipped with the
  // reason where such a folder cannot be made.
  void onSmallDataFolder(const std::function<std::string(FarmProcess& small, const std::string& data)>& check) {
    const std::string data = folder / "small";
    const std::string got = smalldisk::run(data, "size=2m,mode=0700", [&]() -> std::string {
      FarmProcess small(ZTFARM_PROGRAM, data);
      if (!small.start(1)) return "ztfarm did not start";
      setenv("ZT_SUPERVISOR", small.where().c_str(), 1);
      return check(small, data);
    }, 240);
    if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
    EXPECT_EQ(got, "") << FilesTestFolder::read(data + ".log");
  }
  // Submits one cmdline job; its id, or 0.
  int submit(const std::string& name, const std::string& command, int items) {
    ZtJobList jobs;
    jobs.push(cmdlineJob(name, command, items));
    ZtJobList submitted;
    if (!ztsubmit(jobs, submitted, 0) || submitted.length() != 1 || !submitted.get(0)) return 0;
    return submitted.get(0)->id();
  }

  // The job as ztfarm tells it, or null.
  std::unique_ptr<ZtJob> info(int id) {
    ZtQuery query;
    query.filters().push(ztfilterparam(ZtString("id"), ZtString(id)));
    ZtJobList found;
    if (!ztjobinfo(query, found) || found.length() != 1 || !found.get(0)) return nullptr;
    return std::make_unique<ZtJob>(*found.get(0));
  }

  std::string status(int id) {
    auto job = info(id);
    return job ? std::string(job->status().value().value()) : "(no job)";
  }

  // Polls the job's status until it is want, for at most ms; gives up at
  // once when the farm no longer has the job (three looks in a row), so a
  // lost job fails a test in a moment rather than at the end of the wait.
  bool waitStatus(int id, const std::string& want, int ms) {
    int gone = 0;
    bool lost = false;
    const bool got = waitUntil([&] {
      const std::string now = status(id);
      gone = now == "(no job)" ? gone + 1 : 0;
      lost = gone >= 3 && want != "(no job)";
      return now == want || lost;
    }, ms);
    return got && !lost;
  }

  // Polls the job's item statuses until they are want, for at most ms;
  // gives up at once when the farm no longer has the job, as waitStatus.
  bool waitItems(int id, const std::vector<std::string>& want, int ms) {
    int gone = 0;
    bool lost = false;
    const bool got = waitUntil([&] {
      const bool here = info(id) != nullptr;
      gone = here ? 0 : gone + 1;
      lost = gone >= 3;
      return (here && itemStatuses(id) == want) || lost;
    }, ms);
    return got && !lost;
  }

  // Item name -> status name.
  std::vector<std::string> itemStatuses(int id) {
    std::vector<std::string> out;
    auto job = info(id);
    if (!job) return out;
    for (int i = 0; i < job->agenda().length(); ++i)
      out.push_back(job->agenda().get(i)->status().value().value());
    return out;
  }

  std::string jobDir(int id) { return folder / ("data/log/job/0/" + std::to_string(id)); }

  bool command(int code, int id) {
    ZtCommand cmd;
    cmd.jobids().push(std::make_unique<ZtJobId>(id));
    ZtJobIdList ids;
    unsigned char ok = 0;
    switch (code) {
      case 207: ok = ztkill(cmd, ids); break;
      case 216: ok = ztsuspend(cmd, ids); break;
      case 217: ok = ztresume(cmd, ids); break;
      case 220: ok = ztretry(cmd, ids); break;
      case 201: ok = ztremove(cmd, ids); break;
    }
    return ok && ids.length() == 1 && ids.get(0)->id() == id;
  }
};

TEST_F(FarmTest, TwentyItemJobRunsToCompletion) {
  ASSERT_TRUE(startFarm(4));
  const std::string items = folder / "items";
  const int id = submit("twenty",
                        "echo \"out $ZT_WORK_NAME frame $ZT_FRAME_NUMBER\"; "
                        "echo \"err $ZT_WORK_NAME\" >&2; echo $ZT_WORK_NAME >> " + items,
                        20);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(waitStatus(id, "complete", 60000)) << status(id);

  // The job is complete with its last item; its processes end just after.
  std::unique_ptr<ZtJob> job;
  EXPECT_TRUE(waitUntil([&] {
    job = info(id);
    if (!job || job->subjobs().length() == 0) return false;
    for (int i = 0; i < job->subjobs().length(); ++i)
      if (job->subjobs().get(i)->status().active()) return false;
    return true;
  }, 10000));
  ASSERT_TRUE(job);
  EXPECT_EQ(job->name(), ZtString("twenty"));
  ASSERT_EQ(job->agenda().length(), 20);
  for (int i = 0; i < 20; ++i) {
    const ZtWork* w = job->agenda().get(i);
    SCOPED_TRACE(w->name().value());
    EXPECT_EQ(w->name(), ZtString(i + 1));
    EXPECT_TRUE(w->status().complete());
    EXPECT_EQ(w->pid(), id);
  }
  ASSERT_GE(job->subjobs().length(), 1);
  EXPECT_LE(job->subjobs().length(), 20);
  for (int i = 0; i < job->subjobs().length(); ++i)
    EXPECT_TRUE(job->subjobs().get(i)->status().complete()) << i;

  // Each item ran once, with its own variables.
  std::vector<std::string> ran = lines(FilesTestFolder::read(items));
  std::sort(ran.begin(), ran.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(a) < std::stoi(b);
  });
  std::vector<std::string> want;
  for (int i = 1; i <= 20; ++i) want.push_back(std::to_string(i));
  EXPECT_EQ(ran, want);

  // Standard output and error in the job log tree, one file per instance.
  const std::string out = readAll(jobDir(id), ".out");
  const std::string err = readAll(jobDir(id), ".err");
  for (int i = 1; i <= 20; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_NE(out.find("out " + n + " frame " + n + "\n"), std::string::npos) << n;
    EXPECT_NE(err.find("err " + n + "\n"), std::string::npos) << n;
  }

  // History lines: [time] TAB seconds TAB kind TAB job TAB id TAB comment.
  const std::vector<std::string> hist =
      lines(FilesTestFolder::read(jobDir(id) + "/" + std::to_string(id) + ".hst"));
  ASSERT_FALSE(hist.empty());
  const std::string j = std::to_string(id);
  std::vector<std::string> f;
  ASSERT_TRUE(historyLine(hist.front(), f)) << hist.front();
  EXPECT_EQ(f[2] + " " + f[3] + " " + f[4], "job " + j + " -1");
  EXPECT_EQ(f[5].rfind("submitted (by ", 0), 0u) << f[5];
  std::set<std::string> completed;
  bool jobComplete = false;
  for (const auto& l : hist) {
    ASSERT_TRUE(historyLine(l, f)) << l;
    EXPECT_EQ(f[3], j);
    if (f[2] == "work" && f[5].rfind("complete (instance ", 0) == 0) completed.insert(f[4]);
    if (f[2] == "job" && f[5] == "complete (all 20 items completed)") jobComplete = true;
  }
  EXPECT_EQ(completed.size(), 20u);
  EXPECT_TRUE(jobComplete);
}

TEST_F(FarmTest, KillMidRunLeavesNoProcessAndFreesSlots) {
  ASSERT_TRUE(startFarm(2));
  const std::string pids = folder / "pid.";
  const int id = submit("sleepers",
                        "echo $$ > " + pids + "sh.$ZT_WORK_NAME; sleep 30 & echo $! > " + pids +
                            "bg.$ZT_WORK_NAME; wait",
                        6);
  ASSERT_GT(id, 0);
  std::vector<pid_t> seen;
  ASSERT_TRUE(waitUntil([&] {
    seen.clear();
    for (int i = 1; i <= 6; ++i)
      for (const char* k : {"sh.", "bg."}) {
        const std::string t = FilesTestFolder::read(pids + k + std::to_string(i));
        if (!t.empty() && t.back() == '\n') seen.push_back(std::stoi(t));
      }
    return seen.size() >= 4;
  }, 60000));
  EXPECT_EQ(status(id), "running");

  ASSERT_TRUE(command(207, id));
  EXPECT_TRUE(waitStatus(id, "killed", 30000));
  for (pid_t p : seen) EXPECT_TRUE(waitUntil([&] { return processGone(p); }, 10000)) << p;
  for (const auto& s : itemStatuses(id)) EXPECT_EQ(s, "killed");

  // The slots are free again.
  const int next = submit("after", "true", 2);
  ASSERT_GT(next, 0);
  EXPECT_TRUE(waitStatus(next, "complete", 90000)) << status(next);
}

TEST_F(FarmTest, PauseStopsHandingOutWorkAndResumeFinishes) {
  ASSERT_TRUE(startFarm(1));
  const std::string items = folder / "items";
  const int id = submit("paused", "sleep 0.4; echo $ZT_WORK_NAME >> " + items, 5);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(waitStatus(id, "running", 60000));
  ASSERT_TRUE(command(216, id));
  EXPECT_EQ(status(id), "suspended");
  // The item that ran may finish; no further one starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const size_t during = lines(FilesTestFolder::read(items)).size();
  EXPECT_LE(during, 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(lines(FilesTestFolder::read(items)).size(), during);
  EXPECT_EQ(status(id), "suspended");

  ASSERT_TRUE(command(217, id));
  EXPECT_TRUE(waitStatus(id, "complete", 90000)) << status(id);
  EXPECT_EQ(lines(FilesTestFolder::read(items)).size(), 5u);
}

TEST_F(FarmTest, RetryRunsAFailedItemAgain) {
  ASSERT_TRUE(startFarm(2));
  const std::string flag = folder / "flag";
  const int id = submit("flaky",
                        "if [ $ZT_WORK_NAME = 2 ] && [ ! -e " + flag + " ]; then exit 3; fi", 3);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(waitStatus(id, "failed", 90000)) << status(id);
  EXPECT_EQ(itemStatuses(id), (std::vector<std::string>{"complete", "failed", "complete"}));

  folder.write("flag", "");
  ZtCommand cmd;
  cmd.workids().push(std::make_unique<ZtWorkId>(id, ZtString("2")));
  ZtWorkIdList ids;
  ASSERT_TRUE(ztretrywork(cmd, ids));
  ASSERT_EQ(ids.length(), 1);
  EXPECT_EQ(ids.get(0)->name(), ZtString("2"));
  EXPECT_TRUE(waitStatus(id, "complete", 90000)) << status(id);
  auto job = info(id);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->agenda().get(1)->count(), 1);
}

// Priority decides which job runs next (the smallest number first, a job
// without one last); modify changes the fields it names, top and bottom
// move a job before or after every other job still to run.
TEST_F(FarmTest, ModifyAndBumpDecideTheOrder) {
  ASSERT_TRUE(startFarm(1));
  const std::string flag = folder / "flag";
  const std::string order = folder / "order";
  const int blocker = submit("blocker", waitForFileShell(flag), 1);
  ASSERT_TRUE(waitStatus(blocker, "running", 60000));
  std::map<std::string, int> id;
  for (const char* name : {"b", "c", "d"}) id[name] = submit(name, std::string("echo ") + name + " >> " + order, 1);

  ZtModifyCommand modify;
  modify.jobids().push(std::make_unique<ZtJobId>(id["d"]));
  ZtJob values;
  values.priority(5);
  values.name(ZtString("renamed"));
  modify.job(values);
  modify.fields().push(std::make_unique<ZtField>(ZtString("priority")));
  modify.fields().push(std::make_unique<ZtField>(ZtString("name")));
  ZtJobIdList ids;
  ASSERT_TRUE(ztmodify(modify, ids));
  ASSERT_EQ(ids.length(), 1);
  EXPECT_EQ(ids.get(0)->id(), id["d"]);

  struct Bump {
    const char* job;
    bool top;
    int priority;
  };
  // b before everything (d has 5), c after everything (the rest have none).
  for (const Bump& bump : {Bump{"b", true, 4}, Bump{"c", false, 10000}}) {
    SCOPED_TRACE(bump.job);
    ZtCommand cmd;
    cmd.jobids().push(std::make_unique<ZtJobId>(id[bump.job]));
    ZtJobIdList bumped;
    ASSERT_TRUE(bump.top ? zttop(cmd, bumped) : ztbottom(cmd, bumped));
    ASSERT_EQ(bumped.length(), 1);
    auto job = info(id[bump.job]);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->priority(), bump.priority);
  }
  auto d = info(id["d"]);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->priority(), 5);
  EXPECT_EQ(d->name(), ZtString("renamed"));
  const std::string hist = FilesTestFolder::read(jobDir(id["d"]) + "/" + std::to_string(id["d"]) + ".hst");
  EXPECT_NE(hist.find("\tmodified (priority, name)\n"), std::string::npos) << hist;

  // A field it does not modify: an error reply that names it, nothing changed.
  ZtModifyCommand bad;
  bad.jobids().push(std::make_unique<ZtJobId>(id["d"]));
  bad.fields().push(std::make_unique<ZtField>(ZtString("user")));
  ZtJobIdList none;
  EXPECT_FALSE(ztmodify(bad, none));
  EXPECT_EQ(std::string(zterror().value().value()),
            "ztfarm modifies priority, name, label, kind and cluster only, not user");

  folder.write("flag", "");
  for (const char* name : {"b", "c", "d"}) EXPECT_TRUE(waitStatus(id[name], "complete", 60000)) << name;
  EXPECT_EQ(FilesTestFolder::read(order), "b\nd\nc\n");
}

// A label names the newest job that has it now: a job relabelled by modify
// answers to its new label only, and once the newest job of a label is
// removed the label names the one before it.
TEST_F(FarmTest, LabelsNameTheNewestJobThatHasThemNow) {
  ASSERT_TRUE(startFarm(2));
  // Each label: an older job that completes, a newer one that waits for a
  // client event no one fires.
  auto labelled = [&](const char* label, const char* dependency) {
    ZtJobList jobs, submitted;
    ZtJob* j = cmdlineJob(label, "true", 1);
    j->label(ZtString(label));
    if (dependency) j->dependency(ZtString(dependency));
    jobs.push(j);
    return ztsubmit(jobs, submitted, 0) && submitted.length() == 1 ? submitted.get(0)->id() : 0;
  };
  const int oldL = labelled("L", nullptr), oldN = labelled("N", nullptr);
  ASSERT_TRUE(waitStatus(oldL, "complete", 60000));
  ASSERT_TRUE(waitStatus(oldN, "complete", 60000));
  const int newL = labelled("L", "go-client-never"), newN = labelled("N", "go-client-never");
  ASSERT_TRUE(newL && newN);
  ZtModifyCommand modify;
  modify.jobids().push(std::make_unique<ZtJobId>(newL));
  ZtJob values;
  values.label(ZtString("M"));
  modify.job(values);
  modify.fields().push(std::make_unique<ZtField>(ZtString("label")));
  ZtJobIdList ids;
  ASSERT_TRUE(ztmodify(modify, ids));
  ASSERT_TRUE(command(201, newN));
  struct Case {
    const char* dependency;
    const char* status;
  };
  for (const Case& c : {Case{"done-job-L", "complete"}, Case{"done-job-N", "complete"},
                        Case{"done-job-M", "blocked"}}) {
    SCOPED_TRACE(c.dependency);
    const int id = labelled("waiting", c.dependency);
    ASSERT_NE(id, 0);
    if (std::string(c.status) == "complete") EXPECT_TRUE(waitStatus(id, "complete", 60000)) << status(id);
    else EXPECT_EQ(status(id), c.status);
  }
}

// Work commands act on the items they name: kill and complete a waiting
// item, requeue a running one (its process ends, the item runs again); a
// failed job command ends the job's processes.
TEST_F(FarmTest, WorkCommandsAndFailingAJob) {
  ASSERT_TRUE(startFarm(1));
  const std::string flag = folder / "flag";
  const std::string ran = folder / "ran";
  const int id = submit("items",
                        "echo $ZT_WORK_NAME >> " + ran + "; if [ $ZT_WORK_NAME = 1 ] && [ ! -e " + flag +
                            " ]; then exec sleep 30; fi",
                        4);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(waitUntil([&] { return FilesTestFolder::read(ran) == "1\n"; }, 60000));
  struct Case {
    int code;
    const char* item;
    const char* status;  // the item's, right after
  };
  const Case kCases[] = {
      {ZT_COMMAND_KILL_WORK, "3", "killed"},
      {ZT_COMMAND_COMPLETE_WORK, "4", "complete"},
      {ZT_COMMAND_REQUEUE_WORK, "1", "pending"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.item);
    if (c.code == ZT_COMMAND_REQUEUE_WORK) folder.write("flag", "");
    ZtCommand cmd;
    cmd.workids().push(std::make_unique<ZtWorkId>(id, ZtString(c.item)));
    ZtWorkIdList ids;
    ASSERT_TRUE(ztcommandwork(c.code, cmd, ids));
    ASSERT_EQ(ids.length(), 1);
    EXPECT_EQ(ids.get(0)->name(), ZtString(c.item));
    const int k = std::stoi(c.item) - 1;
    const auto statuses = itemStatuses(id);
    ASSERT_EQ(statuses.size(), 4u);
    // A requeued item may have been handed out again already.
    const bool again = std::string(c.status) == "pending" && statuses[k] == "running";
    EXPECT_EQ(again ? c.status : statuses[k], c.status);
  }
  // Items 3 and 4 never ran; 1 ran again.
  EXPECT_TRUE(waitStatus(id, "failed", 60000)) << status(id);
  EXPECT_EQ(itemStatuses(id), (std::vector<std::string>{"complete", "complete", "killed", "complete"}));
  EXPECT_EQ(FilesTestFolder::read(ran), "1\n1\n2\n");

  const std::string pidFile = folder / "pid";
  const int sleeper = submit("sleeper", "echo $$ > " + pidFile + "; exec sleep 30", 1);
  ASSERT_TRUE(waitUntil([&] { return !FilesTestFolder::read(pidFile).empty(); }, 60000));
  const pid_t pid = std::stoi(FilesTestFolder::read(pidFile));
  ZtCommand cmd;
  cmd.jobids().push(std::make_unique<ZtJobId>(sleeper));
  ZtJobIdList failed;
  ASSERT_TRUE(ztcommand(ZT_COMMAND_FAIL_JOB, cmd, failed));
  ASSERT_EQ(failed.length(), 1);
  EXPECT_EQ(status(sleeper), "failed");
  EXPECT_EQ(itemStatuses(sleeper), (std::vector<std::string>{"failed"}));
  EXPECT_TRUE(waitUntil([&] { return processGone(pid); }, 10000));
}

TEST_F(FarmTest, RestartKeepsJobsAndKillNineLosesNoSubmission) {
  ASSERT_TRUE(startFarm(1));
  const int done = submit("done", "true", 1);
  ASSERT_GT(done, 0);
  ASSERT_TRUE(waitStatus(done, "complete", 90000));

  const std::string flag = folder / "flag";
  const std::string pidFile = folder / "pid";
  const int busy = submit("busy",
                          "if [ -e " + flag + " ]; then echo again $ZT_WORK_NAME; else echo $$ > " +
                              pidFile + "; exec sleep 30; fi",
                          2);
  ASSERT_GT(busy, 0);
  ASSERT_TRUE(waitUntil([&] { return !FilesTestFolder::read(pidFile).empty(); }, 60000));
  std::vector<int> queued;
  for (int i = 0; i < 5; ++i) {
    const int id = submit("queued", "true", 1);
    ASSERT_GT(id, 0);
    queued.push_back(id);
  }
  farm->kill9();
  const std::string sleeper = FilesTestFolder::read(pidFile);
  if (!sleeper.empty()) ::kill(std::stoi(sleeper), SIGKILL);
  folder.write("flag", "");

  ASSERT_TRUE(startFarm(1));
  EXPECT_EQ(status(done), "complete");
  for (int id : queued) EXPECT_NE(status(id), "(no job)") << id;
  const std::string hist = FilesTestFolder::read(jobDir(busy) + "/" + std::to_string(busy) + ".hst");
  EXPECT_NE(hist.find("\twork\t" + std::to_string(busy) + "\t1\trequeued (ztfarm restarted while it ran)\n"),
            std::string::npos)
      << hist;
  EXPECT_TRUE(waitStatus(busy, "complete", 90000)) << status(busy);
  for (int id : queued) EXPECT_TRUE(waitStatus(id, "complete", 90000)) << id;
  // Ids keep counting after the restart.
  const int after = submit("after", "true", 1);
  EXPECT_EQ(after, queued.back() + 1);
}

TEST_F(FarmTest, BadInputLeavesItServing) {
  ASSERT_TRUE(startFarm(1));
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case kCases[] = {
      {"garbage", std::string("\x07 not a frame at all", 20)},
      {"frame of garbage", streamFrame("this is not an envelope")},
      {"oversized lengths", std::string(1, '\2') + be32(0x7fffffff) + be32(0x7fffffff)},
      {"half a frame", std::string(1, '\2') + be32(100) + be32(200) + "abc"},
      {"empty body", std::string(1, '\2') + be32(0) + be32(0)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int s = connectTcp(farm->port());
    ASSERT_GE(s, 0);
    sendAll(s, c.bytes);
    close(s);
    ZtString out;
    EXPECT_TRUE(ztping(out)) << farm->log();
    EXPECT_NE(std::string(out.value()).find("ztfarm"), std::string::npos) << out.value();
  }

  // A request it does not serve is refused (2054) with a reason, logged
  // once.
  struct Refused {
    int tag;
    const char* why;
  };
  const Refused kRefused[] = {
      {9999, "ztfarm knows no request of tag 9999"},
      {1035, "ztfarm does not serve ZT_MSG_SUPERVISOR_INFO (tag 1035)"},
      {1101, "ztfarm knows no request of tag 1101"},  // what a mediator is sent
  };
  for (const Refused& c : kRefused) {
    SCOPED_TRACE(c.tag);
    for (int round = 0; round < 2; ++round) {
      ZtClient client;
      ZtMessage request(c.tag);
      ZtMessage reply;
      ASSERT_TRUE(client.converseSupervisor(request, reply));
      EXPECT_EQ(reply.tag(), ZT_MSG_NAK);
      const ZtError* e = dynamic_cast<ZtError*>(reply.content());
      ASSERT_TRUE(e);
      EXPECT_EQ(std::string(e->detailed().value()), std::string("access denied: ") + c.why);
      EXPECT_EQ(e->integervalue(), 2054);
    }
    const std::string log = farm->log();
    size_t count = 0;
    for (size_t at = log.find(c.why); at != std::string::npos; at = log.find(c.why, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << log;
  }

  // A request with the wrong record is an error reply, not a crash.
  ZtClient client;
  ZtMessage request(ZT_MSG_SUBMIT);
  request.content(std::make_unique<ZtQuery>());
  ZtMessage reply;
  ASSERT_TRUE(client.converseSupervisor(request, reply));
  EXPECT_EQ(reply.tag(), ZT_MSG_ERROR);
  EXPECT_TRUE(farm->running());
  EXPECT_GT(submit("still", "true", 1), 0);
}

TEST_F(FarmTest, JobInfoFilters) {
  ASSERT_TRUE(startFarm(1));
  const int a = submit("alpha", "true", 1);
  const int b = submit("beta", "true", 1);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_TRUE(waitStatus(b, "complete", 90000));
  const std::string A = std::to_string(a), B = std::to_string(b);
  struct Case {
    std::vector<std::pair<std::string, std::string>> filters;
    std::vector<int> ids;
    const char* error;  // the error reply's reason, when it fails
  };
  // A query that names ids is answered from those jobs alone: the same
  // jobs, in id order, as a look at every job.
  const Case kCases[] = {
      {{{"name", "alpha"}}, {a}, nullptr},
      {{{"name", "alpha,beta"}}, {a, b}, nullptr},
      {{{"id", ">1"}}, {b}, nullptr},
      {{{"status", "complete"}}, {a, b}, nullptr},
      {{{"status", "running"}}, {}, nullptr},
      {{{"user", "nobody-at-all"}}, {}, nullptr},
      {{{"id", B}}, {b}, nullptr},
      {{{"id", B + "," + A + "," + B + ",99999"}}, {a, b}, nullptr},
      {{{"jobid", A}, {"name", "beta"}}, {}, nullptr},
      {{{"name", "alpha,beta"}, {"id", B}}, {b}, nullptr},
      {{{"id", "99999"}}, {}, nullptr},
      {{{"colour", "red"}}, {}, "unknown filter: colour"},
      {{{"id", B}, {"colour", "red"}}, {}, "unknown filter: colour"},
      {{{"id", "x"}}, {}, "filter id: not a number: x"},
  };
  for (const Case& c : kCases) {
    ZtQuery query;
    std::string said;
    for (const auto& f : c.filters) {
      said += f.first + " " + f.second + "; ";
      query.filters().push(ztfilterparam(ZtString(f.first.c_str()), ZtString(f.second.c_str())));
    }
    SCOPED_TRACE(said);
    ZtJobList found;
    if (c.error) {
      EXPECT_FALSE(ztjobinfo(query, found));
      EXPECT_EQ(std::string(zterror().value().value()), c.error);
      continue;
    }
    ASSERT_TRUE(ztjobinfo(query, found)) << zterror().value().value();
    std::vector<int> ids;
    for (int i = 0; i < found.length(); ++i) ids.push_back(found.get(i)->id());
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(FarmTest, GraphRunsInDependencyOrder) {
  ASSERT_TRUE(startFarm(3));
  const std::string order = folder / "order";
  // render -> composite -> publish, and publish also waits for render.
  ZtJobGraph graph;
  for (const char* label : {"publish", "composite", "render"}) {
    ZtJobNode* node = new ZtJobNode;
    ZtJob* job = cmdlineJob(label, std::string("sleep 0.3; echo ") + label + " >> " + order, 1);
    job->label(ZtString(label));
    node->job() = *job;
    delete job;
    graph.jobs().push(node);
  }
  for (auto link : {std::make_pair("render", "composite"), std::make_pair("composite", "publish"),
                    std::make_pair("render", "publish")}) {
    ZtJobLink* l = new ZtJobLink;
    l->startlabel(ZtString(link.first));
    l->endlabel(ZtString(link.second));
    graph.links().push(l);
  }
  ZtJobList jobs, submitted;
  graph.compile(jobs);
  ASSERT_TRUE(ztsubmit(jobs, submitted, 0));
  ASSERT_EQ(submitted.length(), 3);
  const int publish = submitted.get(0)->id(), render = submitted.get(2)->id();
  EXPECT_EQ(status(publish), "blocked");
  EXPECT_TRUE(waitStatus(publish, "complete", 60000)) << status(publish);
  EXPECT_EQ(status(render), "complete");
  EXPECT_EQ(FilesTestFolder::read(order), "render\ncomposite\npublish\n");
}

// Dependencies are trigger texts: job events joined with "and" and "or".
// Labels name jobs of the same submission or earlier ones; digits name a
// job by id.  "afterok", "afterany" and "afternotok" wait for a job that
// completed, ended, or ended failed or killed.  What is kept survives a
// restart.
TEST_F(FarmTest, DependenciesWithAndAndOr) {
  ASSERT_TRUE(startFarm(2));
  const std::string flag = folder / "flag";
  ZtJobList first, firstIds;
  first.push(cmdlineJob("a", "true", 1));
  first.get(0)->label(ZtString("a"));
  ASSERT_TRUE(ztsubmit(first, firstIds, 0));
  const int a = firstIds.get(0)->id();
  ASSERT_TRUE(waitStatus(a, "complete", 60000));

  struct Case {
    std::string dependency;
    const char* before;  // once b has failed
    const char* after;   // once b has completed, after a restart
  };
  const Case kCases[] = {
      {"done-job-a or done-job-b", "complete", "complete"},
      {"failed-job-b and done-job-a", "complete", "complete"},
      {"done-job-a and done-job-b", "blocked", "complete"},
      {"(done-job-b or done-job-" + std::to_string(a) + ") and done-job-a", "complete", "complete"},
      {"afterok-job-b", "blocked", "complete"},
      {"afterany-job-b", "complete", "complete"},
      {"afternotok-job-b and afterany-job-a", "complete", "complete"},
      {"afternotok-job-a", "blocked", "blocked"},
  };
  ZtJobList jobs, submitted;
  ZtJob* b = cmdlineJob("b", "[ -e " + flag + " ]", 1);
  b->label(ZtString("b"));
  jobs.push(b);
  for (const Case& c : kCases) {
    ZtJob* j = cmdlineJob("waiting", "true", 1);
    j->dependency(ZtString(c.dependency.c_str()));
    jobs.push(j);
  }
  ASSERT_TRUE(ztsubmit(jobs, submitted, 0));
  ASSERT_EQ(submitted.length(), 1 + static_cast<int>(std::size(kCases)));
  const int bId = submitted.get(0)->id();
  ASSERT_TRUE(waitStatus(bId, "failed", 60000)) << status(bId);
  // What can run has run; the rest stays blocked.
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].dependency);
    const int id = submitted.get(static_cast<int>(i) + 1)->id();
    if (std::string(kCases[i].before) == "complete") {
      EXPECT_TRUE(waitStatus(id, "complete", 60000)) << status(id);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].dependency);
    EXPECT_EQ(status(submitted.get(static_cast<int>(i) + 1)->id()), kCases[i].before);
  }
  // What waits for a job that ended otherwise says so: in its reason and
  // in its history.
  const int never = submitted.get(static_cast<int>(std::size(kCases)))->id();
  const int both = submitted.get(3)->id();
  const std::string bb = std::to_string(bId), aa = std::to_string(a);
  const std::string bothWhy = "its dependency is never met: job " + bb + " ended failed (done-job-" + bb + ")";
  const std::string neverWhy = "its dependency is never met: job " + aa + " ended complete (afternotok-job-" + aa + ")";
  EXPECT_TRUE(waitUntil([&] { auto j = info(both); return j && std::string(j->reason().value()) == bothWhy; }, 10000))
      << (info(both) ? info(both)->reason().value() : "(no job)");
  auto neverJob = info(never);
  ASSERT_TRUE(neverJob);
  EXPECT_EQ(std::string(neverJob->reason().value()), neverWhy);
  const std::string hist = FilesTestFolder::read(jobDir(both) + "/" + std::to_string(both) + ".hst");
  EXPECT_NE(hist.find("\tblocked (" + bothWhy + ")\n"), std::string::npos) << hist;

  // Restarted, b retried and completed: the rest is met.
  farm->stop();
  ASSERT_TRUE(startFarm(2));
  folder.write("flag", "");
  ASSERT_TRUE(command(220, bId));
  ASSERT_TRUE(waitStatus(bId, "complete", 60000)) << status(bId);
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].dependency);
    const int id = submitted.get(static_cast<int>(i) + 1)->id();
    if (std::string(kCases[i].after) == "complete") {
      EXPECT_TRUE(waitStatus(id, "complete", 60000)) << status(id);
    } else {
      EXPECT_EQ(status(id), kCases[i].after);
    }
  }
}

TEST_F(FarmTest, VariablesAreKeptPerJobAndGlobally) {
  ASSERT_TRUE(startFarm(1));
  const int id = submit("holder", "true", 1);
  ASSERT_GT(id, 0);
  struct Case {
    int cls;
    int pid;
    const char* name;
    const char* value;
  };
  const Case kCases[] = {{2, 0, "colour", "red"}, {1, id, "frames", "1-20"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtVariable v(c.pid);
    v.cls(c.cls);
    v.name(ZtString(c.name));
    v.value(ZtString(c.value));
    ASSERT_TRUE(ztsetvariable(v));
    ZtVariableId vid(c.pid, ZtString(c.name));
    vid.cls(c.cls);
    ZtVariable got;
    ASSERT_TRUE(ztgetvariable(vid, got));
    EXPECT_EQ(got.value(), ZtString(c.value));
    ASSERT_TRUE(ztdeletevariable(vid));
    ZtVariable gone;
    EXPECT_FALSE(ztgetvariable(vid, gone));
  }
}

// Host and scoped variables go to the worker of the host (set and get) and
// to the supervisor (delete); a scoped variable belongs to its job and goes
// with it.  The worker port is one per machine: a private network namespace.
TEST_F(FarmTest, HostAndScopedVariables) {
  const std::string data = folder / "netns-data";
  const std::string got = envtest::inNamespace(CLONE_NEWNET, "unshare -n not permitted", [&]() -> std::string {
    if (std::system("ip link set lo up >/dev/null 2>&1") != 0) return "SKIP: no loopback";
    FarmProcess netFarm(ZTFARM_PROGRAM, data);
    if (!netFarm.start(1, {"--worker-port", "50011"})) return "ztfarm did not start";
    setenv("ZT_SUPERVISOR", netFarm.where().c_str(), 1);
    const int id = submit("holder", "true", 1);
    if (id <= 0) return "not submitted";
    struct Case {
      int cls;
      int pid;
      const char* name;
      const char* value;
    };
    const Case kCases[] = {{ZT_VARIABLE_HOST, 0, "licence", "nuke-7"}, {ZT_VARIABLE_SCOPED, id, "scratch", "/tmp/s"}};
    std::ostringstream out;
    for (const Case& c : kCases) {
      ZtVariable v(c.pid);
      v.cls(c.cls);
      v.name(ZtString(c.name));
      v.value(ZtString(c.value));
      ZtVariableId vid(c.pid, ZtString(c.name));
      vid.cls(c.cls);
      ZtVariable read;
      out << c.name << ": set " << static_cast<int>(ztsetvariable(v));
      out << ", get " << static_cast<int>(ztgetvariable(vid, read)) << " " << read.value().value();
      ZtVariable again;
      out << ", delete " << static_cast<int>(ztdeletevariable(vid)) << ", get "
          << static_cast<int>(ztgetvariable(vid, again)) << "\n";
    }
    // A scoped variable goes with its job.
    ZtVariable scoped(id);
    scoped.cls(ZT_VARIABLE_SCOPED);
    scoped.name(ZtString("scratch"));
    scoped.value(ZtString("x"));
    ztsetvariable(scoped);
    out << "removed: " << command(201, id);
    ZtVariableId vid(id, ZtString("scratch"));
    vid.cls(ZT_VARIABLE_SCOPED);
    ZtVariable left;
    out << ", get " << static_cast<int>(ztgetvariable(vid, left)) << "\n";
    return out.str();
  }, 90);
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got,
            "licence: set 1, get 1 nuke-7, delete 1, get 0\n"
            "scratch: set 1, get 1 /tmp/s, delete 1, get 0\n"
            "removed: 1, get 0\n");
}

TEST_F(FarmTest, QueriesOfHistoryLogsHostAndQueue) {
  ASSERT_TRUE(startFarm(2));
  const int id = submit("talker", "echo hello $ZT_WORK_NAME; echo oops >&2", 2);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(waitStatus(id, "complete", 90000));

  ZtCommand cmd;
  cmd.jobids().push(std::make_unique<ZtJobId>(id));
  ZtHistoryList hist;
  ASSERT_TRUE(zthist(cmd, hist));
  ASSERT_GE(hist.length(), 4);
  EXPECT_EQ(hist.get(0)->jobid(), id);
  EXPECT_EQ(std::string(hist.get(0)->comment().value()).rfind("submitted (by ", 0), 0u);

  ZtCommand out;
  out.jobids().push(std::make_unique<ZtJobId>(id));
  ZtLogList logs;
  ASSERT_TRUE(ztstdout(out, logs));
  std::string all;
  for (int i = 0; i < logs.length(); ++i) all += logs.get(i)->data().value();
  EXPECT_NE(all.find("hello 1\n"), std::string::npos) << all;
  EXPECT_NE(all.find("hello 2\n"), std::string::npos) << all;
  ZtCommand err;
  err.jobids().push(std::make_unique<ZtJobId>(id));
  ZtLogList errs;
  ASSERT_TRUE(ztstderr(err, errs));
  all.clear();
  for (int i = 0; i < errs.length(); ++i) all += errs.get(i)->data().value();
  EXPECT_NE(all.find("oops\n"), std::string::npos) << all;

  ZtQuery query;
  ZtHostList hosts;
  ASSERT_TRUE(zthostinfo(query, hosts));
  ASSERT_EQ(hosts.length(), 1);
  EXPECT_EQ(std::string(hosts.get(0)->stats().value()).rfind("slots=2 busy=", 0), 0u)
      << hosts.get(0)->stats().value();

  ZtDataTableList tally;
  ASSERT_TRUE(ztqueuetally(tally));
  ASSERT_EQ(tally.length(), 1);
  EXPECT_EQ(tally.get(0)->data(ZtString("jobs"), ZtString("complete")), ZtString("1"));
  EXPECT_EQ(tally.get(0)->data(ZtString("work"), ZtString("complete")), ZtString("2"));
  EXPECT_EQ(tally.get(0)->data(ZtString("slots"), ZtString("total")), ZtString("2"));
  ZtStringList names;
  ZtDataTableList summary;
  ASSERT_TRUE(ztqueuesummary(names, summary));
  ASSERT_EQ(summary.length(), 1);
  ZtStringList users;
  summary.get(0)->rowlabels(users);
  EXPECT_EQ(users.length(), 1);
}

TEST_F(FarmTest, FiftyClientsSubmitAndQueryAtOnce) {
  ASSERT_TRUE(startFarm(4));
  constexpr int kClients = 50;
  std::vector<pid_t> children;
  std::fflush(nullptr);
  for (int i = 0; i < kClients; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(90);
      const int id = submit("client" + std::to_string(i), "sleep 0.2", 2);
      if (id <= 0) _exit(2);
      for (int q = 0; q < 5; ++q)
        if (!info(id)) _exit(3);
      _exit(0);
    }
    children.push_back(pid);
  }
  int ok = 0;
  for (pid_t pid : children) {
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st) && WEXITSTATUS(st) == 0) ++ok;
  }
  EXPECT_EQ(ok, kClients);
  ZtQuery all;
  ZtJobList jobs;
  ASSERT_TRUE(ztjobinfo(all, jobs));
  EXPECT_EQ(jobs.length(), kClients);
  std::set<int> ids;
  for (int i = 0; i < jobs.length(); ++i) ids.insert(jobs.get(i)->id());
  EXPECT_EQ(ids.size(), static_cast<size_t>(kClients));
  // A command by filter reaches every job it selects: what still runs ends.
  ZtCommand kill;
  kill.filters().push(ztfilterparam(ZtString("status"), ZtString("active")));
  ZtJobIdList killed;
  ASSERT_TRUE(ztkill(kill, killed));
  ZtQuery active;
  active.filters().push(ztfilterparam(ZtString("status"), ZtString("active")));
  ZtJobList left;
  ASSERT_TRUE(ztjobinfo(active, left));
  EXPECT_EQ(left.length(), 0);
  ZtQuery done;
  done.filters().push(ztfilterparam(ZtString("status"), ZtString("done")));
  ZtJobList ended;
  ASSERT_TRUE(ztjobinfo(done, ended));
  EXPECT_EQ(ended.length(), kClients);
}

// The datagram the library sends to find a supervisor, for domain.
std::string discovery(const char* domain) {
  ZtMessage ask(ZT_MSG_FIND_SUPERVISOR);
  ask.content(std::make_unique<ZtDomain>(ZtString(domain)));
  ask.pack();
  return datagramFrame(std::string(ask.packContents(), static_cast<size_t>(ask.packSize())));
}

TEST_F(FarmTest, JoinsAndAnswersDiscoveryForItsDomain) {
  ASSERT_TRUE(startFarm(1));
  ZtClient client;
  ZtDomain domain;
  ASSERT_TRUE(client.joinDomain(domain));
  EXPECT_EQ(domain.value(), ZtString("ztfarm"));

  // Discovery by datagram, to its address: answered for its own domain only.
  struct Case {
    const char* domain;
    bool answered;
  };
  for (const Case& c : {Case{"ztfarm", true}, Case{"elsewhere", false}}) {
    SCOPED_TRACE(c.domain);
    const int s = boundSocket(SOCK_DGRAM, "127.0.0.1");
    ASSERT_GE(s, 0);
    const std::string ask = discovery(c.domain);
    sockaddr_in to = loopback(farm->port());
    ASSERT_EQ(sendto(s, ask.data(), ask.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(ask.size()));
    pollfd p = {s, POLLIN, 0};
    const bool got = poll(&p, 1, c.answered ? 5000 : 700) == 1;
    EXPECT_EQ(got, c.answered);
    if (got) {
      char buf[4096];
      const ssize_t n = recv(s, buf, sizeof buf, 0);
      ASSERT_GT(n, 5);
      ASSERT_EQ(buf[0], 2);
      ZtMessage answer;
      answer.unpack(buf + 5, static_cast<int>(n - 5));
      EXPECT_EQ(answer.tag(), ZT_MSG_ACK);
      const ZtDomain* d = dynamic_cast<ZtDomain*>(answer.content());
      ASSERT_TRUE(d);
      EXPECT_EQ(d->value(), ZtString("ztfarm"));
    }
    close(s);
  }
  EXPECT_TRUE(farm->running());
}

// An unconfigured client finds ztfarm by broadcast (and is refused there:
// over no loopback address it is no caller ztfarm knows).  Broadcasting needs an
// interface with a route: it runs in a private network namespace with a
// veth pair, so nothing leaves the test.
TEST_F(FarmTest, UnconfiguredClientFindsItByBroadcast) {
  const std::string data = folder / "netns-data";
  mkdir((folder / "tmp").c_str(), 0700);
  const std::string got = envtest::inNamespace(CLONE_NEWNET, "unshare -n not permitted", [&]() -> std::string {
    auto run = [](const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; };
    if (!run("ip link set lo up") || !run("ip link add zt0 type veth peer name zt1") ||
        !run("ip link set zt0 up") || !run("ip link set zt1 up") ||
        !run("ip addr add 10.9.0.1/24 dev zt0") || !run("ip route add default dev zt0"))
      return "SKIP: no veth link with a route";
    // On every interface ztfarm speaks TLS only: the client found by
    // broadcast presents a credential.
    const std::string cert = data + ".pem", key = data + ".key", credential = data + ".credential";
    if (!run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=t -keyout " +
             key + " -out " + cert))
      return "SKIP: the openssl program cannot make a certificate";
    if (!run(std::string(ZTFARM_PROGRAM) + " token create tester --data " + data + " --tls-cert " + cert +
             " --out " + credential))
      return "ztfarm token create failed";
    FarmProcess netFarm(ZTFARM_PROGRAM, data);
    if (!netFarm.start(1, {"--listen", "0.0.0.0", "--port", "50001", "--tls", "--tls-cert", cert, "--tls-key", key}))
      return "ztfarm did not start";
    unsetenv("ZT_SUPERVISOR");
    setenv("ZT_DOMAIN", "ztfarm", 1);
    setenv("ZT_CREDENTIAL", credential.c_str(), 1);
    ZtString out;
    const bool ok = ztping(out);
    unsetenv("ZT_CREDENTIAL");
    return std::string(ok ? "found " : "not found ") + out.value();
  });
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got.rfind("found ", 0), 0u) << got;
  EXPECT_NE(got.find("ztfarm 1.0.0"), std::string::npos) << got;
}

// The job processes' contacts with the worker of their host (its port is
// one per machine: these run in a private network namespace).  A job runs
// with nothing on its error log about an unreachable worker, the worker's
// flight-check folder is read, and what a job process tells its worker is
// what the worker tells about its assignments.
TEST_F(FarmTest, JobProcessesReachTheirWorker) {
  const std::string data = folder / "netns-data";
  const std::string checks = folder / "checks";
  const std::string flag = folder / "flag";
  const std::string started = folder / "started.";
  mkdir(data.c_str(), 0700);
  for (const char* d : {"/flightCheck", "/flightCheck/agenda", "/flightCheck/agenda/pre"})
    mkdir((data + d).c_str(), 0700);
  const std::string check = data + "/flightCheck/agenda/pre/10check";
  {
    std::ofstream(check) << "#!/bin/sh\necho \"pre $ZT_FRAME_NUMBER\" >> " << checks << "\n";
  }
  chmod(check.c_str(), 0700);
  const std::string got = envtest::inNamespace(CLONE_NEWNET, "unshare -n not permitted", [&]() -> std::string {
    if (std::system("ip link set lo up >/dev/null 2>&1") != 0) return "SKIP: no loopback";
    FarmProcess netFarm(ZTFARM_PROGRAM, data);
    if (!netFarm.start(2, {"--worker-port", "50011"})) return "ztfarm did not start";
    setenv("ZT_SUPERVISOR", netFarm.where().c_str(), 1);
    std::ostringstream out;
    const int id = submit("waiter",
                          "echo $ZT_WORK_NAME > " + started + "$ZT_WORK_NAME; " + waitForFileShell(flag),
                          2);
    if (id <= 0) return "not submitted\n" + netFarm.log();
    const bool both = waitUntil([&] {
      return !FilesTestFolder::read(started + "1").empty() && !FilesTestFolder::read(started + "2").empty();
    }, 60000);
    out << "both items started: " << both << "\n";

    // The items each job process told the worker it started.
    ZtAssignmentList assignments;
    out << "assignments: " << static_cast<int>(ztworkerassign(ZtString("127.0.0.1"), assignments));
    std::vector<std::string> told;
    for (int i = 0; i < assignments.length(); ++i) {
      const ZtAssignment* a = assignments.get(i);
      ZtStringList names;
      a->work().copykeys(names);
      for (int k = 0; k < names.length(); ++k) {
        const ZtWork* w = a->work().get(*names.get(k));
        told.push_back(std::to_string(a->job().id() == id) + " " + w->name().value() + " " +
                       w->status().value().value() + " " + std::to_string(w->subid() == a->subjob().id()));
      }
    }
    std::sort(told.begin(), told.end());
    for (const auto& t : told) out << ", " << t;
    out << "\n";
    ZtString ping;
    out << "worker ping: " << static_cast<int>(ztworkerping(ZtString("127.0.0.1"), ping)) << " "
        << (std::string(ping.value()).find("ztfarm 1.0.0") != std::string::npos) << "\n";
    ZtHost host;
    const int answered = ztworkerinfo(ZtString("127.0.0.1"), host);
    const std::string stats = host.stats().value();
    out << "worker host: " << answered << " " << stats.substr(0, stats.find(" load")) << "\n";

    folder.write("flag", "");
    out << "complete: " << waitStatus(id, "complete", 60000) << "\n";
    std::vector<std::string> pre = lines(FilesTestFolder::read(checks));
    std::sort(pre.begin(), pre.end());
    out << "flight checks:";
    for (const auto& p : pre) out << " [" << p << "]";
    out << "\n";
    // The instances' error logs: no contact failed.
    const std::string err = readAll(data + "/log/job/0/" + std::to_string(id), ".err");
    for (const auto& l : lines(err))
      if (l.find("unable to contact") != std::string::npos || l.rfind("ERROR", 0) == 0) out << "error log: " << l << "\n";
    if (err.find("requesting work for: " + std::to_string(id) + ".") == std::string::npos)
      out << "error log without the work requests:\n" << err;
    return out.str();
  }, 150);
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got,
            "both items started: 1\n"
            "assignments: 1, 1 1 running 1, 1 2 running 1\n"
            "worker ping: 1 1\n"
            "worker host: 1 slots=2 busy=2\n"
            "complete: 1\n"
            "flight checks: [pre 1] [pre 2]\n");
}

TEST_F(FarmTest, JobsOfTypesThatCannotRunFail) {
  // A type found through ZTPATH whose program ends at once with status 1.
  mkdir((folder / "types").c_str(), 0700);
  mkdir((folder / "types/broken").c_str(), 0700);
  folder.write("types/broken/job.conf", "required_zeft_version = 6.10\nexecute_library = run.sh\n");
  folder.write("types/broken/run.sh", "#!/bin/sh\nexit 1\n");
  chmod((folder / "types/broken/run.sh").c_str(), 0700);
  setenv("ZTPATH", (folder / "types").c_str(), 1);
  const bool started = startFarm(2);
  unsetenv("ZTPATH");
  ASSERT_TRUE(started);
  struct Case {
    const char* type;
    const char* why;
  };
  const Case kCases[] = {
      {"broken", "failed (3 job processes in a row ended before taking work)"},
      {"no-such-type", "failed (no runnable job type no-such-type)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    ZtJobList jobs, submitted;
    ZtJob* job = cmdlineJob(c.type, "true", 3);
    job->prototype(ZtString(c.type));
    jobs.push(job);
    ASSERT_TRUE(ztsubmit(jobs, submitted, 0));
    const int id = submitted.get(0)->id();
    EXPECT_TRUE(waitStatus(id, "failed", 60000)) << status(id);
    EXPECT_EQ(itemStatuses(id), (std::vector<std::string>{"failed", "failed", "failed"}));
    const std::string hist = FilesTestFolder::read(jobDir(id) + "/" + std::to_string(id) + ".hst");
    EXPECT_NE(hist.find("\tjob\t" + std::to_string(id) + "\t-1\t" + c.why + "\n"), std::string::npos)
        << hist;
  }
}

// --- job and work commands beyond kill, pause and retry ------------------------

using JobCall = unsigned char (*)(ZtCommand&, ZtJobIdList&);

// The ids a job command answered with; {-1} when the call failed.
std::vector<int> jobCall(JobCall call, int id) {
  ZtCommand cmd;
  cmd.jobids().push(std::make_unique<ZtJobId>(id));
  ZtJobIdList ids;
  if (!call(cmd, ids)) return {-1};
  std::vector<int> out;
  for (int i = 0; i < ids.length(); ++i) out.push_back(ids.get(i)->id());
  return out;
}

// The item names a work command answered with; {"(failed)"} when it failed.
std::vector<std::string> workCall(int code, int id, const char* item) {
  ZtCommand cmd;
  cmd.workids().push(std::make_unique<ZtWorkId>(id, ZtString(item)));
  ZtWorkIdList ids;
  if (!ztcommandwork(code, cmd, ids)) return {"(failed)"};
  std::vector<std::string> out;
  for (int i = 0; i < ids.length(); ++i) out.push_back(ids.get(i)->name().value());
  return out;
}

// The API has no wrapper of its own for resubmit.
unsigned char ztresubmitjob(ZtCommand& cmd, ZtJobIdList& ids) {
  return ztcommand(ZT_COMMAND_RESUBMIT_JOB, cmd, ids);
}

std::string fileSize(const std::string& path) { return std::to_string(FilesTestFolder::read(path).size()); }

// Preempt: the job's process ends after the item it runs, and the job goes
// back to the queue, where a job that comes first by priority is ahead of it.
TEST_F(FarmTest, PreemptLetsAJobOfHigherPriorityIn) {
  ASSERT_TRUE(startFarm(1));
  const std::string order = folder / "order", flag = folder / "flag";
  // Item 1 runs until the flag is there.
  const int a = submit("a",
                       "if [ $ZT_WORK_NAME = 1 ]; then " + waitForFileShell(flag, "0.05") + "; fi; echo a$ZT_WORK_NAME >> " + order,
                       3);
  ASSERT_GT(a, 0);
  ASSERT_TRUE(waitUntil([&] {
    const auto s = itemStatuses(a);
    return !s.empty() && s[0] == "running";
  }, 60000));
  ZtJobList jobs, submitted;
  jobs.push(cmdlineJob("b", "echo b >> " + order, 1));
  jobs.get(0)->priority(1);
  ASSERT_TRUE(ztsubmit(jobs, submitted, 0));
  const int b = submitted.get(0)->id();
  EXPECT_EQ(jobCall(ztpreempt, a), std::vector<int>{a});
  folder.write("flag", "");
  EXPECT_TRUE(waitStatus(a, "complete", 60000)) << status(a);
  EXPECT_EQ(status(b), "complete");
  // Without the preempt a's process would have taken a2 and a3 first.
  EXPECT_EQ(FilesTestFolder::read(order), "a1\nb\na2\na3\n");
  // Nothing runs: nothing to preempt.
  EXPECT_EQ(jobCall(ztpreempt, a), std::vector<int>{});
  const std::string hist = FilesTestFolder::read(jobDir(a) + "/" + std::to_string(a) + ".hst");
  EXPECT_NE(hist.find("\tpreempted (1 job process(es) end after their current item)\n"), std::string::npos)
      << hist;
}

// Interrupt ends what runs now and queues it again; requeue does that and
// brings back what failed; reset runs every item again; resubmit makes a
// new job of the same.
TEST_F(FarmTest, InterruptRequeueResetAndResubmitRunWorkAgain) {
  ASSERT_TRUE(startFarm(1));
  const std::string ran = folder / "ran", flag = folder / "flag", pidFile = folder / "pid";
  const int id = submit("again",
                        "echo $ZT_WORK_NAME >> " + ran + "; if [ $ZT_WORK_NAME = 1 ] && [ ! -e " + flag +
                            " ]; then echo $$ > " + pidFile + "; exec sleep 30; fi",
                        2);
  ASSERT_GT(id, 0);
  auto sleeper = [&] {
    const std::string t = FilesTestFolder::read(pidFile);
    return t.size() > 1 && t.back() == '\n' ? std::stoi(t) : 0;
  };
  ASSERT_TRUE(waitUntil([&] { return sleeper() > 0; }, 60000));
  const pid_t first = sleeper();
  EXPECT_EQ(jobCall(ztinterrupt, id), std::vector<int>{id});
  EXPECT_TRUE(waitUntil([&] { return processGone(first); }, 10000));
  ASSERT_TRUE(waitUntil([&] { return FilesTestFolder::read(ran) == "1\n1\n" && sleeper() != first; }, 60000))
      << FilesTestFolder::read(ran);
  const pid_t second = sleeper();

  folder.write("flag", "");
  EXPECT_EQ(jobCall(ztrequeue, id), std::vector<int>{id});
  EXPECT_TRUE(waitUntil([&] { return processGone(second); }, 10000));
  ASSERT_TRUE(waitStatus(id, "complete", 60000)) << status(id);
  EXPECT_EQ(FilesTestFolder::read(ran), "1\n1\n1\n2\n");
  // All complete: nothing to requeue or interrupt.
  EXPECT_EQ(jobCall(ztrequeue, id), std::vector<int>{});
  EXPECT_EQ(jobCall(ztinterrupt, id), std::vector<int>{});

  EXPECT_EQ(jobCall(ztreset, id), std::vector<int>{id});
  ASSERT_TRUE(waitUntil([&] { return FilesTestFolder::read(ran).size() == 12; }, 60000));
  ASSERT_TRUE(waitStatus(id, "complete", 60000)) << status(id);
  EXPECT_EQ(FilesTestFolder::read(ran), "1\n1\n1\n2\n1\n2\n");

  const std::vector<int> copy = jobCall(ztresubmitjob, id);
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_GT(copy[0], id);
  ASSERT_TRUE(waitStatus(copy[0], "complete", 60000)) << status(copy[0]);
  auto job = info(copy[0]);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->name(), ZtString("again"));
  EXPECT_EQ(job->agenda().length(), 2);
  EXPECT_EQ(FilesTestFolder::read(ran), "1\n1\n1\n2\n1\n2\n1\n2\n");
  EXPECT_EQ(status(id), "complete");

  const std::string hist = FilesTestFolder::read(jobDir(id) + "/" + std::to_string(id) + ".hst");
  for (const std::string& line :
       {"\twork\t" + std::to_string(id) + "\t1\tinterrupted (by request)\n",
        "\tjob\t" + std::to_string(id) + "\t-1\trequeued (by request)\n",
        "\tjob\t" + std::to_string(id) + "\t-1\treset (by request)\n",
        "\tjob\t" + std::to_string(id) + "\t-1\tresubmitted (as job " + std::to_string(copy[0]) + ")\n"})
    EXPECT_NE(hist.find(line), std::string::npos) << line << hist;
}

// Block holds a job until unblock, also across a restart; unblock also
// drops a dependency that would never be met; shove starts a job beyond the
// slots; retire kills what has not started and lets the rest finish;
// migrate has no other host to go to.
TEST_F(FarmTest, BlockUnblockShoveRetireAndMigrate) {
  ASSERT_TRUE(startFarm(1));
  const std::string flag = folder / "flag", order = folder / "order";
  const int blocker = submit("blocker",
                             waitForFileShell(flag),
                             1);
  ASSERT_TRUE(waitStatus(blocker, "running", 60000));
  const int x = submit("x", "echo x >> " + order, 1);
  const int y = submit("y", "echo y >> " + order, 1);
  ZtJobList jobs, submitted;
  jobs.push(cmdlineJob("z", "echo z >> " + order, 1));
  // x completes: its failure never comes.
  jobs.get(0)->dependency(ZtString(("failed-job-" + std::to_string(x)).c_str()));
  ASSERT_TRUE(ztsubmit(jobs, submitted, 0));
  const int z = submitted.get(0)->id();
  EXPECT_EQ(status(z), "blocked");

  EXPECT_EQ(jobCall(ztblock, y), std::vector<int>{y});
  EXPECT_EQ(status(y), "blocked");
  EXPECT_EQ(jobCall(ztblock, y), std::vector<int>{});  // held already
  EXPECT_EQ(jobCall(ztshove, x), std::vector<int>{x});
  EXPECT_TRUE(waitStatus(x, "complete", 60000)) << status(x);
  EXPECT_EQ(status(blocker), "running");

  // The hold survives a restart; the slot is free, y still waits.
  farm->kill9();
  folder.write("flag", "");
  ASSERT_TRUE(startFarm(1));
  ASSERT_TRUE(waitStatus(blocker, "complete", 60000)) << status(blocker);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(status(y), "blocked");
  EXPECT_EQ(jobCall(ztunblock, y), std::vector<int>{y});
  EXPECT_TRUE(waitStatus(y, "complete", 60000)) << status(y);
  EXPECT_EQ(jobCall(ztunblock, z), std::vector<int>{z});
  EXPECT_TRUE(waitStatus(z, "complete", 60000)) << status(z);
  EXPECT_EQ(FilesTestFolder::read(order), "x\ny\nz\n");
  EXPECT_EQ(jobCall(ztunblock, z), std::vector<int>{});

  const std::string retired = folder / "retired", flag2 = folder / "flag2";
  const int r = submit("r",
                       waitForFileShell(flag2, "0.05") + "; echo $ZT_WORK_NAME >> " + retired,
                       4);
  ASSERT_TRUE(waitUntil([&] {
    const auto s = itemStatuses(r);
    return !s.empty() && s[0] == "running";
  }, 60000));
  EXPECT_EQ(jobCall(ztretire, r), std::vector<int>{r});
  folder.write("flag2", "");
  EXPECT_TRUE(waitStatus(r, "failed", 60000)) << status(r);
  EXPECT_EQ(itemStatuses(r), (std::vector<std::string>{"complete", "killed", "killed", "killed"}));
  EXPECT_EQ(FilesTestFolder::read(retired), "1\n");

  ZtCommand cmd;
  cmd.jobids().push(std::make_unique<ZtJobId>(r));
  ZtJobIdList none;
  EXPECT_FALSE(ztmigrate(cmd, none));
  EXPECT_EQ(std::string(zterror().value().value()),
            "ztfarm is a farm of one host: there is no other host to migrate a job to");
}

// Work commands on single items: block and unblock, suspend (a running
// item's process stops where it stands) and resume, preempt (its process
// ends after it), retire, interrupt; modify has nothing to apply.
TEST_F(FarmTest, WorkItemsAreBlockedSuspendedPreemptedRetiredAndInterrupted) {
  ASSERT_TRUE(startFarm(1));
  const std::string ran = folder / "ran", ticks = folder / "ticks", flag = folder / "flag";
  const int id = submit("w",
                        "echo $ZT_WORK_NAME >> " + ran + "; if [ $ZT_WORK_NAME = 1 ]; then " +
                            waitForFileShell(flag, "0.05", 1200, "echo t >> " + ticks + "; ") + "; fi",
                        5);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(waitUntil([&] { return FilesTestFolder::read(ticks).size() > 4; }, 60000));
  using Names = std::vector<std::string>;
  EXPECT_EQ(workCall(ZT_COMMAND_BLOCK_WORK, id, "3"), Names{"3"});
  EXPECT_EQ(workCall(ZT_COMMAND_SUSPEND_WORK, id, "2"), Names{"2"});
  EXPECT_EQ(workCall(ZT_COMMAND_SUSPEND_WORK, id, "1"), Names{"1"});
  EXPECT_EQ(itemStatuses(id), (Names{"suspended", "suspended", "blocked", "pending", "pending"}));
  // Stopped: no more ticks.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string stopped = fileSize(ticks);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(fileSize(ticks), stopped);
  EXPECT_EQ(workCall(ZT_COMMAND_RESUME_WORK, id, "1"), Names{"1"});
  EXPECT_TRUE(waitUntil([&] { return fileSize(ticks) != stopped; }, 10000));
  EXPECT_EQ(workCall(ZT_COMMAND_RETIRE_WORK, id, "4"), Names{"4"});
  EXPECT_EQ(workCall(ZT_COMMAND_PREEMPT_WORK, id, "1"), Names{"1"});
  EXPECT_EQ(workCall(ZT_COMMAND_UNBLOCK_WORK, id, "2"), Names{});  // not blocked

  folder.write("flag", "");
  ASSERT_TRUE(waitUntil([&] {
    const auto s = itemStatuses(id);
    return s.size() == 5 && s[4] == "complete";
  }, 60000));
  EXPECT_EQ(itemStatuses(id), (Names{"complete", "suspended", "blocked", "killed", "complete"}));
  // Item 5 went to a new job process: the first ended after item 1.
  auto job = info(id);
  ASSERT_TRUE(job);
  EXPECT_NE(job->agenda().get(4)->subid(), job->agenda().get(0)->subid());
  EXPECT_EQ(workCall(ZT_COMMAND_UNBLOCK_WORK, id, "3"), Names{"3"});
  EXPECT_EQ(workCall(ZT_COMMAND_RESUME_WORK, id, "2"), Names{"2"});
  EXPECT_TRUE(waitStatus(id, "failed", 60000)) << status(id);  // item 4 was killed
  Names order = lines(FilesTestFolder::read(ran));
  std::sort(order.begin() + 2, order.end());
  EXPECT_EQ(order, (Names{"1", "5", "2", "3"}));

  const std::string pidFile = folder / "pid", flag2 = folder / "flag2";
  const int s = submit("s", "echo $$ > " + pidFile + "; [ -e " + flag2 + " ] || exec sleep 30", 1);
  auto sleeper = [&] {
    const std::string t = FilesTestFolder::read(pidFile);
    return t.size() > 1 && t.back() == '\n' ? std::stoi(t) : 0;
  };
  ASSERT_TRUE(waitUntil([&] { return sleeper() > 0; }, 60000));
  const pid_t first = sleeper();
  EXPECT_EQ(workCall(ZT_COMMAND_INTERRUPT_WORK, s, "1"), Names{"1"});
  EXPECT_TRUE(waitUntil([&] { return processGone(first); }, 10000));
  ASSERT_TRUE(waitUntil([&] { return sleeper() > 0 && sleeper() != first; }, 60000));
  folder.write("flag2", "");
  EXPECT_EQ(workCall(ZT_COMMAND_INTERRUPT_WORK, s, "1"), Names{"1"});
  EXPECT_TRUE(waitStatus(s, "complete", 60000)) << status(s);

  EXPECT_EQ(workCall(ZT_COMMAND_MODIFY_WORK, s, "1"), Names{"(failed)"});
  EXPECT_EQ(std::string(zterror().value().value()),
            "ztfarm does not modify work items: a command carries no new values for them "
            "(modify the job, or requeue, retry or complete its items)");
}

// --- callbacks and triggers --------------------------------------------------------

ZtCallback* perlCallback(int job, const std::string& triggers, const std::string& code) {
  ZtCallback* cb = new ZtCallback;
  cb->pid(job);
  cb->triggers(ZtString(triggers.c_str()));
  cb->language(1);
  cb->code(ZtString(code.c_str()));
  return cb;
}

// A callback runs its code when its trigger becomes met: job events by the
// job's status, client events once fired (and used up by the run), up to
// its maximum; job info lists a job's callbacks, and they can be removed.
TEST_F(FarmTest, CallbacksRunWhenTheirTriggersAreMet) {
  ASSERT_TRUE(startFarm(1));
  const std::string flag = folder / "flag", out = folder / "out";
  ZtJobList jobs, submitted;
  jobs.push(cmdlineJob("render", waitForFileShell(flag), 1));
  jobs.get(0)->label(ZtString("render"));
  ASSERT_TRUE(ztsubmit(jobs, submitted, 0));
  const int id = submitted.get(0)->id();
  const std::string perlOut = "open(my $f, '>>', '" + out + "') or die; print $f ";

  ZtCallbackList callbacks, added;
  callbacks.push(perlCallback(id, "complete-job-render", perlOut + "\"done $ENV{ZTJOBID}\\n\";"));
  ZtCallback* both = perlCallback(-1, "go-client-now and complete-job-render", perlOut + "\"both\\n\";");
  both->maximum(2);
  callbacks.push(both);
  callbacks.push(perlCallback(id, "failed-job-render", perlOut + "\"failed\\n\";"));
  ASSERT_TRUE(ztsubmitcallback(callbacks, added));
  ASSERT_EQ(added.length(), 3);
  EXPECT_EQ(added.get(0)->pid(), id);
  EXPECT_EQ(added.get(0)->id(), 1);
  EXPECT_EQ(added.get(1)->pid(), -1);
  EXPECT_EQ(added.get(2)->id(), 2);
  auto job = info(id);
  ASSERT_TRUE(job);
  ASSERT_EQ(job->callbacks().length(), 2);
  EXPECT_EQ(job->callbacks().get(0)->triggers(), ZtString("complete-job-render"));

  // What it does not run, or cannot wait for, is an error reply.
  struct Bad {
    int language;
    const char* triggers;
    const char* why;
  };
  const Bad kBad[] = {
      {7, "complete-job-render", "ztfarm runs perl, python and tcl callbacks (and the posts of waiting clients), not mail"},
      {6, "complete-job-render", "ztfarm runs perl, python and tcl callbacks (and the posts of waiting clients), not post"},
      {1, "render and comp", "a callback's trigger names no event: render and comp"},
  };
  for (const Bad& b : kBad) {
    SCOPED_TRACE(b.why);
    ZtCallbackList one, none;
    one.push(perlCallback(id, b.triggers, "1;"));
    one.get(0)->language(b.language);
    EXPECT_FALSE(ztsubmitcallback(one, none));
    EXPECT_EQ(std::string(zterror().value().value()), b.why);
  }

  folder.write("flag", "");
  ASSERT_TRUE(waitStatus(id, "complete", 60000));
  const std::string done = "done " + std::to_string(id) + "\n";
  ASSERT_TRUE(waitUntil([&] { return FilesTestFolder::read(out) == done; }, 20000)) << FilesTestFolder::read(out);
  for (int round = 1; round <= 3; ++round) {
    EXPECT_TRUE(zttrigger(ZtString("go-client-now")));
    std::string want = done;
    for (int k = 0; k < std::min(round, 2); ++k) want += "both\n";
    EXPECT_TRUE(waitUntil([&] { return FilesTestFolder::read(out) == want; }, 20000))
        << round << ": " << FilesTestFolder::read(out);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(FilesTestFolder::read(out), done + "both\nboth\n");  // its maximum was 2

  ZtCommand cmd;
  cmd.callbackids().push(std::make_unique<ZtCallbackId>(id, 2));
  ZtCallbackIdList removed;
  ASSERT_TRUE(ztremovecallback(cmd, removed));
  ASSERT_EQ(removed.length(), 1);
  EXPECT_EQ(removed.get(0)->id(), id);
  EXPECT_EQ(removed.get(0)->callid(), 2);
  job = info(id);
  ASSERT_TRUE(job);
  ASSERT_EQ(job->callbacks().length(), 1);
  EXPECT_EQ(job->callbacks().get(0)->id(), 1);
  EXPECT_EQ(job->callbacks().get(0)->count(), 1);

  // Restarted, it keeps them, and a trigger met already does not run again.
  farm->kill9();
  ASSERT_TRUE(startFarm(1));
  job = info(id);
  ASSERT_TRUE(job);
  ASSERT_EQ(job->callbacks().length(), 1);
  EXPECT_EQ(job->callbacks().get(0)->count(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(FilesTestFolder::read(out), done + "both\nboth\n");
}

// A client waiting for a trigger gets the post back by datagram when the
// trigger is met, at the address it posted from whatever address it names.
TEST_F(FarmTest, WaitingClientIsToldWhenItsTriggerIsMet) {
  ASSERT_TRUE(startFarm(1));
  const std::string flag = folder / "flag";
  ZtJobList jobs, submitted;
  jobs.push(cmdlineJob("w", waitForFileShell(flag), 1));
  jobs.get(0)->label(ZtString("w"));
  ASSERT_TRUE(ztsubmit(jobs, submitted, 0));
  const int id = submitted.get(0)->id();

  std::fflush(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    _zt_waitfor_wait(200);
    ZtString triggers("complete-job-w");
    _exit(ztwaitfor(triggers, 60) ? 0 : 1);
  }
  ASSERT_TRUE(waitUntil([&] { return farm->log().find("waits for complete-job-w") != std::string::npos; }, 20000));
  folder.write("flag", "");
  ASSERT_TRUE(waitStatus(id, "complete", 60000));
  int rc = -1;
  EXPECT_TRUE(waitUntil([&] { return waitpid(child, &rc, WNOHANG) == child; }, 30000));
  if (rc == -1) {
    ::kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << rc;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(40));
  EXPECT_NE(farm->log().find(": posted to 127.0.0.1:"), std::string::npos) << farm->log();

  // A post that names another address is answered for the sender's own.
  ZtPostList posts;
  ZtPost* post = new ZtPost;
  post->port(9);
  post->triggers(ZtString("go-client-never"));
  post->address(ZtAddress(ZtString("10.9.9.9")));
  posts.push(post);
  ZtClient client;
  ZtMessage request(ZT_MSG_SUBMIT_OBJECT);
  request.content(&posts);
  ZtMessage reply;
  const bool answered = client.converseSupervisor(request, reply);
  request.release();
  ASSERT_TRUE(answered);
  EXPECT_EQ(reply.tag(), ZT_MSG_ACK);
  const ZtPostList* back = dynamic_cast<ZtPostList*>(reply.content());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->length(), 1);
  EXPECT_EQ(std::string(back->get(0)->address().stringvalue().value()), "127.0.0.1");
  // Withdrawn, it is gone: fired, it would post nothing.
  ZtMessage withdraw(ZT_MSG_REMOVE_POST);
  withdraw.content(std::make_unique<ZtPost>(*back->get(0)));
  ZtMessage ack;
  ASSERT_TRUE(client.converseSupervisor(withdraw, ack));
  EXPECT_EQ(ack.tag(), ZT_MSG_ACK);
  EXPECT_TRUE(zttrigger(ZtString("go-client-never")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(farm->log().find("go-client-never): posted"), std::string::npos) << farm->log();
}


// The data folder fills up while clients submit: every submission is
// either acknowledged with an id that is kept, or refused with the cause;
// no id is handed out twice, while it is full, once it has room again, or
// after a restart.  A small tmpfs in a private mount namespace.
TEST_F(FarmTest, FullDataFolderNeverAcknowledgesWhatItDidNotKeep) {
  onSmallDataFolder([&](FarmProcess& small, const std::string& data) -> std::string {
    // Most of the room taken, a little left for the first submissions.
    const std::string filler = data + "/filler";
    if (!smalldisk::fill(filler, 192 * 1024)) return "filler not made";
    std::ostringstream out;
    std::set<int> acknowledged, twice;
    int refused = 0;
    std::string why;
    auto submitOne = [&](const std::string& name) {
      const int id = submit(name, "true", 3);
      if (id <= 0) {
        ++refused;
        why = zterror().value().value();
        return;
      }
      if (!acknowledged.insert(id).second) twice.insert(id);
    };
    for (int i = 0; i < 400 && refused < 5; ++i) submitOne("filling " + std::string(200, 'n'));
    if (refused == 0) out << "the folder never filled\n";
    if (why.find("the data folder is full") == std::string::npos) out << "refused as: " << why << "\n";
    for (int id : twice) out << "id " << id << " handed out twice\n";
    twice.clear();
    if (!small.running()) return out.str() + "ztfarm died\n";
    // Room again: new ids, none of them given before.
    ::remove(filler.c_str());
    refused = 0;
    for (int i = 0; i < 5; ++i) submitOne("after");
    if (refused) out << refused << " refused with room: " << why << "\n";
    for (int id : twice) out << "id " << id << " handed out twice once it had room\n";
    // Killed and restarted: every acknowledged job is there.
    small.kill9();
    if (!small.start(1)) return out.str() + "ztfarm did not start again\n";
    setenv("ZT_SUPERVISOR", small.where().c_str(), 1);
    for (int id : acknowledged)
      if (status(id) == "(no job)") out << "acknowledged job " << id << " lost\n";
    const int next = submit("next", "true", 1);
    if (acknowledged.count(next)) out << "id " << next << " handed out twice after the restart\n";
    if (acknowledged.size() < 6) out << "only " << acknowledged.size() << " acknowledged\n";
    small.stop();
    return out.str();
  });
}


// While the data folder stays full, every try to keep a change fails the
// same way: the error is said once (then at most once a minute), not at
// every try; once a change is kept again, how many failed meanwhile is
// said, and that changes are saved again.
TEST_F(FarmTest, AFullDataFolderSaysItsErrorOnceAMinuteNotAtEveryTry) {
  onSmallDataFolder([&](FarmProcess& small, const std::string& data) -> std::string {
    const std::string filler = data + "/filler";
    if (!smalldisk::fill(filler)) return "filler not made";
    std::ostringstream out;
    const std::string error = "ERROR: state not saved, the change is undone: the data folder is full";
    int refused = 0;
    for (int i = 0; i < 20; ++i) refused += submit("while full", "true", 1) <= 0 ? 1 : 0;
    if (refused != 20) out << refused << " of 20 refused while full\n";
    auto count = [&](const std::string& what) {
      const std::string log = small.log();
      int n = 0;
      for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
      return n;
    };
    if (count(error) != 1) out << count(error) << " error lines for " << refused << " refusals\n";
    ::remove(filler.c_str());
    if (submit("with room", "true", 1) <= 0) out << "refused with room: " << zterror().value().value() << "\n";
    if (count("(19 more time(s) since it was last said)") != 1) out << "the refusals held back were not counted\n";
    if (count("state: changes are saved again") != 1) out << "not said that changes are saved again\n";
    small.stop();
    return out.str();
  });
}

// A state file with pages overwritten is refused whole: ztfarm does not
// start, and says which file and what to do; following that (the copy of
// the last good state, kept at its clean stop) brings every job back.
TEST_F(FarmTest, DamagedStateIsRefusedAndTheGoodCopyBringsItBack) {
  ASSERT_TRUE(startFarm(1));
  std::vector<int> ids;
  for (int i = 0; i < 30; ++i) {
    const int id = submit("job " + std::to_string(i) + " " + std::string(300, 'x'), "sleep 30", 4);
    ASSERT_GT(id, 0);
    ids.push_back(id);
  }
  farm->stop();
  const std::string db = farm->data() + "/ztfarm.db";
  struct stat st;
  ASSERT_EQ(stat((db + ".good").c_str(), &st), 0) << "no copy kept at the clean stop";
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_GE(st.st_size, 12 * 4096) << "the state is smaller than the pages to overwrite";
  {
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    const std::string junk(10 * 4096, '\xab');
    f.seekp(2 * 4096);
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  EXPECT_FALSE(startFarm(1)) << "it started on a damaged state";
  const std::string log = farm->log();
  EXPECT_NE(log.find("ztfarm: " + db + " is damaged ("), std::string::npos) << log;
  EXPECT_NE(log.find("cp " + db + ".good " + db), std::string::npos) << log;
  EXPECT_EQ(log.find("loaded "), std::string::npos) << log;

  // As the message says.
  for (const char* side : {"-wal", "-shm"}) ::remove((db + side).c_str());
  ASSERT_EQ(std::system(("cp " + db + ".good " + db).c_str()), 0);
  ASSERT_TRUE(startFarm(1));
  for (size_t i = 0; i < ids.size(); ++i) {
    auto job = info(ids[i]);
    ASSERT_TRUE(job) << ids[i];
    EXPECT_EQ(std::string(job->name().value()), "job " + std::to_string(i) + " " + std::string(300, 'x'));
    EXPECT_EQ(job->agenda().length(), 4) << ids[i];
  }
  EXPECT_EQ(submit("next", "true", 1), ids.back() + 1);
}

// A job that could never start is refused at submission with the whole of
// its submission, and no id is used up; a job waiting for one that has not
// ended says what it waits for.
TEST_F(FarmTest, DependenciesThatCanNeverBeMetAreRefused) {
  ASSERT_TRUE(startFarm(1));
  ZtJobList first, firstIds;
  first.push(cmdlineJob("a", "true", 1));
  first.get(0)->label(ZtString("a"));
  ASSERT_TRUE(ztsubmit(first, firstIds, 0));
  const int a = firstIds.get(0)->id();
  const std::string n1 = std::to_string(a + 1), n2 = std::to_string(a + 2);
  struct Job {
    const char* label;
    const char* dependency;
  };
  struct Case {
    std::vector<Job> jobs;
    std::string error;
  };
  const Case kCases[] = {
      {{{"", "done-job-999"}}, "ztfarm refuses job 1 of the submission (j): its dependency names no job: 999"},
      {{{"", "done-job-a and done-job-nosuch"}},
       "ztfarm refuses job 1 of the submission (j): its dependency names no job: nosuch"},
      {{{"x", "done-job-a"}, {"", "afterany-job-x or afterok-job-rendr"}},
       "ztfarm refuses job 2 of the submission (j): its dependency names no job: rendr"},
      {{{"x", "done-job-y"}, {"y", "afterany-job-x"}},
       "ztfarm refuses the submission: job " + n1 + ", job " + n2 + " wait for each other"},
      {{{"s", "done-job-a or done-job-s"}}, "ztfarm refuses the submission: job " + n1 + " waits for itself"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    ZtJobList jobs, submitted;
    for (const Job& j : c.jobs) {
      ZtJob* job = cmdlineJob("j", "true", 1);
      job->label(ZtString(j.label));
      job->dependency(ZtString(j.dependency));
      jobs.push(job);
    }
    EXPECT_FALSE(ztsubmit(jobs, submitted, 0));
    EXPECT_EQ(std::string(zterror().value().value()), c.error);
    EXPECT_EQ(status(a + 1), "(no job)");
  }
  // Nothing was kept of them, not even an id; what waits says for what.
  const int b = submit("b", "sleep 30", 1);
  EXPECT_EQ(b, a + 1);
  ZtJobList jobs, submitted;
  ZtJob* waiting = cmdlineJob("waiting", "true", 1);
  waiting->dependency(ZtString(("afterany-job-" + std::to_string(b)).c_str()));
  jobs.push(waiting);
  ASSERT_TRUE(ztsubmit(jobs, submitted, 0));
  auto job = info(submitted.get(0)->id());
  ASSERT_TRUE(job);
  EXPECT_EQ(std::string(job->status().value().value()), "blocked");
  EXPECT_EQ(std::string(job->reason().value()), "waits for afterany-job-" + std::to_string(b));
}

// ztfarm run with args (and --allow-root-jobs when the test runs as root) until
// it ends, at most 20 s (then killed); its exit status and standard error.
// cpu >= 0: it may run on that processor only.  Once its standard error
// holds until (when not empty), it is told to stop (SIGTERM).
std::pair<int, std::string> runZtfarm(const std::vector<std::string>& args, const std::string& errPath,
                                      bool allowRoot = true, int cpu = -1, const std::string& until = "") {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) dup2(fd, 2);
    if (cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    // No web monitor unless args name one: its port is one per machine.
    std::vector<const char*> argv = {ZTFARM_PROGRAM, "--web", "off"};
    for (const auto& a : args) argv.push_back(a.c_str());
    if (allowRoot && geteuid() == 0) argv.push_back("--allow-root-jobs");
    argv.push_back(nullptr);
    execv(ZTFARM_PROGRAM, const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  int status = 0;
  bool ended = false, told = false;
  for (int waited = 0; waited < 20000 && !ended; waited += 20) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended && !told && !until.empty() && FilesTestFolder::read(errPath).find(until) != std::string::npos)
      told = ::kill(pid, SIGTERM) == 0;
    if (!ended) usleep(20000);
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return {ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1, FilesTestFolder::read(errPath)};
}

// What ztfarm says when it cannot start, and the modes and slots it takes.
TEST_F(FarmTest, StartWordsModesAndSlots) {
  const std::string err = folder / "err";
  folder.write("plain", "not a folder");
  const std::string plain = folder / "plain";
  ASSERT_TRUE(startFarm(1));
  const std::string busy = farm->data();
  struct Case {
    std::vector<std::string> args;
    bool allowRoot;
    std::string said;
  };
  std::vector<Case> cases = {
      {{"--data", plain + "/data"}, true,
       "ztfarm: cannot make the data folder " + plain + "/data: Not a directory\n"},
      {{"--data", busy, "--port", "0"}, true, "ztfarm: " + busy + " is in use by another ztfarm\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    const auto got = runZtfarm(c.args, err, c.allowRoot);
    EXPECT_EQ(got.first, 1);
    EXPECT_EQ(got.second, c.said);
  }
  // A read-only data folder (a read-only tmpfs: root may write anywhere
  // else).
  const std::string ro = folder / "ro";
  const std::string said = smalldisk::run(ro, "size=64k", [&]() -> std::string {
    const auto got = runZtfarm({"--data", ro, "--port", "0", "--worker-port", "0"}, err);
    return std::to_string(got.first) + " " + got.second;
  }, 60, MS_RDONLY);
  if (said.rfind("SKIP: ", 0) != 0) {
    EXPECT_EQ(said, "1 ztfarm: cannot write in the data folder " + ro + ": Read-only file system\n");
  }

  // Its slots: the processors it may run on.
  const auto got = runZtfarm({"--data", folder / "one", "--port", "0", "--worker-port", "0"}, err, true, 0,
                             "slot(s)");
  EXPECT_EQ(got.first, 0) << got.second;
  EXPECT_NE(got.second.find(", 1 slot(s), "), std::string::npos) << got.second;

  // Job logs and history are the owner's alone.
  const int id = submit("modes", "echo secret", 1);
  ASSERT_TRUE(waitStatus(id, "complete", 60000));
  for (const std::string& dir : {folder / "data/log/job", folder / "data/log/job/0", jobDir(id)}) {
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
}

// A data folder with no room left at start is no damaged state: ztfarm does
// not start, says the folder is full and gives no advice to copy an older
// state over the one it has (which would lose every job since); with room
// again it starts with every job.  Once after a clean stop, once after a
// kill -9 with an item running.  A small tmpfs in a private mount namespace.
TEST_F(FarmTest, FullDataFolderAtStartIsSaidAsSuchAndNotAsDamage) {
  const std::string data = folder / "small", err = folder / "err";
  const std::string got = smalldisk::run(data, "size=2m,mode=0700", [&]() -> std::string {
    std::ostringstream out;
    FarmProcess small(ZTFARM_PROGRAM, data);
    struct Case {
      const char* how;
      bool killed;  // ended by kill -9 with an item running, else stopped
    };
    const Case kCases[] = {{"after a clean stop", false}, {"after a kill -9", true}};
    std::set<int> kept;
    for (const Case& c : kCases) {
      if (!small.start(1)) return out.str() + c.how + ": ztfarm did not start\n";
      setenv("ZT_SUPERVISOR", small.where().c_str(), 1);
      const int id = submit(c.how, c.killed ? "sleep 30" : "true", 1);
      if (id <= 0) return out.str() + c.how + ": not submitted\n";
      kept.insert(id);
      if (!waitStatus(id, c.killed ? "running" : "complete", 60000)) out << c.how << ": job never got there\n";
      if (c.killed)
        small.kill9();
      else
        small.stop();
      // Every page of the tmpfs taken.
      const std::string filler = data + "/filler";
      {
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::string block(4096, 'x');
        for (int i = 0; i < 4096 && fd >= 0 && write(fd, block.data(), block.size()) == 4096; ++i) {
        }
        if (fd >= 0) close(fd);
      }
      const auto said = runZtfarm({"--data", data, "--port", "0", "--worker-port", "0"}, err, true, -1,
                                  "listening on");
      if (said.first != 1) out << c.how << ": exit " << said.first << " on a full folder\n";
      if (said.second.find("the data folder is full") == std::string::npos ||
          said.second.find("damaged") != std::string::npos || said.second.find("cp ") != std::string::npos)
        out << c.how << ": said " << said.second;
      // Room again: every job is there.
      ::remove(filler.c_str());
      if (!small.start(1)) return out.str() + c.how + ": ztfarm did not start with room again\n";
      setenv("ZT_SUPERVISOR", small.where().c_str(), 1);
      for (int k : kept)
        if (status(k) == "(no job)") out << c.how << ": job " << k << " lost\n";
      small.stop();
    }
    return out.str();
  }, 240);
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got, "") << FilesTestFolder::read(data + ".log");
}

// One ztfarm per data folder, whatever is done to the files in it: a second
// one is refused while the first runs, and starts once it has stopped.
TEST_F(FarmTest, ASecondFarmOnTheSameFolderIsRefusedWhateverItsFilesBecome) {
  ASSERT_TRUE(startFarm(1));
  const std::string data = farm->data(), err = folder / "err", lockFile = data + "/ztfarm.lock";
  const std::vector<std::string> args = {"--data", data, "--port", "0", "--worker-port", "0"};
  struct Case {
    const char* what;
    std::function<bool()> done;
  };
  const Case kCases[] = {
      {"the lock file as it is", [] { return true; }},
      {"the lock file removed", [&] { return ::remove(lockFile.c_str()) == 0; }},
      {"the lock file made anew", [&] { return folder.write("data/ztfarm.lock", "") == lockFile; }},
      {"every file but the state removed", [&] {
         for (const char* name : {"/ztfarm.lock", "/ztfarm.port", "/ztfarm.db.good"}) ::remove((data + name).c_str());
         return true;
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.done());
    const auto got = runZtfarm(args, err);
    EXPECT_EQ(got.first, 1);
    EXPECT_EQ(got.second, "ztfarm: " + data + " is in use by another ztfarm\n");
    EXPECT_TRUE(farm->running());
  }
  farm->stop();
  const auto got = runZtfarm(args, err, true, -1, "listening on");
  EXPECT_EQ(got.first, 0) << got.second;
}

// What commands must leave alone: items that ended are not killed; retry
// brings back killed items as well as failed ones; a job blocked by
// request stays blocked across a restart, also through requeue and
// reset; a waiting client's post without a port is neither kept nor
// answered.
TEST_F(FarmTest, CommandsLeaveEndedItemsAndHeldJobsAlone) {
  ASSERT_TRUE(startFarm(1));
  const std::string fixed = folder / "fixed", ran = folder / "ran";
  const int id = submit("three",
                        "echo $ZT_WORK_NAME >> " + ran + "; case $ZT_WORK_NAME in 1) true;; 2) [ -e " + fixed +
                            " ];; *) [ -e " + fixed + " ] || exec sleep 30;; esac",
                        3);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(waitItems(id, {"complete", "failed", "running"}, 60000))
      << status(id);
  ASSERT_TRUE(waitUntil([&] { return FilesTestFolder::read(ran) == "1\n2\n3\n"; }, 30000));
  auto workCall = [&](int code, const std::vector<const char*>& items) {
    ZtCommand cmd;
    for (const char* item : items) cmd.workids().push(std::make_unique<ZtWorkId>(id, ZtString(item)));
    ZtWorkIdList ids;
    std::vector<std::string> out;
    if (!ztcommandwork(code, cmd, ids)) return std::vector<std::string>{"(failed)"};
    for (int k = 0; k < ids.length(); ++k) out.push_back(ids.get(k)->name().value());
    return out;
  };
  EXPECT_EQ(workCall(ZT_COMMAND_KILL_WORK, {"1", "2"}), std::vector<std::string>{});
  EXPECT_EQ(itemStatuses(id), (std::vector<std::string>{"complete", "failed", "running"}));
  EXPECT_EQ(workCall(ZT_COMMAND_KILL_WORK, {"3"}), std::vector<std::string>{"3"});
  ASSERT_TRUE(waitStatus(id, "failed", 30000)) << status(id);
  EXPECT_EQ(itemStatuses(id), (std::vector<std::string>{"complete", "failed", "killed"}));
  folder.write("fixed", "");
  ASSERT_EQ(workCall(ZT_COMMAND_RETRY_WORK, {"1", "2", "3"}), (std::vector<std::string>{"2", "3"}));
  ASSERT_TRUE(waitStatus(id, "complete", 60000)) << status(id);
  EXPECT_EQ(FilesTestFolder::read(ran), "1\n2\n3\n2\n3\n");

  // Blocked by request while another job holds the one slot; restarted;
  // requeued and reset: still blocked, and run only once unblocked.
  const std::string go = folder / "go", heldRan = folder / "held-ran";
  const int busy = submit("busy", waitForFileShell(go), 1);
  const int held = submit("held", "echo ran > " + heldRan, 1);
  ASSERT_TRUE(waitStatus(busy, "running", 30000));
  EXPECT_EQ(jobCall(ztblock, held), std::vector<int>{held});
  farm->kill9();
  ASSERT_TRUE(startFarm(1));
  EXPECT_EQ(status(held), "blocked");
  jobCall(ztrequeue, held);
  jobCall(ztreset, held);
  EXPECT_EQ(status(held), "blocked");
  folder.write("go", "");
  const int after = submit("after", "true", 1);
  // Jobs run in the order they came: had held been free, it ran first.
  ASSERT_TRUE(waitStatus(after, "complete", 60000)) << status(after);
  EXPECT_EQ(status(held), "blocked");
  EXPECT_EQ(FilesTestFolder::read(heldRan), "");
  EXPECT_EQ(jobCall(ztunblock, held), std::vector<int>{held});
  EXPECT_TRUE(waitStatus(held, "complete", 60000)) << status(held);

  // A post that names no port: nothing to tell, nothing kept.
  ZtPostList posts;
  ZtPost* post = new ZtPost;
  post->port(0);
  post->triggers(ZtString("go-client-portless"));
  posts.push(post);
  ZtClient client;
  ZtMessage request(ZT_MSG_SUBMIT_OBJECT);
  request.content(&posts);
  ZtMessage reply;
  const bool answered = client.converseSupervisor(request, reply);
  request.release();
  ASSERT_TRUE(answered);
  EXPECT_EQ(reply.tag(), ZT_MSG_ACK);
  const ZtPostList* back = dynamic_cast<ZtPostList*>(reply.content());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->length(), 0);
  EXPECT_EQ(farm->log().find("go-client-portless"), std::string::npos) << farm->log();
}

// Items with retries (the work record's retry: retries left) go back to
// waiting by themselves once their retrydelay has passed, each retry one
// less and one more in count, with a history line; used up, they fail as
// any item does.  A job killed meanwhile is not run again, and a retry due
// when ztfarm is killed is made after the restart.
TEST_F(FarmTest, FailedItemsWithRetriesLeftRunAgainAfterTheirDelay) {
  ASSERT_TRUE(startFarm(2));
  const std::string ran = folder / "ran", once = folder / "once";
  // 1 succeeds; 2 always fails (2 retries, 1 s apart); 3 fails its first
  // run only (1 retry); 4 fails and has no retries.
  ZtJob* job = cmdlineJob("retries",
                          "echo $ZT_WORK_NAME >> " + ran + "; case $ZT_WORK_NAME in 1) true;; 2) false;; "
                          "3) [ -e " + once + " ] || { touch " + once + "; false; };; *) false;; esac",
                          4);
  const int retries[] = {0, 2, 1, 0}, delays[] = {0, 1, 0, 0};
  for (int k = 0; k < 4; ++k) {
    job->agenda().get(k)->retry(retries[k]);
    job->agenda().get(k)->retrydelay(delays[k]);
  }
  ZtJobList jobs, submitted;
  jobs.push(job);
  ASSERT_TRUE(ztsubmit(jobs, submitted, 0));
  ASSERT_EQ(submitted.length(), 1);
  const int id = submitted.get(0)->id();
  ASSERT_TRUE(waitStatus(id, "failed", 60000)) << status(id);
  EXPECT_EQ(itemStatuses(id), (std::vector<std::string>{"complete", "failed", "complete", "failed"}));
  std::map<std::string, int> runs;
  for (const std::string& l : lines(FilesTestFolder::read(ran))) ++runs[l];
  EXPECT_EQ(runs, (std::map<std::string, int>{{"1", 1}, {"2", 3}, {"3", 2}, {"4", 1}}));
  auto info1 = info(id);
  ASSERT_TRUE(info1);
  const int counts[] = {0, 2, 1, 0};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(info1->agenda().get(k)->retry(), 0) << k;
    EXPECT_EQ(info1->agenda().get(k)->count(), counts[k]) << k;
  }
  // Item 2's lines: failed, retried 1 s or more later, ... in this order.
  std::vector<std::string> seen;
  int failedAt = -1;
  for (const std::string& l : lines(FilesTestFolder::read(jobDir(id) + "/" + std::to_string(id) + ".hst"))) {
    std::vector<std::string> f;
    ASSERT_TRUE(historyLine(l, f)) << l;
    if (f[2] != "work" || f[4] != "2" || f[5].rfind("started", 0) == 0) continue;
    seen.push_back(f[5]);
    if (f[5].rfind("failed", 0) == 0) failedAt = std::stoi(f[1]);
    if (f[5].rfind("retried", 0) == 0) {
      EXPECT_GE(std::stoi(f[1]) - failedAt, 1) << l;
    }
  }
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1], "retried (automatically after 1 s, 1 retry left)");
  EXPECT_EQ(seen[3], "retried (automatically after 1 s, 0 retries left)");
  EXPECT_EQ(seen[4].rfind("failed (instance ", 0), 0u) << seen[4];

  // Killed while a retry waits: it stays killed and its item does not run
  // again.  kill -9 while a retry waits: made after the restart.
  auto oneItem = [&](const std::string& name, const std::string& command, int retry, int delay) {
    ZtJob* j = cmdlineJob(name, command, 1);
    j->agenda().get(0)->retry(retry);
    j->agenda().get(0)->retrydelay(delay);
    ZtJobList in, out;
    in.push(j);
    return ztsubmit(in, out, 0) && out.length() == 1 ? out.get(0)->id() : 0;
  };
  const std::string killedRan = folder / "killed-ran", fixed = folder / "fixed";
  const int killed = oneItem("killed", "echo x >> " + killedRan + "; false", 5, 3);
  const int later = oneItem("later", "[ -e " + fixed + " ]", 1, 3);
  const int stopped = oneItem("stopped", "echo x >> " + killedRan + "; false", 5, 3);
  ASSERT_GT(killed, 0);
  ASSERT_GT(later, 0);
  ASSERT_GT(stopped, 0);
  ASSERT_TRUE(waitItems(killed, {"failed"}, 30000)) << status(killed);
  ASSERT_TRUE(command(207, killed));
  // Kill-work ends an item's retries: it is killed, its job ends.
  ASSERT_TRUE(waitItems(stopped, {"failed"}, 30000)) << status(stopped);
  EXPECT_EQ(workCall(ZT_COMMAND_KILL_WORK, stopped, "1"), std::vector<std::string>{"1"});
  EXPECT_EQ(itemStatuses(stopped), std::vector<std::string>{"killed"});
  EXPECT_TRUE(waitStatus(stopped, "failed", 10000)) << status(stopped);
  ASSERT_TRUE(waitItems(later, {"failed"}, 30000)) << status(later);
  EXPECT_NE(status(later), "failed");  // a retry is still to come
  farm->kill9();
  folder.write("fixed", "");
  ASSERT_TRUE(startFarm(2));
  EXPECT_TRUE(waitStatus(later, "complete", 30000)) << status(later);
  // Its delay, as long as the killed job's, is over: nothing ran it again.
  EXPECT_EQ(status(killed), "killed");
  EXPECT_EQ(FilesTestFolder::read(killedRan), "x\nx\n");
  EXPECT_EQ(status(stopped), "failed");
}

// A job command and a work command while the data folder is full: each is
// an error reply naming the cause, and the job, its items and its history
// stay as they were (not killed in memory while the file says running);
// with room again the same commands are kept.
TEST_F(FarmTest, FullDataFolderUndoesACommandWhole) {
  const std::string data = folder / "small", go = folder / "go";
  const std::string got = smalldisk::run(data, "size=2m,mode=0700", [&]() -> std::string {
    FarmProcess small(ZTFARM_PROGRAM, data);
    if (!small.start(1)) return "ztfarm did not start";
    setenv("ZT_SUPERVISOR", small.where().c_str(), 1);
    std::ostringstream out;
    const int id = submit("held up", waitForFileShell(go), 2);
    if (id <= 0 || !waitItems(id, {"running", "pending"}, 30000)) return "the job did not start: " + status(id);
    const std::string hst = data + "/log/job/0/" + std::to_string(id) + "/" + std::to_string(id) + ".hst";
    const std::string before = FilesTestFolder::read(hst);
    // Every byte of room taken.
    const std::string filler = data + "/filler";
    if (!smalldisk::fill(filler)) return "filler not made";
    auto killWork = [&] {
      ZtCommand cmd;
      cmd.workids().push(std::make_unique<ZtWorkId>(id, ZtString("2")));
      ZtWorkIdList ids;
      return ztkillwork(cmd, ids) != 0;
    };
    ZtCommand cmd;
    cmd.jobids().push(std::make_unique<ZtJobId>(id));
    ZtJobIdList ids;
    if (ztkill(cmd, ids)) out << "kill acknowledged with the folder full\n";
    else if (std::string(zterror().value().value()).find("the data folder is full") == std::string::npos)
      out << "kill refused as: " << zterror().value().value() << "\n";
    if (killWork()) out << "kill-work acknowledged with the folder full\n";
    else if (std::string(zterror().value().value()).find("the data folder is full") == std::string::npos)
      out << "kill-work refused as: " << zterror().value().value() << "\n";
    if (status(id) != "running") out << "job " << status(id) << " after the refused kill\n";
    if (itemStatuses(id) != std::vector<std::string>{"running", "pending"}) out << "items changed\n";
    if (FilesTestFolder::read(hst) != before) out << "history written: " << FilesTestFolder::read(hst) << "\n";
    // The log tells what was kept only.
    const std::string killedLine = "job " + std::to_string(id) + " killed by request";
    if (small.log().find(killedLine) != std::string::npos) out << "logged as killed while refused\n";
    if (!small.running()) return out.str() + "ztfarm died\n";
    ::remove(filler.c_str());
    if (!killWork()) out << "kill-work refused with room: " << zterror().value().value() << "\n";
    ZtJobIdList again;
    if (!ztkill(cmd, again) || again.length() != 1) out << "kill refused with room\n";
    if (!waitStatus(id, "killed", 30000)) out << "job " << status(id) << " after the kill\n";
    if (itemStatuses(id) != std::vector<std::string>{"killed", "killed"}) out << "items not killed\n";
    if (small.log().find(killedLine) == std::string::npos) out << "not logged as killed once kept\n";
    small.kill9();
    if (!small.start(1)) return out.str() + "ztfarm did not start again\n";
    setenv("ZT_SUPERVISOR", small.where().c_str(), 1);
    if (status(id) != "killed") out << "job " << status(id) << " after the restart\n";
    // Removal likewise: refused while full and not logged, kept and logged
    // with room.
    const std::string removedLine = "job " + std::to_string(id) + " removed";
    {
      std::ofstream f(filler, std::ios::binary);
      const std::string block(4096, 'x');
      for (int i = 0; i < 1024 && f.write(block.data(), static_cast<std::streamsize>(block.size())); ++i) {
      }
    }
    if (command(201, id)) out << "remove acknowledged with the folder full\n";
    if (status(id) != "killed") out << "job " << status(id) << " after the refused removal\n";
    if (small.log().find(removedLine) != std::string::npos) out << "logged as removed while refused\n";
    ::remove(filler.c_str());
    if (!command(201, id)) out << "remove refused with room: " << zterror().value().value() << "\n";
    if (small.log().find(removedLine) == std::string::npos) out << "not logged as removed once kept\n";
    if (status(id) != "(no job)") out << "job " << status(id) << " after the removal\n";
    small.stop();
    return out.str();
  }, 120);
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got, "") << FilesTestFolder::read(data + ".log");
}

// Ended jobs older than --keep-days are removed at start (and hourly);
// active and younger ones stay; --keep-days 0 keeps every one.
TEST_F(FarmTest, EndedJobsOlderThanKeepDaysAreRemoved) {
  ASSERT_TRUE(startFarm(2));
  const std::string go = folder / "go";
  const int complete = submit("complete", "true", 1);
  const int failed = submit("failed", "false", 1);
  const int young = submit("young", "true", 1);
  const int active = submit("active", waitForFileShell(go), 1);
  const int killed = submit("killed", waitForFileShell(go), 1);
  ASSERT_TRUE(waitStatus(complete, "complete", 30000));
  ASSERT_TRUE(waitStatus(failed, "failed", 30000));
  ASSERT_TRUE(waitStatus(young, "complete", 30000));
  ASSERT_TRUE(waitStatus(active, "running", 30000));
  ASSERT_TRUE(command(207, killed));
  farm->stop();

  // Every job but the young one ended (or was submitted) 31 days ago.
  {
    FarmStore store;
    ASSERT_TRUE(store.open(folder / "data/ztfarm.db")) << store.error();
    ASSERT_TRUE(store.begin());
    for (int id : {complete, failed, active, killed}) {
      std::string bytes;
      ASSERT_TRUE(store.job(id, bytes)) << id;
      ZtJob job;
      job.unpack(bytes.data(), static_cast<int>(bytes.size()));
      const int back = 31 * 86400;
      job.timesubmit(ZtTime(job.timesubmit().value() - back));
      if (job.timecomplete().value() != 0) job.timecomplete(ZtTime(job.timecomplete().value() - back));
      ASSERT_TRUE(job.pack());
      ASSERT_TRUE(store.putJob(id, job.packContents(), job.packSize()));
    }
    ASSERT_TRUE(store.commit()) << store.cause();
  }
  auto ids = [&] {
    std::set<int> out;
    ZtQuery query;
    ZtJobList found;
    if (!ztjobinfo(query, found)) return std::set<int>{-1};
    for (int i = 0; i < found.length(); ++i) out.insert(found.get(i)->id());
    return out;
  };
  ASSERT_TRUE(farm->start(2, {"--keep-days", "0"}));
  setenv("ZT_SUPERVISOR", farm->where().c_str(), 1);
  EXPECT_EQ(ids(), (std::set<int>{complete, failed, young, active, killed}));
  farm->stop();
  ASSERT_TRUE(farm->start(2, {"--keep-days", "30"}));
  setenv("ZT_SUPERVISOR", farm->where().c_str(), 1);
  EXPECT_TRUE(waitUntil([&] { return ids() == std::set<int>{young, active}; }, 20000));
  EXPECT_NE(farm->log().find("removed 3 job(s) that ended more than 30 day(s) ago"), std::string::npos)
      << farm->log();
  // Gone from the state too, not only from the listing.
  farm->kill9();
  ASSERT_TRUE(farm->start(2, {"--keep-days", "0"}));
  setenv("ZT_SUPERVISOR", farm->where().c_str(), 1);
  EXPECT_EQ(ids(), (std::set<int>{young, active}));
  folder.write("go", "");
  EXPECT_TRUE(waitStatus(active, "complete", 60000)) << status(active);
}

// An item that writes to its log while the data folder is full lost what it
// wrote: it fails even though its command exited 0, and its history and its
// job's reason say why; so does one whose job process died while the folder
// was full, once there is room to keep that (it is not left running with no
// process); an item that ran with room all the while completes.  A small
// tmpfs in a private mount namespace.
TEST_F(FarmTest, AnItemThatWroteIntoAFullDataFolderIsNotComplete) {
  const std::string data = folder / "small";
  const std::string got = smalldisk::run(data, "size=2m,mode=0700", [&]() -> std::string {
    FarmProcess small(ZTFARM_PROGRAM, data);
    if (!small.start(1)) return "ztfarm did not start";
    setenv("ZT_SUPERVISOR", small.where().c_str(), 1);
    const std::string cut = "its output may have been cut short: the data folder was full while it ran";
    // When the folder is full: never, while the item writes (room again
    // before it ends), or from then until after its job process died.
    enum Fill { Never, WhileItWrites, ThroughItsEnd };
    struct Case {
      const char* tag;
      Fill fill;
      const char* last;  // the command's last words
      std::string status, reason;
    };
    const Case kCases[] = {
        {"room", Never, "exit 0", "complete", ""},
        {"writes", WhileItWrites, "exit 0", "failed", "item 1: " + cut},
        {"dies", ThroughItsEnd, "kill -KILL $PPID; sleep 30", "failed", "item 1: " + cut},
    };
    std::ostringstream out;
    const std::string filler = data + "/filler";
    auto count = [&](const std::string& text, size_t from) {
      const std::string log = small.log();
      int n = 0;
      for (size_t at = log.find(text, from); at != std::string::npos && n < 100; at = log.find(text, at + 1)) ++n;
      return n;
    };
    for (const Case& c : kCases) {
      const std::string tag = c.tag;
      const std::string write = folder / ("write-" + tag), wrote = folder / ("wrote-" + tag),
                        end = folder / ("end-" + tag);
      const int id = submit(tag,
                            waitForFileShell(write) + "; echo a line of output || true; touch " + wrote + "; " +
                                waitForFileShell(end) + "; " + c.last,
                            1);
      if (id <= 0 || !waitItems(id, {"running"}, 60000)) return out.str() + tag + ": did not start\n";
      const size_t from = small.log().size();
      if (c.fill != Never) {
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::string block(4096, 'x');
        for (int i = 0; i < 4096 && fd >= 0 && ::write(fd, block.data(), block.size()) == 4096; ++i) {
        }
        if (fd >= 0) close(fd);
      }
      folder.write("write-" + tag, "");
      if (!waitUntil([&] { return access(wrote.c_str(), F_OK) == 0; }, 60000)) out << tag << ": never wrote\n";
      if (c.fill != Never && !waitUntil([&] { return count(" is full: ", from) > 0; }, 30000))
        out << tag << ": the full folder was not seen\n";
      if (c.fill == WhileItWrites) ::remove(filler.c_str());
      folder.write("end-" + tag, "");
      if (c.fill == ThroughItsEnd) {
        // Its job process's end is not kept meanwhile.
        if (!waitUntil([&] { return count("state not saved", from) >= 1; }, 30000))
          out << tag << ": its end was kept in a full folder\n";
        if (status(id) != "running") out << tag << ": " << status(id) << " while full\n";
        ::remove(filler.c_str());
      }
      if (!waitUntil([&] { return status(id) == "complete" || status(id) == "failed"; }, 60000))
        out << tag << ": never ended\n";
      auto job = info(id);
      if (!job) return out.str() + tag + ": job gone\n";
      if (status(id) != c.status) out << tag << ": " << status(id) << "\n";
      if (job->reason().str() != c.reason) out << tag << ": reason \"" << job->reason().str() << "\"\n";
      const std::string hst =
          FilesTestFolder::read(data + "/log/job/0/" + std::to_string(id) + "/" + std::to_string(id) + ".hst");
      if ((hst.find(cut) != std::string::npos) != (c.fill != Never)) out << tag << ": history " << hst << "\n";
    }
    small.stop();
    return out.str();
  }, 240);
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got, "") << FilesTestFolder::read(data + ".log");
}

// Expiry at start with the data folder full is undone, and the log says
// so without telling of removals that did not happen; with room again the
// same jobs go, and the log tells of each.  A small tmpfs in a private
// mount namespace.
TEST_F(FarmTest, ExpiryOnAFullDataFolderLogsNoRemovalItDidNotKeep) {
  const std::string data = folder / "small";
  const std::string got = smalldisk::run(data, "size=2m,mode=0700", [&]() -> std::string {
    std::ostringstream out;
    FarmProcess small(ZTFARM_PROGRAM, data);
    const std::vector<std::string> keepAll = {"--keep-days", "0"}, keep30 = {"--keep-days", "30"};
    if (!small.start(1, keepAll)) return "ztfarm did not start";
    setenv("ZT_SUPERVISOR", small.where().c_str(), 1);
    std::vector<int> ids;
    for (const char* name : {"old one", "old two"}) {
      const int id = submit(name, "true", 1);
      if (id <= 0 || !waitStatus(id, "complete", 60000)) return out.str() + name + " did not complete\n";
      ids.push_back(id);
    }
    small.stop();
    // Both ended 31 days ago.
    {
      FarmStore store;
      if (!store.open(data + "/ztfarm.db") || !store.begin()) return "state not opened: " + store.error();
      for (int id : ids) {
        std::string bytes;
        if (!store.job(id, bytes)) return "job " + std::to_string(id) + " not read";
        ZtJob job;
        job.unpack(bytes.data(), static_cast<int>(bytes.size()));
        const int back = 31 * 86400;
        job.timesubmit(ZtTime(job.timesubmit().value() - back));
        job.timecomplete(ZtTime(job.timecomplete().value() - back));
        if (!job.pack() || !store.putJob(id, job.packContents(), job.packSize())) return "job not written";
      }
      if (!store.commit()) return "state not written: " + store.cause();
    }
    // Started once and killed, so that its next start needs no room to
    // open the state; then every page of the tmpfs taken.
    if (!small.start(1, keepAll)) return out.str() + "ztfarm did not start again\n";
    small.kill9();
    const std::string filler = data + "/filler";
    {
      const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const std::string block(4096, 'x');
      for (int i = 0; i < 4096 && fd >= 0 && write(fd, block.data(), block.size()) == 4096; ++i) {
      }
      if (fd >= 0) close(fd);
    }
    // It cannot write its port file either: its log tells.
    size_t from = small.log().size();
    if (!small.launch(1, keep30)) return out.str() + "not launched\n";
    const bool undone = waitUntil([&] { return small.log().find("state not saved", from) != std::string::npos; }, 60000);
    std::string said = small.log().substr(from);
    if (!undone) out << "the expiry was not undone: " << said << "\n";
    for (int id : ids)
      if (said.find("job " + std::to_string(id) + " removed") != std::string::npos) out << "logged job " << id << " removed\n";
    if (said.find("job(s) that ended more than") != std::string::npos) out << "logged the expiry as done\n";
    small.stop();
    // Room again: the same expiry is kept and told, job by job.
    ::remove(filler.c_str());
    from = small.log().size();
    if (!small.start(1, keep30)) return out.str() + "ztfarm did not start with room again\n";
    setenv("ZT_SUPERVISOR", small.where().c_str(), 1);
    if (!waitUntil([&] { return status(ids[0]) == "(no job)" && status(ids[1]) == "(no job)"; }, 30000))
      out << "not expired with room\n";
    said = small.log().substr(from);
    for (int id : ids)
      if (said.find("job " + std::to_string(id) + " removed") == std::string::npos) out << "job " << id << " not logged as removed\n";
    if (said.find("removed 2 job(s) that ended more than 30 day(s) ago") == std::string::npos) out << "expiry not logged\n";
    small.stop();
    return out.str();
  }, 240);
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got, "") << FilesTestFolder::read(data + ".log");
}

// A job with more work items than --max-items is refused whole, with a
// reason the caller can show; a job at the limit runs every item.
TEST_F(FarmTest, JobsLargerThanMaxItemsAreRefusedAndAJobAtTheLimitRuns) {
  ASSERT_TRUE(farm->start(2, {"--max-items", "24"}));
  setenv("ZT_SUPERVISOR", farm->where().c_str(), 1);
  struct Case {
    const char* name;
    std::vector<int> items;  // one job per entry
    std::string why;         // empty: accepted
  };
  const std::string kTooLarge = "job \"big\" has 25 work items; ztfarm takes at most 24 per job "
                                "(its --max-items): nothing was submitted";
  const Case kCases[] = {
      {"one job over the limit", {25}, kTooLarge},
      {"the second of two jobs over the limit", {3, 25}, kTooLarge},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtJobList jobs, submitted;
    for (int n : c.items) jobs.push(cmdlineJob(n > 24 ? "big" : "small", "true", n));
    zterror() = ZtError();
    EXPECT_FALSE(ztsubmit(jobs, submitted, 0));
    EXPECT_EQ(std::string(zterror().value().value()), c.why);
    EXPECT_EQ(submitted.length(), 0);
  }
  // Nothing of a refused submission was kept: the first job stored gets id 1.
  ZtQuery all;
  ZtJobList none;
  ASSERT_TRUE(ztjobinfo(all, none));
  EXPECT_EQ(none.length(), 0);

  // At the limit: every fifth item fails, the others complete.
  const int id = submit("at the limit", "test $((ZT_WORK_NAME % 5)) -ne 0", 24);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(waitStatus(id, "failed", 120000)) << status(id);
  const std::vector<std::string> got = itemStatuses(id);
  ASSERT_EQ(got.size(), 24u);
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], (i + 1) % 5 == 0 ? "failed" : "complete") << "item " << i + 1;
}

// A job of many items is one large transaction: the state's log is cut
// back after it rather than left that large, and a restart with the job
// stored answers at once.
TEST_F(FarmTest, LargeJobLeavesTheStateLogSmallAndARestartAnswersQuickly) {
  ASSERT_TRUE(startFarm(1));
  constexpr int kItems = 12000;
  // A job that runs for the whole test holds the big one back: stored,
  // never run.
  const int gate = submit("gate", "sleep 600", 1);
  ASSERT_GT(gate, 0);
  ZtJobList jobs, submitted;
  ZtJob* big = cmdlineJob("big", "true", kItems);
  big->dependency(ZtString(("done-job-" + std::to_string(gate)).c_str()));
  jobs.push(big);
  ASSERT_TRUE(ztsubmit(jobs, submitted, 0));
  ASSERT_EQ(submitted.length(), 1);
  const int id = submitted.get(0)->id();
  const std::string wal = folder / "data/ztfarm.db-wal";
  EXPECT_LT(FilesTestFolder::read(wal).size(), 1u << 20);

  farm->kill9();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(startFarm(1));
  ZtString out;
  ASSERT_TRUE(waitUntil([&] { return ztping(out) != 0; }, 30000));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(seconds, 15.0);
  auto job = info(id);
  ASSERT_TRUE(job);
  EXPECT_EQ(std::string(job->status().value().value()), "blocked");
  EXPECT_EQ(job->agenda().length(), kItems);
}

}  // namespace

}  // namespace farm_test
