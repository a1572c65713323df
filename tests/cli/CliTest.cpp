// zt as a real child process: against a real ztfarm on 127.0.0.1 with a
// data folder of its own, and against the test supervisor fixture for
// error replies and a supervisor that is not there.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtMessageTags.h"
#include "common/values/ZtTime.h"
#include "support/FarmProcess.h"
#include "support/FilesTestFolder.h"
#include "support/SkipOutsideCi.h"
#include "support/SmallDisk.h"
#include "support/TestSupervisor.h"

// Apart from the other test files compiled in the same batch.
namespace cli_test {

namespace {

using nlohmann::json;

// The outcome of one zt child run. Its peak memory is ru_maxrss from wait4, which on Linux is in
// kilobytes; the limit tests compare it to 256 * 1024.
struct ZtRun {
  int status = -1;  // exit status; -1 when killed or timed out
  std::string out;
  std::string err;
  long peakKb = -1;  // its peak resident memory (ru_maxrss)
};

// Environment of every run: a home of its own, the supervisor given.
std::vector<std::string> baseEnv(const std::string& home, const std::string& supervisor,
                                 const std::vector<std::string>& extra) {
  // A fixed environment replaces the tester's own, so nothing from the calling shell reaches zt
  // except what extra appends. The extra entries are added after the three base ones, not merged
  // by name.
  std::vector<std::string> env = {"HOME=" + home, "PATH=/usr/bin:/bin", "ZT_SUPERVISOR=" + supervisor};
  for (const auto& e : extra) env.push_back(e);
  return env;
}

// Only called in a forked child: execve replaces the process on success. The c_str() pointers stay
// valid because args and env outlive the call.
void execZt(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<const char*> argv = {ZT_PROGRAM};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::vector<const char*> envp;
  for (const auto& e : env) envp.push_back(e.c_str());
  envp.push_back(nullptr);
  execve(ZT_PROGRAM, const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()));
  // Reached only when execve failed. It exits with 127, the shell's status for a command that
  // cannot run, through _exit so the child neither runs the parent's atexit handlers nor flushes
  // stdio buffers copied at fork.
  _exit(127);
}

// Reads the descriptors until both close or the deadline passes; kills pid
// at the deadline.
void collect(pid_t pid, std::vector<std::pair<int, std::string*>> fds, int seconds, ZtRun& r) {
  // One deadline for the whole run. Each poll waits only for the time that is left, so the total
  // never exceeds seconds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!fds.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // Past the deadline the child is killed. Descriptors still open are closed below, and wait4
    // reaps it, so its status becomes -1 because it did not exit.
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    std::vector<pollfd> p;
    for (const auto& f : fds) p.push_back({f.first, POLLIN, 0});
    // A poll that timed out or was interrupted just goes round again, and the deadline is checked
    // at the top.
    if (poll(p.data(), p.size(), static_cast<int>(left.count())) <= 0) continue;
    // Walks backwards so that erasing fds[i] does not shift entries not yet visited. p and fds
    // share their indices.
    for (size_t i = p.size(); i-- > 0;) {
      // POLLHUP and POLLERR count too. A pipe whose writer is gone may report only a hang-up, and
      // the read below then returns 0.
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        fds[i].second->append(buf, static_cast<size_t>(n));
      } else {
        close(p[i].fd);
        fds.erase(fds.begin() + static_cast<long>(i));
      }
    }
  }
  // Only descriptors left open by a deadline kill remain here.
  for (const auto& f : fds) close(f.first);
  int st = 0;
  rusage use{};
  // Blocks until the child ends. peakKb is set only when wait4 reports this very child.
  if (wait4(pid, &st, 0, &use) == pid) r.peakKb = use.ru_maxrss;
  // A child ended by a signal, such as the SIGKILL above, gets -1 rather than an exit status.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// dir: the folder zt runs in (empty: this process's).
ZtRun runZt(const std::vector<std::string>& args, const std::vector<std::string>& env, int seconds = 60,
            const std::string& dir = "") {
  ZtRun r;
  int out[2], err[2];
  // If a pipe cannot be made, the run returns its defaults (status -1) without starting zt.
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  // Flushes stdio before fork so buffered test output is not written twice, once by each process.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The pipes' write ends become zt's stdout and stderr. All four original descriptors are
    // closed, so the parent sees end of file once zt and its children have exited.
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]); close(out[1]); close(err[0]); close(err[1]);
    // A folder that cannot be entered ends the child with 126, apart from execZt's 127.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    execZt(args, env);
  }
  // The parent must close its write ends. Otherwise read() never returns 0 and collect would run
  // to the deadline.
  close(out[1]);
  close(err[1]);
  collect(pid, {{out[0], &r.out}, {err[0], &r.err}}, seconds, r);
  return r;
}

// The same under a pseudo-terminal: out holds what the terminal showed.
// cols: the terminal's width (0: the system's default).
ZtRun runZtOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    int seconds = 60, int cols = 0) {
  ZtRun r;
  int master = -1;
  // A window size is passed to forkpty only when cols > 0. With cols 0 the terminal keeps the
  // system's default size, and ws_row is unused.
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(cols);
  std::fflush(nullptr);
  // forkpty gives the child a new terminal as stdin, stdout and stderr, and master receives
  // everything it shows. Line ends arrive as "\r\n", which the table tests strip.
  const pid_t pid = forkpty(&master, nullptr, nullptr, cols > 0 ? &size : nullptr);
  if (pid < 0) return r;
  // The master alone is collected. Reading it fails or ends once zt and the terminal's last holder
  // have gone, which collect treats as closed.
  if (pid == 0) execZt(args, env);
  collect(pid, {{master, &r.out}}, seconds, r);
  return r;
}

// zt writing into a pipe whose reader, like `head -1`, takes the first
// line and goes.  How zt ended, and how long after the reader went.
struct ClosedReader {
  bool ended = false;      // within the time given
  int signal = 0;          // the signal that ended it; 0: it exited
  int status = -1;         // its exit status when it exited
  std::string firstLine;
  double secondsAfter = 0;  // from the reader's going to zt's end
};

// Runs zt as the first stage of a pipe and reads as `head -1` would: one line, then the read end
// is closed. It measures how zt ends and how long after.
ClosedReader runZtIntoHead(const std::vector<std::string>& args, const std::vector<std::string>& env, int seconds) {
  ClosedReader r;
  int out[2];
  if (pipe(out) != 0) return r;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    // stderr goes to /dev/null so only the stdout pipe can block or signal zt.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(out[0]);
    close(out[1]);
    execZt(args, env);
  }
  close(out[1]);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The first line, read a byte at a time so that nothing after it is taken.
  for (char ch = 0; std::chrono::steady_clock::now() < end && ch != '\n';) {
    pollfd p{out[0], POLLIN, 0};
    // Polls in 100 ms steps so the deadline is rechecked even while zt writes nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    // End of file before a newline also stops the reading. firstLine then holds whatever came.
    if (read(out[0], &ch, 1) != 1) break;
    r.firstLine += ch;
  }
  // Closing the only read end is the reader going away. zt's next write into the pipe then raises
  // SIGPIPE.
  close(out[0]);
  // The measured interval runs from this moment to zt's end, so it includes up to 20 ms of polling
  // granularity.
  const auto gone = std::chrono::steady_clock::now();
  int st = 0;
  pid_t done = 0;
  // Polls without blocking every 20 ms, until the deadline shared with the reading above.
  while ((done = waitpid(pid, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // zt still running at the deadline: it is killed and reaped, and ended stays false so the test
  // can report it.
  if (done == 0) {
    ::kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return r;
  }
  r.ended = true;
  // Reached only when zt ended in time. Exactly one of signal or status is filled in, depending on
  // how it ended.
  r.secondsAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
  if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

// One ztfarm serves every test of this suite, with its data folder inside a shared test folder.
// Tests see each other's jobs and variables, so each works with the ids and names it submitted
// itself.
class CliFarmTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The statics are heap objects made here and deleted in TearDownTestSuite, so they live across
    // all the suite's tests.
    folder = new FilesTestFolder;
    farm = new FarmProcess(ZTFARM_PROGRAM, *folder / "data");
    // A start that fails stops the suite's setup. Each test then fails on its own calls.
    ASSERT_TRUE(farm->start(2));
  }
  static void TearDownTestSuite() {
    // The farm is deleted before the folder that holds its data.
    delete farm;
    delete folder;
    farm = nullptr;
    folder = nullptr;
  }
  void TearDown() override {
    // Prints the farm's log only for a failed test, so a passing run stays quiet.
    if (HasFailure() && farm) std::fprintf(stderr, "ztfarm log:\n%s\n", farm->log().c_str());
  }

  // Runs zt against the suite's farm with the shared folder as HOME. The farm's address comes in
  // through ZT_SUPERVISOR.
  static ZtRun zt(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
    return runZt(args, baseEnv(folder->path(), farm->where(), extra));
  }

  // Submits and answers the new id (from --json), or 0.  dir: the folder
  // zt runs in.
  static int submit(const std::vector<std::string>& args, const std::string& dir = "") {
    // --json comes before the subcommand as a global option. The remaining arguments follow
    // "submit" unchanged.
    std::vector<std::string> all = {"--json", "submit"};
    all.insert(all.end(), args.begin(), args.end());
    const ZtRun r = runZt(all, baseEnv(folder->path(), farm->where(), {}), 60, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // Parses without exceptions. Output that is not JSON, or has no "id", yields 0, which callers
    // catch with ASSERT_GT(id, 0).
    const json j = json::parse(r.out, nullptr, false);
    return j.is_object() && j.contains("id") ? j["id"].get<int>() : 0;
  }

  // Waits for the jobs and answers zt wait's exit status.
  static int waitFor(const std::vector<int>& ids) {
    // Polls every 0.2 s and gives up after 90 s. One argument is appended per job id.
    std::vector<std::string> args = {"wait", "--every", "0.2", "--timeout", "90"};
    for (int id : ids) args.push_back(std::to_string(id));
    const ZtRun w = zt(args);
    // 0 and 2 are the statuses a wait that saw its jobs end can give. WaitTellsHowJobsEnded and
    // KillEndsARunningJob show 2 for a failed or killed job.
    EXPECT_TRUE(w.status == 0 || w.status == 2) << w.err;
    return w.status;
  }

  // The --json output of a zt run, checked for exit status 0.
  static json jsonOf(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--json"};
    all.insert(all.end(), args.begin(), args.end());
    const ZtRun r = zt(all);
    EXPECT_EQ(r.status, 0) << r.err;
    // Output that is not JSON fails the test but is still returned. The caller's own is_array or
    // size checks then fail too.
    json j = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out;
    return j;
  }

  static std::string status(int id) {
    const json j = jsonOf({"job", std::to_string(id)});
    // Answers "" unless exactly one job came back, so polling loops simply keep waiting.
    return j.is_array() && j.size() == 1 ? j[0]["status"].get<std::string>() : std::string();
  }

  // A file in the test folder with that text; answers its path.
  static std::string writeFile(const std::string& name, const std::string& text) {
    // Writes in binary mode into the shared folder, replacing any earlier file of that name. The
    // path is returned whether or not the write worked.
    const std::string path = folder->path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  static FilesTestFolder* folder;
  static FarmProcess* farm;
};

// Both stay null outside the suite's setup and teardown.
FilesTestFolder* CliFarmTest::folder = nullptr;
FarmProcess* CliFarmTest::farm = nullptr;

TEST_F(CliFarmTest, PingAnswers) {
  const ZtRun r = zt({"ping"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "supervisor is alive\n");
}

TEST_F(CliFarmTest, SubmittedJobRunsItsFramesAndShowsItsLog) {
  // "1-5x2" means frames 1 to 5 in steps of 2, giving items 1, 3 and 5 as the names check below
  // shows. $ZT_FRAME_NUMBER stays unexpanded here and is read by each item's shell.
  const int id = submit({"--name", "frames", "--frames", "1-5x2", "--",
                         "echo frame $ZT_FRAME_NUMBER"});
  ASSERT_GT(id, 0);
  const ZtRun w = zt({"wait", "--every", "0.2", "--timeout", "90", std::to_string(id)});
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.out, "job " + std::to_string(id) + ": complete\n");

  const ZtRun log = zt({"log", std::to_string(id)});
  EXPECT_EQ(log.status, 0) << log.err;
  // Each line is matched with its newlines, so "frame 1" cannot match inside a longer line.
  for (const char* line : {"\nframe 1\n", "\nframe 3\n", "\nframe 5\n"})
    EXPECT_NE(log.out.find(line), std::string::npos) << log.out;

  const ZtRun job = zt({"--json", "job", std::to_string(id)});
  ASSERT_EQ(job.status, 0) << job.err;
  const json j = json::parse(job.out, nullptr, false);
  ASSERT_TRUE(j.is_array() && j.size() == 1) << job.out;
  EXPECT_EQ(j[0]["id"], id);
  EXPECT_EQ(j[0]["name"], "frames");
  EXPECT_EQ(j[0]["status"], "complete");
  EXPECT_EQ(j[0]["items_total"], 3);
  EXPECT_EQ(j[0]["items_done"], 3);
  std::vector<std::string> names;
  for (const auto& w2 : j[0]["items"]) names.push_back(w2["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"1", "3", "5"}));

  // --name takes a pattern. rfind("fra", 0) == 0 checks that every job listed starts with it.
  const ZtRun jobs = zt({"--json", "jobs", "--all", "--name", "fra*"});
  ASSERT_EQ(jobs.status, 0) << jobs.err;
  const json list = json::parse(jobs.out, nullptr, false);
  ASSERT_TRUE(list.is_array()) << jobs.out;
  bool seen = false;
  for (const auto& e : list) {
    EXPECT_EQ(e["name"].get<std::string>().rfind("fra", 0), 0u);
    if (e["id"] == id) seen = true;
  }
  EXPECT_TRUE(seen) << jobs.out;
}

TEST_F(CliFarmTest, WaitTellsHowJobsEnded) {
  const int good = submit({"--", "true"});
  // The item's shell exits with 3, so this job ends failed and wait's status becomes 2.
  const int bad = submit({"--", "sh", "-c", "exit 3"});
  ASSERT_GT(good, 0);
  ASSERT_GT(bad, 0);
  const ZtRun w = zt({"wait", "--every", "0.2", "--timeout", "90", std::to_string(good), std::to_string(bad)});
  EXPECT_EQ(w.status, 2) << w.err;
  EXPECT_NE(w.out.find("job " + std::to_string(good) + ": complete\n"), std::string::npos) << w.out;
  EXPECT_NE(w.out.find("job " + std::to_string(bad) + ": failed\n"), std::string::npos) << w.out;
  // zt status: the words of a cluster status command (Snakemake's).
  const int running = submit({"--", "sleep 60"});
  ASSERT_GT(running, 0);
  const ZtRun st = zt({"status", std::to_string(good), std::to_string(bad), std::to_string(running)});
  EXPECT_EQ(st.status, 0) << st.err;
  // One word per id, in the order the ids were given: complete becomes success, and the other two
  // keep their own words.
  EXPECT_EQ(st.out, "success\nfailed\nrunning\n");
  EXPECT_EQ(zt({"kill", std::to_string(running)}).status, 0);
  const ZtRun missing = zt({"status", "999999"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no job 999999"), std::string::npos) << missing.err;
}

TEST_F(CliFarmTest, KillEndsARunningJob) {
  const int id = submit({"--name", "sleeper", "--", "sleep", "60"});
  ASSERT_GT(id, 0);
  bool running = false;
  // Polls up to 300 × 100 ms, 30 s, until the job runs, so the kill ends a running job rather than
  // one still waiting.
  for (int i = 0; i < 300 && !running; ++i) {
    const ZtRun j = zt({"--json", "job", std::to_string(id)});
    const json doc = json::parse(j.out, nullptr, false);
    running = doc.is_array() && !doc.empty() && doc[0]["status"] == "running";
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(running);
  const ZtRun k = zt({"kill", std::to_string(id)});
  EXPECT_EQ(k.status, 0) << k.err;
  EXPECT_EQ(k.out, "kill " + std::to_string(id) + "\n");
  const ZtRun w = zt({"wait", "--every", "0.2", "--timeout", "60", std::to_string(id)});
  // A killed job makes wait exit with 2, as a failed one does.
  EXPECT_EQ(w.status, 2) << w.err;
  EXPECT_EQ(w.out, "job " + std::to_string(id) + ": killed\n");
}

TEST_F(CliFarmTest, VariablesAreSetReadAndDeleted) {
  EXPECT_EQ(zt({"var", "set", "colour", "red"}).status, 0);
  const ZtRun got = zt({"var", "get", "colour"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "red\n");
  EXPECT_EQ(zt({"var", "del", "colour"}).status, 0);
  const ZtRun gone = zt({"var", "get", "colour"});
  EXPECT_EQ(gone.status, 1);
  // Only the prefix is fixed. The rest is the farm's own reason.
  EXPECT_EQ(gone.err.rfind("zt: var get colour: ", 0), 0u) << gone.err;
}

// A change of a variable that the farm refused is an error with the
// farm's reason, and changes nothing.
TEST_F(CliFarmTest, ARefusedVariableChangeIsAnError) {
  // --job 999999 scopes the variable to a job that does not exist, so the farm refuses it.
  const ZtRun set = zt({"var", "set", "x", "y", "--job", "999999"});
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(set.err, "zt: var set x: no job 999999 (error 100000)\n");
  EXPECT_EQ(set.out, "");
  EXPECT_EQ(zt({"var", "get", "x", "--job", "999999"}).status, 1);
}

TEST_F(CliFarmTest, WaitOnATerminalDrawsAProgressBar) {
  const int id = submit({"--frames", "1-4", "--", "true"});
  ASSERT_GT(id, 0);
  const auto env = baseEnv(folder->path(), farm->where(), {});
  // No width is given, so the terminal has the system's default size. A finished job of 4 items
  // draws a full bar of 30 '#'.
  const ZtRun w = runZtOnTerminal({"wait", "--every", "0.2", "--timeout", "90", std::to_string(id)}, env);
  EXPECT_EQ(w.status, 0) << w.out;
  EXPECT_NE(w.out.find("job " + std::to_string(id) + " [" + std::string(30, '#') + "] 4/4 "),
            std::string::npos) << w.out;
  // On a terminal the word complete is wrapped in green and reset escapes.
  EXPECT_NE(w.out.find("\033[32mcomplete\033[0m"), std::string::npos) << w.out;

  auto plain = env;
  // With NO_COLOR set, the bar is still drawn but no green escape appears.
  plain.push_back("NO_COLOR=1");
  // Called without --every or --timeout: the job has already ended, so the first answer finishes
  // the wait.
  const ZtRun p = runZtOnTerminal({"wait", std::to_string(id)}, plain);
  EXPECT_EQ(p.status, 0) << p.out;
  EXPECT_NE(p.out.find("] 4/4 "), std::string::npos) << p.out;
  EXPECT_EQ(p.out.find("\033[32m"), std::string::npos) << p.out;
}

TEST_F(CliFarmTest, HistoryTellsWhatHappenedToAJob) {
  const int id = submit({"--name", "told", "--frames", "1-2", "--", "true"});
  ASSERT_GT(id, 0);
  ASSERT_EQ(waitFor({id}), 0);
  const ZtRun h = zt({"history", std::to_string(id)});
  ASSERT_EQ(h.status, 0) << h.err;
  EXPECT_EQ(h.out.rfind("TIME", 0), 0u) << h.out;
  // The table's second column is wide enough that the event follows after blanks.
  EXPECT_NE(h.out.find("job         submitted (by "), std::string::npos) << h.out;

  const json list = jsonOf({"history", std::to_string(id)});
  // At least the job's submitted, running and complete events plus the items' events.
  ASSERT_TRUE(list.is_array() && list.size() >= 4) << list;
  std::vector<std::string> job, item1;
  for (const auto& e : list) {
    EXPECT_TRUE(e["time"].is_number()) << e;
    const std::string event = e["event"];
    // Compares only the event's first word, because events carry more words after it.
    const std::string first = event.substr(0, event.find(' '));
    // Entries with "item" belong to an item, and only item 1's are kept. Entries with neither
    // "item" nor "instance" are the job's own.
    if (e.contains("item")) {
      if (e["item"] == "1") item1.push_back(first);
    } else if (!e.contains("instance")) {
      job.push_back(first);
    }
  }
  EXPECT_EQ(job, (std::vector<std::string>{"submitted", "running", "complete"}));
  EXPECT_EQ(item1, (std::vector<std::string>{"started", "complete"}));

  const ZtRun none = zt({"history", "99999"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "zt: history 99999: no job 99999\n");
}

TEST_F(CliFarmTest, WorkItemsShowTheirStatusLogAndRetry) {
  const int id = submit({"--name", "items", "--frames", "1-3", "--",
                         "echo out $ZT_FRAME_NUMBER; test $ZT_FRAME_NUMBER != 2"});
  ASSERT_GT(id, 0);
  ASSERT_EQ(waitFor({id}), 2);
  const std::string job = std::to_string(id);

  json items = jsonOf({"work", job});
  ASSERT_TRUE(items.is_array() && items.size() == 3) << items;
  const char* kStatus[] = {"complete", "failed", "complete"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i]["name"], std::to_string(i + 1));
    EXPECT_EQ(items[i]["status"], kStatus[i]);
    EXPECT_TRUE(items[i]["instance"].is_number());
    // No item has been retried yet, so each shows 0 retries with a start and completion time.
    EXPECT_EQ(items[i]["retries"], 0);
    EXPECT_TRUE(items[i]["started"].is_number());
    EXPECT_TRUE(items[i]["completed"].is_number());
  }
  const ZtRun table = zt({"work", job});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out.rfind("ITEM  STATUS    INSTANCE", 0), 0u) << table.out;
  // Item 2's row in the text table shows failed in the STATUS column.
  EXPECT_NE(table.out.find("\n2     failed    "), std::string::npos) << table.out;

  // One item's lines, not its neighbours': its command's output alone, or
  // with --full its whole part of the log.
  struct LogCase {
    std::string item;
    std::string has, hasNot;
  };
  const LogCase kLogs[] = {{"1", "\nout 1\n", "out 3"}, {"2", "\nout 2\n", "out 1"}, {"3", "\nout 3\n", "out 2"}};
  for (const auto& c : kLogs) {
    SCOPED_TRACE(c.item);
    const ZtRun log = zt({"log", job + ":" + c.item});
    EXPECT_EQ(log.status, 0) << log.err;
    // substr(1) drops the leading newline. An item's log is its command's output alone, so "out
    // N\n" is all of it.
    EXPECT_EQ(log.out, c.has.substr(1)) << log.out;
    const ZtRun full = zt({"log", "--full", job + ":" + c.item});
    EXPECT_EQ(full.status, 0) << full.err;
    EXPECT_NE(full.out.find(c.has), std::string::npos) << full.out;
    EXPECT_EQ(full.out.find(c.hasNot), std::string::npos) << full.out;
    // It begins with the line that tells the item began.
    const std::string first = full.out.substr(0, full.out.find('\n'));
    // The item's part of the full log starts with the farm's "got work" line for that job and
    // item.
    EXPECT_NE(first.find("got work: " + job + ":" + c.item + " - "), std::string::npos) << full.out;
  }

  const ZtRun retry = zt({"--json", "retry", job + ":2"});
  ASSERT_EQ(retry.status, 0) << retry.err;
  const json r = json::parse(retry.out, nullptr, false);
  // The reply lists no whole jobs under "retry" and names the one item under "items".
  EXPECT_EQ(r, json::parse(R"({"retry": [], "items": [{"id": )" + job + R"(, "item": "2"}]})")) << retry.out;
  // The retried item fails again, so the job again ends with 2, and item 2 now counts one retry.
  ASSERT_EQ(waitFor({id}), 2);
  items = jsonOf({"work", job});
  ASSERT_TRUE(items.is_array() && items.size() == 3) << items;
  EXPECT_EQ(items[1]["retries"], 1);
  EXPECT_EQ(items[1]["status"], "failed");
  EXPECT_EQ(items[0]["retries"], 0);

  // An item that did not fail is not run again.
  const ZtRun done = zt({"retry", job + ":1,3"});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, "");
}

TEST_F(CliFarmTest, AfterHoldsAJobUntilTheOtherCompleted) {
  // The first job runs until the test lets it end (at most a minute).
  const std::string gate = folder->path() + "/gate";
  // The item loops until the gate file exists. timeout 60 ends it after a minute if the test never
  // writes the gate.
  const int first = submit({"--name", "first", "--",
                            "timeout 60 sh -c 'until [ -e " + gate + " ]; do sleep 0.1; done'"});
  ASSERT_GT(first, 0);
  const int second = submit({"--name", "second", "--after", std::to_string(first), "--", "true"});
  ASSERT_GT(second, 0);
  // Checked right after submitting: the dependent job is blocked from the start.
  EXPECT_EQ(status(second), "blocked");
  writeFile("gate", "");
  ASSERT_EQ(waitFor({second}), 0);
  EXPECT_EQ(status(first), "complete");
  // It ran only after the first one had ended.
  const json a = jsonOf({"work", std::to_string(first)});
  const json b = jsonOf({"work", std::to_string(second)});
  ASSERT_TRUE(a.size() == 1 && b.size() == 1) << a << b;
  // Both times are whole seconds, so equal values pass. The second's start is not before the
  // first's completion.
  EXPECT_GE(b[0]["started"].get<int>(), a[0]["completed"].get<int>());

  // On a job that failed it waits for ever.
  const int bad = submit({"--", "false"});
  ASSERT_EQ(waitFor({bad}), 2);
  const int held = submit({"--after", std::to_string(bad), "--", "true"});
  // Half a second gives the farm time to start the job had it treated the failed dependency as
  // met.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(status(held), "blocked");
  EXPECT_EQ(zt({"kill", std::to_string(held)}).status, 0);
}

// The other ways of waiting: for an end of any kind, for a failure.
TEST_F(CliFarmTest, AfterAnyAndAfterNotOkWaitForTheirEnds) {
  const int first = submit({"--", "true"});
  const int bad = submit({"--", "false"});
  ASSERT_GT(first, 0);
  ASSERT_GT(bad, 0);
  ASSERT_EQ(waitFor({first, bad}), 2);
  struct Case {
    std::string after;
    int on;
    const char* ends;  // the waiting job's end; "blocked": it never starts
  };
  // Each row pairs a kind of dependency with the job it names: afterany runs after either end,
  // afternotok only after a failure, afterok only after a success.
  const Case kCases[] = {
      {"afterany:", bad, "complete"},      {"afterany:", first, "complete"},
      {"afternotok:", bad, "complete"},    {"afternotok:", first, "blocked"},
      {"afterok:", first, "complete"},     {"afterok:", bad, "blocked"},
  };
  for (const Case& c : kCases) {
    const std::string after = c.after + std::to_string(c.on);
    SCOPED_TRACE(after);
    const int id = submit({"--after", after, "--", "true"});
    ASSERT_GT(id, 0);
    // A waiting job that must stay blocked is checked after half a second, then killed, so it does
    // not stay on the shared farm.
    if (std::string(c.ends) == "blocked") {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(status(id), "blocked");
      EXPECT_EQ(zt({"kill", std::to_string(id)}).status, 0);
    } else {
      EXPECT_EQ(waitFor({id}), 0);
    }
  }
  // An unknown kind, a missing id, a non-number, a negative id and a decimal each give the same
  // usage message.
  for (const std::string bad : {"afterbad:3", "afterany:", "afterany:x", "afternotok:-3", "3.1"}) {
    const ZtRun r = zt({"submit", "--after", bad, "--", "true"});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.err, "zt: submit: --after wants a job id, or afterok:ID, afterany:ID or afternotok:ID: " + bad + "\n");
  }
}

// Each item's exit status and run time, as its command's result tells
// them; an item that has not run shows none.
TEST_F(CliFarmTest, WorkItemsShowTheirExitStatusAndRunTime) {
  // Exit status is (frame − 1) × 3: frame 1 exits 0 and completes, frame 2 exits 3 and fails.
  const int id = submit({"--name", "exits", "--frames", "1-2", "--", "exit $(( (ZT_FRAME_NUMBER - 1) * 3 ))"});
  ASSERT_GT(id, 0);
  ASSERT_EQ(waitFor({id}), 2);
  const std::string job = std::to_string(id);
  struct Case {
    std::string item, status;
    int exit;
  };
  const Case kCases[] = {{"1", "complete", 0}, {"2", "failed", 3}};
  const json items = jsonOf({"work", job});
  ASSERT_TRUE(items.is_array() && items.size() == 2) << items;
  const ZtRun table = zt({"work", job});
  ASSERT_EQ(table.status, 0) << table.err;
  // Splits the text table into the words of each line: one header and two item rows, so three
  // lines.
  std::istringstream lines(table.out);
  std::vector<std::vector<std::string>> rows;  // the words of each line
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    rows.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
  }
  ASSERT_EQ(rows.size(), 3u) << table.out;
  ASSERT_GE(rows[0].size(), 2u) << table.out;
  // The last two header words are EXIT and SECONDS, whatever columns come before them.
  EXPECT_EQ(std::vector<std::string>(rows[0].end() - 2, rows[0].end()),
            (std::vector<std::string>{"EXIT", "SECONDS"})) << table.out;
  for (size_t i = 0; i < 2; ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.item);
    const json& w = items[i];
    EXPECT_EQ(w["name"], c.item) << w;
    EXPECT_EQ(w["status"], c.status) << w;
    ASSERT_TRUE(w["exit_status"].is_number_integer()) << w;
    EXPECT_EQ(w["exit_status"].get<int>(), c.exit) << w;
    ASSERT_TRUE(w["run_time"].is_number()) << w;
    EXPECT_GE(w["run_time"].get<double>(), 0.0) << w;
    EXPECT_LT(w["run_time"].get<double>(), 60.0) << w;
    const auto& row = rows[i + 1];
    ASSERT_GE(row.size(), 4u) << table.out;
    EXPECT_EQ(row[0], c.item) << table.out;
    // In each row the exit status is the second-to-last word and the seconds the last.
    EXPECT_EQ(row[row.size() - 2], std::to_string(c.exit)) << table.out;
    char* end = nullptr;
    // strtod's end pointer must reach the word's end, so the whole last word is a number, from 0
    // up to under 60.
    const double secs = std::strtod(row.back().c_str(), &end);
    EXPECT_TRUE(end && *end == '\0' && secs >= 0 && secs < 60) << table.out;
  }

  // Not run (held for ever behind the failed job): no result.
  const int held = submit({"--after", job, "--", "true"});
  ASSERT_GT(held, 0);
  const json waiting = jsonOf({"work", std::to_string(held)});
  ASSERT_TRUE(waiting.is_array() && waiting.size() == 1) << waiting;
  EXPECT_TRUE(waiting[0]["exit_status"].is_null()) << waiting;
  EXPECT_TRUE(waiting[0]["run_time"].is_null()) << waiting;
  const ZtRun none = zt({"work", std::to_string(held)});
  // In the table an item with no result shows "-" in both the EXIT and SECONDS columns.
  EXPECT_NE(none.out.find("  -     -\n"), std::string::npos) << none.out;
  EXPECT_EQ(zt({"kill", std::to_string(held)}).status, 0);
}

// A blocked job tells what it waits for, or why it never starts.
TEST_F(CliFarmTest, BlockedJobTellsWhyItWaits) {
  // Runs for up to a minute, so the job that depends on it stays waiting. It is killed at the end.
  const int running = submit({"--", "sleep 60"});
  ASSERT_GT(running, 0);
  // It fails while its follower is blocked: the reason changes then.
  const int bad = submit({"--", "false"});
  ASSERT_GT(bad, 0);
  const int waits = submit({"--after", std::to_string(running), "--", "true"});
  const int never = submit({"--after", std::to_string(bad), "--", "true"});
  ASSERT_TRUE(waits > 0 && never > 0);
  struct Case {
    int id;
    std::string reason;
  };
  // The failed job's reason names its id and how it ended. The other only names the dependency it
  // waits for.
  const Case kCases[] = {
      {waits, "waits for done-job-" + std::to_string(running)},
      {never, "its dependency is never met: job " + std::to_string(bad) + " ended failed (done-job-" +
                  std::to_string(bad) + ")"},
  };
  // One 8 s deadline covers both cases. The loop asks again every 100 ms because the reason can
  // change only once the farm has seen the job end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    json j;
    for (;;) {
      j = jsonOf({"job", std::to_string(c.id)});
      // value("reason", "") gives "" for a job whose JSON has no reason key.
      if (j.is_array() && j.size() == 1 && j[0].value("reason", "") == c.reason) break;
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(j.is_array() && j.size() == 1) << j;
    EXPECT_EQ(j[0]["status"], "blocked") << j;
    EXPECT_EQ(j[0].value("reason", ""), c.reason) << j;
    // zt job's text shows the status and the reason on their own indented lines, one after the
    // other.
    const ZtRun text = zt({"job", std::to_string(c.id)});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("\n  status: blocked\n  reason: " + c.reason + "\n"), std::string::npos) << text.out;
    // The list of jobs says it too, in its own column and in its JSON.
    json listed;
    for (const auto& row : jsonOf({"jobs", "--all"}))
      if (row.value("id", 0) == c.id) listed = row;
    EXPECT_EQ(listed.value("reason", ""), c.reason) << listed;
    const ZtRun table = zt({"jobs", "--all"});
    EXPECT_EQ(table.status, 0) << table.err;
    // In the table the reason is the last column, preceded by two blanks.
    EXPECT_NE(table.out.find("  " + c.reason + "\n"), std::string::npos) << table.out;
  }

  // All three jobs are ended so none stays on the shared farm.
  EXPECT_EQ(zt({"kill", std::to_string(running), std::to_string(waits), std::to_string(never)}).status, 0);
}

TEST_F(CliFarmTest, LogFollowShowsOutputUntilTheJobEnds) {
  // Output arrives over two seconds, with "two" on stderr, so following sees it come in while the
  // job runs.
  const int id = submit({"--", "echo one; sleep 1; echo two >&2; sleep 1; echo three"});
  ASSERT_GT(id, 0);
  const ZtRun out = zt({"log", "--follow", "--every", "0.1", std::to_string(id)});
  EXPECT_EQ(out.status, 0) << out.err;
  const size_t one = out.out.find("\none\n"), three = out.out.find("\nthree\n");
  EXPECT_NE(one, std::string::npos) << out.out;
  EXPECT_NE(three, std::string::npos) << out.out;
  EXPECT_LT(one, three);
  // The stdout log must hold neither the stderr line nor any byte twice. The log read after the
  // end must be identical.
  EXPECT_EQ(out.out.find("\ntwo\n"), std::string::npos) << out.out;
  // Each byte once.
  EXPECT_EQ(out.out, zt({"log", std::to_string(id)}).out);

  // -f is the short form of --follow. --stderr follows the job's error output, which must hold
  // "two".
  const ZtRun err = zt({"log", "-f", "--stderr", std::to_string(id)});
  EXPECT_EQ(err.status, 0) << err.err;
  EXPECT_NE(err.out.find("\ntwo\n"), std::string::npos) << err.out;
  EXPECT_EQ(err.out, zt({"log", "--stderr", std::to_string(id)}).out);
}

// zt in a pipe whose reader takes a line and goes (`| head -1`) ends as a
// filter does, by SIGPIPE, soon: also while it waits for more to show.
TEST_F(CliFarmTest, ReaderThatGoesEndsZt) {
  // After its first line the job prints nothing for a minute. zt, reading it with -f, is then
  // waiting for more when the reader goes.
  const int id = submit({"--name", "headed", "--", "echo first; sleep 60"});
  ASSERT_GT(id, 0);
  // Polls up to 30 s until the job runs.
  for (int i = 0; i < 300 && status(id) != "running"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto env = baseEnv(folder->path(), farm->where(), {});
  // --watch and -f never end by themselves. With "--every 2" the reader goes while zt waits
  // between requests, and it must still end within 10 s.
  const std::vector<std::vector<std::string>> kCases = {
      {"jobs", "--watch", "0.5"},
      {"--json", "jobs", "--all", "--watch", "0.5"},
      {"log", "-f", std::to_string(id)},
      {"log", "-f", "--every", "2", std::to_string(id)},
  };
  for (const auto& args : kCases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const ClosedReader r = runZtIntoHead(args, env, 30);
    EXPECT_FALSE(r.firstLine.empty());
    ASSERT_TRUE(r.ended) << "still running 30 s on";
    // The exit status is printed when zt exited instead of dying by SIGPIPE.
    EXPECT_EQ(r.signal, SIGPIPE) << r.status;
    EXPECT_LT(r.secondsAfter, 10.0);
  }
  EXPECT_EQ(zt({"kill", std::to_string(id)}).status, 0);

  // An answer that cannot be written (a full disk) is an error, said once.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"jobs", "--all"}, {"log", std::to_string(id)}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    ZtRun r;
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      // On /dev/full every write fails with "No space left on device". If the device is missing,
      // the child exits 125.
      const int full = open("/dev/full", O_WRONLY);
      if (full < 0) _exit(125);
      dup2(full, 1);
      dup2(err[1], 2);
      close(err[0]);
      close(err[1]);
      execZt(args, env);
    }
    close(err[1]);
    collect(pid, {{err[0], &r.err}}, 60, r);
    EXPECT_EQ(r.status, 1);
    // For log the whole message is fixed. For jobs only its prefix is checked.
    if (args[0] == "log") {
      EXPECT_EQ(r.err, "zt: standard output: No space left on device\n");
    } else {
      EXPECT_EQ(r.err.rfind("zt: standard output: ", 0), 0u) << r.err;
    }
  }
}

// zt log holds one part of a log at a time: a log of 80 MB goes through it
// without it growing by the log's size (zt takes about 60 MB under the
// sanitizers before it reads anything), and so does an item's own output
// of 48 MB (which zt once read in one piece, and of which it showed the
// first megabyte only).
TEST_F(CliFarmTest, LogIsStreamedInBoundedMemory) {
  // The job writes 80,000,000 bytes of 'x'.
  constexpr long long kSize = 80LL * 1000 * 1000;
  const int id = submit({"--name", "big log", "--", "head -c " + std::to_string(kSize) + " /dev/zero | tr '\\0' x"});
  ASSERT_GT(id, 0);
  // An item's output: ztfarm reads the item's part of its log whole for
  // each piece zt asks for, so a smaller one, still beyond what zt may
  // grow by.
  constexpr long long kItemSize = 48LL * 1000 * 1000;
  // Frame 1 alone, so zt log can ask for the item as ID:1.
  const int item = submit({"--name", "big item", "--frames", "1", "--",
                           "head -c " + std::to_string(kItemSize) + " /dev/zero | tr '\\0' x"});
  ASSERT_GT(item, 0);
  // Both jobs must complete before the log files are measured.
  ASSERT_EQ(waitFor({id, item}), 0);
  // What the log holds on disk: every instance's standard output file.
  long long onDisk = 0;
  const std::string job = std::to_string(id);
  // Sums every file under data/log/job in a folder named after the job, whose name starts with
  // "<id>_" and ends in .out. That total is what zt log must write in all.
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder->path() + "/data/log/job")) {
    const std::string file = e.path().filename().string();
    if (e.is_regular_file() && e.path().parent_path().filename() == job && file.rfind(job + "_", 0) == 0 &&
        e.path().extension() == ".out")
      onDisk += static_cast<long long>(e.file_size());
  }
  // The files hold more than the command wrote, because the farm's own lines are in them too.
  ASSERT_GT(onDisk, kSize);
  // The sanitizer's quarantine of freed memory is none of zt's own.
  const auto env = baseEnv(folder->path(), farm->where(), {"ASAN_OPTIONS=quarantine_size_mb=4:detect_leaks=0"});
  struct Case {
    std::string source;
    long long bytes;  // written in all
    long long xs;     // of them the command's own
  };
  // The whole job must give every byte on disk, at least 80 MB of them 'x'. The item must give
  // exactly its command's 48 MB.
  const Case kCases[] = {{job, onDisk, kSize}, {std::to_string(item) + ":1", kItemSize, kItemSize}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execZt({"log", c.source}, env);
    }
    close(out[1]);
    long long got = 0, xs = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    // A 64 KiB buffer whose contents are only counted, so the test itself never holds the log.
    std::vector<char> buf(1 << 16);
    for (;;) {
      pollfd p{out[0], POLLIN, 0};
      if (std::chrono::steady_clock::now() > end) {
        ::kill(pid, SIGKILL);
        break;
      }
      // Polls in 200 ms steps so the 240 s deadline is rechecked while zt is quiet.
      if (poll(&p, 1, 200) <= 0) continue;
      const ssize_t n = read(out[0], buf.data(), buf.size());
      // End of file, or a read error, ends the count.
      if (n <= 0) break;
      got += n;
      // Counts the 'x' bytes of this read only, buf.begin() to buf.begin() + n.
      xs += std::count(buf.begin(), buf.begin() + n, 'x');
    }
    close(out[0]);
    int st = 0;
    rusage use{};
    // wait4 gives zt's own peak resident memory.
    ASSERT_EQ(wait4(pid, &st, 0, &use), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(got, c.bytes);
    EXPECT_GE(xs, c.xs);
    // 100 * 1024 KiB is 100 MiB. The whole 80 MB log on top of the roughly 60 MB zt starts with
    // would exceed it.
    EXPECT_LT(use.ru_maxrss, 100 * 1024) << "peak KiB";
  }
}

TEST_F(CliFarmTest, HostsAndQueueDescribeTheFarm) {
  // Two frames, so the queue tally counts at least two complete work items.
  const int id = submit({"--name", "counted", "--frames", "1-2", "--", "true"});
  ASSERT_EQ(waitFor({id}), 0);

  const json hosts = jsonOf({"hosts"});
  ASSERT_TRUE(hosts.is_array() && hosts.size() == 1) << hosts;
  EXPECT_EQ(hosts[0]["address"], "127.0.0.1");
  EXPECT_EQ(hosts[0]["job_types"], "cmdline");
  // The farm was started with start(2), and its host reports slots=2 in its stats text.
  EXPECT_NE(hosts[0]["stats"].get<std::string>().find("slots=2"), std::string::npos) << hosts;
  EXPECT_TRUE(hosts[0]["running"].is_array());
  const ZtRun h = zt({"hosts"});
  EXPECT_EQ(h.status, 0) << h.err;
  EXPECT_EQ(h.out.rfind("NAME", 0), 0u) << h.out;
  EXPECT_NE(h.out.find("127.0.0.1"), std::string::npos) << h.out;

  const json q = jsonOf({"queue"});
  // The queue JSON has one summary and one tally entry, matching the farm's single host.
  ASSERT_TRUE(q["summary"].is_array() && q["summary"].size() == 1) << q;
  ASSERT_TRUE(q["tally"].is_array() && q["tally"].size() == 1) << q;
  const json& tally = q["tally"][0]["rows"];
  EXPECT_EQ(tally["slots"]["total"], 2) << q;
  EXPECT_GE(tally["jobs"]["complete"].get<int>(), 1) << q;
  EXPECT_GE(tally["work"]["complete"].get<int>(), 2) << q;
  int jobs = 0;
  // Summary rows hold per-user counts by status. Their sum must equal the number of jobs zt jobs
  // --all lists, which on the shared farm includes every earlier test's jobs.
  for (const auto& user : q["summary"][0]["rows"])
    for (const auto& n : user) jobs += n.get<int>();
  const json all = jsonOf({"jobs", "--all"});
  EXPECT_EQ(jobs, static_cast<int>(all.size())) << q;
  const ZtRun t = zt({"queue"});
  EXPECT_EQ(t.status, 0) << t.err;
  EXPECT_NE(t.out.find("jobs by user and status:\nUSER "), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("\nqueue tally:\n"), std::string::npos) << t.out;
}

// Job files written by hand in the record's XML form.
TEST_F(CliFarmTest, SubmitFileTakesAJobAListOrAGraph) {
  // The data element holds the job's command in package text. $ZT_WORK_NAME becomes the item's
  // name, a or b.
  const std::string job =
      "<version>1</version>\n"
      "<object type = 'job'>\n"
      "\t<name>from a file</name>\n"
      "\t<prototype>cmdline</prototype>\n"
      "\t<data>(=(cmdline=echo item $ZT_WORK_NAME))</data>\n"
      "\t<agenda>\n"
      "\t\t<object type = 'work_list'>\n"
      "\t\t\t<item>\n\t\t\t\t<object type = 'work'>\n\t\t\t\t\t<name>a</name>\n\t\t\t\t</object>\n\t\t\t</item>\n"
      "\t\t\t<item>\n\t\t\t\t<object type = 'work'>\n\t\t\t\t\t<name>b</name>\n\t\t\t\t</object>\n\t\t\t</item>\n"
      "\t\t</object>\n"
      "\t</agenda>\n"
      "</object>\n";
  const int one = submit({writeFile("job.xml", job)});
  ASSERT_GT(one, 0);
  ASSERT_EQ(waitFor({one}), 0);
  const json j = jsonOf({"job", std::to_string(one)});
  EXPECT_EQ(j[0]["name"], "from a file");
  EXPECT_EQ(j[0]["items_total"], 2);
  const ZtRun log = zt({"log", std::to_string(one) + ":b"});
  // An item's log is exactly its command's output.
  EXPECT_EQ(log.out, "item b\n");

  // Builds one job_node whose name and label are the same. The job_link below names its two ends
  // by these labels.
  auto node = [](const std::string& label, const std::string& cmd) {
    return "\t\t\t<item>\n\t\t\t\t<object type = 'job_node'>\n\t\t\t\t\t<job>\n"
           "\t\t\t\t\t\t<object type = 'job'>\n"
           "\t\t\t\t\t\t\t<name>" + label + "</name>\n\t\t\t\t\t\t\t<label>" + label + "</label>\n"
           "\t\t\t\t\t\t\t<data>(=(cmdline=" + cmd + "))</data>\n"
           "\t\t\t\t\t\t</object>\n\t\t\t\t\t</job>\n\t\t\t\t</object>\n\t\t\t</item>\n";
  };
  // render waits for gate2 to exist, and comp is linked to start after render.
  const std::string graph =
      "<version>1</version>\n"
      "<object type = 'job_graph'>\n"
      "\t<job_list>\n\t\t<object type = 'job_node_list'>\n" +
      node("render", "timeout 60 sh -c 'until [ -e " + folder->path() + "/gate2 ]; do sleep 0.1; done'") +
      node("comp", "true") +
      "\t\t</object>\n\t</job_list>\n"
      "\t<job_link_list>\n\t\t<object type = 'job_link_list'>\n"
      "\t\t\t<item>\n\t\t\t\t<object type = 'job_link'>\n"
      "\t\t\t\t\t<start>render</start>\n\t\t\t\t\t<end>comp</end>\n"
      "\t\t\t\t</object>\n\t\t\t</item>\n"
      "\t\t</object>\n\t</job_link_list>\n"
      "</object>\n";
  const ZtRun g = zt({"--json", "submit", writeFile("graph.xml", graph)});
  ASSERT_EQ(g.status, 0) << g.err;
  const json ids = json::parse(g.out, nullptr, false);
  ASSERT_TRUE(ids.contains("ids") && ids["ids"].size() == 2) << g.out;
  const int render = ids["ids"][0], comp = ids["ids"][1];
  // "id" is the first of "ids", which is render's.
  EXPECT_EQ(ids["id"], render);
  // comp waits on render, which is still held by its gate.
  EXPECT_EQ(status(comp), "blocked");
  writeFile("gate2", "");
  ASSERT_EQ(waitFor({render, comp}), 0);
  const json a = jsonOf({"work", std::to_string(render)});
  const json b = jsonOf({"work", std::to_string(comp)});
  // comp started no earlier than render completed.
  EXPECT_GE(b[0]["started"].get<int>(), a[0]["completed"].get<int>());

  const std::string list = "<version>1</version>\n<object type = 'job_list'>\n"
                           "\t<item>\n\t\t<object type = 'job'>\n\t\t\t<name>l1</name>\n"
                           "\t\t\t<data>(=(cmdline=true))</data>\n\t\t</object>\n\t</item>\n"
                           "\t<item>\n\t\t<object type = 'job'>\n\t\t\t<name>l2</name>\n"
                           "\t\t\t<data>(=(cmdline=true))</data>\n\t\t</object>\n\t</item>\n"
                           "</object>\n";
  // --after, then FILE: every job of the file waits for that job.
  const ZtRun l = zt({"submit", "--after", std::to_string(one), writeFile("list.xml", list)});
  ASSERT_EQ(l.status, 0) << l.err;
  std::istringstream lines(l.out);
  std::vector<int> listed;
  // Without --json each submitted id is printed on its own line. The two jobs of the list get
  // consecutive ids.
  for (int n; lines >> n;) listed.push_back(n);
  ASSERT_EQ(listed.size(), 2u) << l.out;
  EXPECT_EQ(listed[1], listed[0] + 1);
  EXPECT_EQ(waitFor(listed), 0);
  for (int id : listed) {
    bool unblocked = false;
    for (const auto& e : jsonOf({"history", std::to_string(id)}))
      unblocked = unblocked || e["event"].get<std::string>().rfind("unblocked ", 0) == 0;
    EXPECT_TRUE(unblocked) << id;
  }


  struct Bad {
    const char* name;
    std::string text;
  };
  // Plain text, an object with no <version> and an empty file are all refused with the same
  // message.
  const Bad kBad[] = {{"not xml", "echo hello\n"}, {"no version", "<object type = 'job'></object>\n"}, {"empty", ""}};
  for (const auto& b2 : kBad) {
    SCOPED_TRACE(b2.name);
    const std::string path = writeFile("bad.xml", b2.text);
    const ZtRun r = zt({"submit", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zt: submit: " + path + " holds no job, job list or job graph in the record's XML or binary form\n");
  }
  const ZtRun missing = zt({"submit", folder->path() + "/none.xml"});
  EXPECT_EQ(missing.status, 1);
  // A file that cannot be read is reported with the system's reason.
  EXPECT_EQ(missing.err, "zt: submit: cannot read " + folder->path() + "/none.xml: No such file or directory\n");
}

// JSON job files written by hand.
TEST_F(CliFarmTest, SubmitFileTakesJsonJobs) {
  // A job of the file waits for one of the farm's by id, another for a
  // job of the file by label.
  const int one = submit({"--", "true"});
  ASSERT_GT(one, 0);
  // j1's command is an argument list, so "one two" reaches echo as one word. j2's is a single
  // string run by a shell, and its "after" mixes a label from the file with a farm job id.
  const std::string jsonJobs =
      "{\"jobs\": [{\"label\": \"j1\", \"command\": [\"echo\", \"one two\"]},\n"
      "          {\"name\": \"j2\", \"after\": [\"j1\", " + std::to_string(one) + "],\n"
      "           \"frames\": \"1-2\", \"command\": \"echo w$ZT_FRAME_NUMBER\"}]}\n";
  const ZtRun js = zt({"--json", "submit", writeFile("jobs.json", jsonJobs)});
  ASSERT_EQ(js.status, 0) << js.err;
  const json jids = json::parse(js.out, nullptr, false);
  ASSERT_TRUE(jids.contains("ids") && jids["ids"].size() == 2) << js.out;
  const int j1 = jids["ids"][0], j2 = jids["ids"][1];
  ASSERT_EQ(waitFor({j1, j2}), 0);
  // echo got "one two" as one argument.
  EXPECT_NE(zt({"log", std::to_string(j1)}).out.find("\none two\n"), std::string::npos);
  const ZtRun w2 = zt({"log", std::to_string(j2) + ":2"});
  EXPECT_EQ(w2.out, "w2\n");
  const json j2job = jsonOf({"job", std::to_string(j2)});
  EXPECT_EQ(j2job[0]["name"], "j2");
  EXPECT_EQ(j2job[0]["items_total"], 2);
  // "frame" is not a field: the field is "frames".
  const std::string badJson = writeFile("bad.json", "{\"command\": \"true\", \"frame\": \"1\"}");
  const ZtRun bj = zt({"submit", badJson});
  EXPECT_EQ(bj.status, 1);
  EXPECT_EQ(bj.err, "zt: submit: " + badJson + ": unknown field \"frame\"\n");
}

// The job's environment reaches its commands: its variables under the
// item's own, in the folder it was submitted from.
TEST_F(CliFarmTest, JobEnvironmentReachesItsCommands) {
  // --env gives the item's shell A=1, which "echo $A" prints.
  const int plain = submit({"--env", "A=1", "--", "sh", "-c", "echo $A"});
  ASSERT_GT(plain, 0);

  // A fresh folder to submit from. It is resolved with realpath because the item's $(pwd) prints
  // the resolved path.
  const std::string here = *folder / "here";
  ASSERT_EQ(mkdir(here.c_str(), 0700), 0);
  char real[PATH_MAX];
  ASSERT_NE(realpath(here.c_str(), real), nullptr);
  // Variables of the item (the frame) and of the instance (its job id) win
  // over the job's.
  const int id = submit({"--frames", "1-2", "--env", "A=1", "--env", "B=two  words", "--env",
                         "ZT_FRAME_NUMBER=9", "--env", "ZTJOBID=999", "--",
                         "echo \"A=$A B=$B frame=$ZT_FRAME_NUMBER job=$ZTJOBID dir=$(pwd)\""},
                        here);
  ASSERT_GT(id, 0);
  ASSERT_EQ(waitFor({plain, id}), 0);
  const ZtRun p = zt({"log", std::to_string(plain)});
  EXPECT_NE(p.out.find("\n1\n"), std::string::npos) << p.out;
  const ZtRun log = zt({"log", std::to_string(id)});
  // A and B come from --env, with B's two blanks kept. frame and job are the item's own values,
  // not the 9 and 999 given by --env.
  for (const char* frame : {"1", "2"}) {
    const std::string line = std::string("\nA=1 B=two  words frame=") + frame + " job=" + std::to_string(id) +
                             " dir=" + real + "\n";
    EXPECT_NE(log.out.find(line), std::string::npos) << line << log.out;
  }

  // A working directory that is not there: the items fail, and their
  // command runs nowhere else.
  const std::string gone = *folder / "gone";
  // A job whose env sets cwd to a folder that does not exist.
  const std::string job =
      "<version>1</version>\n"
      "<object type = 'job'>\n"
      "\t<name>nowhere</name>\n"
      "\t<data>(=(cmdline=echo ran))</data>\n"
      "\t<env>\n\t\t<object type = 'env'>\n\t\t\t<cwd>" + gone + "</cwd>\n\t\t</object>\n\t</env>\n"
      "</object>\n";
  const int nowhere = submit({writeFile("nowhere.xml", job)});
  ASSERT_GT(nowhere, 0);
  // Its only item fails, so wait exits with 2.
  EXPECT_EQ(waitFor({nowhere}), 2);
  const ZtRun out = zt({"log", std::to_string(nowhere)});
  EXPECT_EQ(out.out.find("\nran\n"), std::string::npos) << out.out;
  const ZtRun err = zt({"log", "--stderr", std::to_string(nowhere)});
  // The reason goes to the job's stderr log.
  EXPECT_NE(err.out.find("ztfarm-cmdline: item 1 not run: cannot enter the job's working directory " + gone +
                         ": No such file or directory\n"),
            std::string::npos)
      << err.out;
}

// Job files in the package text form, written by hand.
TEST_F(CliFarmTest, SubmitFileTakesPackageJobs) {
  const int one = submit({"--", "true"});
  ASSERT_GT(one, 0);
  // Package text: (=...) makes a list, and \( and \) are literal brackets. p1's command is a list
  // of words run without a shell. p2's is one string run by a shell, in which WORD, given only to
  // p1, is unset.
  const std::string text =
      "(=\n"
      "  (jobs=\n"
      "    (=(label=p1)(env=(WORD=one two))(command=(=echo)(=$WORD)(=\\(three\\))))\n"
      "    (=(name=p2)(after=(=p1)(=" + std::to_string(one) + "))(frames=1-2)(priority=3)\n"
      "      (command=echo w$ZT_FRAME_NUMBER \"$WORD\"))\n"
      "  )\n"
      ")\n";
  const ZtRun r = zt({"--json", "submit", writeFile("jobs.job", text)});
  ASSERT_EQ(r.status, 0) << r.err;
  const json ids = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(ids.contains("ids") && ids["ids"].size() == 2) << r.out;
  const int p1 = ids["ids"][0], p2 = ids["ids"][1];
  ASSERT_EQ(waitFor({p1, p2}), 0);
  // Words run as they are: $WORD and the brackets reach echo unexpanded.
  const ZtRun l1 = zt({"log", std::to_string(p1)});
  EXPECT_NE(l1.out.find("\n$WORD (three)\n"), std::string::npos) << l1.out;
  const ZtRun l2 = zt({"log", std::to_string(p2) + ":2"});
  // WORD is unset in p2's shell, so "w2" is followed by an empty word and its blank.
  EXPECT_EQ(l2.out, "w2 \n");
  const json j2 = jsonOf({"job", std::to_string(p2)});
  EXPECT_EQ(j2[0]["name"], "p2");
  // The priority given in the file is kept.
  EXPECT_EQ(j2[0]["priority"], 3);
  EXPECT_EQ(j2[0]["items_total"], 2);
  const json w1 = jsonOf({"work", std::to_string(p1)});
  const json w2 = jsonOf({"work", std::to_string(p2)});
  EXPECT_GE(w2[0]["started"].get<int>(), w1[0]["completed"].get<int>());

  // The package form refuses an unknown field too.
  const std::string bad = writeFile("bad.job", "(=(command=true)(frame=1))\n");
  const ZtRun b = zt({"submit", bad});
  EXPECT_EQ(b.status, 1);
  EXPECT_EQ(b.err, "zt: submit: " + bad + ": unknown field \"frame\"\n");
}

TEST_F(CliFarmTest, TablesFitTheTerminal) {
  // A 100-character name, far wider than the narrow terminals below.
  const std::string name(100, 'n');
  const int id = submit({"--name", name, "--", "true"});
  ASSERT_GT(id, 0);
  const auto env = baseEnv(folder->path(), farm->where(), {"NO_COLOR=1"});
  struct Case {
    int cols;
    bool cut;
  };
  // At 40 and 45 columns the name must be cut. At 200 it fits whole.
  for (const Case c : {Case{40, true}, Case{45, true}, Case{200, false}}) {
    SCOPED_TRACE(c.cols);
    const ZtRun r = runZtOnTerminal({"jobs", "--all"}, env, 60, c.cols);
    EXPECT_EQ(r.status, 0) << r.out;
    std::istringstream lines(r.out);
    bool seen = false;
    for (std::string line; std::getline(lines, line);) {
      // The terminal turns each "\n" into "\r\n", so the "\r" is dropped before measuring.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Each line is measured in bytes, which equals columns for this ASCII text.
      EXPECT_LE(line.size(), static_cast<size_t>(c.cols)) << line;
      if (line.rfind(std::to_string(id) + " ", 0) == 0) {
        seen = true;
        EXPECT_EQ(line.find(name) == std::string::npos, c.cut) << line;
        if (c.cut) {
          // A cut name ends with "n...", the last kept letter followed by three dots.
          EXPECT_EQ(line.substr(line.size() - 4), "n...") << line;
        }
      }
    }
    EXPECT_TRUE(seen) << r.out;
  }
  // Not a terminal: nothing is cut.
  EXPECT_NE(zt({"jobs", "--all"}).out.find(name), std::string::npos);

  // CJK characters take two columns each: a name of 30 of them (60
  // columns) is cut to fit too.
  std::string wide;
  // Each pass appends two characters of three UTF-8 bytes each. 15 passes give 30 characters, 90
  // bytes and 60 columns.
  for (int i = 0; i < 15; ++i) wide += "\u6f22\u5b57";
  const int wideId = submit({"--name", wide, "--", "true"});
  ASSERT_GT(wideId, 0);
  for (const int cols : {40, 62}) {
    SCOPED_TRACE(cols);
    const ZtRun r = runZtOnTerminal({"jobs", "--all"}, env, 60, cols);
    std::istringstream lines(r.out);
    bool seen = false;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t width = 0;
      // Counts columns from bytes: an ASCII byte 1, a lead byte from 0xE0 up 2, any other byte 0.
      // One three-byte character gives 2 + 0 + 0 = 2.
      for (unsigned char ch : line) width += ch < 0x80 ? 1 : ch >= 0xE0 ? 2 : 0;
      EXPECT_LE(width, static_cast<size_t>(cols)) << line;
      seen = seen || line.rfind(std::to_string(wideId) + " ", 0) == 0;
    }
    EXPECT_TRUE(seen) << r.out;
  }
}

// What does not exist is named, with exit status 1 and nothing on standard
// output: the farm itself answers such requests with nothing.
TEST_F(CliFarmTest, UnknownIdsItemsAndNamesAreErrors) {
  const int id = submit({"--frames", "1-2", "--", "true"});
  ASSERT_GT(id, 0);
  ASSERT_EQ(waitFor({id}), 0);
  const std::string j = std::to_string(id);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each case needs the farm's answer. ID:ITEM names an item, ID.SUB an instance, and the existing
  // job j has items 1 and 2 only.
  const Case kCases[] = {
      {{"kill", "999999"}, "zt: kill: no job 999999\n"},
      {{"pause", "999999"}, "zt: pause: no job 999999\n"},
      {{"retry", "999999"}, "zt: retry: no job 999999\n"},
      {{"retry", "999999:1"}, "zt: retry: no job 999999\n"},
      {{"retry", j + ":99"}, "zt: retry: job " + j + " has no item 99\n"},
      {{"log", "999999"}, "zt: log 999999: no job 999999\n"},
      {{"log", j + ":zz"}, "zt: log " + j + ":zz: job " + j + " has no item zz\n"},
      {{"log", j + ".7"}, "zt: log " + j + ".7: job " + j + " has no instance 7\n"},
      {{"var", "get", "nosuch"}, "zt: var get nosuch: no variable nosuch\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ZtRun r = zt(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // An unknown status lists the accepted ones. Only the start and end of the list are checked.
  const ZtRun bogus = zt({"jobs", "--status", "bogus"});
  EXPECT_EQ(bogus.status, 1);
  EXPECT_EQ(bogus.err.rfind("zt: jobs: --status wants one of none, saved, complete,", 0), 0u) << bogus.err;
  EXPECT_NE(bogus.err.find(", active, done, assigned: bogus\n"), std::string::npos) << bogus.err;
  // A job that is there but not in a state the request applies to is left
  // as it is, and that is said, exit status 1: a script can tell.
  const ZtRun done = zt({"retry", j});
  EXPECT_EQ(done.status, 1) << done.err;
  EXPECT_EQ(done.err, "zt: retry: job " + j + " is complete: retry does not apply to it\n");
  EXPECT_EQ(done.out, "");
}

// Waiting, running, done and failed items apart, in the table, the text
// and the JSON of jobs; a running job has items neither done nor total.
TEST_F(CliFarmTest, ItemCountsTellFailedFromDoneAndRunningFromWaiting) {
  // Frame 2 fails, so the job ends with two items done and one failed.
  const int ended = submit({"--name", "counts", "--frames", "1-3", "--", "test $ZT_FRAME_NUMBER != 2"});
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitFor({ended}), 2);
  const std::string gate = folder->path() + "/countgate";
  // All three items wait for the countgate file. timeout 300 ends them if the test never writes
  // it.
  const int busy = submit({"--name", "busy", "--frames", "1-3", "--",
                           "timeout 300 sh -c 'until [ -e " + gate + " ]; do sleep 0.1; done'"});
  ASSERT_GT(busy, 0);
  json b;
  // Polls up to 30 s for at least one running item.
  for (int i = 0; i < 300; ++i) {
    b = jsonOf({"job", std::to_string(busy)});
    if (b.is_array() && b.size() == 1 && b[0]["items_running"].get<int>() > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(b.is_array() && b.size() == 1) << b;
  EXPECT_EQ(b[0]["items_total"], 3) << b;
  EXPECT_EQ(b[0]["items_done"], 0) << b;
  EXPECT_EQ(b[0]["items_failed"], 0) << b;
  EXPECT_GE(b[0]["items_running"].get<int>(), 1) << b;
  // Until the gate opens nothing is done or failed, so running and waiting items add up to all
  // three.
  EXPECT_EQ(b[0]["items_running"].get<int>() + b[0]["items_waiting"].get<int>(), 3) << b;

  struct Field {
    const char* name;
    int value;
  };
  const json list = jsonOf({"jobs", "--all", "--name", "counts"});
  ASSERT_TRUE(list.is_array() && list.size() >= 1) << list;
  const json e = jsonOf({"job", std::to_string(ended)});
  // The listing's row and zt job's JSON must give the same counts.
  for (const json* j : {&list[0], &e[0]}) {
    for (const Field f : {Field{"items_total", 3}, Field{"items_waiting", 0}, Field{"items_running", 0},
                          Field{"items_done", 2}, Field{"items_failed", 1}}) {
      SCOPED_TRACE(f.name);
      EXPECT_EQ((*j)[f.name], f.value) << *j;
    }
  }
  const ZtRun text = zt({"job", std::to_string(ended)});
  EXPECT_NE(text.out.find("\n  items: 3: 0 waiting, 0 running, 2 done, 1 failed\n"), std::string::npos) << text.out;
  const ZtRun table = zt({"jobs", "--all", "--name", "counts"});
  EXPECT_EQ(table.out.rfind("ID  STATUS  USER", 0), 0u) << table.out;
  EXPECT_NE(table.out.find("WAIT  RUN  DONE  FAIL  SUBMITTED"), std::string::npos) << table.out;
  // The table's WAIT, RUN, DONE and FAIL columns, separated by blanks.
  EXPECT_NE(table.out.find("  0     0    2     1     "), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("  counts  test $ZT_FRAME_NUMBER != 2\n"), std::string::npos) << table.out;

  // Writing the gate lets busy's items end, so the job completes.
  writeFile("countgate", "");
  ASSERT_EQ(waitFor({busy}), 0);
}

// When a job was submitted, started and ended, and its command, in the
// JSON and the text of zt job and zt jobs; none of a job that has not
// started.
TEST_F(CliFarmTest, JobsShowTheirTimesAndCommand) {
  // before and after bracket the submissions. The checks below allow one second either side.
  const long long before = static_cast<long long>(std::time(nullptr));
  const int ran = submit({"--name", "timed", "--", "sleep 1"});
  ASSERT_GT(ran, 0);
  ASSERT_EQ(waitFor({ran}), 0);
  // gate sleeps 600 s and keeps held blocked. Both are killed at the end.
  const int gate = submit({"--name", "timed gate", "--", "sleep 600"});
  const int held = submit({"--name", "timed held", "--after", std::to_string(gate), "--", "echo 'a b'"});
  ASSERT_GT(held, 0);
  const long long after = static_cast<long long>(std::time(nullptr));
  struct Case {
    int id;
    bool started;
    const char* command;
  };
  const json list = jsonOf({"jobs", "--all", "--name", "timed*"});
  for (const Case& c : {Case{ran, true, "sleep 1"}, Case{held, false, "echo 'a b'"}}) {
    SCOPED_TRACE(c.id);
    json row;
    for (const auto& r : list)
      if (r["id"] == c.id) row = r;
    const json one = jsonOf({"job", std::to_string(c.id)});
    ASSERT_TRUE(one.is_array() && one.size() == 1) << one;
    // Checks the row from zt jobs and the one from zt job alike.
    for (const json& j : {row, one[0]}) {
      ASSERT_TRUE(j.is_object()) << list;
      EXPECT_EQ(j["command"], c.command);
      ASSERT_TRUE(j["submitted"].is_number()) << j;
      const long long submitted = j["submitted"].get<long long>();
      EXPECT_TRUE(submitted >= before - 1 && submitted <= after + 1) << j;
      if (!c.started) {
        EXPECT_TRUE(j["started"].is_null() && j["completed"].is_null()) << j;
        continue;
      }
      ASSERT_TRUE(j["started"].is_number() && j["completed"].is_number()) << j;
      EXPECT_GE(j["started"].get<long long>(), submitted) << j;
      // The command sleeps one second, so completed is at least started + 1.
      EXPECT_GE(j["completed"].get<long long>(), j["started"].get<long long>() + 1) << j;
      EXPECT_LE(j["completed"].get<long long>(), after + 1) << j;
    }
    const ZtRun text = zt({"job", std::to_string(c.id)});
    EXPECT_NE(text.out.find("\n  command: " + std::string(c.command) + "\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\n  submitted: 20"), std::string::npos) << text.out;
    // "started: -" and "ended: -" appear exactly when the job has not started.
    EXPECT_EQ(text.out.find("\n  started: -\n") == std::string::npos, c.started) << text.out;
    EXPECT_EQ(text.out.find("\n  ended: -\n") == std::string::npos, c.started) << text.out;
  }
  EXPECT_EQ(zt({"kill", std::to_string(gate), std::to_string(held)}).status, 0);
}

// zt's own options after the subcommand as before it.
TEST_F(CliFarmTest, OptionsStandAfterTheSubcommand) {
  // ZT_SUPERVISOR names port 1, where nothing is expected to listen. The ping only succeeds if
  // --supervisor given after the subcommand is taken.
  const auto elsewhere = baseEnv(folder->path(), "127.0.0.1:1", {});
  const ZtRun ping = runZt({"ping", "--json", "--supervisor", farm->where()}, elsewhere);
  EXPECT_EQ(ping.status, 0) << ping.err;
  const json p = json::parse(ping.out, nullptr, false);
  EXPECT_TRUE(p.is_object() && p["alive"] == true) << ping.out;
  const ZtRun jobs = zt({"jobs", "--all", "--json"});
  EXPECT_EQ(jobs.status, 0) << jobs.err;
  EXPECT_TRUE(json::parse(jobs.out, nullptr, false).is_array()) << jobs.out;
}

// zt wait --json: one entry per job with its id and how it ended.
TEST_F(CliFarmTest, WaitJsonTellsEachJobsEnd) {
  const int good = submit({"--", "true"});
  const int bad = submit({"--", "false"});
  ASSERT_GT(good, 0);
  ASSERT_GT(bad, 0);
  const ZtRun w = zt({"wait", "--json", "--every", "0.2", "--timeout", "90", std::to_string(good), std::to_string(bad)});
  EXPECT_EQ(w.status, 2) << w.err;
  json j = json::parse(w.out, nullptr, false);
  ASSERT_TRUE(j.is_array() && j.size() == 2) << w.out;
  // Sorted by id so the comparison does not depend on the order zt prints the entries in.
  std::sort(j.begin(), j.end(), [](const json& a, const json& b) { return a["id"] < b["id"]; });
  EXPECT_EQ(j, json::parse("[{\"id\": " + std::to_string(good) + ", \"status\": \"complete\"}, {\"id\": " +
                           std::to_string(bad) + ", \"status\": \"failed\"}]"))
      << w.out;
}

// --dry-run prints the job as it would be sent and sends nothing.
TEST_F(CliFarmTest, DryRunPrintsTheJobAndSendsNothing) {
  const size_t before = jsonOf({"jobs", "--all"}).size();
  // A dry run with every option that shapes the job, including the largest priority 2147483647.
  const ZtRun r = zt({"submit", "--dry-run", "--name", "dry", "--frames", "1-5x2", "--priority", "2147483647",
                      "--env", "A=b c", "--after", "7", "--", "echo", "it's"});
  ASSERT_EQ(r.status, 0) << r.err;
  // "1-5x2" gives items 1, 3 and 5. The words are joined into one shell command, so "it's" becomes
  // 'it'\''s', shown here with JSON's doubled backslashes. "--after 7" becomes the dependency
  // done-job-7.
  const json expected = json::parse(R"J({"jobs": [{"name": "dry", "type": "cmdline", "priority": 2147483647,
      "label": "", "after": "done-job-7", "data": "(=(cmdline=echo 'it'\\\\''s'))",
      "env": {"A": "b c"}, "export_env": false, "chdir": "", "retries": 0, "retry_delay": 0,
      "time_limit": null, "item_time_limit": null, "items": ["1", "3", "5"]}]})J");
  EXPECT_EQ(json::parse(r.out, nullptr, false), expected) << r.out;
  // The number of jobs is unchanged, so nothing was submitted.
  EXPECT_EQ(jsonOf({"jobs", "--all"}).size(), before);
}

// --retries and --retry-delay go into every work item (a job without
// frames gets its one item for them), --chdir and --export-env into the
// job; the dry run and the job read back show them.
TEST_F(CliFarmTest, RetriesAndDirectoryReachTheJob) {
  const std::string dir = folder->path();
  const ZtRun dry = zt({"submit", "--dry-run", "--name", "r", "--retries", "3", "--retry-delay", "7", "--chdir", dir,
                        "--export-env", "--", "true"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  // Without --priority the job shows -1. Without --frames it has the one item "1".
  const json expected = json::parse(R"J({"jobs": [{"name": "r", "type": "cmdline", "priority": -1, "label": "",
      "after": "", "data": "(=(cmdline=true))", "env": {}, "export_env": true, "chdir": ")J" + dir + R"J(",
      "retries": 3, "retry_delay": 7, "time_limit": null, "item_time_limit": null, "items": ["1"]}]})J");
  EXPECT_EQ(json::parse(dry.out, nullptr, false), expected) << dry.out;

  struct Case {
    std::vector<std::string> args;
    int retries, delay;
    size_t items;
  };
  // The third case gives 0 items only to skip the item count check.
  const Case kCases[] = {
      {{"--retries", "2", "--retry-delay", "5", "--", "true"}, 2, 5, 1},
      {{"--retries", "4", "--frames", "1-3", "--", "true"}, 4, 0, 3},
      {{"--", "true"}, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args.front());
    // Submitted from dir, so chdir is dir even in the cases without --chdir.
    const int id = submit(c.args, dir);
    ASSERT_GT(id, 0);
    const json j = jsonOf({"job", std::to_string(id)});
    ASSERT_TRUE(j.is_array() && j.size() == 1) << j;
    EXPECT_EQ(j[0]["retries"], c.retries) << j;
    EXPECT_EQ(j[0]["retry_delay"], c.delay) << j;
    EXPECT_EQ(j[0]["chdir"], dir) << j;
    if (c.items > 0) {
      EXPECT_EQ(j[0]["items"].size(), c.items) << j;
    }
    ASSERT_EQ(waitFor({id}), 0);
  }
}

// --time-limit and --item-time-limit reach the job and zt job shows them;
// an item past its limit fails and says why.
TEST_F(CliFarmTest, TimeLimitsReachTheJobAndShow) {
  const ZtRun dry = zt({"submit", "--dry-run", "--time-limit", "600", "--item-time-limit", "1", "--", "true"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  const json d = json::parse(dry.out, nullptr, false);
  ASSERT_TRUE(d.is_object()) << dry.out;
  EXPECT_EQ(d["jobs"][0]["time_limit"], 600) << dry.out;
  EXPECT_EQ(d["jobs"][0]["item_time_limit"], 1) << dry.out;
  // Item 2 ends at once. Item 1 sleeps 30 s, past its 1 s limit, so it fails and the job ends with
  // 2.
  const int id = submit({"--time-limit", "600", "--item-time-limit", "1", "--frames", "1-2", "--",
                         "[ $ZT_WORK_NAME = 2 ] || exec sleep 30"});
  ASSERT_GT(id, 0);
  ASSERT_EQ(waitFor({id}), 2);
  const json j = jsonOf({"job", std::to_string(id)});
  ASSERT_TRUE(j.is_array() && j.size() == 1) << j;
  EXPECT_EQ(j[0]["time_limit"], 600) << j;
  EXPECT_EQ(j[0]["item_time_limit"], 1) << j;
  // The failed item's result gives the reason and the limit.
  EXPECT_EQ(j[0]["items"][0]["result"], "ran past its time limit of 1 s") << j;
  const ZtRun text = zt({"job", std::to_string(id)});
  EXPECT_NE(text.out.find("  time limit: 600 s\n  item time limit: 1 s\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("    1 failed (ran past its time limit of 1 s)\n"), std::string::npos) << text.out;
  // None given: none shown.
  const int plain = submit({"--", "true"});
  ASSERT_EQ(waitFor({plain}), 0);
  const json p = jsonOf({"job", std::to_string(plain)});
  EXPECT_TRUE(p[0]["time_limit"].is_null()) << p;
  // Neither the JSON nor the text mentions a time limit when none was given.
  EXPECT_EQ(zt({"job", std::to_string(plain)}).out.find("time limit"), std::string::npos);
}

// What a job's command sees: its --env values, all of zt's environment
// with --export-env (and only --env without it), the folder zt ran in or
// the one --chdir or "chdir" names.
TEST_F(CliFarmTest, CommandSeesItsEnvironmentAndDirectory) {
  const std::string there = folder->path() + "/there";
  ASSERT_EQ(mkdir(there.c_str(), 0700), 0);
  // A JSON job that sets chdir, one variable and export_env.
  const std::string jsonJob = writeFile("here.json", R"({"chdir": ")" + there +
                                                          R"(", "env": {"ZTU_B": "from the file"}, "export_env": true,
      "command": "echo \"$PWD|${ZTU_A-unset}|${ZTU_B-unset}\""})");
  // ${NAME-unset} prints "unset" only when the variable is absent, so absent and empty differ.
  const std::string show = "echo \"$PWD|${ZTU_A-unset}|${ZTU_B-unset}\"";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  };
  // Without --export-env the command sees only --env values. With it, ZTU_A from zt's own
  // environment appears and --env's ZTU_B wins over zt's. --chdir, or the file's chdir, sets the
  // folder.
  const Case kCases[] = {
      {"as submitted", {"--", show}, folder->path() + "|unset|unset\n"},
      {"--env", {"--env", "ZTU_B=b c", "--", show}, folder->path() + "|unset|b c\n"},
      {"--export-env", {"--export-env", "--env", "ZTU_B=over", "--", show}, folder->path() + "|from zt|over\n"},
      {"--chdir", {"--chdir", there, "--", show}, there + "|unset|unset\n"},
      {"a JSON file", {jsonJob}, there + "|from zt|from the file\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--json", "submit"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Runs zt from folder with ZTU_A set in zt's own environment.
    const ZtRun r = runZt(args, baseEnv(folder->path(), farm->where(), {"ZTU_A=from zt"}), 60, folder->path());
    ASSERT_EQ(r.status, 0) << r.err;
    const int id = json::parse(r.out, nullptr, false).value("id", 0);
    ASSERT_GT(id, 0) << r.out;
    ASSERT_EQ(waitFor({id}), 0);
    const ZtRun log = zt({"log", std::to_string(id) + ":1"});
    EXPECT_EQ(log.status, 0) << log.err;
    EXPECT_EQ(log.out, c.out);
  }
}

// An item's own output, without the job process's lines around it: one
// that does not end its line, one that fails, its standard error, and
// followed while it runs.
TEST_F(CliFarmTest, LogOfAnItemIsItsCommandsOutput) {
  // printf leaves the line open, and frame 2's test fails.
  const int id = submit({"--frames", "1-2", "--",
                         "echo one; echo two >&2; printf 'no end'; test $ZT_FRAME_NUMBER = 1"});
  ASSERT_GT(id, 0);
  ASSERT_EQ(waitFor({id}), 2);
  const std::string j = std::to_string(id);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case kCases[] = {
      {{"log", j + ":1"}, "one\nno end"},
      {{"log", j + ":2"}, "one\nno end"},
      {{"log", "--stderr", j + ":1"}, "two\n"},
      {{"log", "--stderr", j + ":2"}, "two\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args.back() + (c.args.size() > 2 ? " stderr" : ""));
    const ZtRun r = zt(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Exact equality: the item's log holds its output alone, "no end" without a newline kept, and
    // stderr separately.
    EXPECT_EQ(r.out, c.out);
  }
  // Three lines a second apart. Following item 1 must give each of them once and stop when the job
  // ends.
  const int slow = submit({"--", "echo a; sleep 1; echo b; sleep 1; echo c"});
  ASSERT_GT(slow, 0);
  const ZtRun f = zt({"log", "--follow", "--every", "0.1", std::to_string(slow) + ":1"});
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(f.out, "a\nb\nc\n");
}

// zt jobs: the user's own jobs still to end unless told otherwise, in the
// order of their ids; --limit keeps the newest.
TEST_F(CliFarmTest, JobsListsActiveJobsUnlessToldOtherwise) {
  const std::string gate = folder->path() + "/listgate";
  const int ended = submit({"--name", "listed", "--", "true"});
  ASSERT_EQ(waitFor({ended}), 0);
  // held1 waits for listgate, and held2 is blocked behind held1.
  const int held1 = submit({"--name", "listed", "--", "timeout 60 sh -c 'until [ -e " + gate + " ]; do sleep 0.1; done'"});
  const int held2 = submit({"--name", "listed", "--after", std::to_string(held1), "--", "true"});
  ASSERT_TRUE(held1 > 0 && held2 > 0);
  auto ids = [](const json& list) {
    std::vector<int> out;
    for (const auto& e : list) out.push_back(e["id"].get<int>());
    return out;
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<int> ids;
  };
  // With no options only jobs still to end are listed. --limit keeps the newest ids, and an
  // unknown user gives an empty list.
  const Case kCases[] = {
      {{}, {held1, held2}},
      {{"--done"}, {ended}},
      {{"--all"}, {ended, held1, held2}},
      {{"--all", "--limit", "2"}, {held1, held2}},
      {{"--done", "--limit", "1"}, {ended}},
      {{"--status", "blocked"}, {held2}},
      {{"--user", "nobody-here"}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = {"jobs", "--name", "listed"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(ids(jsonOf(args)), c.ids);
  }
  const ZtRun both = zt({"jobs", "--done", "--status", "failed"});
  EXPECT_EQ(both.status, 1);
  // --done and --status are refused together.
  EXPECT_EQ(both.err, "zt: jobs: --done or --status, not both\n");
  writeFile("listgate", "");
  ASSERT_EQ(waitFor({held1, held2}), 0);
}

// --watch: redrawn in place on a terminal, printed again and again
// otherwise; it runs until it is stopped (here by the run's deadline, long
// enough for a sanitized zt's first listings on a loaded machine).
TEST_F(CliFarmTest, JobsWatchListsAgainUntilStopped) {
  const int id = submit({"--name", "watched", "--", "sleep 30"});
  ASSERT_GT(id, 0);
  const auto env = baseEnv(folder->path(), farm->where(), {"NO_COLOR=1"});
  // Counts the places where what occurs, stepping one byte past each match.
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // --watch never ends by itself, so the 6 s deadline kills it. At least two clear-screen
  // sequences show it redrew.
  const ZtRun screen = runZtOnTerminal({"jobs", "--name", "watched", "--watch", "0.3"}, env, 6);
  EXPECT_GE(count(screen.out, "\033[H\033[2J"), 2u) << screen.out;
  EXPECT_GE(count(screen.out, "every 0.3 s: zt jobs"), 2u) << screen.out;
  // Into a pipe: the header repeats and no escape is written.
  const ZtRun plain = runZt({"jobs", "--name", "watched", "--watch", "0.3"}, env, 6);
  EXPECT_GE(count(plain.out, "ID  STATUS"), 2u) << plain.out;
  EXPECT_EQ(plain.out.find('\033'), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find(std::to_string(id) + "  "), std::string::npos) << plain.out;
  // With --json each listing is one JSON array per line.
  const ZtRun lines = runZt({"--json", "jobs", "--name", "watched", "--watch", "0.3"}, env, 6);
  std::istringstream in(lines.out);
  size_t docs = 0;
  for (std::string line; std::getline(in, line); ++docs) EXPECT_TRUE(json::parse(line, nullptr, false).is_array()) << line;
  EXPECT_GE(docs, 2u) << lines.out;
  EXPECT_EQ(zt({"kill", std::to_string(id)}).status, 0);
}

// The completion script, sourced by bash, as bash calls it: subcommands
// (from zt's own table), options and the user's job ids.
TEST_F(CliFarmTest, CompletionOffersSubcommandsOptionsAndJobIds) {
  const int id = submit({"--name", "completed", "--", "true"});
  ASSERT_GT(id, 0);
  ASSERT_EQ(waitFor({id}), 0);
  const int running = submit({"--name", "completing", "--", "sleep 600"});
  ASSERT_GT(running, 0);
  struct Case {
    std::vector<std::string> words;  // the last one is being completed
    std::string has, hasNot;
  };
  // The last word is the one being completed. Candidates are matched with a newline on each side,
  // so "wait" does not match inside "waiting".
  const Case kCases[] = {
      {{"wa"}, "\nwait\n", "\nwork\n"},
      {{"jo"}, "\njob\njobs\n", "\nwait\n"},
      {{""}, "\nsubmit\n", "\n__man\n"},
      {{"submit", "--ret"}, "\n--retries\n--retry-delay\n", "\n--name\n"},
      {{"--json", "jobs", "--"}, "\n--watch\n", "\n--retries\n"},
      {{"log", ""}, "\n" + std::to_string(id) + "\n", "\nsubmit\n"},
      // An ended job cannot be killed or paused: only those still to end.
      {{"kill", ""}, "\n" + std::to_string(running) + "\n", "\n" + std::to_string(id) + "\n"},
      {{"pause", ""}, "\n" + std::to_string(running) + "\n", "\n" + std::to_string(id) + "\n"},
      {{"retry", ""}, "\n" + std::to_string(id) + "\n", "\nsubmit\n"},
      {{"submit", "--name", ""}, "\n\n", "\nsubmit\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    // Sources the completion script, sets COMP_WORDS to the program and the words, and sets
    // COMP_CWORD to the index of the last word (the program is word 0). It then prints an empty
    // line and one candidate per line.
    std::string script = "source '" ZT_COMPLETION "'; COMP_WORDS=('" ZT_PROGRAM "'";
    for (const auto& w : c.words) script += " '" + w + "'";
    script += "); COMP_CWORD=" + std::to_string(c.words.size()) + "; _zt; echo; printf '%s\\n' \"${COMPREPLY[@]}\"";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      const auto env = baseEnv(folder->path(), farm->where(), {});
      std::vector<const char*> envp;
      for (const auto& e : env) envp.push_back(e.c_str());
      envp.push_back(nullptr);
      // --norc and --noprofile keep any bash start-up files from changing the completion.
      const char* argv[] = {"/bin/bash", "--norc", "--noprofile", "-c", script.c_str(), nullptr};
      execve("/bin/bash", const_cast<char* const*>(argv), const_cast<char* const*>(envp.data()));
      _exit(127);
    }
    close(out[1]);
    ZtRun r;
    collect(pid, {{out[0], &r.out}}, 30, r);
    EXPECT_EQ(r.status, 0);
    // An appended newline closes the last candidate. With no candidates, printf still prints one
    // empty line, which is what "\n\n" matches for --name.
    const std::string shown = r.out + "\n";
    EXPECT_NE(shown.find(c.has), std::string::npos) << r.out << "|" << script;
    EXPECT_EQ(shown.find(c.hasNot), std::string::npos) << r.out;
  }
  EXPECT_EQ(zt({"kill", std::to_string(running)}).status, 0);
}

// The manual page: written from the registered subcommands, as the build
// left it beside zt.
TEST(CliManualTest, ManualPageNamesEverySubcommandAndOption) {
  FilesTestFolder folder;
  const auto env = baseEnv(folder.path(), "127.0.0.1:1", {});
  const ZtRun man = runZt({"__man"}, env, 30);
  ASSERT_EQ(man.status, 0) << man.err;
  EXPECT_EQ(man.out.rfind(".TH ZT 1 ", 0), 0u) << man.out;
  for (const char* part : {"\n.SS submit\n", "\n.SS jobs\n", "\n.SS wait\n", "\n.B \\-\\-retries TEXT\n",
                           "\n.B \\-\\-watch", "\n.B \\-\\-full\n"})
    EXPECT_NE(man.out.find(part), std::string::npos) << part;
  // The hidden completion subcommand is not in the page.
  EXPECT_EQ(man.out.find("__complete"), std::string::npos);
  // The page the build wrote next to zt must equal what __man prints now.
  const std::string page = std::string(ZT_PROGRAM).substr(0, std::string(ZT_PROGRAM).rfind('/')) + "/zt.1";
  std::ifstream in(page);
  const std::string built((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(built, man.out) << page;
}

// zt wait while ztfarm is stopped (SIGTERM) and started again on the same
// data folder and port: it ends with the job's result.  While the farm is
// away its own time-out still ends it.
TEST(CliRestartTest, WaitOutlastsAFarmRestart) {
  FilesTestFolder folder;
  // A farm of its own, because this test stops and restarts it.
  FarmProcess farm(ZTFARM_PROGRAM, folder / "data");
  ASSERT_TRUE(farm.start(1));
  const std::string port = std::to_string(farm.port());
  const auto env = baseEnv(folder.path(), farm.where(), {});
  const ZtRun sub = runZt({"submit", "--", "sleep 2"}, env, 60);
  ASSERT_EQ(sub.status, 0) << sub.err;
  // Without --json submit prints the new id on the first line.
  const std::string id = sub.out.substr(0, sub.out.find('\n'));

  int out[2], err[2];
  ASSERT_TRUE(pipe(out) == 0 && pipe(err) == 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]); close(out[1]); close(err[0]); close(err[1]);
    // The wait runs in the background, allowing 120 s in all.
    execZt({"wait", "--every", "0.2", "--timeout", "120", id}, env);
  }
  close(out[1]);
  close(err[1]);
  // Half a second lets the wait start asking before the farm stops. The 1.5 s pause keeps it away
  // for several 0.2 s rounds.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(farm.terminate(20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Restarted on the same port and data folder, so the job and the address the wait uses stay the
  // same.
  ASSERT_TRUE(farm.start(1, {"--port", port}));
  ZtRun w;
  collect(pid, {{out[0], &w.out}, {err[0], &w.err}}, 150, w);
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.out, "job " + id + ": complete\n") << w.err;
  // The wait said once that the farm did not answer, then went on to the job's end.
  EXPECT_NE(w.err.find("zt: wait: the farm does not answer; asking again every 0.2 s\n"), std::string::npos) << w.err;

  // Away for good: the time-out ends the wait.
  const ZtRun sub2 = runZt({"submit", "--", "sleep 60"}, env, 60);
  ASSERT_EQ(sub2.status, 0) << sub2.err;
  // With the farm stopped for good, "--timeout 2" must end the wait with status 1, well within 30
  // s.
  ASSERT_TRUE(farm.terminate(20000));
  const auto start = std::chrono::steady_clock::now();
  const ZtRun gone = runZt({"wait", "--every", "0.2", "--timeout", "2", sub2.out.substr(0, sub2.out.find('\n'))},
                           env, 60);
  EXPECT_EQ(gone.status, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_NE(gone.err.find("zt: wait: the farm does not answer; asking again every 0.2 s\n"), std::string::npos)
      << gone.err;
}

// Error replies and a supervisor that is not there: one line on standard
// error with the library's text and number.
TEST(CliErrorTest, ErrorLinesNameWhatFailed) {
  FilesTestFolder folder;
  TestSupervisor supervisor;
  // Every request gets this reply. The cases below expect zt to report it as access denied.
  supervisor.script(400, TestReply::withTag(3));
  supervisor.scriptDefault(TestReply::withTag(3));
  ASSERT_TRUE(supervisor.start());
  const std::string where = "127.0.0.1:" + std::to_string(supervisor.port());

  // A port that was open a moment ago and is closed now.
  int closedPort = 0;
  {
    // This supervisor is started and destroyed within the block, so its port was in use a moment
    // ago and nothing listens on it after.
    TestSupervisor gone;
    ASSERT_TRUE(gone.start());
    closedPort = gone.port();
  }
  const std::string nowhere = "127.0.0.1:" + std::to_string(closedPort);

  const std::string kNoReason = "the supervisor was not reached, or refused without a reason\n";
  struct Case {
    const char* name;
    std::string supervisor;
    std::vector<std::string> args;
    std::string err;
  };
  const Case kCases[] = {
      {"ping refused", where, {"ping"}, "zt: ping: access denied (error 2054)\n"},
      {"kill refused", where, {"kill", "7"}, "zt: kill: access denied (error 2054)\n"},
      {"item retry refused", where, {"retry", "7:a"}, "zt: retry: access denied (error 2054)\n"},
      {"job refused", where, {"job", "7"}, "zt: job 7: access denied (error 2054)\n"},
      {"history refused", where, {"history", "7"}, "zt: history 7: access denied (error 2054)\n"},
      {"hosts refused", where, {"hosts"}, "zt: hosts: access denied (error 2054)\n"},
      {"queue refused", where, {"queue"}, "zt: queue: access denied (error 2054)\n"},
      {"log refused", where, {"log", "7:a"}, "zt: log 7:a: access denied (error 2054)\n"},
      {"variable set refused", where, {"var", "set", "x", "y"}, "zt: var set x: access denied (error 2054)\n"},
      {"variable delete refused", where, {"var", "del", "x"}, "zt: var del x: access denied (error 2054)\n"},
      {"ping unreachable", nowhere, {"ping"}, "zt: ping: " + kNoReason},
      {"jobs unreachable", nowhere, {"jobs"}, "zt: jobs: " + kNoReason},
      {"work unreachable", nowhere, {"work", "3"}, "zt: work 3: " + kNoReason},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ZtRun r = runZt(c.args, baseEnv(folder.path(), c.supervisor, {}), 30);
    EXPECT_EQ(r.status, 1);
    // The library's own diagnostics come first; zt's line is the last.
    const size_t last = r.err.rfind('\n', r.err.size() >= 2 ? r.err.size() - 2 : 0);
    EXPECT_EQ(last == std::string::npos ? r.err : r.err.substr(last + 1), c.err) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// With the farm's data folder full (a small tmpfs of the test's own), a
// variable set or deleted is not kept: zt says so and exits 1; the value
// stays what it was.  Once there is room again the change is kept.
TEST(CliFullDiskTest, AVariableNotKeptIsAnError) {
  FilesTestFolder folder;
  const std::string data = folder / "small";
  // The lambda runs with the small tmpfs at data and returns "" when all went as expected,
  // otherwise text saying what did not. envtest::skipped decides whether that text means the setup
  // was unavailable.
  const std::string got = smalldisk::run(data, "size=2m,mode=0700", [&]() -> std::string {
    FarmProcess farm(ZTFARM_PROGRAM, data);
    if (!farm.start(1)) return "ztfarm did not start";
    const auto env = baseEnv(folder.path(), farm.where(), {});
    std::ostringstream out;
    // Mismatches are written into out instead of asserted, because gtest's fatal assertions need a
    // function returning void and this lambda returns a string.
    auto run = [&](const std::vector<std::string>& args, int status, const std::string& shown) {
      const ZtRun r = runZt(args, env, 60);
      if (r.status != status) out << testing::PrintToString(args) << " exited " << r.status << ": " << r.err;
      if (r.out != shown) out << testing::PrintToString(args) << " showed " << r.out;
      return r;
    };
    run({"var", "set", "colour", "red"}, 0, "");
    // Fills the tmpfs so the farm cannot write its change.
    if (!smalldisk::fill(data + "/filler")) return "the tmpfs was not filled";
    for (const auto& args : std::vector<std::vector<std::string>>{{"var", "set", "colour", "blue"},
                                                                  {"var", "del", "colour"}}) {
      const ZtRun r = run(args, 1, "");
      const std::string said = "zt: var " + args[1] + " colour: ";
      // The message must name the subcommand and the variable and must not be the
      // unreachable-supervisor one: the farm answered and refused.
      if (r.err.rfind(said, 0) != 0 || r.err.find("not reached") != std::string::npos)
        out << testing::PrintToString(args) << " said: " << r.err;
    }
    // The value is still the one set before the disk filled.
    run({"var", "get", "colour"}, 0, "red\n");
    ::remove((data + "/filler").c_str());
    // With the filler removed there is room again, and the change is kept.
    run({"var", "set", "colour", "blue"}, 0, "");
    run({"var", "get", "colour"}, 0, "blue\n");
    farm.stop();
    return out.str();
  }, 180);
  // A non-empty result that envtest::skipped accepts skips the test outside CI. Any other must be
  // empty.
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got, "");
}

TEST(CliLimitTest, SubmitShowsWhyAJobWithTooManyItemsWasRefused) {
  FilesTestFolder folder;
  FarmProcess farm(ZTFARM_PROGRAM, folder / "data");
  // A fresh farm taking at most 5 items per job: 6 frames are refused, 5 taken, and the first job
  // taken gets id 1.
  ASSERT_TRUE(farm.start(1, {"--max-items", "5"}));
  const ZtRun r = runZt({"submit", "--frames", "1-6", "--", "true"}, baseEnv(folder.path(), farm.where(), {}), 60);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("zt: submit: job \"true\" has 6 work items; ztfarm takes at most 5 per job (its "
                       "--max-items): nothing was submitted (error 100000)\n"),
            std::string::npos)
      << r.err;
  const ZtRun ok = runZt({"submit", "--frames", "1-5", "--", "true"}, baseEnv(folder.path(), farm.where(), {}), 60);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "1\n");
}

// A job whose frames are more than the farm's --max-items is refused as
// the farm refuses it, counted from its ranges before any item is made:
// the farm never sees it (its peak memory stays where it was), however
// large, and one at the limit is taken.
TEST(CliLimitTest, FramesOverTheLimitAreRefusedBeforeAnyItemIsMade) {
  FilesTestFolder folder;
  FarmProcess farm(ZTFARM_PROGRAM, folder / "data");
  ASSERT_TRUE(farm.start(1, {"--max-items", "1500"}));
  // VmHWM in /proc/PID/status is the farm's peak resident memory in kB.
  const auto peakKb = [&] {
    std::istringstream in(FilesTestFolder::read("/proc/" + std::to_string(farm.pid()) + "/status"));
    for (std::string l; std::getline(in, l);)
      if (l.rfind("VmHWM:", 0) == 0) return std::stol(l.substr(6));
    return -1L;
  };
  const long before = peakKb();
  ASSERT_GT(before, 0);
  struct Case {
    const char* frames;
    long long items;  // refused with this count; 0: taken
  };
  // Items are counted before any is made: "1-1000,1-501" counts 1000 + 501 = 1501 even though the
  // ranges overlap.
  const Case kCases[] = {
      {"1-1000000", 1000000},
      {"1-2000000", 2000000},
      {"1-1501", 1501},
      {"1-3000X2", 0},     // 1500: the even ones
      {"1-1000,1-501", 1501},
      {"1-1500", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.frames);
    const ZtRun r = runZt({"--json", "submit", "--frames", c.frames, "--", "true"},
                          baseEnv(folder.path(), farm.where(), {}), 120);
    if (c.items == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("zt: submit: job \"true\" has " + std::to_string(c.items) +
                         " work items; ztfarm takes at most 1500 per job (its --max-items): nothing was "
                         "submitted (error 100000)\n"),
              std::string::npos)
        << r.err;
  }
  // Two jobs of 1,500 items held: a few MB (about 70 in a sanitized build,
  // whose allocator keeps freed memory aside); a million items decoded: a GB.
  EXPECT_LT(peakKb() - before, 256 * 1024) << "VmHWM " << before << " kB before, " << peakKb() << " kB after";
}

// The same for a job file's frames, in each form that states them: every
// job of the file is counted from its ranges before any job is made, so
// zt's own memory stays small however many frames a job names, the farm
// is told nothing, and the refusal is the farm's own words.
TEST(CliLimitTest, AJobFileOverTheLimitIsRefusedBeforeAnyItemIsMade) {
  FilesTestFolder folder;
  FarmProcess farm(ZTFARM_PROGRAM, folder / "data");
  ASSERT_TRUE(farm.start(1, {"--max-items", "1500"}));
  // 2,000,000 frames as a list of a thousand ranges of 2,000.
  std::string list;
  // Range i runs from i × 2000 + 1 to i × 2000 + 2000, so i = 0 gives "1-2000" and i = 1
  // ",2001-4000". 1000 ranges make 2,000,000 frames.
  for (int i = 0; i < 1000; ++i)
    list += (i ? "," : "") + std::to_string(i * 2000 + 1) + "-" + std::to_string(i * 2000 + 2000);
  struct Case {
    const char* file;
    std::string text;
    std::string job;  // the job refused
    long long items;  // its frames
  };
  // In second.json the small first job fits, yet the refusal names "late" and nothing is
  // submitted. over.json counts 1000 + 501 = 1501.
  const Case kCases[] = {
      {"range.json", R"({"name": "big", "frames": "1-2000000", "command": "true"})", "big", 2000000},
      {"list.json", "{\"frames\": \"" + list + "\", \"command\": [\"echo\", \"x\"]}", "echo x", 2000000},
      {"second.json",
       R"({"jobs": [{"name": "small", "frames": "1-10", "command": "true"},)"
       R"( {"name": "late", "frames": "1-2000000", "command": "true"}]})",
       "late", 2000000},
      {"range.pkg", "(=(name=pkg)(frames=1-2000000)(command=true))", "pkg", 2000000},
      {"list.pkg", "(=(name=pkglist)(frames=" + list + ")(command=true))", "pkglist", 2000000},
      {"over.json", R"({"name": "over", "frames": "1-1000,2001-2501", "command": "true"})", "over", 1501},
  };
  const std::vector<std::string> env = baseEnv(folder.path(), farm.where(), {});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string path = folder / c.file;
    folder.write(c.file, c.text);
    const ZtRun r = runZt({"submit", path}, env, 120);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Here the message gives the file's path after "submit".
    EXPECT_EQ(r.err, "zt: submit " + path + ": job \"" + c.job + "\" has " + std::to_string(c.items) +
                         " work items; ztfarm takes at most 1500 per job (its --max-items): nothing was "
                         "submitted (error 100000)\n");
    // zt alone under AddressSanitizer: about 80 MB; two million items
    // made: GBs.
    EXPECT_GT(r.peakKb, 0);
    EXPECT_LT(r.peakKb, 256 * 1024) << "zt's peak KiB";
  }
  // Nothing reached the farm; a file within the limit is taken, and a dry
  // run asks nothing of the farm.
  const ZtRun none = runZt({"--json", "jobs", "--all"}, env, 60);
  EXPECT_EQ(none.status, 0) << none.err;
  // No job reached the farm, not even second.json's small one.
  EXPECT_EQ(none.out, "[]\n");
  folder.write("fits.json", R"({"name": "fits", "frames": "1-1500", "command": "true"})");
  const ZtRun fits = runZt({"submit", folder / "fits.json"}, env, 120);
  EXPECT_EQ(fits.status, 0) << fits.err;
  // The farm had no jobs before, so this first one gets id 1.
  EXPECT_EQ(fits.out, "1\n");
}

// The library's lines go to standard error, and a connect refused at once
// is not told as a time-out.
TEST(CliErrorTest, LibraryLinesStayOffStandardOutput) {
  FilesTestFolder folder;
  int closedPort = 0;
  {
    TestSupervisor gone;
    ASSERT_TRUE(gone.start());
    closedPort = gone.port();
  }
  // A supervisor started and destroyed in the block above left its port closed, so the connect is
  // refused at once.
  const ZtRun r = runZt({"jobs", "--json"}, baseEnv(folder.path(), "127.0.0.1:" + std::to_string(closedPort), {}), 30);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The library's line reporting the refused connect appears on stderr.
  EXPECT_NE(r.err.find("] failed: Connection refused\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("timed out"), std::string::npos) << r.err;
}

TEST(CliUsageTest, BadArgumentsAreRefusedBeforeAnyRequest) {
  FilesTestFolder folder;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case kCases[] = {
      {{"job", "x1"}, "zt: job: not a job id: x1\n"},
      {{"submit", "--frames", "abc", "--", "true"}, "zt: submit: --frames names no frame: abc\n"},
      {{"submit", "--env", "=x", "--", "true"}, "zt: submit: --env wants NAME=VALUE: =x\n"},
      {{"submit", "--after", "3.1", "--", "true"}, "zt: submit: --after wants a job id, or afterok:ID, afterany:ID or afternotok:ID: 3.1\n"},
      {{"submit", "job.xml", "--", "true"}, "zt: submit: a FILE or -- COMMAND..., not both\n"},
      {{"submit"}, "zt: submit: no command (zt submit -- COMMAND...) and no FILE\n"},
      {{"retry", "12:"}, "zt: retry: not ID:ITEM[,ITEM...]: 12:\n"},
      {{"retry", "12:a,,b"}, "zt: retry: not ID:ITEM[,ITEM...]: 12:a,,b\n"},
      {{"kill", "12:a"}, "zt: kill: not a job id: 12:a\n"},
      {{"log", "x:1"}, "zt: log: not ID, ID.SUB or ID:ITEM: x:1\n"},
      {{"log", "12:a,b"}, "zt: log: not ID, ID.SUB or ID:ITEM: 12:a,b\n"},
      {{"history", "12.1"}, "zt: history: not a job id: 12.1\n"},
      {{"work", "abc"}, "zt: work: not a job id: abc\n"},
      {{"submit", "--priority", "-5", "--", "true"},
       "zt: submit: --priority wants a whole number from 0 to 2147483647 (smaller runs first): -5\n"},
      {{"submit", "--priority", "2147483648", "--", "true"},
       "zt: submit: --priority wants a whole number from 0 to 2147483647 (smaller runs first): 2147483648\n"},
      {{"submit", "--frames", "1-3x0", "--", "true"}, "zt: submit: --frames has a step below 1: 1-3x0\n"},
      {{"submit", "--frames", "1-3x-1", "--", "true"}, "zt: submit: --frames has a step below 1: 1-3x-1\n"},
      {{"submit", "--frames", "1-100000000", "--", "true"},
       "zt: submit: --frames names more than 16777216 frames: 1-100000000\n"},
      {{"submit", "--retries", "-1", "--", "true"}, "zt: submit: --retries wants a whole number from 0 to 2147483647: -1\n"},
      {{"submit", "--retries", "2147483648", "--", "true"},
       "zt: submit: --retries wants a whole number from 0 to 2147483647: 2147483648\n"},
      {{"submit", "--retry-delay", "1.5", "--", "true"},
       "zt: submit: --retry-delay wants whole seconds from 0 to 2147483647: 1.5\n"},
      {{"submit", "--chdir", "relative/dir", "--", "true"}, "zt: submit: --chdir wants an absolute directory: relative/dir\n"},
      {{"submit", "--chdir", "/nonexistent-zt-dir", "--", "true"},
       "zt: submit: --chdir cannot be entered: /nonexistent-zt-dir: No such file or directory\n"},
      {{"submit", "--chdir", "/dev/null", "--", "true"}, "zt: submit: --chdir is not a directory: /dev/null\n"},
      {{"submit", "--env", "A=b", "--retries", "1", "job.json"},
       "zt: submit: --retries, --retry-delay, --time-limit, --item-time-limit, --chdir and --export-env go with -- "
       "COMMAND (a job file has the fields \"retries\", \"retry_delay\", \"time_limit\", \"item_time_limit\", "
       "\"chdir\" and \"export_env\")\n"},
      {{"submit", "--item-time-limit", "5", "job.json"},
       "zt: submit: --retries, --retry-delay, --time-limit, --item-time-limit, --chdir and --export-env go with -- "
       "COMMAND (a job file has the fields \"retries\", \"retry_delay\", \"time_limit\", \"item_time_limit\", "
       "\"chdir\" and \"export_env\")\n"},
      {{"submit", "--time-limit", "-1", "--", "true"},
       "zt: submit: --time-limit wants whole seconds from 0 (0: none) to 2147483647: -1\n"},
      {{"submit", "--time-limit", "1m", "--", "true"},
       "zt: submit: --time-limit wants whole seconds from 0 (0: none) to 2147483647: 1m\n"},
      {{"submit", "--item-time-limit", "2147483648", "--", "true"},
       "zt: submit: --item-time-limit wants whole seconds from 0 (0: none) to 2147483647: 2147483648\n"},
      {{"jobs", "--watch", "0"}, "zt: jobs: --watch wants seconds from 0.1 to 86400: 0\n"},
      {{"jobs", "--limit", "-3"}, "zt: jobs: --limit wants a whole number from 1: -3\n"},
      // What the command-line reader refuses: status 1, one line, a hint.
      {{"frob"}, "zt: no subcommand frob (zt --help lists the subcommands)\n"},
      {{"--json"}, "zt: A subcommand is required (zt --help lists the subcommands)\n"},
      {{"submit", "--priority"}, "zt: submit: --priority: 1 required TEXT missing (zt submit --help shows its use)\n"},
      {{"wait"}, "zt: wait: ID is required (zt wait --help shows its use)\n"},
      {{"jobs", "--bogus"}, "zt: jobs: The following argument was not expected: --bogus (zt jobs --help shows its use)\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.back());
    // Every case is refused by zt's own argument checks, so the supervisor at port 1 is never
    // asked.
    const ZtRun r = runZt(c.args, baseEnv(folder.path(), "127.0.0.1:1", {}), 30);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  const ZtRun help = runZt({"wait", "--help"}, baseEnv(folder.path(), "127.0.0.1:1", {}), 30);
  EXPECT_EQ(help.status, 0);
  // --help exits 0 and shows an example of the subcommand's use.
  EXPECT_NE(help.out.find("example: zt wait 12"), std::string::npos) << help.out;
}


// A job list record whose items are the bytes it was given: the test
// supervisor answers with hand-written job records.
class RawJobList : public ZtPack {
 public:
  // Holds the exact item bytes the test supervisor sends as a job list reply.
  explicit RawJobList(std::string items) : m_items(std::move(items)) {}
  int type() const override { return ZtType::JobList; }
  const char* typeXML() const override { return ZtTypeXML::JobList; }
  // Writes the given bytes unchanged. The other directions do nothing, because the object is only
  // ever sent.
  void encode() override { _store(m_items.data(), static_cast<int>(m_items.size())); }
  void decode() override {}
  void encodeXML() override {}
  void decodeXML() override {}

 private:
  std::string m_items;
};

// Big-endian, most significant byte first: be16(300) gives 0x01 0x2C. be32 goes through uint32_t,
// so a negative value gives its two's-complement bytes.
std::string be16(int v) { return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }
std::string be32(int v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<char>(u >> 24), static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 8) & 0xFF),
          static_cast<char>(u & 0xFF)};
}
// An item is a 16-bit tag and a 16-bit kind. intItem writes kind 1 and a 32-bit value, strItem
// kind 3, a 32-bit length and the bytes, and objItem kind 4, a 32-bit type, a length and the inner
// items.
std::string intItem(int tag, int v) { return be16(tag) + be16(1) + be32(v); }
std::string strItem(int tag, const std::string& v) { return be16(tag) + be16(3) + be32(static_cast<int>(v.size())) + v; }
std::string objItem(int tag, int type, const std::string& items) {
  return be16(tag) + be16(4) + be32(type) + be32(static_cast<int>(items.size())) + items;
}

// `zt jobs` reads only what its rows show of each job of the reply: its
// table and its --json list must be those of the whole jobs that a full
// decoding of the same bytes gives, damaged elements included.
TEST(CliListingTest, JobsShowWhatTheFullyDecodedListHolds) {
  // A status object holding one integer item, the status code.
  auto status = [](int tag, int code) { return objItem(tag, 2, intItem(1, code)); };
  // An agenda object with a count item, then one object per code, each named "w<i>" and holding
  // that code's status under tag 4.
  auto agenda = [&](const std::vector<int>& codes) {
    std::string items = intItem(1, static_cast<int>(codes.size()));
    for (size_t i = 0; i < codes.size(); ++i)
      items += objItem(10, 14, strItem(1, "w" + std::to_string(i)) + status(4, codes[i]));
    return objItem(11, 15, items);
  };
  // Wraps one job's items as a list element under tag 10.
  auto element = [](const std::string& job) { return objItem(10, 1, job); };
  const std::string child = intItem(1, 99) + strItem(5, "kid") + strItem(8, "child");
  // Four jobs: one with many fields and items of all states, one with an extra object, one whose
  // tag-64 string claims 500 bytes where one follows, and one that repeats id 12.
  const std::vector<std::string> jobs = {
      intItem(1, 30) + intItem(4, 5) + strItem(57, "notes") + strItem(5, "ann") + strItem(8, "render shots") +
          strItem(18, "waits in Slurm: Resources") +
          objItem(10, 5, intItem(1, 1) + element(child)) + status(6, 336) + intItem(26, 4) +
          agenda({336, 16, 21, 32, 48, 0, 272, 323}),
      intItem(1, 12) + strItem(5, "bob") + strItem(8, "") + status(6, 16) + objItem(23, 33, intItem(1, 800000000)),
      intItem(1, 20) + strItem(5, "cy") + strItem(8, "cut") + be16(64) + be16(3) + be32(500) + "x" + status(6, 336),
      intItem(1, 12) + strItem(5, "dee") + strItem(8, "same id, later") + agenda({16, 16}),
  };
  std::string elements;
  for (const auto& j : jobs) elements += element(j);
  // An element of another record type: a job at its start values, and the
  // end of the list.
  elements += objItem(10, 14, strItem(1, "w")) + element(jobs[1]);
  // The count item says 6 elements, and six follow: the four jobs, the element of another type and
  // jobs[1] again.
  const std::string items = intItem(1, 6) + elements;

  // What the whole jobs hold, rows in id order as zt sorts them.
  const std::string packed = be32(1) + items;
  ZtJobList whole;
  // The full decoding accepts the bytes and keeps five jobs.
  ASSERT_EQ(whole.unpack(packed.data(), static_cast<int>(packed.size())), 0);
  ASSERT_EQ(whole.length(), 5);
  json expected = json::array();
  std::vector<std::vector<std::string>> rows = {
      {"ID", "STATUS", "USER", "WAIT", "RUN", "DONE", "FAIL", "SUBMITTED", "STARTED", "ENDED", "NAME", "COMMAND",
       "REASON"}};
  // Only a submit time is written out above.
  auto shortTime = [](const ZtTime& t) -> std::string {
    // A time of 0 is shown as "-", as for times never set.
    if (t.value() == 0) return "-";
    const std::time_t at = t.unixvalue();
    std::tm local{};
    char buf[32];
    std::strftime(buf, sizeof buf, "%m-%d %H:%M", localtime_r(&at, &local));
    return buf;
  };
  std::vector<const ZtJob*> order;
  for (int i = 0; i < whole.length(); ++i) order.push_back(whole.get(i));
  // A stable sort by id keeps the two jobs with id 12 in their reply order.
  std::stable_sort(order.begin(), order.end(), [](const ZtJob* x, const ZtJob* y) { return x->id() < y->id(); });
  for (const ZtJob* j : order) {
    int waiting = 0, running = 0, done = 0, failed = 0;
    for (int i = 0; i < j->agenda().length(); ++i) {
      const ZtStatus& s = j->agenda().get(i)->status();
      // Items are counted as zt's columns count them: complete or warning as done, failed or
      // killed as failed, running, and anything else as waiting.
      if (s.complete() || s.warning()) ++done;
      else if (s.failed() || s.killed()) ++failed;
      else if (s.running()) ++running;
      else ++waiting;
    }
    const std::string name = j->name().str(), user = j->user().str(), st = j->status().value().str();
    // started and completed are null and the command empty, because none of the hand-written jobs
    // holds them.
    expected.push_back({{"id", j->id()}, {"name", name}, {"user", user}, {"status", st},
                        {"priority", j->priority()}, {"items_total", j->agenda().length()},
                        {"items_waiting", waiting}, {"items_running", running}, {"items_done", done},
                        {"items_failed", failed},
                        {"submitted", j->timesubmit().value() ? json(j->timesubmit().unixvalue()) : json(nullptr)},
                        {"started", nullptr}, {"completed", nullptr}, {"command", ""}});
    // A reason key appears only for a job with a non-empty reason.
    if (j->reason().length() > 0) expected.back()["reason"] = j->reason().str();
    rows.push_back({std::to_string(j->id()), st, user, std::to_string(waiting), std::to_string(running),
                    std::to_string(done), std::to_string(failed), shortTime(j->timesubmit()), "-", "-", name, "",
                    j->reason().str()});
  }
  // Not a terminal: columns as wide as their widest cell, two blanks apart.
  std::vector<size_t> width(rows[0].size(), 0);
  // Each column is as wide as its widest cell, header included.
  for (const auto& r : rows)
    for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], r[c].size());
  std::string table;
  for (const auto& r : rows) {
    for (size_t c = 0; c < r.size(); ++c)
      table += r[c] + (c + 1 < r.size() ? std::string(width[c] - r[c].size() + 2, ' ') : "\n");
  }

  FilesTestFolder folder;
  TestSupervisor supervisor;
  TestReply answer;
  answer.content = std::make_shared<RawJobList>(items);
  // Scripted twice, once for each of the two listings below.
  supervisor.script(ZT_MSG_JOB_INFO, answer);
  supervisor.script(ZT_MSG_JOB_INFO, answer);
  // Then the same list under an envelope that says another type: no answer.
  answer.contentType = ZtType::WorkList;
  supervisor.script(ZT_MSG_JOB_INFO, answer);
  ASSERT_TRUE(supervisor.start());
  const auto env = baseEnv(folder.path(), "127.0.0.1:" + std::to_string(supervisor.port()), {});

  const ZtRun asJson = runZt({"--json", "jobs", "--all"}, env, 60);
  EXPECT_EQ(asJson.status, 0) << asJson.err;
  // The JSON is printed indented by two spaces, followed by a newline.
  EXPECT_EQ(asJson.out, expected.dump(2) + "\n");
  const ZtRun asTable = runZt({"jobs", "--all"}, env, 60);
  EXPECT_EQ(asTable.status, 0) << asTable.err;
  EXPECT_EQ(asTable.out, table);
  const ZtRun mislabelled = runZt({"jobs", "--all"}, env, 60);
  // The third reply claims another content type, so zt exits 1 and writes nothing to stdout.
  EXPECT_EQ(mislabelled.status, 1);
  EXPECT_EQ(mislabelled.out, "");
}

}  // namespace

}  // namespace cli_test
