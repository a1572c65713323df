// ztfarm --backend slurm end to end: a real ztfarm on 127.0.0.1 whose work
// runs on the single-node Slurm of `scripts/slurm-node start DIR`
// (ZT_SLURM_NODE=DIR; skipped otherwise), driven with the zt program.  The
// suite runs as one ctest test, never beside the SlurmNode suite (a
// resource lock): each has a test that stops Slurm's controller.
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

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
#include <nlohmann/json.hpp>

#include "slurm/SlurmExec.h"
#include "SlurmNodeEnv.h"
#include "support/FarmProcess.h"
#include "support/FilesTestFolder.h"
#include "support/SkipOutsideCi.h"
#include "support/SmallDisk.h"

namespace farm_slurm_test {
namespace {

// How long a test waits for Slurm to run its jobs (a loaded machine).
constexpr int kWaitSeconds = 90;

struct Node {
  std::string dir;
  std::string conf;
  std::string prefix;  // words run before Slurm's commands
};

Node node() {
  Node n;
  const SlurmNodeEnv found = SlurmNodeEnv::read();
  n.dir = found.dir;
  n.conf = found.value("SLURM_CONF");
  n.prefix = found.value("ZT_SLURM_PREFIX");
  return n;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// A ztfarm with --backend slurm in a fresh folder, and zt pointed at it.
class FarmSlurm : public ::testing::Test {
 protected:
  void SetUp() override {
    n = node();
    if (n.dir.empty())
      SKIP_OUTSIDE_CI() << "no Slurm node: start one with scripts/slurm-node start DIR and set ZT_SLURM_NODE=DIR (as root)";
    // ztfarm takes Slurm's set-up from its environment.
    setenv("SLURM_CONF", n.conf.c_str(), 1);
    setenv("ZT_SLURM_PREFIX", n.prefix.c_str(), 1);
    farm = std::make_unique<FarmProcess>(ZTFARM_PROGRAM, folder / "data");
  }
  void TearDown() override {
    if (HasFailure() && farm) std::fprintf(stderr, "ztfarm log:\n%s\n", farm->log().c_str());
    // Whatever a test left in Slurm leaves with it.
    for (const std::string& id : arrays()) slurm({"scancel", id});
    farm.reset();
    unsetenv("SLURM_CONF");
    unsetenv("ZT_SLURM_PREFIX");
  }

  bool startFarm() { return farm->start(1, {"--backend", "slurm"}, 30000); }

  // zt with its output; status: its exit status.
  std::string zt(const std::vector<std::string>& args, int* status = nullptr) {
    std::vector<std::string> argv = {ZT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    const SlurmExecResult r = slurmExec(
        argv, {{"ZT_SUPERVISOR", farm->where()}, {"HOME", folder.path()}, {"PWD", work.path()}}, 30000);
    if (status) *status = r.ran ? r.exitStatus : -1;
    return r.out + r.err;
  }
  // Submits a command in the work folder; the job's id, 0 when refused.
  int submit(const std::vector<std::string>& options, const std::string& command) {
    std::vector<std::string> args = {"submit", "--chdir", work.path()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--");
    args.push_back(command);
    int status = -1;
    const std::string out = zt(args, &status);
    EXPECT_EQ(status, 0) << out;
    return status == 0 ? atoi(out.c_str()) : 0;
  }
  nlohmann::json json(const std::vector<std::string>& args) {
    std::vector<std::string> a = {"--json"};
    a.insert(a.end(), args.begin(), args.end());
    const std::string out = zt(a);
    nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << out;
    return j;
  }
  std::string jobStatus(int id) {
    const nlohmann::json j = json({"job", std::to_string(id)});
    return j.is_array() && !j.empty() && j[0].contains("status") ? j[0]["status"].get<std::string>() : "";
  }
  // Item statuses of a job, by item name.
  std::map<std::string, std::string> items(int id) {
    std::map<std::string, std::string> out;
    const nlohmann::json j = json({"work", std::to_string(id)});
    if (!j.is_array()) return out;
    for (const auto& w : j) out[w["name"].get<std::string>()] = w["status"].get<std::string>();
    return out;
  }
  // Whether both items of a two-item job run (Slurm started them).
  bool bothRunning(int id) {
    const auto st = items(id);
    return st.size() == 2 && st.at("1") == "running" && st.at("2") == "running";
  }
  // Polls (every 200 ms, bounded) until done says so.
  static bool waitFor(const std::function<bool()>& done, int seconds = kWaitSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return done();
  }
  bool ends(int id, const std::string& status) {
    return waitFor([&] { return jobStatus(id) == status; });
  }

  // One of Slurm's commands, run as ztfarm runs them.
  SlurmExecResult slurm(const std::vector<std::string>& args) {
    std::vector<std::string> argv = words(n.prefix);
    argv.insert(argv.end(), args.begin(), args.end());
    return slurmExec(argv, {{"SLURM_CONF", n.conf}}, 30000);
  }
  // The Slurm arrays that carry this farm's jobs (their comment names a
  // folder of this data folder's): array id -> comment.
  std::map<std::string, std::string> arraysByComment() {
    std::map<std::string, std::string> out;
    const SlurmExecResult r = slurm({"squeue", "-h", "-t", "all", "--me", "-o", "%F|%k"});
    std::set<std::string> handles;
    std::ifstream none;
    const std::string mine = folder / "data/slurm";
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      const std::size_t bar = line.find('|');
      if (bar == std::string::npos) continue;
      const std::string comment = line.substr(bar + 1);
      // ztfarm:HANDLE:N, HANDLE a folder of this farm's.
      const std::size_t colon = comment.find(':', 7);
      if (comment.rfind("ztfarm:", 0) != 0 || colon == std::string::npos) continue;
      if (access((mine + "/" + comment.substr(7, colon - 7)).c_str(), F_OK) != 0) continue;
      out[line.substr(0, bar)] = comment;
    }
    return out;
  }
  // The folder ztfarm handed the job to Slurm under, as its history says;
  // empty when it says none.
  std::string slurmHandle(int id) {
    const std::string history = zt({"history", std::to_string(id)});
    const std::string as = "handed over (to Slurm as ";
    const std::size_t at = history.find(as);
    if (at == std::string::npos) return std::string();
    return history.substr(at + as.size(), history.find(')', at) - at - as.size());
  }
  std::vector<std::string> arrays() {
    std::vector<std::string> out;
    if (!farm) return out;
    for (const auto& a : arraysByComment()) out.push_back(a.first);
    return out;
  }

  Node n;
  FilesTestFolder folder, work;
  std::unique_ptr<FarmProcess> farm;
};

// Twenty frames as one array: each item's output by zt log, its exit
// status by zt work, the node by zt hosts.
TEST_F(FarmSlurm, RunsTwentyFramesAndShowsEachItemsOutput) {
  ASSERT_TRUE(startFarm()) << farm->log();
  const int id = submit({"--frames", "1-20", "--name", "twenty"},
                        "echo frame $ZT_FRAME_NUMBER; echo to stderr $ZT_FRAME_NUMBER >&2; "
                        "[ $ZT_FRAME_NUMBER != 13 ]");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(ends(id, "failed")) << zt({"work", std::to_string(id)});
  const nlohmann::json work = json({"work", std::to_string(id)});
  ASSERT_EQ(work.size(), 20u);
  // Each item's output, read four at a time (each zt is a process of its own).
  std::vector<std::string> logs(work.size());
  std::vector<std::thread> readers;
  for (std::size_t t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      for (std::size_t i = t; i < logs.size(); i += 4)
        logs[i] = zt({"log", std::to_string(id) + ":" + work[i]["name"].get<std::string>()});
    });
  for (std::thread& r : readers) r.join();
  for (std::size_t i = 0; i < work.size(); ++i) {
    const nlohmann::json& w = work[i];
    const std::string name = w["name"].get<std::string>();
    SCOPED_TRACE(name);
    EXPECT_EQ(w["status"], name == "13" ? "failed" : "complete");
    EXPECT_EQ(w["exit_status"], name == "13" ? 1 : 0);
    EXPECT_TRUE(w["started"].is_number());
    EXPECT_EQ(logs[i], "frame " + name + "\n");
  }
  EXPECT_EQ(zt({"log", "--stderr", std::to_string(id) + ":13"}), "to stderr 13\n");
  // The whole job's log: every item's part in item order, each opened as a
  // job process opens it (written out here as zt log shows a local job's).
  std::string out, err;
  for (int i = 1; i <= 20; ++i) {
    const std::string got = "got work: " + std::to_string(id) + ":" + std::to_string(i) + " - running\n";
    out += got + "COMMAND: echo frame $ZT_FRAME_NUMBER; echo to stderr $ZT_FRAME_NUMBER >&2; "
                 "[ $ZT_FRAME_NUMBER != 13 ]\nframe " + std::to_string(i) + "\n";
    err += got + "to stderr " + std::to_string(i) + "\n";
  }
  EXPECT_EQ(zt({"log", std::to_string(id)}), out);
  EXPECT_EQ(zt({"log", "--stderr", std::to_string(id)}), err);
  EXPECT_EQ(arraysByComment().size(), 1u);  // one sbatch for the twenty
  const std::string history = zt({"history", std::to_string(id)});
  EXPECT_NE(history.find("handed over (to Slurm as job" + std::to_string(id) + "-"), std::string::npos) << history;
  // Every item has its started line, also one that ended between two
  // polls (its start time and node from what its task wrote), before its
  // end; zt work shows the node.
  const auto count = [&](const std::string& what) {
    int n = 0;
    for (std::size_t at = 0; (at = history.find(what, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(count("complete (by Slurm, exit status 0)"), 19) << history;
  EXPECT_EQ(count("started (by Slurm)"), 20) << history;
  for (std::size_t i = 0; i < work.size(); ++i) {
    const std::string name = work[i]["name"].get<std::string>();
    const std::size_t started = history.find("item " + name + " ");
    ASSERT_NE(started, std::string::npos) << history;
    EXPECT_NE(history.find("started (by Slurm)", started), std::string::npos) << name;
    EXPECT_LT(history.find("started (by Slurm)", started), history.find("(by Slurm, exit status", started)) << name;
    EXPECT_EQ(work[i]["host"], "ztnode") << name;
  }
  const std::string hosts = zt({"hosts"});
  EXPECT_NE(hosts.find("ztnode"), std::string::npos) << hosts;
  EXPECT_NE(hosts.find("slots=16"), std::string::npos) << hosts;
}

// A graph of three jobs runs in its order (Slurm waits for the jobs before,
// afterok); a failing item is retried by its retries.
TEST_F(FarmSlurm, RunsAGraphInOrderAndRetriesAFailingItem) {
  ASSERT_TRUE(startFarm()) << farm->log();
  const int a = submit({"--name", "a"}, "sleep 1; echo a >> order");
  const int b = submit({"--name", "b", "--after", std::to_string(a)}, "echo b >> order");
  const int c = submit({"--name", "c", "--after", std::to_string(b), "--retries", "2"},
                       "echo c >> order; [ -e once ] || { touch once; exit 4; }");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_GT(c, 0);
  ASSERT_TRUE(ends(c, "complete")) << zt({"jobs", "--all"});
  EXPECT_EQ(jobStatus(a), "complete");
  EXPECT_EQ(jobStatus(b), "complete");
  EXPECT_EQ(FilesTestFolder::read(work / "order"), "a\nb\nc\nc\n");
  const nlohmann::json w = json({"work", std::to_string(c)});
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0]["exit_status"], 0);
  const std::string history = zt({"history", std::to_string(c)});
  EXPECT_NE(history.find("retried (1 time(s), by Slurm)"), std::string::npos) << history;
}

// A job handed over behind another (Slurm's afterok) can run and end in
// Slurm before ztfarm has seen the first one end: here ztfarm is stopped
// (SIGSTOP) while both run, so its next poll finds both ended at once, the
// second while the farm still counts it blocked.  It ends complete all the
// same, rather than staying pending with its one item done.
TEST_F(FarmSlurm, AJobThatEndedBeforeTheFarmSawItsDependencyEndEnds) {
  ASSERT_TRUE(startFarm()) << farm->log();
  const int a = submit({"--name", "a"}, "sleep 5; echo a >> order");
  const int b = submit({"--name", "b", "--after", std::to_string(a)}, "echo b >> order");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  std::map<std::string, std::string> handed;
  ASSERT_TRUE(waitFor([&] { return (handed = arraysByComment()).size() == 2; })) << zt({"jobs", "--all"});
  ASSERT_EQ(kill(farm->pid(), SIGSTOP), 0);
  // Both arrays ended in Slurm (no zt meanwhile: ztfarm answers nothing).
  const auto allCompleted = [&] {
    for (const auto& h : handed) {
      const SlurmExecResult r = slurm({"squeue", "-h", "-r", "-t", "all", "-j", h.first, "-o", "%T"});
      if (!r.ran || r.exitStatus != 0 || r.out != "COMPLETED\n") return false;
    }
    return true;
  };
  const bool ended = waitFor(allCompleted);
  ASSERT_EQ(kill(farm->pid(), SIGCONT), 0);
  ASSERT_TRUE(ended) << FilesTestFolder::read(work / "order");
  EXPECT_TRUE(ends(b, "complete")) << zt({"jobs", "--all"});
  EXPECT_EQ(jobStatus(a), "complete");
  EXPECT_EQ(FilesTestFolder::read(work / "order"), "a\nb\n");
}

// kill ends running work in Slurm too; hold keeps a job that waits for
// another from starting when that one ends, release lets it run.
TEST_F(FarmSlurm, KillsHoldsAndReleases) {
  ASSERT_TRUE(startFarm()) << farm->log();
  const int runs = submit({"--frames", "1-2", "--name", "long"}, "sleep 300");
  ASSERT_GT(runs, 0);
  ASSERT_TRUE(waitFor([&] { return bothRunning(runs); })) << zt({"work", std::to_string(runs)});
  // first ends once told to (at most a minute): held waits for it.
  const int first =
      submit({"--name", "first"}, "for i in $(seq 600); do [ -e go ] && exit 0; sleep 0.1; done; exit 1");
  const int held = submit({"--name", "held", "--after", std::to_string(first)}, "echo ran > held.out");
  ASSERT_GT(held, 0);
  int status = -1;
  EXPECT_EQ(zt({"hold", std::to_string(held)}, &status), "hold " + std::to_string(held) + "\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(zt({"kill", std::to_string(runs)}, &status), "kill " + std::to_string(runs) + "\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(jobStatus(runs), "killed");
  // Gone from Slurm's running work, and kept killed once Slurm says so.
  ASSERT_TRUE(waitFor([&] {
    const SlurmExecResult q = slurm({"squeue", "-h", "-t", "running", "-n", "long", "-o", "%i"});
    return q.ran && q.exitStatus == 0 && q.out.empty();
  }));
  work.write("go", "");
  ASSERT_TRUE(ends(first, "complete"));
  // The poll after first's end sees held's item waiting, held.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(items(held).at("1"), "pending");
  EXPECT_EQ(jobStatus(held), "blocked");
  EXPECT_NE(access((work / "held.out").c_str(), F_OK), 0);
  EXPECT_EQ(zt({"release", std::to_string(held)}, &status), "release " + std::to_string(held) + "\n");
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(ends(held, "complete")) << zt({"history", std::to_string(held)});
  EXPECT_EQ(FilesTestFolder::read(work / "held.out"), "ran\n");
  for (const auto& i : items(runs)) EXPECT_EQ(i.second, "killed") << i.first;
}

// A job that Slurm refuses (here: a partition it does not have) fails, its
// history says why; ztfarm is not stopped by it.
TEST_F(FarmSlurm, RefusedBySlurmFailsTheJob) {
  ASSERT_TRUE(farm->start(1, {"--backend", "slurm", "--slurm-opt=--partition=nosuch"}, 30000)) << farm->log();
  const int id = submit({"--name", "refused"}, "true");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(waitFor([&] { return jobStatus(id) == "failed"; }, 30)) << farm->log();
  const std::string history = zt({"history", std::to_string(id)});
  EXPECT_NE(history.find("Slurm refused the job: Slurm's sbatch failed"), std::string::npos) << history;
  EXPECT_EQ(farm->log().find("does not answer"), std::string::npos) << farm->log();
}

// ztfarm killed mid-run and started again follows its Slurm jobs again:
// each array submitted once, its items not queued again.
TEST_F(FarmSlurm, RestartedMidRunFindsItsSlurmJobs) {
  ASSERT_TRUE(startFarm()) << farm->log();
  const int id = submit({"--frames", "1-4", "--name", "restart"}, "sleep 4; echo done $ZT_FRAME_NUMBER");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(waitFor([&] {
    const auto st = items(id);
    return st.size() == 4 && st.at("1") == "running";
  })) << zt({"work", std::to_string(id)});
  const std::map<std::string, std::string> before = arraysByComment();
  ASSERT_EQ(before.size(), 1u);
  farm->kill9();
  ASSERT_TRUE(startFarm()) << farm->log();
  ASSERT_TRUE(ends(id, "complete")) << zt({"work", std::to_string(id)});
  EXPECT_EQ(arraysByComment(), before);
  EXPECT_EQ(zt({"log", std::to_string(id) + ":3"}), "done 3\n");
  const std::string history = zt({"history", std::to_string(id)});
  EXPECT_EQ(history.find("ztfarm restarted"), std::string::npos) << history;
  EXPECT_NE(farm->log().find("following 1 job(s) handed to Slurm before"), std::string::npos) << farm->log();
}

// A retry of items whose array Slurm no longer knows (forgotten after its
// MinJobAge; here the array's id in the job's folder is one Slurm never
// gave, as it is after it forgot) submits them again as a new array,
// rather than failing them as lost.
TEST_F(FarmSlurm, RetriesItemsWhoseArraySlurmForgot) {
  ASSERT_TRUE(startFarm()) << farm->log();
  const int id = submit({"--frames", "1-3", "--name", "forgot"}, "echo run $ZT_FRAME_NUMBER >> runs; [ -e ok ]");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(ends(id, "failed")) << zt({"work", std::to_string(id)});
  const std::string handle = slurmHandle(id);
  ASSERT_FALSE(handle.empty()) << zt({"history", std::to_string(id)});
  farm->kill9();
  folder.write("data/slurm/" + handle + "/arrays", "0 67100000\n");
  ASSERT_TRUE(startFarm()) << farm->log();
  work.write("ok", "");
  int status = -1;
  EXPECT_EQ(zt({"retry", std::to_string(id)}, &status), "retry " + std::to_string(id) + "\n");
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(ends(id, "complete")) << zt({"history", std::to_string(id)}) << farm->log();
  EXPECT_EQ(arraysByComment().size(), 2u);  // the first array and the one of the items submitted again
  std::string runs = FilesTestFolder::read(work / "runs");
  std::multiset<std::string> lines;
  for (std::size_t from = 0, nl; (nl = runs.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.insert(runs.substr(from, nl - from));
  EXPECT_EQ(lines, (std::multiset<std::string>{"run 1", "run 1", "run 2", "run 2", "run 3", "run 3"}));
  EXPECT_EQ(zt({"history", std::to_string(id)}).find("lost"), std::string::npos);
  EXPECT_EQ(zt({"log", std::to_string(id) + ":2"}), "");  // its command writes to a file only
}

// A submission Slurm's controller forgot, as one killed with -9 forgets
// what came after its last saved state (here: the real array cancelled
// while ztfarm was down, and the job's folder naming an id Slurm never
// gave), its items' runs cut short without a status line: each item ends
// failed, says it was lost, and its last history line names the status it
// has, as a status and its history must agree however the item ended.
TEST_F(FarmSlurm, ItemsSlurmLostEndFailedAndTheirHistorySaysSo) {
  ASSERT_TRUE(startFarm()) << farm->log();
  const int id = submit({"--frames", "1-2", "--name", "lost"}, "sleep 60");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(waitFor([&] { return bothRunning(id); })) << zt({"work", std::to_string(id)});
  const std::string handle = slurmHandle(id);
  ASSERT_FALSE(handle.empty()) << zt({"history", std::to_string(id)});
  farm->kill9();
  for (const std::string& a : arrays()) slurm({"scancel", a});
  ASSERT_TRUE(waitFor([&] {
    return slurm({"squeue", "-h", "-t", "pending,running,completing", "-n", "lost", "--me"}).out.empty();
  })) << slurm({"squeue", "-t", "all"}).out;
  for (const char* item : {"1", "2"})
    ASSERT_NE(access((folder / ("data/slurm/" + handle + "/status/" + item)).c_str(), F_OK), 0) << item;
  folder.write("data/slurm/" + handle + "/arrays", "0 67100000\n");
  ASSERT_TRUE(startFarm()) << farm->log();
  ASSERT_TRUE(ends(id, "failed")) << zt({"history", std::to_string(id)}) << farm->log();
  EXPECT_EQ(items(id), (std::map<std::string, std::string>{{"1", "failed"}, {"2", "failed"}}));
  const nlohmann::json lines = json({"history", std::to_string(id)});
  ASSERT_TRUE(lines.is_array()) << lines.dump();
  std::map<std::string, std::string> last;
  for (const auto& h : lines)
    if (h.contains("item") && h.contains("event")) last[h["item"].get<std::string>()] = h["event"].get<std::string>();
  ASSERT_EQ(last.size(), 2u) << lines.dump();
  for (const auto& l : last) {
    EXPECT_EQ(l.second.rfind("failed (", 0), 0u) << l.first << ": " << l.second;
    EXPECT_NE(l.second.find("lost: Slurm no longer knows it"), std::string::npos) << l.first << ": " << l.second;
  }
}

// The folder of the jobs' files full (a tmpfs of 256 KiB that the test
// mounted in a mount namespace of its own, where ztfarm runs too, filled to
// the last page): a job cannot be handed over, and it waits, said once,
// rather than failing as refused; nothing of it reaches Slurm.  Once there
// is room it is handed over.
TEST_F(FarmSlurm, AFullSlurmFolderKeepsTheJobWaiting) {
  const std::string small = folder / "small";
  // Named apart from the arrays of earlier runs, which Slurm still lists.
  const std::string name = "fullfolder-" + std::to_string(getpid()) + "-" + std::to_string(time(nullptr));
  const std::string got = smalldisk::run(small, "size=256k,mode=0700", [&]() -> std::string {
    // This ztfarm is a child of the namespace's process: it sees the tmpfs.
    farm = std::make_unique<FarmProcess>(ZTFARM_PROGRAM, folder / "data");
    if (!farm->start(1, {"--backend", "slurm", "--slurm-folder", small}, 30000))
      return "ztfarm did not start: " + farm->log();
    std::ostringstream out;
    auto done = [&] {
      slurm({"scancel", "-n", name});
      const std::string log = farm->log();
      farm->stop();
      farm.reset();
      if (!out.str().empty()) out << "ztfarm log:\n" << log;
      return out.str();
    };
    if (!smalldisk::fill(small + "/filler")) return "the tmpfs was not filled";
    const int id = submit({"--name", name}, "true");
    if (id <= 0) return "not submitted";
    if (!waitFor([&] { return farm->log().find("WARNING: cannot hand job") != std::string::npos; }, 30)) {
      out << "never said that it cannot hand the job over\n";
      return done();
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // a few more tries
    if (jobStatus(id) != "pending") out << "job " << jobStatus(id) << "\n";
    if (items(id)["1"] != "pending") out << "item " << items(id)["1"] << "\n";
    const std::string log = farm->log();
    const std::size_t said = log.find("WARNING: cannot hand job " + std::to_string(id) + " to Slurm: cannot write");
    if (said == std::string::npos) out << "the warning does not say why\n";
    else if (log.find("WARNING: cannot hand job", said + 1) != std::string::npos) out << "said more than once\n";
    if (!slurm({"squeue", "-h", "-t", "all", "-n", name, "-o", "%i"}).out.empty()) out << "Slurm has it\n";
    if (zt({"history", std::to_string(id)}).find("handed over") != std::string::npos) out << "handed over\n";
    // Room again: handed over (its tasks, which do not see this tmpfs, are
    // no matter here).
    if (::remove((small + "/filler").c_str()) != 0) out << "filler not removed\n";
    if (!waitFor([&] { return zt({"history", std::to_string(id)}).find("handed over") != std::string::npos; }, 30))
      out << "not handed over once there was room\n";
    return done();
  }, 240);
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got, "");
}

// Time limits on Slurm: the arrays carry --time (whole minutes), and
// ztfarm holds items and jobs to their seconds, cancelling what runs past
// them in Slurm.
TEST_F(FarmSlurm, ItemAndJobTimeLimitsEndTheirWorkInSlurm) {
  ASSERT_TRUE(startFarm()) << farm->log();
  struct Case {
    const char* flag;
    int seconds;
    bool job;  // the job's limit: the job fails with the reason
  };
  const Case kCases[] = {
      {"--item-time-limit", 3, false},
      {"--time-limit", 4, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.flag);
    const std::string name = std::string("limit") + (c.job ? "job-" : "item-") + std::to_string(getpid());
    const int id = submit({"--frames", "1-2", "--name", name, c.flag, std::to_string(c.seconds)}, "sleep 300");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor([&] { return bothRunning(id); })) << zt({"work", std::to_string(id)});
    const auto running = std::chrono::steady_clock::now();
    // Slurm's own limit: the seconds in whole minutes.
    const SlurmExecResult shown = slurm({"squeue", "-h", "-n", name, "-o", "%l"});
    EXPECT_NE(shown.out.find("1:00"), std::string::npos) << shown.out;
    ASSERT_TRUE(ends(id, "failed")) << zt({"work", std::to_string(id)});
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - running).count();
    // Its seconds, a poll of at most 3 s, a second of rounding, and room.
    EXPECT_LE(took, c.seconds + 8) << took;
    const std::string reason = "ran past its time limit of " + std::to_string(c.seconds) + " s";
    const nlohmann::json j = json({"job", std::to_string(id)});
    ASSERT_TRUE(j.is_array() && j.size() == 1) << j;
    for (const auto& w : j[0]["items"]) {
      EXPECT_EQ(w["status"], "failed") << j;
      EXPECT_EQ(w.value("result", ""), reason) << j;
    }
    if (c.job) {
      EXPECT_EQ(j[0].value("reason", ""), reason) << j;
    }
    EXPECT_TRUE(waitFor([&] {
      const SlurmExecResult q = slurm({"squeue", "-h", "-t", "running,pending", "-n", name, "-o", "%i"});
      return q.ran && q.exitStatus == 0 && q.out.empty();
    }, 30));
  }
}

// A job that waits in Slurm says why, as Slurm says it (a drained node),
// and runs once the node is back.
TEST_F(FarmSlurm, AWaitingJobShowsSlurmsReason) {
  ASSERT_TRUE(startFarm()) << farm->log();
  // The node goes back into service however the test ends.
  const auto resumeNode = [this] { slurm({"scontrol", "update", "nodename=ztnode", "state=resume"}); };
  struct Resume {
    std::function<void()> run;
    ~Resume() { run(); }
  } resume{resumeNode};
  const SlurmExecResult drained = slurm({"scontrol", "update", "nodename=ztnode", "state=drain", "reason=zt-test"});
  ASSERT_TRUE(drained.ran && drained.exitStatus == 0) << drained.err;
  const int id = submit({"--name", "drained"}, "true");
  ASSERT_GT(id, 0);
  std::string reason;
  EXPECT_TRUE(waitFor([&] {
    const nlohmann::json j = json({"job", std::to_string(id)});
    reason = j.is_array() && j.size() == 1 ? j[0].value("reason", "") : "";
    return reason.rfind("waits in Slurm: ", 0) == 0 && reason != "waits in Slurm: None";
  }, 60)) << reason;
  EXPECT_EQ(jobStatus(id), "pending");
  const std::string text = zt({"job", std::to_string(id)});
  EXPECT_NE(text.find("  reason: waits in Slurm: "), std::string::npos) << text;
  // The list of jobs says it too, in its JSON and in its table.
  const nlohmann::json listed = json({"jobs"});
  ASSERT_TRUE(listed.is_array() && listed.size() == 1) << listed;
  EXPECT_EQ(listed[0].value("reason", "").rfind("waits in Slurm: ", 0), 0u) << listed;
  EXPECT_NE(zt({"jobs"}).find("  waits in Slurm: "), std::string::npos);
  resumeNode();
  ASSERT_TRUE(ends(id, "complete")) << zt({"history", std::to_string(id)});
  const nlohmann::json done = json({"job", std::to_string(id)});
  EXPECT_FALSE(done[0].contains("reason")) << done;
}

// Slurm's controller stopped: ztfarm says so once and keeps its jobs as
// they were; its clients are still answered; a ztfarm started meanwhile
// names what is missing and ends; once the controller is back the work
// ends as it would have.
TEST_F(FarmSlurm, WithSlurmsControllerStopped) {
  ASSERT_TRUE(startFarm()) << farm->log();
  const int id = submit({"--frames", "1-2", "--name", "outage"}, "sleep 3");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(waitFor([&] { return items(id).at("1") == "running"; }));
  std::ifstream pidFile(n.dir + "/slurmctld.pid");
  pid_t pid = 0;
  ASSERT_TRUE(pidFile >> pid);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(waitFor([&] { return kill(pid, 0) != 0; }, 30));
  ASSERT_TRUE(waitFor([&] { return farm->log().find("Slurm does not answer") != std::string::npos; }, 60))
      << farm->log();
  // Requests are answered meanwhile without waiting for Slurm's commands
  // (a poll of a controller that is down takes about 9 s).
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    int status = -1;
    zt({"ping"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  // A command is an error reply, at once, and changes nothing.
  int status = -1;
  const auto t0 = std::chrono::steady_clock::now();
  const std::string held = zt({"hold", std::to_string(id)}, &status);
  EXPECT_NE(status, 0) << held;
  EXPECT_NE(held.find("Slurm did not carry it out for job " + std::to_string(id) +
                      ": Slurm's controller does not answer"),
            std::string::npos)
      << held;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(jobStatus(id), "running");
  // A kill likewise, and the log does not tell of one.
  const std::string killed = zt({"kill", std::to_string(id)}, &status);
  EXPECT_NE(status, 0) << killed;
  EXPECT_NE(killed.find("Slurm did not carry it out"), std::string::npos) << killed;
  EXPECT_EQ(jobStatus(id), "running");
  EXPECT_EQ(farm->log().find("job " + std::to_string(id) + " killed by request"), std::string::npos) << farm->log();
  // zt hosts is an error (the library's host info call shows no text).
  const auto t1 = std::chrono::steady_clock::now();
  const std::string hosts = zt({"hosts"}, &status);
  EXPECT_NE(status, 0) << hosts;
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(5));
  // A ztfarm started now does not start: it says why.
  FilesTestFolder other;
  FarmProcess second(ZTFARM_PROGRAM, other / "data");
  EXPECT_FALSE(second.start(1, {"--backend", "slurm"}, 60000));
  EXPECT_NE(second.log().find("ztfarm: --backend slurm: Slurm's controller does not answer"), std::string::npos)
      << second.log();
  // Nor one without Slurm's commands.
  const char* path = getenv("PATH");
  const std::string saved = path ? path : "";
  setenv("PATH", other.path().c_str(), 1);
  FarmProcess third(ZTFARM_PROGRAM, other / "data3");
  EXPECT_FALSE(third.start(1, {"--backend", "slurm"}, 30000));
  setenv("PATH", saved.c_str(), 1);
  EXPECT_NE(third.log().find("Slurm's commands are missing (sbatch, squeue, scancel, scontrol, sinfo)"),
            std::string::npos)
      << third.log();

  const SlurmExecResult up = slurmExec({ZT_SLURM_NODE_SCRIPT, "start", n.dir}, {}, 120000);
  ASSERT_TRUE(up.ran && up.exitStatus == 0) << up.err;
  ASSERT_TRUE(ends(id, "complete")) << zt({"work", std::to_string(id)});
  const std::string log = farm->log();
  const std::size_t said = log.find("Slurm does not answer");
  EXPECT_EQ(log.find("Slurm does not answer", said + 1), std::string::npos) << log;  // once
  EXPECT_NE(log.find("Slurm answers again"), std::string::npos) << log;
}

}  // namespace
}  // namespace farm_slurm_test
