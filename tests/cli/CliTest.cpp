// zt as a real child process: against a real ztfarm on 127.0.0.1 with a
// data folder of its own, and against the test supervisor fixture for
// error replies and a supervisor that is not there.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/FarmProcess.h"
#include "support/FilesTestFolder.h"
#include "support/TestSupervisor.h"

namespace {

using nlohmann::json;

struct ZtRun {
  int status = -1;  // exit status; -1 when killed or timed out
  std::string out;
  std::string err;
};

// Environment of every run: a home of its own, the supervisor given.
std::vector<std::string> baseEnv(const std::string& home, const std::string& supervisor,
                                 const std::vector<std::string>& extra) {
  std::vector<std::string> env = {"HOME=" + home, "PATH=/usr/bin:/bin", "ZT_SUPERVISOR=" + supervisor};
  for (const auto& e : extra) env.push_back(e);
  return env;
}

void execZt(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<const char*> argv = {ZT_PROGRAM};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::vector<const char*> envp;
  for (const auto& e : env) envp.push_back(e.c_str());
  envp.push_back(nullptr);
  execve(ZT_PROGRAM, const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()));
  _exit(127);
}

// Reads the descriptors until both close or the deadline passes; kills pid
// at the deadline.
void collect(pid_t pid, std::vector<std::pair<int, std::string*>> fds, int seconds, ZtRun& r) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!fds.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    std::vector<pollfd> p;
    for (const auto& f : fds) p.push_back({f.first, POLLIN, 0});
    if (poll(p.data(), p.size(), static_cast<int>(left.count())) <= 0) continue;
    for (size_t i = p.size(); i-- > 0;) {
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
  for (const auto& f : fds) close(f.first);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

ZtRun runZt(const std::vector<std::string>& args, const std::vector<std::string>& env, int seconds = 60) {
  ZtRun r;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]); close(out[1]); close(err[0]); close(err[1]);
    execZt(args, env);
  }
  close(out[1]);
  close(err[1]);
  collect(pid, {{out[0], &r.out}, {err[0], &r.err}}, seconds, r);
  return r;
}

// The same under a pseudo-terminal: out holds what the terminal showed.
ZtRun runZtOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    int seconds = 60) {
  ZtRun r;
  int master = -1;
  std::fflush(nullptr);
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return r;
  if (pid == 0) execZt(args, env);
  collect(pid, {{master, &r.out}}, seconds, r);
  return r;
}

class CliFarmTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new FilesTestFolder;
    farm = new FarmProcess(ZTFARM_PROGRAM, *folder / "data");
    ASSERT_TRUE(farm->start(2));
  }
  static void TearDownTestSuite() {
    delete farm;
    delete folder;
    farm = nullptr;
    folder = nullptr;
  }
  void TearDown() override {
    if (HasFailure() && farm) std::fprintf(stderr, "ztfarm log:\n%s\n", farm->log().c_str());
  }

  static ZtRun zt(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
    return runZt(args, baseEnv(folder->path(), farm->where(), extra));
  }

  // Submits and answers the new id (from --json), or 0.
  static int submit(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--json", "submit"};
    all.insert(all.end(), args.begin(), args.end());
    const ZtRun r = zt(all);
    EXPECT_EQ(r.status, 0) << r.err;
    const json j = json::parse(r.out, nullptr, false);
    return j.is_object() && j.contains("id") ? j["id"].get<int>() : 0;
  }

  static FilesTestFolder* folder;
  static FarmProcess* farm;
};

FilesTestFolder* CliFarmTest::folder = nullptr;
FarmProcess* CliFarmTest::farm = nullptr;

TEST_F(CliFarmTest, PingAnswers) {
  const ZtRun r = zt({"ping"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "supervisor is alive\n");
}

TEST_F(CliFarmTest, SubmittedJobRunsItsFramesAndShowsItsLog) {
  const int id = submit({"--name", "frames", "--frames", "1-5x2", "--",
                         "echo frame $ZT_FRAME_NUMBER"});
  ASSERT_GT(id, 0);
  const ZtRun w = zt({"wait", "--every", "0.2", "--timeout", "90", std::to_string(id)});
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.out, "job " + std::to_string(id) + ": complete\n");

  const ZtRun log = zt({"log", std::to_string(id)});
  EXPECT_EQ(log.status, 0) << log.err;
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
  const int bad = submit({"--", "sh", "-c", "exit 3"});
  ASSERT_GT(good, 0);
  ASSERT_GT(bad, 0);
  const ZtRun w = zt({"wait", "--every", "0.2", "--timeout", "90", std::to_string(good), std::to_string(bad)});
  EXPECT_EQ(w.status, 2) << w.err;
  EXPECT_NE(w.out.find("job " + std::to_string(good) + ": complete\n"), std::string::npos) << w.out;
  EXPECT_NE(w.out.find("job " + std::to_string(bad) + ": failed\n"), std::string::npos) << w.out;
}

TEST_F(CliFarmTest, KillEndsARunningJob) {
  const int id = submit({"--name", "sleeper", "--", "sleep", "60"});
  ASSERT_GT(id, 0);
  bool running = false;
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
  EXPECT_EQ(gone.err.rfind("zt: var get colour: ", 0), 0u) << gone.err;
}

TEST_F(CliFarmTest, WaitOnATerminalDrawsAProgressBar) {
  const int id = submit({"--frames", "1-4", "--", "true"});
  ASSERT_GT(id, 0);
  const auto env = baseEnv(folder->path(), farm->where(), {});
  const ZtRun w = runZtOnTerminal({"wait", "--every", "0.2", "--timeout", "90", std::to_string(id)}, env);
  EXPECT_EQ(w.status, 0) << w.out;
  EXPECT_NE(w.out.find("job " + std::to_string(id) + " [" + std::string(30, '#') + "] 4/4 "),
            std::string::npos) << w.out;
  EXPECT_NE(w.out.find("\033[32mcomplete\033[0m"), std::string::npos) << w.out;

  auto plain = env;
  plain.push_back("NO_COLOR=1");
  const ZtRun p = runZtOnTerminal({"wait", std::to_string(id)}, plain);
  EXPECT_EQ(p.status, 0) << p.out;
  EXPECT_NE(p.out.find("] 4/4 "), std::string::npos) << p.out;
  EXPECT_EQ(p.out.find("\033[32m"), std::string::npos) << p.out;
}

// Error replies and a supervisor that is not there: one line on standard
// error with the library's text and number.
TEST(CliErrorTest, ErrorLinesNameWhatFailed) {
  FilesTestFolder folder;
  TestSupervisor supervisor;
  supervisor.script(400, TestReply::withTag(3));
  supervisor.scriptDefault(TestReply::withTag(3));
  ASSERT_TRUE(supervisor.start());
  const std::string where = "127.0.0.1:" + std::to_string(supervisor.port());

  // A port that was open a moment ago and is closed now.
  int closedPort = 0;
  {
    TestSupervisor gone;
    ASSERT_TRUE(gone.start());
    closedPort = gone.port();
  }
  const std::string nowhere = "127.0.0.1:" + std::to_string(closedPort);

  struct Case {
    const char* name;
    std::string supervisor;
    std::vector<std::string> args;
    std::string err;
  };
  const Case kCases[] = {
      {"ping refused", where, {"ping"}, "zt: ping: no reply from the supervisor\n"},
      {"kill refused", where, {"kill", "7"}, "zt: kill: access denied (error 2054)\n"},
      {"job refused", where, {"job", "7"}, "zt: job 7: no reply from the supervisor\n"},
      {"ping unreachable", nowhere, {"ping"}, "zt: ping: no reply from the supervisor\n"},
      {"jobs unreachable", nowhere, {"jobs"}, "zt: jobs: no reply from the supervisor\n"},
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
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    const ZtRun r = runZt(c.args, baseEnv(folder.path(), "127.0.0.1:1", {}), 30);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  const ZtRun help = runZt({"wait", "--help"}, baseEnv(folder.path(), "127.0.0.1:1", {}), 30);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("example: zt wait 12"), std::string::npos) << help.out;
}

}  // namespace
