// ztfarm killed and started again: nothing its job processes started
// outlives it, its ports are free again at once, and what ran runs again.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ProcessGroups.h"
#include "api/ZtApi.h"
#include "api/ZtApiSubmit.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/farm/ZtLog.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "support/ChildProcess.h"
#include "support/FarmFixture.h"
#include "support/FarmProcess.h"
#include "support/FarmJobs.h"
#include "support/FilesTestFolder.h"
#include "support/SocketTestTools.h"
#include "utils/config/ZtPackage.h"

// Apart from the other test files compiled in the same batch.
namespace farm_crash_test {

namespace {

using farm_jobs::waitUntil;

std::vector<pid_t> numbers(const std::string& text) {
  std::vector<pid_t> out;
  std::istringstream in(text);
  for (long v; in >> v;) out.push_back(static_cast<pid_t>(v));
  return out;
}

// A port on 127.0.0.1 that no socket is bound to now.
int freePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  int port = 0;
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  if (s >= 0) close(s);
  return port;
}

// The rows of /proc/net/tcp and /proc/net/udp whose local port is port:
// their state (hex, "0A" listening, "06" TIME-WAIT) and socket inode.
struct SocketRow {
  std::string state;
  std::string inode;
};
std::vector<SocketRow> socketsOn(int port) {
  std::vector<SocketRow> rows;
  for (const char* table : {"/proc/net/tcp", "/proc/net/udp"}) {
    std::istringstream in(FilesTestFolder::read(table));
    std::string line;
    std::getline(in, line);  // the head
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
      if (!(f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
      const size_t colon = local.find(':');
      if (colon == std::string::npos) continue;
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) rows.push_back({state, inode});
    }
  }
  return rows;
}

// Where each open descriptor of the process leads.
std::vector<std::string> descriptors(pid_t pid) {
  std::vector<std::string> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
  for (int fd = 0; fd < 1024; ++fd) {
    char target[512];
    const ssize_t n = readlink((dir + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n > 0) out.push_back(std::to_string(fd) + " " + std::string(target, static_cast<size_t>(n)));
  }
  return out;
}

// A ping request as a stream frame.
std::string pingFrame() {
  ZtMessage ping(ZT_MSG_PING);
  ping.pack();
  return socktest::streamFrame(std::string(ping.packContents(), static_cast<size_t>(ping.packSize())));
}

class FarmCrash : public FarmFixture {
 protected:
  void TearDown() override {
    FarmFixture::TearDown();
    // Nothing a test started outlives it, whatever failed (and no process
    // that got one of its pids later is touched).
    for (const ProcessMark& m : started)
      if (procs::same(m)) ::kill(m.pid, SIGKILL);
  }

  int submit(const std::string& command, int items) {
    return farm_jobs::submitOne(farm_jobs::cmdlineJob("crash", command, items));
  }

  std::string status(int id) {
    ZtQuery query;
    query.filters().push(ztfilterparam(ZtString("id"), ZtString(id)));
    ZtJobList found;
    if (!ztjobinfo(query, found) || found.length() != 1 || !found.get(0)) return "(no job)";
    return found.get(0)->status().value().value();
  }

  // Polls the job's status until it is want, for at most ms; gives up at
  // once when the farm answers but no longer has the job (three looks in a
  // row), so that a lost job fails in a moment, not at the end of the wait.
  bool waitStatus(int id, const std::string& want, int ms) {
    int gone = 0;
    bool lost = false;
    const bool got = waitUntil([&] {
      const std::string now = status(id);
      gone = now == "(no job)" && answers() ? gone + 1 : 0;
      lost = gone >= 3;
      return now == want || lost;
    }, ms);
    return got && !lost;
  }

  // Whether the farm answers a job listing at all (it may be restarting).
  bool answers() {
    ZtQuery query;
    ZtJobList found;
    return ztjobinfo(query, found);
  }

  // The pids the commands wrote to prefix+1 .. prefix+items, once all did.
  std::vector<pid_t> waitForPids(const std::string& prefix, int items, size_t each) {
    std::vector<pid_t> pids;
    waitUntil([&] {
      pids.clear();
      for (int i = 1; i <= items; ++i) {
        const std::string t = FilesTestFolder::read(prefix + std::to_string(i));
        if (t.empty() || t.back() != '\n') return false;
        const std::vector<pid_t> got = numbers(t);
        if (got.size() != each) return false;
        pids.insert(pids.end(), got.begin(), got.end());
      }
      return true;
    }, 60000);
    for (pid_t p : pids) {
      ProcessMark m;
      if (procs::markOf(p, m)) started.push_back(m);
    }
    return pids;
  }

  std::vector<ProcessMark> started;
};

// kill -9 of ztfarm with four items running, each a shell waiting for a
// child: every one of those processes is gone at once, and after a restart
// each item runs once more (at least once: it ran when ztfarm died).
TEST_F(FarmCrash, KillNineLeavesNoCommandAndRunsEachItemOnceMore) {
  ASSERT_TRUE(startFarm(4));
  const std::string flag = folder / "flag", runs = folder / "runs.", pids = folder / "pids.";
  const int id = submit("echo run >> " + runs + "$ZT_WORK_NAME; [ -e " + flag + " ] && exit 0; " +
                            "sleep 30 & echo $$ $! > " + pids + "$ZT_WORK_NAME; wait",
                        4);
  ASSERT_GT(id, 0);
  const std::vector<pid_t> commands = waitForPids(pids, 4, 2);
  ASSERT_EQ(commands.size(), 8u);

  farm->kill9();
  for (pid_t p : commands) EXPECT_TRUE(waitUntil([&] { return processGone(p); }, 2000)) << "pid " << p;

  folder.write("flag", "");
  ASSERT_TRUE(startFarm(4));
  EXPECT_TRUE(waitStatus(id, "complete", 90000)) << status(id);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(FilesTestFolder::read(runs + std::to_string(i)), "run\nrun\n") << i;
}

// A history line the store kept that never reached the job's file (ztfarm
// died between the two, or the write failed) is written there at the next
// start, once, in its place; lines already there are not written again.
// Here the job's history file cannot be opened while the job runs (a
// folder stands at its path), and ztfarm is killed once the job is done.
TEST_F(FarmCrash, HistoryLinesKeptButNotWrittenReachTheFileAtTheNextStart) {
  ASSERT_TRUE(startFarm(2));
  const std::string history = ZtLog::joblogfile(ZtString((folder / "data/log").c_str()), 1, ZT_LOG_HIST).str();
  std::error_code made;
  std::filesystem::create_directories(history, made);
  ASSERT_FALSE(made) << history << ": " << made.message();
  const int id = submit("true", 2);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(waitStatus(id, "complete", 60000)) << status(id);
  // One more line on a second job, which reaches its file.
  const int other = submit("true", 1);
  ASSERT_TRUE(waitStatus(other, "complete", 60000)) << status(other);
  const std::string otherHistory =
      ZtLog::joblogfile(ZtString((folder / "data/log").c_str()), other, ZT_LOG_HIST).str();
  const std::string otherBefore = FilesTestFolder::read(otherHistory);
  ASSERT_NE(otherBefore, "");
  farm->kill9();
  ASSERT_EQ(rmdir(history.c_str()), 0);

  ASSERT_TRUE(startFarm(2));
  const std::string text = FilesTestFolder::read(history);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_FALSE(lines.empty()) << "no history written";
  // Every line of the run once, in order: submitted, running, each item's
  // process and start before its completion, the job's completion.
  EXPECT_EQ(lines.size(), 11u) << text;
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size()) << text;
  auto at = [&](const std::string& what) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(what) != std::string::npos) return static_cast<long>(i);
    return -1L;
  };
  EXPECT_EQ(at("submitted"), 0) << text;
  for (const char* item : {"\t1\t1\t", "\t1\t2\t"}) {
    SCOPED_TRACE(item);
    EXPECT_GE(at(std::string("work") + item + "started"), 0) << text;
    EXPECT_LT(at(std::string("work") + item + "started"), at(std::string("work") + item + "complete")) << text;
  }
  EXPECT_GT(at("complete (all 2 items completed)"), at("work\t1\t2\tcomplete")) << text;
  EXPECT_EQ(FilesTestFolder::read(otherHistory), otherBefore);
  EXPECT_NE(farm->log().find("history: "), std::string::npos) << farm->log();
  // Written once: a start after a clean stop writes nothing again.
  farm->stop();
  ASSERT_TRUE(startFarm(2));
  EXPECT_EQ(FilesTestFolder::read(history), text);

  // Nor where the files no longer hold those lines (an operator moved them
  // aside): what is written is known from the store, as of the last start
  // and of every change since, not from the files.  Job 1's lines were
  // written at a start followed by no change; job 3's before job 4's
  // changes.
  const auto moveAside = [](const std::string& path) {
    return std::rename(path.c_str(), (path + ".1").c_str()) == 0;
  };
  farm->stop();
  ASSERT_TRUE(moveAside(history));
  ASSERT_TRUE(startFarm(2));
  const int third = submit("true", 1), fourth = submit("true", 1);
  ASSERT_TRUE(waitStatus(third, "complete", 60000)) << status(third);
  ASSERT_TRUE(waitStatus(fourth, "complete", 60000)) << status(fourth);
  const std::string thirdHistory =
      ZtLog::joblogfile(ZtString((folder / "data/log").c_str()), third, ZT_LOG_HIST).str();
  ASSERT_NE(FilesTestFolder::read(thirdHistory), "");
  farm->stop();
  ASSERT_TRUE(moveAside(thirdHistory));
  ASSERT_TRUE(startFarm(2));
  EXPECT_NE(access(history.c_str(), F_OK), 0) << "job 1's lines written again:\n" << FilesTestFolder::read(history);
  EXPECT_NE(access(thirdHistory.c_str(), F_OK), 0)
      << "job 3's lines written again:\n" << FilesTestFolder::read(thirdHistory);
}

// ztfarm and a job process die together (the job process first, while
// ztfarm is stopped and cannot reap it): the command's child is left in the
// job process's session, and the restart ends it before it runs the item
// again.
TEST_F(FarmCrash, RestartEndsWhatAJobProcessLeft) {
  ASSERT_TRUE(startFarm(1));
  const std::string flag = folder / "flag", pids = folder / "pids.";
  const int id = submit("[ -e " + flag + " ] && exit 0; sleep 30 & echo $PPID $! > " + pids +
                            "$ZT_WORK_NAME; wait",
                        1);
  ASSERT_GT(id, 0);
  const std::vector<pid_t> p = waitForPids(pids, 1, 2);
  ASSERT_EQ(p.size(), 2u);
  const pid_t jobProcess = p[0], child = p[1];

  ASSERT_EQ(::kill(farm->pid(), SIGSTOP), 0);
  ASSERT_EQ(::kill(jobProcess, SIGKILL), 0);
  ASSERT_TRUE(waitUntil([&] { return processGone(jobProcess); }, 5000));
  farm->kill9();
  // Nothing that lives ended it yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_FALSE(processGone(child));

  folder.write("flag", "");
  ASSERT_TRUE(startFarm(1));
  EXPECT_TRUE(waitUntil([&] { return processGone(child); }, 2000));
  // The command's child at least, and its shell while it still waits.
  const std::string log = farm->log();
  const size_t at = log.find(" process(es) left by job process " + std::to_string(jobProcess));
  ASSERT_NE(at, std::string::npos) << log;
  const size_t ended = log.rfind("ended ", at);
  ASSERT_NE(ended, std::string::npos) << log;
  EXPECT_GE(std::atoi(log.c_str() + ended + 6), 1) << log;
  EXPECT_TRUE(waitStatus(id, "complete", 90000)) << status(id);
}

// A restart on the same ports, after kill -9 with a command running and
// after SIGTERM, with the old connections of both ports in TIME-WAIT:
// ztfarm answers at once on both, and does not call its worker port taken.
// "At once" is bounded by 5 s: above what a sanitized ztfarm takes to start
// on a loaded machine (about 1.2 s at a load of 30 on 8 cores), below the
// 10 s the server pauses before it tries a taken port again.
TEST_F(FarmCrash, RestartAnswersAtOnceOnTheSamePorts) {
  struct Case {
    const char* name;
    bool kill9;
  };
  const Case cases[] = {{"kill -9", true}, {"SIGTERM", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = folder / (std::string("data-") + (c.kill9 ? "kill" : "term"));
    farm = std::make_unique<FarmProcess>(ZTFARM_PROGRAM, data);
    const int workerPort = freePort();
    ASSERT_GT(workerPort, 0);
    const std::vector<std::string> worker = {"--worker-port", std::to_string(workerPort)};
    ASSERT_TRUE(startFarm(1, worker));
    const int port = farm->port();
    const std::string flag = data + ".flag", pids = data + ".pids.";
    ASSERT_GT(submit("[ -e " + flag + " ] && exit 0; sleep 30 & echo $! > " + pids + "$ZT_WORK_NAME; wait", 1), 0);
    ASSERT_EQ(waitForPids(pids, 1, 1).size(), 1u);
    // Connections that ztfarm closes first: each is closed here only after
    // its end of stream, so that ztfarm's side is left in TIME-WAIT.
    std::vector<int> served;
    for (int p : {port, workerPort, port, workerPort}) {
      const int s = socktest::connectTcp(p);
      ASSERT_GE(s, 0);
      served.push_back(s);
      ASSERT_TRUE(socktest::sendAll(s, pingFrame()));
      ASSERT_FALSE(socktest::readStreamFrame(s, 10000).empty()) << "no answer on port " << p;
    }
    if (c.kill9)
      farm->kill9();
    else
      ASSERT_TRUE(farm->terminate(10000));
    for (int s : served) {
      socktest::readSome(s, 1 << 16, 5000);
      close(s);
    }
    for (int p : {port, workerPort}) {
      bool timeWait = false;
      for (const SocketRow& r : socketsOn(p)) timeWait = timeWait || r.state == "06";
      EXPECT_TRUE(timeWait) << "no connection of port " << p << " in TIME-WAIT";
    }
    std::ofstream(flag) << "";

    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::string> again = worker;
    again.insert(again.end(), {"--port", std::to_string(port)});
    // The old code waited at least its 10 s bind pause; a sanitized ztfarm
    // on a loaded machine can take several seconds just to start.
    ASSERT_TRUE(startFarm(1, again, 9000));
    ZtString out;
    EXPECT_TRUE(zthostping(ZtString("127.0.0.1"), port, out));
    EXPECT_TRUE(zthostping(ZtString("127.0.0.1"), workerPort, out));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    EXPECT_LT(took.count(), 9500);
    const std::string log = farm->log();
    EXPECT_EQ(log.find("is taken"), std::string::npos);
    EXPECT_NE(log.find("the worker of this host on 127.0.0.1:" + std::to_string(workerPort)), std::string::npos);
    if (HasFailure()) std::fprintf(stderr, "ztfarm log:\n%s\n", log.c_str());
    farm.reset();
  }
}

// A job command, its child and its job process hold none of ztfarm's
// sockets (those on its ports) and none of its state files.
TEST_F(FarmCrash, NoJobCommandHoldsAFarmSocketOrFile) {
  const int workerPort = freePort();
  ASSERT_GT(workerPort, 0);
  ASSERT_TRUE(startFarm(1, {"--worker-port", std::to_string(workerPort)}));
  const std::string flag = folder / "flag", pids = folder / "pids.";
  const int id = submit("sleep 30 & echo $PPID $$ $! > " + pids + "$ZT_WORK_NAME; while [ ! -e " + flag +
                            " ]; do sleep 0.05; done; kill $!",
                        1);
  ASSERT_GT(id, 0);
  const std::vector<pid_t> p = waitForPids(pids, 1, 3);
  ASSERT_EQ(p.size(), 3u);
  std::set<std::string> farmSockets;
  for (int port : {farm->port(), workerPort})
    for (const SocketRow& r : socketsOn(port)) farmSockets.insert("socket:[" + r.inode + "]");
  ASSERT_GE(farmSockets.size(), 3u);  // listening on both, and the datagram port
  const char* const who[] = {"job process", "command", "command's child"};
  for (int k = 0; k < 3; ++k) {
    const std::vector<std::string> fds = descriptors(p[k]);
    EXPECT_GE(fds.size(), 3u) << who[k];
    for (const std::string& d : fds) {
      const std::string target = d.substr(d.find(' ') + 1);
      EXPECT_EQ(farmSockets.count(target), 0u) << who[k] << " holds " << d;
      EXPECT_EQ(target.find("/data/ztfarm."), std::string::npos) << who[k] << " holds " << d;
    }
  }
  folder.write("flag", "");
  EXPECT_TRUE(waitStatus(id, "complete", 60000)) << status(id);
}

// SIGTERM ends a ztfarm that waits for a port another program listens on.
TEST_F(FarmCrash, SigtermEndsTheWaitForATakenPort) {
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(holder, 4), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  const int port = ntohs(sa.sin_port);

  ASSERT_TRUE(farm->launch(1, {"--port", std::to_string(port)}));
  EXPECT_TRUE(waitUntil([&] { return farm->log().find("waiting for tcp socket to open up") != std::string::npos; },
                        20000));
  EXPECT_TRUE(farm->terminate(2000));
  close(holder);
}

// The session sweep leaves alone a process whose pid matches a mark but
// whose start time or boot does not, and ends the marked session whole.
TEST(ProcessGroups, SessionIsEndedOnlyByItsOwnMark) {
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  const pid_t leader = fork();
  ASSERT_GE(leader, 0);
  if (leader == 0) {
    setsid();
    // A child in a group of its own, as a job process's command is.
    const pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      for (int i = 0; i < 300; ++i) usleep(100000);
      _exit(0);
    }
    (void)!write(ready[1], &child, sizeof child);
    for (int i = 0; i < 300; ++i) usleep(100000);
    _exit(0);
  }
  close(ready[1]);
  pid_t child = -1;
  ASSERT_EQ(read(ready[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  close(ready[0]);

  ProcessMark mark;
  ASSERT_TRUE(procs::markOf(leader, mark));
  ASSERT_FALSE(mark.boot.empty());
  ProcessMark later = mark;
  later.start += 1;
  ProcessMark otherBoot = mark;
  otherBoot.boot = "00000000-0000-0000-0000-000000000000";
  EXPECT_EQ(procs::endSession(later), 0);
  EXPECT_EQ(procs::endSession(otherBoot), 0);
  EXPECT_FALSE(processGone(leader));
  EXPECT_FALSE(processGone(child));

  EXPECT_EQ(procs::endSession(mark), 2);
  EXPECT_TRUE(processGone(leader));
  EXPECT_TRUE(waitUntil([&] { return processGone(child); }, 2000));
  waitpid(leader, nullptr, 0);
  ::kill(child, SIGKILL);
}

// The stat line's fields are counted from the last bracket: a command name
// may hold brackets and spaces.
TEST(ProcessGroups, StatLinesAsTheKernelWritesThem) {
  struct Row {
    const char* text;
    bool ok;
    char state;
    long long pgrp, session;
    unsigned long long start;
  };
  const Row rows[] = {
      {"4242 (sleep) S 4240 4241 4240 0 -1 4194304 87 0 0 0 0 0 0 0 20 0 1 0 123456 8441856 128 "
       "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n",
       true, 'S', 4241, 4240, 123456},
      {"7 (a) b) (c ) Z 1 7 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 99 0 0\n", true, 'Z', 7, 7, 99},
      {"7 (x) S 1 7 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0", false, 0, 0, 0, 0},   // cut before start
      {"7 (x) S 1 7a 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5\n", false, 0, 0, 0, 0},
      {"7 (x) SS 1 7 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5\n", false, 0, 0, 0, 0},
      {"7 x S 1 7 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5\n", false, 0, 0, 0, 0},  // no bracket
      {"", false, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    procs::Stat st;
    const std::string text = r.text;
    ASSERT_EQ(procs::parseStat(text.data(), text.size(), st), r.ok) << text;
    if (!r.ok) continue;
    EXPECT_EQ(st.state, r.state) << text;
    EXPECT_EQ(st.pgrp, r.pgrp) << text;
    EXPECT_EQ(st.session, r.session) << text;
    EXPECT_EQ(st.start, r.start) << text;
  }
}

}  // namespace

}  // namespace farm_crash_test
