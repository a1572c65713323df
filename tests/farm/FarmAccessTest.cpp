// Who may do what on a ztfarm run as root for several accounts: accounts
// of their own (copies of /etc/passwd and /etc/group bound over the real
// ones in a private mount namespace), zt and the library's calls run as
// each of them (setpriv, or a child that took their uid), ztfarm as root.
// Whatever the envelope says, the farm knows the caller from the kernel.
#include <grp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/ZtApi.h"
#include "api/ZtApiAdmin.h"
#include "api/ZtApiSubmit.h"
#include "common/farm/ZtAccess.h"
#include "common/job/ZtCallback.h"
#include "common/job/ZtCallbackId.h"
#include "common/job/ZtCallbackList.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtVariable.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkId.h"
#include "common/messaging/ZtAdminOrder.h"
#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "slurm/SlurmExec.h"
#include "support/ChildProcess.h"
#include "support/FarmFixture.h"
#include "support/FarmJobs.h"
#include "support/NamespaceTestSupport.h"
#include "support/SkipOutsideCi.h"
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
  std::string withAccounts(const std::function<std::string()>& body) {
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
        240);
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
  std::string callAs(const Account& a, const std::function<std::string()>& call) {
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
        &status, 60);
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

}  // namespace farm_access_test
