// zt's control subcommands against a real ztfarm of one slot: each verb's
// effect on the job's status, priority and run order; jobs picked by name
// and user; and the command rows themselves, walked, so that a row with a
// verb cannot lack its subcommand or a supervisor that serves it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/ZtApi.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtField.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtModifyCommand.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtWorkId.h"
#include "common/messaging/ZtMessageTags.h"
#include "support/ChildProcess.h"
#include "support/FarmProcess.h"
#include "support/FilesTestFolder.h"
#include "utils/base/ZtString.h"
#include "utils/diag/ZtError.h"

// Apart from the other test files compiled in the same batch.
namespace control_test {

namespace {

using nlohmann::json;

struct ZtRun {
  int status = -1;  // exit status; -1 when killed or timed out
  std::string out;
  std::string err;
};

class ControlTest : public ::testing::Test {
 protected:
  // The jobs' state is read in this process, through the API, with the
  // same home and supervisor as zt's.
  static void SetUpTestSuite() {
    folder = new FilesTestFolder;
    farm = new FarmProcess(ZTFARM_PROGRAM, *folder / "data");
    ASSERT_TRUE(farm->start(1));
    setenv("HOME", folder->path().c_str(), 1);
    setenv("ZT_SUPERVISOR", farm->where().c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("ZT_SUPERVISOR");
    delete farm;
    delete folder;
    farm = nullptr;
    folder = nullptr;
  }
  void TearDown() override {
    if (HasFailure() && farm) std::fprintf(stderr, "ztfarm log:\n%s\n", farm->log().c_str());
  }

  // zt as a child process, its output in files of the test folder; killed
  // after 60 s.
  static ZtRun zt(const std::vector<std::string>& args) {
    const std::string out = *folder / "zt.out", err = *folder / "zt.err";
    const std::string home = "HOME=" + folder->path(), where = "ZT_SUPERVISOR=" + farm->where();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0) _exit(126);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<const char*> argv = {ZT_PROGRAM};
      for (const auto& a : args) argv.push_back(a.c_str());
      argv.push_back(nullptr);
      const char* envp[] = {home.c_str(), "PATH=/usr/bin:/bin", where.c_str(), nullptr};
      execve(ZT_PROGRAM, const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp));
      _exit(127);
    }
    ZtRun r;
    int st = 0;
    if (waitChild(pid, &st, 60000) && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    r.out = FilesTestFolder::read(out);
    r.err = FilesTestFolder::read(err);
    return r;
  }

  static json jsonOf(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--json"};
    all.insert(all.end(), args.begin(), args.end());
    const ZtRun r = zt(all);
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out, nullptr, false);
  }

  static int submit(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"submit"};
    all.insert(all.end(), args.begin(), args.end());
    const json j = jsonOf(all);
    return j.is_object() && j.contains("id") ? j["id"].get<int>() : 0;
  }

  // The job's status, name, user and priority as the farm tells them.
  static json job(int id) {
    ZtQuery query;
    query.filters().push(ztfilterparam(ZtString("id"), ZtString(id)));
    ZtJobList found;
    if (!ztjobinfo(query, found) || found.length() != 1 || !found.get(0)) return json();
    const ZtJob& j = *found.get(0);
    return {{"status", j.status().value().value()}, {"name", j.name().value()}, {"user", j.user().value()},
            {"priority", j.priority()}};
  }

  // Polls (every 100 ms, at most 60 s) until the job has that status.
  static bool reaches(int id, const std::string& status) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      const json j = job(id);
      if (j.is_object() && j["status"] == status) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // A job that holds the one slot until the file gate appears (at most a
  // minute).
  static int gateJob(const std::string& gate) {
    return submit({"--name", "gate", "--", "timeout 60 sh -c 'until [ -e " + (*folder / gate) +
                                               " ]; do sleep 0.1; done'"});
  }

  static FilesTestFolder* folder;
  static FarmProcess* farm;
};

FilesTestFolder* ControlTest::folder = nullptr;
FarmProcess* ControlTest::farm = nullptr;

// Every verb's change, checked on the job afterwards: hold and release on
// its status, priority, top and bottom on its priority and on the order in
// which the jobs then run, resubmit on the new job.
TEST_F(ControlTest, EachVerbChangesTheJobsItNames) {
  const int gate = gateJob("gate1");
  ASSERT_GT(gate, 0);
  ASSERT_TRUE(reaches(gate, "running"));
  const std::string order = *folder / "order";
  std::map<std::string, int> id;
  for (const char* n : {"a", "b", "c", "h"})
    id[n] = submit({"--name", std::string("ord-") + n, "--priority", "50", "--", std::string("echo ") + n + " >> " + order});
  auto s = [&](const char* n) { return std::to_string(id[n]); };
  auto priority = [&](const char* n) { return job(id[n])["priority"].get<int>(); };

  struct Step {
    std::vector<std::string> args;
    std::string out;
    int status = 0;
    std::string err;
  };
  const Step kSteps[] = {
      {{"priority", "20", s("b")}, "priority " + s("b") + "\n", 0, ""},
      {{"top", s("c")}, "top " + s("c") + "\n", 0, ""},
      {{"bottom", s("b")}, "bottom " + s("b") + "\n", 0, ""},
      {{"hold", s("h")}, "hold " + s("h") + "\n", 0, ""},
      // Held already: left as it is, and said (a script can tell).
      {{"hold", s("h")}, "", 1, "zt: hold: job " + s("h") + " is blocked: hold does not apply to it\n"},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.args[0]);
    const ZtRun r = zt(step.args);
    EXPECT_EQ(r.status, step.status) << r.err;
    EXPECT_EQ(r.out, step.out);
    EXPECT_EQ(r.err, step.err);
  }
  EXPECT_EQ(priority("a"), 50);
  EXPECT_LT(priority("c"), 20);
  for (const char* other : {"a", "c", "h"}) EXPECT_GT(priority("b"), priority(other)) << other;
  EXPECT_EQ(job(id["h"])["status"], "blocked");
  EXPECT_EQ(job(id["a"])["status"], "pending");

  // The slot frees: c (top), a, then b (bottom); h stays held.
  folder->write("gate1", "");
  for (const char* n : {"a", "b", "c"}) ASSERT_TRUE(reaches(id[n], "complete")) << n;
  EXPECT_EQ(FilesTestFolder::read(order), "c\na\nb\n");
  EXPECT_EQ(job(id["h"])["status"], "blocked");

  const json released = jsonOf({"release", s("h")});
  EXPECT_EQ(released, json::parse("{\"release\": [" + s("h") + "]}"));
  ASSERT_TRUE(reaches(id["h"], "complete"));

  const json again = jsonOf({"resubmit", s("a")});
  ASSERT_TRUE(again.contains("resubmit") && again["resubmit"].size() == 1) << again;
  const int fresh = again["resubmit"][0];
  EXPECT_EQ(again["from"], json::array({id["a"]})) << again;
  EXPECT_GT(fresh, id["h"]);
  EXPECT_EQ(job(fresh)["name"], "ord-a");
  ASSERT_TRUE(reaches(fresh, "complete"));
  EXPECT_EQ(FilesTestFolder::read(order), "c\na\nb\nh\na\n");
  const ZtRun text = zt({"resubmit", s("b")});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "resubmit " + s("b") + " as " + std::to_string(fresh + 1) + "\n");
  EXPECT_EQ(job(fresh + 1)["name"], "ord-b");
}

// --name and --user pick the jobs that zt jobs lists with them.
TEST_F(ControlTest, NameAndUserPickTheJobsThatJobsLists) {
  const int gate = gateJob("gate2");
  ASSERT_GT(gate, 0);
  ASSERT_TRUE(reaches(gate, "running"));
  const int a = submit({"--name", "shot42-a", "--", "true"});
  const int b = submit({"--name", "shot42-b", "--", "true"});
  const int other = submit({"--name", "shot43", "--", "true"});
  ASSERT_TRUE(a > 0 && b > 0 && other > 0);
  const std::string me = job(a)["user"];

  std::set<int> listed;
  for (const auto& j : jsonOf({"jobs", "--name", "shot42*"})) listed.insert(j["id"].get<int>());
  EXPECT_EQ(listed, (std::set<int>{a, b}));
  const json held = jsonOf({"hold", "--name", "shot42*"});
  std::set<int> acted;
  for (const auto& i : held["hold"]) acted.insert(i.get<int>());
  EXPECT_EQ(acted, listed) << held;
  for (int i : {a, b}) EXPECT_EQ(job(i)["status"], "blocked");
  EXPECT_EQ(job(other)["status"], "pending");

  // --user with --name: that user's jobs that match; ids and a pick at once.
  const ZtRun killed = zt({"kill", "--user", me, "--name", "shot4[23]-b", std::to_string(other)});
  EXPECT_EQ(killed.status, 0) << killed.err;
  EXPECT_EQ(killed.out, "kill " + std::to_string(other) + "\nkill " + std::to_string(b) + "\n");
  for (int i : {b, other}) EXPECT_EQ(job(i)["status"], "killed");
  EXPECT_EQ(job(a)["status"], "blocked");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case kNone[] = {
      {{"kill", "--name", "nomatch*"}, "zt: kill: no job of user " + me + " has a name that matches nomatch*\n"},
      {{"hold", "--user", "nosuchuser"}, "zt: hold: no job of user nosuchuser\n"},
  };
  for (const Case& c : kNone) {
    SCOPED_TRACE(c.err);
    const ZtRun r = zt(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(zt({"kill", "--name", "shot42-a"}).status, 0);
  EXPECT_EQ(job(a)["status"], "killed");
  folder->write("gate2", "");
  EXPECT_TRUE(reaches(gate, "complete"));
}

// Jobs picked by --name or --user that have all ended (or are otherwise
// in no state the verb applies to): nothing is done, and that is said,
// each job with its status, exit status 1, as when none matches.  A job
// named by its id and left as it is is said too, with its status, exit
// status 1, beside what was done to the others named; a pick of which one
// job was acted on is no error.
TEST_F(ControlTest, APickOfJobsTheVerbDoesNotApplyToIsAnError) {
  const int a = submit({"--name", "ended-a", "--", "true"});
  const int b = submit({"--name", "ended-b", "--", "false"});
  ASSERT_TRUE(a > 0 && b > 0);
  ASSERT_TRUE(reaches(a, "complete"));
  ASSERT_TRUE(reaches(b, "failed"));
  const std::string me = job(a)["user"], sa = std::to_string(a), sb = std::to_string(b);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case kCases[] = {
      {{"kill", "--name", "ended-*"}, 1,
       "zt: kill: kill applies to none of the jobs of user " + me + " whose names match ended-* (job " + sa +
           " is complete, job " + sb + " is failed)\n"},
      {{"--json", "hold", "--name", "ended-a"}, 1,
       "zt: hold: hold applies to none of the jobs of user " + me + " whose names match ended-a (job " + sa +
           " is complete)\n"},
      {{"pause", "--user", me, "--name", "ended-b", sa}, 1,
       "zt: pause: pause applies to none of the jobs named or of user " + me + " whose names match ended-b (job " +
           sa + " is complete, job " + sb + " is failed)\n"},
      {{"kill", sa}, 1, "zt: kill: job " + sa + " is complete: kill does not apply to it\n"},
      {{"--json", "kill", sa, sb}, 1,
       "zt: kill: job " + sa + " is complete: kill does not apply to it\n"
       "zt: kill: job " + sb + " is failed: kill does not apply to it\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ZtRun r = zt(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.args[0] == "--json" && c.args[1] == "kill" ? "{\"kill\":[]}\n" : "");
  }
  EXPECT_EQ(job(a)["status"], "complete");
  EXPECT_EQ(job(b)["status"], "failed");

  // One that waits for ever (for b to complete) among them: it is killed,
  // the ended ones picked are left as they are, no error; named by their
  // ids, those left are said.
  const int c = submit({"--name", "ended-c", "--after", sb, "--", "true"});
  ASSERT_GT(c, 0);
  const ZtRun r = zt({"kill", "--name", "ended-*"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "kill " + std::to_string(c) + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(job(c)["status"], "killed");
  const int d = submit({"--name", "ended-d", "--after", sb, "--", "true"});
  ASSERT_GT(d, 0);
  const ZtRun named = zt({"kill", std::to_string(d), sa});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.out, "kill " + std::to_string(d) + "\n");
  EXPECT_EQ(named.err, "zt: kill: job " + sa + " is complete: kill does not apply to it\n");
  EXPECT_EQ(job(d)["status"], "killed");
}

// What does not exist is named, exit status 1; what zt cannot read is
// refused before any request.
TEST_F(ControlTest, UnknownIdsAndBadArgumentsAreErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case kCases[] = {
      {{"hold", "999999"}, "zt: hold: no job 999999\n"},
      {{"release", "999999"}, "zt: release: no job 999999\n"},
      {{"priority", "5", "999999"}, "zt: priority: no job 999999\n"},
      {{"top", "999999"}, "zt: top: no job 999999\n"},
      {{"bottom", "999999"}, "zt: bottom: no job 999999\n"},
      {{"resubmit", "999999"}, "zt: resubmit: no job 999999\n"},
      {{"priority", "x", "12"},
       "zt: priority: PRIORITY wants a whole number from 0 to 2147483647 (smaller runs first): x\n"},
      {{"priority", "2147483648", "12"},
       "zt: priority: PRIORITY wants a whole number from 0 to 2147483647 (smaller runs first): 2147483648\n"},
      {{"hold"}, "zt: hold: no job id, --name or --user\n"},
      {{"top", "12:a"}, "zt: top: not a job id: 12:a\n"},
      {{"priority"}, "zt: priority: PRIORITY is required (zt priority --help shows its use)\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.err);
    const ZtRun r = zt(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// Every command row with a verb: zt has its subcommand (whose help is the
// row's), zeft its method (a Python name), and the supervisor serves it:
// sent for an id of no job, it is answered, not refused.
TEST_F(ControlTest, EveryRowWithAVerbIsASubcommandAndServed) {
  const ZtRun help = zt({"--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  int verbs = 0;
  for (const ZtCommandRow& row : kZtCommands) {
    if (!row.verb) continue;
    SCOPED_TRACE(row.name);
    ++verbs;
    ASSERT_NE(row.python, nullptr);
    ASSERT_NE(row.help, nullptr);
    // Its line in zt's list of subcommands: the verb, and the row's help.
    const size_t at = help.out.find(std::string("\n  ") + row.verb + " ");
    ASSERT_NE(at, std::string::npos) << help.out;
    EXPECT_LT(help.out.find(row.help, at), help.out.find('\n', at + 1)) << help.out;

    zterror() = ZtError();
    unsigned char ok = 0;
    if (row.targets == ZtCommandTargets::Work) {
      ZtCommand cmd;
      cmd.workids().push(std::make_unique<ZtWorkId>(999999, ZtString("1")));
      ZtWorkIdList ids;
      ok = ztcommandwork(row.tag, cmd, ids);
    } else if (row.call == ZtCommandCall::Modify) {
      ZtModifyCommand cmd;
      cmd.jobids().push(std::make_unique<ZtJobId>(999999));
      cmd.fields().push(std::make_unique<ZtField>(ZtString("priority")));
      ZtJobIdList ids;
      ok = ztmodify(cmd, ids);
    } else {
      ZtCommand cmd;
      cmd.jobids().push(std::make_unique<ZtJobId>(999999));
      ZtJobIdList ids;
      ok = ztcommand(row.tag, cmd, ids);
    }
    EXPECT_EQ(ok, 1) << zterror().value().value();
  }
  EXPECT_GE(verbs, 12);
}

}  // namespace

}  // namespace control_test
