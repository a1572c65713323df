// Who may do what on a ztfarm run as root for several accounts: accounts
// of their own (copies of /etc/passwd and /etc/group bound over the real
// ones in a private mount namespace), zt and the library's calls run as
// each of them (setpriv, or a child that took their uid), ztfarm as root.
// Whatever the envelope says, the farm knows the caller from the kernel.
#include <dirent.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

#include "api/ZtApi.h"
#include "api/ZtApiAdmin.h"
#include "api/ZtApiJob.h"
#include "api/ZtApiSubmit.h"
#include "common/farm/ZtAccess.h"
#include "common/settings/zt_flags.h"
#include "common/job/ZtCallback.h"
#include "common/job/ZtCallbackId.h"
#include "common/job/ZtCallbackList.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtField.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtModifyCommand.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtVariable.h"
#include "common/job/ZtVariableId.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkId.h"
#include "common/messaging/ZtAdminOrder.h"
#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "common/messaging/ZtPost.h"
#include "slurm/SlurmExec.h"
#include "support/ChildProcess.h"
#include "support/FarmFixture.h"
#include "support/FarmJobs.h"
#include "support/NamespaceTestSupport.h"
#include "support/SkipOutsideCi.h"
#include "support/SocketTestTools.h"
#include "utils/record/ZtStringList.h"

// Apart from the other test files compiled in the same batch.
namespace farm_access_test {

namespace {

struct Account {
  const char* name;
  uid_t uid;
};
const Account kAlice{"ztalice", 4301};
const Account kBob{"ztbob", 4302};
const Account kCarol{"ztcarol", 4303};

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

class FarmAccess : public FarmFixture {
 protected:
  // Runs body in a private mount namespace where the three accounts exist;
  // its answer ("" when all went well, "SKIP: ..." when the machine does
  // not allow it).
  std::string withAccounts(const std::function<std::string()>& body, int seconds = 240) {
    if (geteuid() != 0) return "SKIP: acting as other accounts needs root";
    std::string passwd = readAll("/etc/passwd"), group = readAll("/etc/group");
    for (const Account& a : {kAlice, kBob, kCarol}) {
      const std::string id = std::to_string(a.uid);
      passwd += std::string(a.name) + ":x:" + id + ":" + id + "::/nonexistent:/bin/sh\n";
      group += std::string(a.name) + ":x:" + id + ":\n";
    }
    folder.write("passwd", passwd);
    folder.write("group", group);
    // The accounts' zt runs find their home below the test's folder.
    chmod(folder.path().c_str(), 0755);
    for (const Account& a : {kAlice, kBob, kCarol}) {
      const std::string home = folder / (std::string("home-") + a.name);
      mkdir(home.c_str(), 0700);
      if (chown(home.c_str(), a.uid, a.uid) != 0) return "SKIP: cannot give a home to " + std::string(a.name);
    }
    return envtest::inNamespace(
        CLONE_NEWNS, "unshare -m not permitted",
        [&]() -> std::string {
          if (mount((folder / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
              mount((folder / "group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
            return "SKIP: cannot bind the accounts' files over /etc/passwd and /etc/group";
          // The accounts run the build's programs (a tree in root's home too).
          for (const char* program : {ZTFARM_PROGRAM, ZT_PROGRAM})
            if (const std::string closed = envtest::openWayForOthers(program); !closed.empty())
              return "SKIP: other accounts cannot reach " + std::string(program) + ": " + closed;
          return body();
        },
        seconds);
  }

  // zt run as the account; its exit status, output and errors.
  SlurmExecResult ztAs(const Account& a, const std::vector<std::string>& args) {
    const std::string id = std::to_string(a.uid);
    std::vector<std::string> argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", ZT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return slurmExec(argv,
                     {{"ZT_SUPERVISOR", farm->where()}, {"HOME", folder / (std::string("home-") + a.name)},
                      {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}},
                     60000);
  }

  // Runs call in a child that took the account's uid and gid; what it
  // returned.
  std::string callAs(const Account& a, const std::function<std::string()>& call, int seconds = 60) {
    int status = 0;
    const std::string out = runInChild(
        [&] {
          if (setgroups(0, nullptr) != 0 || setresgid(a.uid, a.uid, a.uid) != 0 ||
              setresuid(a.uid, a.uid, a.uid) != 0) {
            std::fputs("NOUID", stdout);
            return;
          }
          // The library's lines on standard error are not the answer.
          std::freopen("/dev/null", "w", stderr);
          const std::string answer = call();
          std::fputs(answer.c_str(), stdout);
          std::fflush(stdout);
        },
        &status, seconds);
    return out;
  }

  // The job as root (an administrator) sees it: status and priority.
  std::string state(int id) {
    auto job = farm_jobs::jobInfo(id);
    if (!job) return "(no job)";
    return job->status().value().str() + " priority " + std::to_string(job->priority());
  }

  int submitAs(const Account& a, const std::string& command, const std::string& password,
               const std::string& user = "", const std::string& name = "") {
    const std::string got = callAs(a, [&]() -> std::string {
      ZtJob* job = farm_jobs::cmdlineJob(name.empty() ? "of-" + std::string(a.name) : name, command, 2);
      if (!password.empty()) job->password(ZtString(password));
      if (!user.empty()) job->user(ZtString(user));
      job->priority(40);
      return std::to_string(farm_jobs::submitOne(job));
    });
    return atoi(got.c_str());
  }

  // The exchange as the account: one request of tag with content; the
  // reply's tag, or -1 when there was none.
  int sendAs(const Account& a, int tag, const std::function<std::unique_ptr<ZtPack>()>& content) {
    const std::string got = callAs(a, [&]() -> std::string {
      ZtClient client;
      ZtMessage request(tag), reply;
      request.user(ZtString(kAlice.name));  // what the envelope says counts for nothing
      if (content) request.content(content());
      if (!client.converseSupervisor(request, reply)) return "-1";
      return std::to_string(reply.tag());
    });
    return got.empty() ? -1 : atoi(got.c_str());
  }

  // Starts the farm (one slot) and submits as alice a job (named name, or
  // after her) that writes a token to its log and waits for the file "go",
  // with a password; the job's id once it runs, else 0 with why set.
  int startWithAlicesJob(std::string& why, const std::string& name = "", const std::string& password = "pw-A-7731") {
    if (!startFarm(1)) {
      why = "ztfarm did not start";
      return 0;
    }
    const int id = submitAs(kAlice, waitCommand(), password, "", name);
    if (id <= 0) {
      why = "alice's submission failed";
      return 0;
    }
    if (!farm_jobs::waitUntil([&] { return state(id).rfind("running", 0) == 0; }, 60000, 50)) {
      why = "alice's job did not start: " + state(id);
      return 0;
    }
    return id;
  }

  // The exchange as the account: one request of tag with content; the
  // reply's tag and its error's number and words ("3 2054 access denied:
  // ..."), or "none" when there was no reply.
  std::string askAs(const Account& a, int tag, const std::function<std::unique_ptr<ZtPack>()>& content) {
    return callAs(a, [&]() -> std::string {
      ZtClient client;
      ZtMessage request(tag), reply;
      if (content) request.content(content());
      if (!client.converseSupervisor(request, reply)) return "none";
      std::string out = std::to_string(reply.tag());
      if (const auto* e = dynamic_cast<const ZtError*>(reply.content()))
        out += " " + std::to_string(e->integervalue()) + " " + e->detailed().str();
      return out;
    });
  }

  // The farm's log lines that hold text.
  int logged(const std::string& text) {
    const std::string log = farm->log();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  std::string waitCommand() {
    const std::string go = folder / "go";
    return "echo my-token-abc123; i=0; while [ ! -e " + go + " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done";
  }
};

// B may not act on A's job in any way zt offers (refused, non-zero exit,
// the job as it was), nor read its log; an administrator may; a right
// granted to B lets B do that one thing and nothing more.
TEST_F(FarmAccess, AnotherAccountsJobIsRefusedUntilARightIsGranted) {
  const std::string got = withAccounts([&]() -> std::string {
    std::string problems;
    const int id = startWithAlicesJob(problems);
    if (id <= 0) return problems;
    const std::string before = state(id);
    const std::string job = std::to_string(id);
    struct Case {
      const char* what;
      std::vector<std::string> args;
    };
    const Case kCases[] = {
        {"kill", {"kill", job}},         {"remove", {"remove", job}}, {"modify", {"priority", "5", job}},
        {"retry", {"retry", job}},       {"hold", {"hold", job}},     {"log", {"log", job}},
        {"resubmit", {"resubmit", job}},
    };
    for (const Case& c : kCases) {
      const SlurmExecResult r = ztAs(kBob, c.args);
      if (!r.ran || r.exitStatus == 0) problems += std::string(c.what) + ": bob was not refused (" + r.out + r.err + ")\n";
      if (r.out.find("my-token") != std::string::npos || r.err.find("my-token") != std::string::npos)
        problems += std::string(c.what) + ": bob read alice's log\n";
      if (r.err.find("access denied") == std::string::npos)
        problems += std::string(c.what) + ": not \"access denied\": " + r.err + "\n";
      // The refusal in its own words alone: no line of a reply not read.
      if (r.err.find("ERROR:") != std::string::npos || std::count(r.err.begin(), r.err.end(), '\n') != 1)
        problems += std::string(c.what) + ": more than the refusal: " + r.err + "\n";
      if (state(id) != before) problems += std::string(c.what) + ": the job changed: " + state(id) + "\n";
    }
    // alice reads her own log.
    bool logged = false;
    farm_jobs::waitUntil([&] {
      logged = ztAs(kAlice, {"log", job}).out.find("my-token-abc123") != std::string::npos;
      return logged;
    }, 30000, 200);
    if (!logged) problems += "alice did not read her own log\n";

    // kill granted to bob: kill, and nothing more.
    ZtStringList bob;
    bob.push(new ZtString(kBob.name));
    if (!ztadminuserperm(ZtString("grant"), 0x10, bob)) problems += "root could not grant kill\n";
    const SlurmExecResult removal = ztAs(kBob, {"remove", job});
    if (removal.exitStatus == 0) problems += "bob removed with kill granted\n";
    const SlurmExecResult kill = ztAs(kBob, {"kill", job});
    if (kill.exitStatus != 0) problems += "bob could not kill with kill granted: " + kill.err + "\n";
    if (!farm_jobs::waitUntil([&] { return state(id).rfind("killed", 0) == 0; }, 30000, 50))
      problems += "alice's job was not killed: " + state(id) + "\n";

    // An administrator may: carol made one removes alice's job.
    ZtStringList carol;
    carol.push(new ZtString(kCarol.name));
    if (ztAs(kCarol, {"remove", job}).exitStatus == 0) problems += "carol removed before she was an administrator\n";
    if (!ztadminuserperm(ZtString("grant"), 0x40000000, carol)) problems += "root could not make carol admin\n";
    const SlurmExecResult admin = ztAs(kCarol, {"remove", job});
    if (admin.exitStatus != 0) problems += "the administrator could not remove: " + admin.err + "\n";
    if (state(id) != "(no job)") problems += "alice's job is still there: " + state(id) + "\n";
    folder.write("go", "");
    farm->stop();
    return problems;
  });
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got, "");
}

// An account's sudo job filter limits the others' jobs its rights cover:
// kill granted with a filter on the name lets B kill A's jobs of that name
// and no other; sudo_admin so limited reads those jobs' logs and passwords
// alone.  A filter that is no such text is refused and changes nothing.
TEST_F(FarmAccess, SudoJobFilterLimitsTheJobsARightCovers) {
  const std::string got = withAccounts([&]() -> std::string {
    std::string problems;
    // One slot: the first runs, the others wait.
    const int shot = startWithAlicesJob(problems, "shot-010", "pw-shot-4410");
    if (shot <= 0) return problems;
    const int other = submitAs(kAlice, waitCommand(), "pw-other-4411", "", "comp-010");
    const int third = submitAs(kAlice, waitCommand(), "pw-third-4412", "", "shot-020");
    if (other <= 0 || third <= 0) return "alice's submissions failed";
    const std::string otherBefore = state(other);

    // A job filter that is no such text: refused, bob's rights as they were.
    const SlurmExecResult bad = ztAs(kBob, {"kill", std::to_string(other)});
    if (bad.exitStatus == 0) problems += "bob killed before any grant\n";
    for (const char* filter : {"shot-*", "owner=alice", "name"}) {
      ZtStringList bob;
      bob.push(new ZtString(kBob.name));
      const ZtString text(filter);
      if (ztadminusersudo(ZtString("grant"), 0x10, bob, &text, nullptr))
        problems += std::string("the job filter \"") + filter + "\" was taken\n";
    }
    if (ztAs(kBob, {"kill", std::to_string(other)}).exitStatus == 0)
      problems += "a refused grant gave bob kill\n";

    // kill on the jobs named shot-*: through zt, as an administrator would.
    const SlurmExecResult grant = slurmExec({ZT_PROGRAM, "grant", kBob.name, "kill", "--jobs", "name=shot-* kind=nomatch* kind="},
                                            {{"ZT_SUPERVISOR", farm->where()}, {"PATH", "/usr/bin:/bin"}}, 60000);
    if (grant.exitStatus != 0) return problems + "root could not grant: " + grant.err;
    const SlurmExecResult listed = slurmExec({ZT_PROGRAM, "users"}, {{"ZT_SUPERVISOR", farm->where()}, {"PATH", "/usr/bin:/bin"}}, 60000);
    if (listed.out.find("(jobs name=shot-* kind=nomatch* kind=)") == std::string::npos)
      problems += "zt users does not show the filter: " + listed.out + "\n";
    const SlurmExecResult refused = ztAs(kBob, {"kill", std::to_string(other)});
    if (refused.exitStatus == 0 || refused.err.find("access denied") == std::string::npos)
      problems += "bob killed comp-010: " + refused.err + "\n";
    if (state(other) != otherBefore) problems += "comp-010 changed: " + state(other) + "\n";
    if (ztAs(kBob, {"remove", std::to_string(shot)}).exitStatus == 0) problems += "bob removed with kill granted\n";
    for (int id : {shot, third}) {
      const SlurmExecResult kill = ztAs(kBob, {"kill", std::to_string(id)});
      if (kill.exitStatus != 0) problems += "bob could not kill " + std::to_string(id) + ": " + kill.err + "\n";
      if (!farm_jobs::waitUntil([&] { return state(id).rfind("killed", 0) == 0; }, 30000, 50))
        problems += "job " + std::to_string(id) + " was not killed: " + state(id) + "\n";
    }

    // sudo_admin limited to comp-*: carol reads comp-010's log and password,
    // not shot-010's.
    ZtStringList carol;
    carol.push(new ZtString(kCarol.name));
    const ZtString comp("name=comp-*");
    if (!ztadminusersudo(ZtString("grant"), 0x10000000, carol, &comp, nullptr))
      problems += "root could not grant carol sudo_admin\n";
    auto passwordOf = [&](int id) {
      return callAs(kCarol, [&]() -> std::string {
        ZtQuery all;
        ZtJobList jobs;
        if (!ztjobinfo(all, jobs)) return "no listing";
        for (int i = 0; i < jobs.length(); ++i)
          if (jobs.get(i) && jobs.get(i)->id() == id) return "[" + jobs.get(i)->password().str() + "]";
        return "not listed";
      });
    };
    if (passwordOf(other) != "[pw-other-4411]") problems += "carol saw comp-010's password as " + passwordOf(other) + "\n";
    if (passwordOf(shot) != "[]") problems += "carol saw shot-010's password: " + passwordOf(shot) + "\n";
    if (ztAs(kCarol, {"log", std::to_string(shot)}).exitStatus == 0) problems += "carol read shot-010's log\n";
    if (ztAs(kCarol, {"kill", std::to_string(other)}).exitStatus != 0) problems += "carol could not kill comp-010\n";
    folder.write("go", "");
    farm->stop();
    return problems;
  });
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got, "");
}

// A record that names another user is the caller's only with impersonate;
// B never sees A's password or environment, A and root do.
TEST_F(FarmAccess, ImpersonationAndPasswords) {
  const std::string got = withAccounts([&]() -> std::string {
    std::string problems;
    if (!startFarm(1)) return "ztfarm did not start";
    if (submitAs(kBob, "true", "", kAlice.name) > 0) problems += "bob submitted in alice's name\n";
    ZtStringList bob;
    bob.push(new ZtString(kBob.name));
    if (!ztadminuserperm(ZtString("grant"), 0x20000000, bob)) problems += "root could not grant impersonate\n";
    const int made = submitAs(kBob, "true", "", kAlice.name);
    if (made <= 0) problems += "bob could not submit in alice's name with impersonate\n";
    auto job = farm_jobs::jobInfo(made);
    if (made > 0 && (!job || job->user().str() != kAlice.name)) problems += "the job is not alice's\n";
    // A job without a user is the caller's, whatever the envelope says.
    const int own = submitAs(kCarol, "true", "");
    job = farm_jobs::jobInfo(own);
    if (!job || job->user().str() != kCarol.name) problems += "carol's job is not hers\n";

    const int secret = submitAs(kAlice, "true", "pw-A-7731");
    if (secret <= 0) return problems + "alice's submission failed";
    auto passwordSeenBy = [&](const Account& a) {
      return callAs(a, [&]() -> std::string {
        ZtQuery all;
        ZtJobList jobs;
        if (!ztjobinfo(all, jobs)) return "no listing";
        for (int i = 0; i < jobs.length(); ++i)
          if (jobs.get(i) && jobs.get(i)->id() == secret) return "[" + jobs.get(i)->password().str() + "]";
        return "not listed";
      });
    };
    if (passwordSeenBy(kBob) != "[]") problems += "bob saw: " + passwordSeenBy(kBob) + "\n";
    if (passwordSeenBy(kAlice) != "[pw-A-7731]") problems += "alice saw: " + passwordSeenBy(kAlice) + "\n";
    job = farm_jobs::jobInfo(secret);
    if (!job || job->password().str() != "pw-A-7731") problems += "root did not see alice's password\n";
    // Kept sealed: no file of the data folder holds it, while ztfarm runs
    // (its state's log) and after it stopped (the state, its good copy).
    const std::string look = "find " + (folder / "data") + " -type f -exec strings -a {} + | grep -c pw-A-7731";
    for (const char* when : {"running", "stopped"}) {
      if (std::string(when) == "stopped") farm->stop();
      const SlurmExecResult found = slurmExec({"sh", "-c", look}, {{"PATH", "/usr/bin:/bin"}}, 60000);
      if (found.out != "0\n") problems += std::string(when) + ": the password is in the data folder (" + found.out + ")\n";
    }
    // Read back after a restart, for its owner only.
    if (!startFarm(1)) return problems + "ztfarm did not start again";
    if (passwordSeenBy(kAlice) != "[pw-A-7731]") problems += "after a restart alice saw: " + passwordSeenBy(kAlice) + "\n";
    if (passwordSeenBy(kBob) != "[]") problems += "after a restart bob saw: " + passwordSeenBy(kBob) + "\n";
    farm->stop();
    return problems;
  });
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got, "");
}

// Every request that needs a right, sent by an account without it, about
// another's job: none is accepted, and the job is as it was.
TEST_F(FarmAccess, EveryTagNeedingARightIsRefusedWithoutIt) {
  const std::string got = withAccounts([&]() -> std::string {
    std::string problems;
    const int id = startWithAlicesJob(problems);
    if (id <= 0) return problems;
    const std::string before = state(id);
    auto command = [&]() -> std::unique_ptr<ZtPack> {
      auto c = std::make_unique<ZtCommand>();
      c->jobids().push(std::make_unique<ZtJobId>(id));
      c->workids().push(std::make_unique<ZtWorkId>(id, ZtString("1")));
      c->callbackids().push(std::make_unique<ZtCallbackId>(id, -1));
      return c;
    };
    struct Case {
      int tag;
      std::function<std::unique_ptr<ZtPack>()> content;
    };
    std::vector<Case> cases;
    for (const ZtCommandRow& row : kZtCommands)
      if (row.peer == ZtTagPeer::Supervisor) cases.push_back({row.tag, command});
    cases.push_back({ZT_MSG_STDOUT_LOG, command});
    cases.push_back({ZT_MSG_STDERR_LOG, command});
    cases.push_back({ZT_MSG_JOB_INFO, [&]() -> std::unique_ptr<ZtPack> { return std::make_unique<ZtJobId>(id); }});
    cases.push_back({ZT_MSG_REQUEST_WORK, [&]() -> std::unique_ptr<ZtPack> { return std::make_unique<ZtJobId>(id); }});
    cases.push_back({ZT_MSG_REPORT_WORK, [&]() -> std::unique_ptr<ZtPack> {
                       auto w = std::make_unique<ZtWork>();
                       w->pid(id);
                       w->name(ZtString("1"));
                       return w;
                     }});
    cases.push_back({ZT_MSG_REPORT_JOB, [&]() -> std::unique_ptr<ZtPack> {
                       auto s = std::make_unique<ZtSubjob>();
                       s->pid(id);
                       return s;
                     }});
    for (int tag : {ZT_MSG_SET_VARIABLE, ZT_MSG_DELETE_VARIABLE})
      cases.push_back({tag, [&]() -> std::unique_ptr<ZtPack> {
                         auto v = std::make_unique<ZtVariable>(id);
                         v->cls(1);
                         v->name(ZtString("x"));
                         v->value(ZtString("y"));
                         return v;
                       }});
    cases.push_back({ZT_MSG_SUBMIT_CALLBACK, [&]() -> std::unique_ptr<ZtPack> {
                       auto list = std::make_unique<ZtCallbackList>();
                       auto* cb = new ZtCallback;
                       cb->pid(id);
                       cb->code(ZtString("true"));
                       list->push(cb);
                       return list;
                     }});
    for (int tag : {ZT_MSG_SUBMIT, ZT_MSG_SUBMIT_FLAGGED})
      cases.push_back({tag, [&]() -> std::unique_ptr<ZtPack> {
                         auto list = std::make_unique<ZtJobList>();
                         ZtJob* j = farm_jobs::cmdlineJob("as-alice", "true", 1);
                         j->user(ZtString(kAlice.name));
                         list->push(j);
                         return list;
                       }});
    cases.push_back({ZT_MSG_PERMISSIONS, [&]() -> std::unique_ptr<ZtPack> {
                       auto order = std::make_unique<ZtAdminOrder>();
                       order->action(3);
                       order->method(ZtString("grant"));
                       order->value(0x40000000);
                       order->userlist().push(new ZtString(kBob.name));
                       return order;
                     }});
    int accepted = 0;
    for (const Case& c : cases) {
      const int reply = sendAs(kBob, c.tag, c.content);
      if (reply != ZT_MSG_NAK) {
        ++accepted;
        problems += "tag " + std::to_string(c.tag) + " answered with tag " + std::to_string(reply) + "\n";
      }
    }
    if (accepted != 0) problems += std::to_string(accepted) + " of " + std::to_string(cases.size()) + " accepted\n";
    if (state(id) != before) problems += "the job changed: " + state(id) + "\n";
    ZtQuery mine;
    ZtJobList all;
    if (ztjobinfo(mine, all) && all.length() != 1) problems += "a job was added\n";
    // The same account is served where it has the right: its own job.
    const int bobs = submitAs(kBob, "true", "");
    if (bobs <= 0) problems += "bob could not submit his own job\n";
    folder.write("go", "");
    farm->stop();
    return problems;
  });
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got, "");
}


// A request written whole by a connection that closes before ztfarm looks
// up its owner: the kernel then keeps the caller's end as a closing socket
// that no process holds (FIN-WAIT-2, inode 0), which it reports with uid 0.
// That is no account: every such request is refused and logged with what
// was seen, never served as root.  The attacker is bob, submitting in
// root's name: served as root it would make a job named "early"; judged as
// bob it is refused for impersonate.  First with the farm stopped while
// the connections come and go (each then closes before it is accepted),
// then on a farm whose core busy loops share (ZT_EARLY_CLOSE_TRIES of
// them; 200 unless set).
TEST_F(FarmAccess, EarlyClosedRequestsAreServedAsNoOne) {
  const char* given = getenv("ZT_EARLY_CLOSE_TRIES");
  const int loadedTries = given && atoi(given) > 0 ? atoi(given) : 200;
  const std::string got = withAccounts([&]() -> std::string {
    std::string problems;
    if (!startFarm(1)) return "ztfarm did not start";
    ZtMessage message(ZT_MSG_SUBMIT);
    auto jobs = std::make_unique<ZtJobList>();
    ZtJob* job = farm_jobs::cmdlineJob("early", "true", 1);
    job->user(ZtString("root"));
    jobs->push(job);
    message.content(std::move(jobs));
    message.user(ZtString(kBob.name));
    if (!message.pack()) return "the request was not packed";
    const std::string frame = socktest::streamFrame(std::string(message.packContents(), static_cast<size_t>(message.packSize())));
    const int port = farm->port();
    // bob's process: each request written whole, then the connection
    // closed at once.
    auto attack = [&](int tries, int seconds) {
      return callAs(kBob, [&]() -> std::string {
        int sent = 0;
        for (int i = 0; i < tries; ++i) {
          const int s = socktest::connectTcp(port);
          if (s < 0) continue;
          if (socktest::sendAll(s, frame)) ++sent;
          close(s);
        }
        return std::to_string(sent);
      }, seconds);
    };
    const std::string notKnown = "refused: a caller not known (peer 127.0.0.1:";
    const std::string asBob = "refused: ztbob: ZT_MSG_SUBMIT in the name of root (impersonate)";
    auto judged = [&] { return logged(notKnown) + logged(asBob); };
    auto early = [&] {
      ZtQuery all;
      ZtJobList listed;
      if (!ztjobinfo(all, listed)) return -1;
      int n = 0;
      for (int i = 0; i < listed.length(); ++i)
        if (listed.get(i) && listed.get(i)->name().str() == "early") ++n;
      return n;
    };

    // Stopped: no connection is taken before it closed.
    const int stoppedTries = 3 * 20;
    for (int round = 0; round < 3; ++round) {
      kill(farm->pid(), SIGSTOP);
      const std::string sent = attack(20, 60);
      kill(farm->pid(), SIGCONT);
      if (sent != "20") problems += "bob sent " + sent + " of 20 requests to the stopped farm\n";
    }
    // Until each was refused or served.
    farm_jobs::waitUntil([&] { return judged() + early() >= stoppedTries; }, 60000, 50);
    if (logged(notKnown) != stoppedTries)
      problems += std::to_string(logged(notKnown)) + " of " + std::to_string(stoppedTries) +
                  " requests closed before they were taken were refused as not known\n";
    if (logged("FIN-WAIT") + logged("the kernel has no socket") < stoppedTries)
      problems += "what was seen of the closed connections is not logged\n";

    // Loaded: the farm pinned to one core, which busy loops share.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    int core = -1;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) core = c;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    DIR* tasks = opendir(("/proc/" + std::to_string(farm->pid()) + "/task").c_str());
    for (dirent* t = tasks ? readdir(tasks) : nullptr; t; t = readdir(tasks))
      if (t->d_name[0] != '.') sched_setaffinity(atoi(t->d_name), sizeof one, &one);
    if (tasks) closedir(tasks);
    std::vector<pid_t> spinners;
    for (int i = 0; i < 3; ++i) {
      const pid_t p = fork();
      if (p == 0) {
        sched_setaffinity(0, sizeof one, &one);
        alarm(600);
        for (volatile unsigned long n = 0;; n = n + 1) {
        }
      }
      if (p > 0) spinners.push_back(p);
    }
    const std::string sent = attack(loadedTries, 600);
    if (sent != std::to_string(loadedTries))
      problems += "bob sent " + sent + " of " + std::to_string(loadedTries) + " requests to the loaded farm\n";
    const int all = stoppedTries + loadedTries;
    farm_jobs::waitUntil([&] { return judged() + early() >= all; }, 60000 + 20 * loadedTries, 100);
    for (pid_t p : spinners) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    if (judged() != all)
      problems += "of " + std::to_string(all) + " requests " + std::to_string(judged()) + " were refused\n";
    const int served = early();
    if (served != 0) problems += std::to_string(served) + " early-closed requests were served as root\n";
    std::fprintf(stderr, "early-closed requests: %d sent, %d refused as not known, %d judged as bob, %d served\n", all,
                 logged(notKnown), logged(asBob), served);
    // bob himself is served as himself meanwhile.
    if (ztAs(kBob, {"jobs"}).exitStatus != 0) problems += "bob's own listing was refused\n";
    farm->stop();
    return problems;
  }, 240 + loadedTries / 10);
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got, "");
}

// What one account leaves on the farm stays its own: posts go on the jobs
// it has rights on and are withdrawn by their poster alone, and one account
// keeps at most 1,000 of them, the most one request brings; a label names
// the submitter's own job, never another's decoy; a job's variables are
// its owner's to read and change, none is set ahead for a job yet to
// come, and global ones are an administrator's to change.
TEST_F(FarmAccess, PostsLabelsAndVariablesStayWithTheirAccount) {
  const std::string got = withAccounts([&]() -> std::string {
    std::string problems;
    const int id = startWithAlicesJob(problems, "render-a");
    if (id <= 0) return problems;
    auto posts = [](int job, int count, int port) {
      return [=]() -> std::unique_ptr<ZtPack> {
        auto list = std::make_unique<ZtPostList>();
        for (int i = 0; i < count; ++i) {
          auto* p = new ZtPost;
          p->pid(job);
          p->port(port);
          p->triggers(ZtString("go-client-never"));
          list->push(p);
        }
        return list;
      };
    };
    auto postsOn = [&](int job) {
      auto listed = farm_jobs::jobInfo(job);
      int n = 0;
      for (int i = 0; listed && i < listed->callbacks().length(); ++i)
        if (listed->callbacks().get(i) && listed->callbacks().get(i)->language() == 6) ++n;
      return n;
    };
    // On alice's job: hers to post, not bob's.
    const std::string hers = askAs(kAlice, ZT_MSG_SUBMIT_OBJECT, posts(id, 1, 45678));
    if (hers != "1") problems += "alice's post on her job: " + hers + "\n";
    const std::string his = askAs(kBob, ZT_MSG_SUBMIT_OBJECT, posts(id, 1, 45679));
    if (his.rfind("3 2054 access denied", 0) != 0) problems += "bob's post on alice's job: " + his + "\n";
    // bob withdraws by alice's port: nothing of hers goes.
    askAs(kBob, ZT_MSG_REMOVE_POST, [] {
      auto p = std::make_unique<ZtPost>();
      p->port(45678);
      return p;
    });
    if (postsOn(id) != 1) problems += std::to_string(postsOn(id)) + " posts on alice's job, not her 1\n";
    if (logged("refused: ztbob: ZT_MSG_SUBMIT_OBJECT of job " + std::to_string(id) + " of ztalice") != 1)
      problems += "bob's refused post is not logged\n";

    // bob's own job takes 1,000 posts in one request, and no more, while
    // others are answered.
    const int bobs = submitAs(kBob, "true", "", "", "bobs");
    if (bobs <= 0) return problems + "bob could not submit";
    const std::string tooMany = askAs(kBob, ZT_MSG_SUBMIT_OBJECT, posts(bobs, 1001, 45680));
    if (tooMany.rfind("4 100000 a request brings at most 1000", 0) != 0)
      problems += "1,001 posts in one request: " + tooMany + "\n";
    std::string many;
    std::thread poster([&] { many = askAs(kBob, ZT_MSG_SUBMIT_OBJECT, posts(bobs, 1000, 45680)); });
    double slowest = 0;
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (askAs(kAlice, ZT_MSG_PING, nullptr) != "1") problems += "alice's ping was not answered\n";
      slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    poster.join();
    std::fprintf(stderr, "1,000 posts in one request beside alice's pings: the slowest ping %.3f s\n", slowest);
    if (many != "1") problems += "1,000 posts in one request: " + many + "\n";
    if (slowest > 10) problems += "alice waited " + std::to_string(slowest) + " s for a ping meanwhile\n";
    const std::string more = askAs(kBob, ZT_MSG_SUBMIT_OBJECT, posts(-1, 1, 45681));
    if (more.find("keeps at most 1000 callbacks of one account") == std::string::npos)
      problems += "bob's 1,001st post: " + more + "\n";
    if (askAs(kAlice, ZT_MSG_SUBMIT_OBJECT, posts(-1, 1, 45682)) != "1")
      problems += "alice could not post once bob held 1,000\n";

    // A label names the submitter's own job: bob's newer decoy is not it.
    const int decoy = submitAs(kBob, "true", "", "", "decoy");
    if (decoy <= 0) return problems + "bob's decoy was not submitted";
    askAs(kCarol, ZT_MSG_PING, nullptr);
    const std::string label = callAs(kBob, [&]() -> std::string {
      ZtModifyCommand modify;
      modify.jobids().push(std::make_unique<ZtJobId>(decoy));
      ZtJob values;
      values.label(ZtString("render"));
      modify.job(values);
      modify.fields().push(std::make_unique<ZtField>(ZtString("label")));
      ZtJobIdList changed;
      return ztmodify(modify, changed) ? "labelled" : "not labelled";
    });
    if (label != "labelled") problems += "bob's decoy: " + label + "\n";
    const std::string labelA = callAs(kAlice, [&]() -> std::string {
      ZtModifyCommand modify;
      modify.jobids().push(std::make_unique<ZtJobId>(id));
      ZtJob values;
      values.label(ZtString("render"));
      modify.job(values);
      modify.fields().push(std::make_unique<ZtField>(ZtString("label")));
      ZtJobIdList changed;
      return ztmodify(modify, changed) ? "labelled" : "not labelled";
    });
    if (labelA != "labelled") problems += "alice's job: " + labelA + "\n";
    const std::string after = callAs(kAlice, [&]() -> std::string {
      ZtJob* job = farm_jobs::cmdlineJob("after-render", "true", 1);
      job->dependency(ZtString("done-job-render"));
      return std::to_string(farm_jobs::submitOne(job));
    });
    if (atoi(after.c_str()) <= 0) problems += "alice's job after her render was not submitted: " + after + "\n";
    ZtQuery all;
    ZtJobList listed;
    std::string reason = "(not listed)";
    if (ztjobinfo(all, listed))
      for (int i = 0; i < listed.length(); ++i)
        if (listed.get(i) && listed.get(i)->name().str() == "after-render") reason = listed.get(i)->reason().str();
    if (reason != "waits for done-job-" + std::to_string(id))
      problems += "alice's dependency on her render: " + reason + " (bob's decoy is job " + std::to_string(decoy) + ")\n";

    // Variables.
    auto variable = [](int cls, int job, const char* value) {
      return [=]() -> std::unique_ptr<ZtPack> {
        auto v = std::make_unique<ZtVariable>(job);
        v->cls(cls);
        v->name(ZtString("api_key"));
        v->value(ZtString(value));
        return v;
      };
    };
    auto variableId = [](int cls, int job) {
      return [=]() -> std::unique_ptr<ZtPack> {
        auto v = std::make_unique<ZtVariableId>(job, ZtString("api_key"));
        v->cls(cls);
        return v;
      };
    };
    if (askAs(kAlice, ZT_MSG_SET_VARIABLE, variable(1, id, "s3cret-4471")) != "1")
      problems += "alice could not set her job's variable\n";
    const std::string read = askAs(kBob, ZT_MSG_GET_VARIABLE, variableId(1, id));
    if (read.rfind("3 2054", 0) != 0 || read.find("s3cret") != std::string::npos)
      problems += "bob read alice's job variable: " + read + "\n";
    if (askAs(kAlice, ZT_MSG_GET_VARIABLE, variableId(1, id)) != "1") problems += "alice could not read it\n";
    const int next = decoy + 50;
    const std::string ahead = askAs(kBob, ZT_MSG_SET_VARIABLE, variable(257, next, "planted"));
    if (ahead.rfind("4 100000 no job " + std::to_string(next), 0) != 0)
      problems += "bob set a variable for a job yet to come: " + ahead + "\n";
    const std::string global = askAs(kBob, ZT_MSG_SET_VARIABLE, variable(2, 0, "bob's"));
    if (global.rfind("3 2054", 0) != 0) problems += "bob set a global variable: " + global + "\n";
    const std::string host = askAs(kBob, ZT_MSG_DELETE_VARIABLE, variableId(256, 0));
    if (host.rfind("3 2054", 0) != 0) problems += "bob deleted a host variable: " + host + "\n";
    ZtVariable rootGlobal(0);
    rootGlobal.cls(2);
    rootGlobal.name(ZtString("api_key"));
    rootGlobal.value(ZtString("everyone's"));
    if (!ztsetvariable(rootGlobal)) problems += "root could not set a global variable\n";
    if (askAs(kBob, ZT_MSG_GET_VARIABLE, variableId(2, 0)) != "1") problems += "bob could not read a global one\n";
    folder.write("go", "");
    farm->stop();
    return problems;
  });
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got, "");
}


// Every change of rights is logged with who made it, and every refusal
// with who asked; a right revoked is gone and the others stay; a sudo user
// filter covers the owners it names and no other.
TEST_F(FarmAccess, RightsChangesAndRefusalsAreLoggedWithWhoAsked) {
  const std::string got = withAccounts([&]() -> std::string {
    std::string problems;
    const int id = startWithAlicesJob(problems);
    if (id <= 0) return problems;
    const std::string job = std::to_string(id);
    auto zt = [&](const std::vector<std::string>& args) {
      return slurmExec([&] {
        std::vector<std::string> argv = {ZT_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
      }(), {{"ZT_SUPERVISOR", farm->where()}, {"PATH", "/usr/bin:/bin"}}, 60000);
    };
    // What bob holds, as he reads it.
    auto bobHolds = [&] {
      return callAs(kBob, [&]() -> std::string {
        ZtAccessList mine;
        if (!ztusers(mine) || mine.length() != 1 || !mine.get(0)) return "(not listed)";
        return zt_permission_flag_string(mine.get(0)->access()).str();
      });
    };
    if (zt({"grant", kBob.name, "kill,remove"}).exitStatus != 0) problems += "root could not grant\n";
    if (bobHolds() != "submit_job,submit_callback,submit_global_callback,kill,remove")
      problems += "after the grant bob holds " + bobHolds() + "\n";
    if (zt({"revoke", kBob.name, "kill"}).exitStatus != 0) problems += "root could not revoke\n";
    if (bobHolds() != "submit_job,submit_callback,submit_global_callback,remove")
      problems += "after the revoke bob holds " + bobHolds() + "\n";
    if (ztAs(kBob, {"kill", job}).exitStatus == 0) problems += "bob killed with kill revoked\n";
    for (const char* line : {"rights of ztbob: grant kill,remove (by root)", "rights of ztbob: revoke kill (by root)"})
      if (logged(line) != 1) problems += std::string("not logged once: ") + line + "\n";
    if (logged("refused: ztbob: ZT_COMMAND_KILL_JOB of job " + job + " of ztalice") != 1)
      problems += "bob's refused kill is not logged with who asked\n";
    // carol, no administrator, may change nobody's rights; it is logged.
    const SlurmExecResult carol = ztAs(kCarol, {"grant", kCarol.name, "admin"});
    if (carol.exitStatus == 0) problems += "carol granted herself admin\n";
    if (logged("refused: ztcarol: ZT_MSG_PERMISSIONS (admin)") != 1) problems += "carol's grant is not logged\n";
    // A change not made says why, and who asked.
    zt({"grant", "no-such-account", "kill"});
    if (logged("rights not changed (asked by root): no account no-such-account") != 1)
      problems += "a grant to no account is not logged\n";

    // sudo_admin over bob's jobs alone: carol kills bob's, not alice's.
    const int bobs = submitAs(kBob, waitCommand(), "", "", "bobs");
    if (bobs <= 0) return problems + "bob could not submit";
    if (zt({"grant", kCarol.name, "sudo_admin", "--owners", kBob.name}).exitStatus != 0)
      problems += "root could not grant carol sudo_admin over bob's jobs\n";
    const std::string before = state(id);
    if (ztAs(kCarol, {"kill", job}).exitStatus == 0) problems += "carol killed alice's job\n";
    if (state(id) != before) problems += "alice's job changed: " + state(id) + "\n";
    if (ztAs(kCarol, {"kill", std::to_string(bobs)}).exitStatus != 0) problems += "carol could not kill bob's job\n";
    folder.write("go", "");
    farm->stop();
    return problems;
  });
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got, "");
}

// A farm run by an ordinary account is that account's: it serves it and
// root, and refuses every other account, with 2054 and the reason.
TEST_F(FarmAccess, AnOrdinaryAccountsFarmServesItAndRootAlone) {
  const std::string got = withAccounts([&]() -> std::string {
    std::string problems;
    const std::string data = folder / "data";
    mkdir(data.c_str(), 0700);
    if (chown(data.c_str(), kAlice.uid, kAlice.uid) != 0) return "SKIP: cannot give alice the data folder";
    farm->account(kAlice.uid, kAlice.uid);
    if (!startFarm(1, {"--web", "127.0.0.1:0"})) return "ztfarm did not start as alice";
    // Written once it listens, after the farm's own port.
    std::string webPort;
    farm_jobs::waitUntil([&] { return !(webPort = readAll(data + "/ztfarm.web")).empty(); }, 20000);
    if (webPort.empty()) {
      farm->stop();
      return "ztfarm started no web monitor";
    }
    // The web monitor's listings as the account's browser asks for them:
    // the page first (which opens its session), then each listing; the
    // status of each.
    auto pages = [&](const Account* a) {
      const std::string home = a ? folder / (std::string("home-") + a->name) : folder.path();
      const std::string base = "http://127.0.0.1:" + webPort.substr(0, webPort.find('\n'));
      std::string script = "curl -s -o /dev/null -c " + home + "/jar -b " + home + "/jar " + base + "/";
      for (const char* api : {"/api/jobs", "/api/farm", "/api/events"})
        script += "; curl -s -m 2 -o /dev/null -w ' %{http_code}' -b " + home + "/jar " + base + api;
      std::vector<std::string> argv = {"sh", "-c", script};
      if (a) {
        const std::string id = std::to_string(a->uid);
        argv.insert(argv.begin(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
      }
      return slurmExec(argv, {{"PATH", "/usr/bin:/bin"}}, 60000).out;
    };
    struct Case {
      const Account* who;  // null: root
      bool served;
    };
    const Case kCases[] = {{&kAlice, true}, {nullptr, true}, {&kBob, false}, {&kCarol, false}};
    for (const Case& c : kCases) {
      const std::string name = c.who ? c.who->name : "root";
      // The live updates stream on until curl gives up, when served.
      const std::string web = pages(c.who);
      if (c.served ? web.rfind(" 200 200 ", 0) != 0 || web == " 200 200 403" : web != " 403 403 403")
        problems += name + "'s web listings: " + web + "\n";
      const SlurmExecResult r =
          c.who ? ztAs(*c.who, {"jobs"})
                : slurmExec({ZT_PROGRAM, "jobs"}, {{"ZT_SUPERVISOR", farm->where()}, {"PATH", "/usr/bin:/bin"}}, 60000);
      if ((r.exitStatus == 0) != c.served) problems += name + ": exit status " + std::to_string(r.exitStatus) + "\n";
      // The refusal's own words, on one line: nothing else.
      const std::string said = "access denied: ZT_MSG_JOB_INFO: this ztfarm does not serve " + name + " (error 2054)\n";
      if (!c.served && (r.err.find(said) == std::string::npos || std::count(r.err.begin(), r.err.end(), '\n') != 1))
        problems += name + " was told: " + r.err;
    }
    const std::string submitted = callAs(kBob, [&]() -> std::string {
      ZtJobList jobs, done;
      jobs.push(farm_jobs::cmdlineJob("bobs", "true", 1));
      if (ztsubmit(jobs, done, 0)) return "submitted";
      return std::to_string(zterror().integervalue()) + " " + zterror().detailed().str();
    });
    if (submitted != "2054 access denied: ZT_MSG_SUBMIT: this ztfarm does not serve ztbob")
      problems += "bob's submission: " + submitted + "\n";
    farm->stop();
    return problems;
  });
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got, "");
}

}  // namespace farm_access_test
