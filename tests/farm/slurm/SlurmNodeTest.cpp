// The Slurm runner against a real single-node Slurm, brought up by
// `scripts/slurm-node start DIR` with ZT_SLURM_NODE=DIR (CI does; skipped
// otherwise).  One suite, so its tests run one after another: the last one
// stops the controller and starts it again.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "slurm/SlurmExec.h"
#include "SlurmNodeEnv.h"
#include "PollPace.h"
#include "slurm/SlurmRunner.h"
#include "support/FilesTestFolder.h"
#include "support/SkipOutsideCi.h"

namespace slurm_node_test {
namespace {

// How long a test waits for Slurm to run its items (a loaded machine).
constexpr int kWaitSeconds = 120;

// The node's folder, and what the script wrote there for clients.
struct Node {
  std::string dir;
  std::vector<std::string> prefix;
  std::vector<WorkVariable> env;
};

// Empty dir when no node is up.
Node node() {
  Node n;
  const SlurmNodeEnv found = SlurmNodeEnv::read();
  if (found.dir.empty()) return n;
  n.dir = found.dir;
  n.env.push_back({"SLURM_CONF", found.value("SLURM_CONF")});
  std::istringstream words(found.value("ZT_SLURM_PREFIX"));
  std::string w;
  while (words >> w) n.prefix.push_back(w);
  return n;
}

#define NEED_NODE(n)                                                                         \
  if ((n).dir.empty())                                                                       \
  SKIP_OUTSIDE_CI() << "no Slurm node: start one with scripts/slurm-node start DIR and set "      \
                  "ZT_SLURM_NODE=DIR (as root)"

// Sends the node's controller sig and waits (30 s at most) until it is
// gone; false when there was no controller to signal.
bool signalController(const Node& n, int sig) {
  std::ifstream pidFile(n.dir + "/slurmctld.pid");
  pid_t pid = 0;
  if (!(pidFile >> pid) || kill(pid, sig) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return true;
}

SlurmRunner::Options options(const Node& n, const std::string& folder) {
  SlurmRunner::Options o;
  o.folder = folder;
  o.prefix = n.prefix;
  o.env = n.env;
  o.timeoutMs = 30000;
  return o;
}

WorkSubmission job(int id, const std::string& command, const std::string& dir, int items) {
  WorkSubmission j;
  j.job = id;
  j.name = "zt test " + std::to_string(id);
  j.command = command;
  j.directory = dir;
  for (int i = 0; i < items; ++i) j.items.push_back({i, {{"ZT_FRAME_NUMBER", std::to_string(i + 1)}}});
  return j;
}

bool ended(const WorkStatus& s) {
  return s.state == WorkStatus::Complete || s.state == WorkStatus::Failed || s.state == WorkStatus::Killed ||
         s.state == WorkStatus::Lost;
}

// Polls (with the runner's back-off, kept short) until done says so or
// the wait is over; the last statuses in out.
bool waitFor(SlurmRunner& r, const std::string& handle, std::vector<WorkStatus>& out,
             const std::function<bool(const std::vector<WorkStatus>&)>& done) {
  PollPace pace(100, 1000);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
  std::string last;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<std::vector<WorkStatus>> all;
    if (!r.poll({handle}, all)) {
      ADD_FAILURE() << r.error();
      return false;
    }
    out = all[0];
    if (done(out)) return true;
    std::string now;
    for (const WorkStatus& s : out) now += std::to_string(s.state);
    if (now != last) pace.changed(); else pace.unchanged();
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(pace.pauseMs()));
  }
  return false;
}

bool allEnded(const std::vector<WorkStatus>& v) {
  for (const WorkStatus& s : v)
    if (!ended(s)) return false;
  return !v.empty();
}

TEST(SlurmNode, TwentyItemsRunAsOneArray) {
  const Node n = node();
  NEED_NODE(n);
  FilesTestFolder shared, work;
  SlurmRunner r(options(n, shared.path()));
  ASSERT_TRUE(r.check()) << r.error();
  WorkSubmission j = job(1, "echo frame $ZT_FRAME_NUMBER in $(basename \"$PWD\"); exit $((ZT_FRAME_NUMBER % 7 == 0 ? 3 : 0))",
                         work.path(), 20);
  j.concurrency = 10;
  std::string handle;
  ASSERT_TRUE(r.prepare(j, handle)) << r.error();
  ASSERT_TRUE(r.start(handle)) << r.error();
  ASSERT_EQ(r.jobIds(handle).size(), 1u);
  std::vector<WorkStatus> st;
  ASSERT_TRUE(waitFor(r, handle, st, allEnded));
  ASSERT_EQ(st.size(), 20u);
  // One command a poll, however many items.
  const int before = r.commandsRun();
  std::vector<std::vector<WorkStatus>> all;
  ASSERT_TRUE(r.poll({handle, handle}, all)) << r.error();
  EXPECT_EQ(r.commandsRun(), before + 1);
  const std::string base = work.path().substr(work.path().rfind('/') + 1);
  for (const WorkStatus& s : st) {
    SCOPED_TRACE(s.index);
    const bool fails = (s.index + 1) % 7 == 0;
    EXPECT_EQ(s.state, fails ? WorkStatus::Failed : WorkStatus::Complete);
    EXPECT_EQ(s.exitStatus, fails ? 3 : 0);
    EXPECT_EQ(s.tries, 1);
    EXPECT_GT(s.start, 0);
    EXPECT_LE(s.start, s.end);
    EXPECT_EQ(FilesTestFolder::read(r.outputPath(handle, s.index, false)),
              "frame " + std::to_string(s.index + 1) + " in " + base + "\n");
  }
  // A second start (a restarted ztfarm) submits nothing again, also when
  // the ids were never written (a crash right after sbatch): the array is
  // found by its comment.
  const std::vector<std::int64_t> ids = r.jobIds(handle);
  ASSERT_EQ(unlink((shared / handle + "/arrays").c_str()), 0);
  SlurmRunner again(options(n, shared.path()));
  ASSERT_TRUE(again.start(handle)) << again.error();
  EXPECT_EQ(again.jobIds(handle), ids);
  EXPECT_EQ(again.commandsRun(), 1);  // the search, no sbatch
  std::vector<WorkNode> nodes;
  ASSERT_TRUE(r.nodes(nodes)) << r.error();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_GT(nodes[0].cpus, 0);
}

TEST(SlurmNode, RetriesRequeueAndDependencies) {
  const Node n = node();
  NEED_NODE(n);
  FilesTestFolder shared, work;
  SlurmRunner r(options(n, shared.path()));
  // Item 0 fails on its first try only (the job's retries cover it); item 1
  // fails every time until a file says otherwise, then is requeued.
  WorkSubmission j = job(2,
                         "if [ \"$ZT_FRAME_NUMBER\" = 1 ]; then [ -e once ] && exit 0; touch once; exit 5; fi; "
                         "[ -e fixed ]",
                         work.path(), 2);
  j.retries = 1;
  std::string first, second;
  ASSERT_TRUE(r.prepare(j, first)) << r.error();
  ASSERT_TRUE(r.start(first)) << r.error();
  // Waits for the first whatever its end (afterany), holds nothing else.
  WorkSubmission k = job(3, "cat ../" + work.path().substr(work.path().rfind('/') + 1) + "/once >/dev/null", work.path(), 1);
  k.dependencies = {{WorkDependency::AfterAny, first}};
  ASSERT_TRUE(r.prepare(k, second)) << r.error();
  ASSERT_TRUE(r.start(second)) << r.error();
  std::vector<WorkStatus> st;
  ASSERT_TRUE(waitFor(r, first, st, allEnded));
  EXPECT_EQ(st[0].state, WorkStatus::Complete);
  EXPECT_EQ(st[0].tries, 2);
  EXPECT_EQ(st[1].state, WorkStatus::Failed);
  EXPECT_EQ(st[1].exitStatus, 1);
  EXPECT_EQ(st[1].tries, 2);
  std::vector<WorkStatus> dep;
  ASSERT_TRUE(waitFor(r, second, dep, allEnded));
  EXPECT_EQ(dep[0].state, WorkStatus::Complete);
  // One that waits for the first to succeed waits for ever, until released.
  std::string third;
  WorkSubmission never = job(6, "true", work.path(), 1);
  never.dependencies = {{WorkDependency::AfterOk, first}};
  ASSERT_TRUE(r.prepare(never, third)) << r.error();
  ASSERT_TRUE(r.start(third)) << r.error();
  ASSERT_TRUE(waitFor(r, third, dep, [](const std::vector<WorkStatus>& v) {
    return v[0].state == WorkStatus::Waiting && v[0].reason.find("Dependency") == 0;
  }));
  ASSERT_TRUE(r.release(third, {})) << r.error();
  ASSERT_TRUE(waitFor(r, third, dep, allEnded));
  EXPECT_EQ(dep[0].state, WorkStatus::Complete);

  work.write("fixed", "");
  ASSERT_TRUE(r.requeue(first, {1})) << r.error();
  ASSERT_TRUE(waitFor(r, first, st, [](const std::vector<WorkStatus>& v) {
    return v[1].state == WorkStatus::Complete;
  }));
  EXPECT_EQ(st[1].exitStatus, 0);
  EXPECT_EQ(st[1].tries, 1);
  EXPECT_EQ(st[0].state, WorkStatus::Complete);  // not run again
}

TEST(SlurmNode, KillHoldReleaseAndPriority) {
  const Node n = node();
  NEED_NODE(n);
  FilesTestFolder shared, work;
  SlurmRunner r(options(n, shared.path()));
  WorkSubmission j = job(4, "echo started; sleep 300", work.path(), 3);
  j.held = true;
  std::string handle;
  ASSERT_TRUE(r.prepare(j, handle)) << r.error();
  ASSERT_TRUE(r.start(handle)) << r.error();
  std::vector<WorkStatus> st;
  ASSERT_TRUE(waitFor(r, handle, st, [](const std::vector<WorkStatus>& v) {
    return v.size() == 3 && v[0].state == WorkStatus::Held && v[2].state == WorkStatus::Held;
  }));
  ASSERT_TRUE(r.setPriority(handle, 5)) << r.error();
  ASSERT_TRUE(r.release(handle, {0, 1})) << r.error();
  ASSERT_TRUE(waitFor(r, handle, st, [&](const std::vector<WorkStatus>& v) {
    return v[0].state == WorkStatus::Running && v[1].state == WorkStatus::Running &&
           FilesTestFolder::read(r.outputPath(handle, 0, false)) == "started\n";
  }));
  EXPECT_EQ(st[2].state, WorkStatus::Held);
  // The new priority is the released items' nice value.
  std::vector<std::string> argv = n.prefix;
  for (const char* a : {"squeue", "-h", "-r", "-o", "%K %y", "-j"}) argv.push_back(a);
  argv.push_back(std::to_string(r.jobIds(handle).at(0)));
  const SlurmExecResult q = slurmExec(argv, n.env, 30000);
  ASSERT_TRUE(q.ran && q.exitStatus == 0) << q.err;
  EXPECT_NE(q.out.find("0 5\n"), std::string::npos) << q.out;
  EXPECT_NE(q.out.find("1 5\n"), std::string::npos) << q.out;
  ASSERT_TRUE(r.cancel(handle, {0})) << r.error();
  ASSERT_TRUE(waitFor(r, handle, st, [](const std::vector<WorkStatus>& v) { return v[0].state == WorkStatus::Killed; }));
  EXPECT_EQ(st[1].state, WorkStatus::Running);
  ASSERT_TRUE(r.hold(handle, {})) << r.error();  // the running one runs on
  ASSERT_TRUE(r.cancel(handle, {})) << r.error();
  ASSERT_TRUE(waitFor(r, handle, st, allEnded));
  for (const WorkStatus& s : st) EXPECT_EQ(s.state, WorkStatus::Killed) << s.index;
  ASSERT_TRUE(r.remove(handle)) << r.error();
  EXPECT_NE(access((shared / handle).c_str(), F_OK), 0);
}

// A controller that does not answer is a clear error, at start and while
// jobs are followed; started again, it still holds what was submitted.
TEST(SlurmNode, ControllerStoppedIsAClearError) {
  const Node n = node();
  NEED_NODE(n);
  FilesTestFolder shared, work;
  // Missing commands are named before anything is run.
  SlurmRunner::Options none = options(n, shared.path());
  none.env.push_back({"PATH", work.path()});
  SlurmRunner missing(none);
  EXPECT_FALSE(missing.check());
  EXPECT_NE(missing.error().find("Slurm's commands are missing (sbatch, squeue, scancel, scontrol, sinfo)"),
            std::string::npos)
      << missing.error();

  // Commands give up soon: a controller that is down is told within seconds.
  SlurmRunner::Options quick = options(n, shared.path());
  quick.timeoutMs = 5000;
  SlurmRunner r(quick);
  std::string handle;
  ASSERT_TRUE(r.prepare(job(5, "sleep 2", work.path(), 2), handle)) << r.error();
  ASSERT_TRUE(r.start(handle)) << r.error();
  ASSERT_TRUE(signalController(n, SIGTERM));
  EXPECT_FALSE(r.check());
  EXPECT_NE(r.error().find("Slurm's controller does not answer"), std::string::npos) << r.error();
  std::vector<std::vector<WorkStatus>> all;
  EXPECT_FALSE(r.poll({handle}, all));
  EXPECT_NE(r.error().find("Slurm's squeue"), std::string::npos) << r.error();

  const SlurmExecResult up = slurmExec({ZT_SLURM_NODE_SCRIPT, "start", n.dir}, {}, 120000);
  ASSERT_TRUE(up.ran && up.exitStatus == 0) << up.err;
  ASSERT_TRUE(r.check()) << r.error();
  std::vector<WorkStatus> st;
  ASSERT_TRUE(waitFor(r, handle, st, allEnded));
  for (const WorkStatus& s : st) EXPECT_EQ(s.state, WorkStatus::Complete) << s.index;
}

// A controller killed with -9 comes back from the state it saved a moment
// before, which does not know the jobs submitted since: the node started
// again by the script never gives their ids out again (slurmd may still
// run them; a second launch under the same id drains the node).
TEST(SlurmNode, ControllerKilledNeverGivesAJobIdTwice) {
  const Node n = node();
  NEED_NODE(n);
  FilesTestFolder work;
  const auto sbatch = [&]() -> long {
    std::vector<std::string> argv = n.prefix;
    for (const char* a : {"sbatch", "--parsable", "--hold", "--job-name=zt-ids", "--output=/dev/null", "--wrap=true"})
      argv.push_back(a);
    argv.push_back("--chdir=" + work.path());
    const SlurmExecResult r = slurmExec(argv, n.env, 30000);
    EXPECT_TRUE(r.ran && r.exitStatus == 0) << r.err;
    return atol(r.out.c_str());
  };
  const auto cancel = [&] {
    std::vector<std::string> argv = n.prefix;
    for (const char* a : {"scancel", "--name=zt-ids"}) argv.push_back(a);
    slurmExec(argv, n.env, 30000);
  };
  long last = 0;
  for (int i = 0; i < 3; ++i) last = std::max(last, sbatch());
  ASSERT_GT(last, 0);
  ASSERT_TRUE(signalController(n, SIGKILL));
  const SlurmExecResult up = slurmExec({ZT_SLURM_NODE_SCRIPT, "start", n.dir}, {}, 120000);
  ASSERT_TRUE(up.ran && up.exitStatus == 0) << up.err;
  const long next = sbatch();
  cancel();
  EXPECT_GT(next, last);
}

}  // namespace
}  // namespace slurm_node_test

#undef NEED_NODE
