// ztfarm run as root, the service of every account of the host: each job
// runs as its user, never as root, and a job process tells its worker
// about its own account's jobs only.  Two accounts are added to copies of
// /etc/passwd and /etc/group bound over the real ones in a private mount
// namespace (and a network namespace of its own, for the worker port);
// ztfarm runs there as root, and the clients as the accounts, through
// setpriv.  The machine's own files are never touched.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/ZtApi.h"
#include "api/ZtApiJob.h"
#include "api/ZtApiSubmit.h"
#include "common/farm/ZtAssignment.h"
#include "common/farm/ZtLog.h"
#include "common/job/ZtCallback.h"
#include "common/job/ZtCallbackList.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtVariable.h"
#include "common/job/ZtVariableId.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "slurm/SlurmExec.h"
#include "support/FarmFixture.h"
#include "support/FarmJobs.h"
#include "support/NamespaceTestSupport.h"
#include "support/SkipOutsideCi.h"
#include "utils/config/ZtConfig.h"
#include "utils/transport/ZtConnection.h"

// Apart from the other test files compiled in the same batch.
namespace farm_runas_test {

namespace {

// Each account's own group has a number other than its uid: a gid taken
// from the uid shows.
struct Account {
  const char* name;
  uid_t uid;
  gid_t gid;
};
const Account kA{"ztrun-a", 61101, 61201}, kB{"ztrun-b", 61102, 61202};
// A group A is in besides its own: the job must have it too.
const gid_t kShared = 61110;
const int kWorkerPort = 50011;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

// In a private mount namespace (already entered): the two accounts, their
// own groups and the shared one added to copies of the system's account
// files, which are bound over /etc/passwd and /etc/group here only; homes
// below dir.  "" or what went wrong ("SKIP: ..." where it cannot be done).
std::string addAccounts(const std::string& dir) {
  std::string passwd = readFile("/etc/passwd"), group = readFile("/etc/group");
  if (passwd.empty() || group.empty()) return "SKIP: no /etc/passwd or /etc/group to copy";
  if (passwd.back() != '\n') passwd += '\n';
  if (group.back() != '\n') group += '\n';
  // The test's folder is the root's; the homes below it are reachable.
  chmod(dir.c_str(), 0711);
  for (const Account& a : {kA, kB}) {
    const std::string home = dir + "/home-" + a.name;
    mkdir(home.c_str(), 0700);
    if (chown(home.c_str(), a.uid, a.gid) != 0) return "cannot give " + home + " to " + a.name;
    passwd += std::string(a.name) + ":x:" + std::to_string(a.uid) + ":" + std::to_string(a.gid) +
              "::" + home + ":/bin/sh\n";
    group += std::string(a.name) + ":x:" + std::to_string(a.gid) + ":\n";
  }
  group += "ztrun-shared:x:" + std::to_string(kShared) + ":" + kA.name + "\n";
  const std::string p = dir + "/passwd", g = dir + "/group";
  if (!writeFile(p, passwd) || !writeFile(g, group)) return "cannot write the account files";
  chmod(p.c_str(), 0644);
  chmod(g.c_str(), 0644);
  if (mount(p.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
      mount(g.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
    return std::string("SKIP: cannot bind over /etc/passwd: ") + strerror(errno);
  return "";
}

// A program run as account (setpriv, its groups from the account files),
// with its home, the farm as its supervisor; what it printed, and its exit
// status in status.
std::string runAs(const Account* account, const std::string& dir, const std::string& farm,
                  const std::vector<std::string>& args, int& status, std::string* err = nullptr) {
  std::vector<std::string> argv;
  std::string home = dir;
  if (account) {
    home = dir + "/home-" + account->name;
    argv = {"setpriv", std::string("--reuid=") + account->name, std::string("--regid=") + account->name,
            "--init-groups", "--"};
  }
  argv.insert(argv.end(), args.begin(), args.end());
  const SlurmExecResult r = slurmExec(argv, {{"ZT_SUPERVISOR", farm}, {"HOME", home}}, 60000);
  status = r.ran ? r.exitStatus : -1;
  if (err) *err = r.err + r.failure;
  return r.out;
}

// The job's files of the data folder (its job log folder): name, owner and
// mode of each ("1_0.out 61101 600"), sorted.
std::vector<std::string> jobFiles(const std::string& data, int id) {
  const std::string dir = ZtLog::joblogdir(ZtString((data + "/log").c_str()), id).str();
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    struct stat st {};
    if (name == "." || name == ".." || lstat((dir + "/" + name).c_str(), &st) != 0) continue;
    std::ostringstream row;
    row << name << " " << st.st_uid << " " << std::oct << (st.st_mode & 07777);
    out.push_back(row.str());
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// The fixture's job process: while it lives, the sockets this process
// opens are the account's (its effective ids), as a job process of that
// account would open them.
class AsJobProcessOf {
 public:
  explicit AsJobProcessOf(const Account& a) {
    const gid_t g = a.gid;
    m_ok = setgroups(1, &g) == 0 && setegid(a.gid) == 0 && seteuid(a.uid) == 0;
  }
  ~AsJobProcessOf() {
    (void)!seteuid(0);
    (void)!setegid(0);
    setgroups(0, nullptr);
  }
  bool ok() const { return m_ok; }

 private:
  bool m_ok = false;
};

// A request to the worker port; the reply's tag (-1: no reply).
int toWorker(ZtMessage& request, ZtMessage& reply) {
  ZtClient client;
  client.conversetimeout(20000);
  if (!client.converse(ZtString("127.0.0.1"), kWorkerPort, request, reply) && !client.rejected()) return -1;
  return reply.tag();
}

// The assignments the worker shows an account's process: "[job 0]" for
// job's, with its item 1 as reported ("1:status@host"), "[job N]" for
// another's.
std::string reported(const Account& who, int job) {
  AsJobProcessOf as(who);
  if (!as.ok()) return "(cannot act as " + std::string(who.name) + ")";
  ZtMessage request(ZT_MSG_ASSIGNMENT_INFO), reply;
  if (toWorker(request, reply) != ZT_MSG_ACK) return "(no assignments)";
  const ZtAssignmentList* list = dynamic_cast<const ZtAssignmentList*>(reply.content());
  if (!list) return "(no assignment list)";
  std::string out;
  for (int i = 0; i < list->length(); ++i) {
    const ZtAssignment* a = list->get(i);
    if (!a) continue;
    out += "[job " + std::to_string(a->job().id() == job ? 0 : a->job().id()) + "]";
    if (a->job().id() != job) continue;
    if (const ZtWork* w = a->work().get(ZtString("1")))
      out += " " + w->name().str() + ":" + w->status().value().str() + "@" + w->host().str();
  }
  return out;
}

}  // namespace

class FarmRunAs : public FarmFixture {
 protected:
  // Runs body as root in private mount and network namespaces with the
  // accounts added, loopback up and ztfarm started as root (options: its
  // own beyond the worker port, after setup() has run); fails the test
  // with what body answered, skips it with the reason when that cannot be
  // had.
  void inService(const std::function<std::string()>& body, const std::vector<std::string>& options = {},
                 const std::function<void()>& setup = nullptr, int seconds = 150) {
    inAccounts(
        [&]() -> std::string {
          if (setup) setup();
          std::vector<std::string> args = {"--worker-port", std::to_string(kWorkerPort)};
          args.insert(args.end(), options.begin(), options.end());
          if (!farm->start(3, args))
            return "ztfarm did not start:\n" + farm->log();
          setenv("ZT_SUPERVISOR", farm->where().c_str(), 1);
          const std::string out = body();
          return out.empty() ? out : out + "\nztfarm log:\n" + farm->log();
        },
        seconds);
  }

  // Runs body as root in private mount and network namespaces with the
  // accounts added and loopback up, the farm (run as root, no job of root's
  // allowed) not started; fails the test with what body answered, skips it
  // with the reason when that cannot be had.
  void inAccounts(const std::function<std::string()>& body, int seconds = 150) {
    if (geteuid() != 0) SKIP_OUTSIDE_CI() << "the service mode is ztfarm run as root: the test runs as root";
    const std::string dir = folder.path();
    const std::string got = envtest::inNamespace(
        CLONE_NEWNS | CLONE_NEWNET, "no mount and network namespace of its own (unshare not permitted)",
        [&]() -> std::string {
          const std::string why = addAccounts(dir);
          if (!why.empty()) return why;
          // The accounts run the build's programs (a tree in root's home too).
          for (const char* program : {ZTFARM_PROGRAM, ZT_PROGRAM})
            if (const std::string closed = envtest::openWayForOthers(program); !closed.empty())
              return "SKIP: other accounts cannot reach " + std::string(program) + ": " + closed;
          if (std::system("ip link set lo up >/dev/null 2>&1") != 0) return "SKIP: no loopback";
          if (std::system("command -v setpriv >/dev/null") != 0) return "SKIP: no setpriv (util-linux)";
          farm->allowRootJobs(false);
          return body();
        },
        seconds);
    if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
    EXPECT_EQ(got, "");
  }

  // Submits a cmdline job as account (null: root) with zt; its id, 0 when
  // not submitted (why then in problems).
  int submitAs(const Account* account, const std::string& command, std::string& problems) {
    int status = -1;
    std::string err;
    const std::string out = runAs(account, folder.path(), farm->where(),
                                  {ZT_PROGRAM, "submit", "--", command}, status, &err);
    const int id = atoi(out.c_str());
    if (status != 0 || id <= 0)
      problems += "zt submit as " + std::string(account ? account->name : "root") + ": " +
                  std::to_string(status) + " " + out + err + "\n";
    return id;
  }

  std::string status(int id) {
    auto job = farm_jobs::jobInfo(id);
    return job ? job->status().value().str() : "(no job)";
  }
  std::string reason(int id) {
    auto job = farm_jobs::jobInfo(id);
    return job ? job->reason().str() : "(no job)";
  }
  // What zt history shows of it (asked as root).
  std::string history(int id) {
    int st = -1;
    std::string err;
    return runAs(nullptr, folder.path(), farm->where(), {ZT_PROGRAM, "history", std::to_string(id)}, st, &err) + err;
  }
  bool waitFor(const std::function<bool()>& done, int ms = 60000) { return farm_jobs::waitUntil(done, ms, 50); }
  // Waits for the job's end, whatever it is: a job that fails at once is
  // told at once, not after the whole wait.
  bool waitEnded(int id, int ms = 60000) {
    return waitFor(
        [&] {
          auto job = farm_jobs::jobInfo(id);
          return job && job->status().done();
        },
        ms);
  }

  // What a job's commands printed: its job process's standard output.
  std::string printed(int id) {
    std::string all;
    for (const std::string& row : jobFiles(farm->data(), id)) {
      const std::string name = row.substr(0, row.find(' '));
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".out") == 0)
        all += readFile(ZtLog::joblogdir(ZtString((farm->data() + "/log").c_str()), id).str() + "/" + name);
    }
    return all;
  }
};

// A job of A and one of B run with that account's uid, gid and groups,
// home and name; their log files are theirs, 0600; nothing of root's.
TEST_F(FarmRunAs, EachJobRunsAsItsUser) {
  inService([&]() -> std::string {
    std::string problems;
    const std::string command = "echo \"ids $(id -u) $(id -g) $(id -G | tr ' ' '\\n' | sort -n | tr '\\n' ' ')\"; "
                                "echo \"env $HOME $USER $LOGNAME\"";
    struct Row {
      const Account* who;
      std::string printed;
      int id = 0;
    };
    const std::string homeA = folder / "home-ztrun-a", homeB = folder / "home-ztrun-b";
    Row rows[] = {
        {&kA, "ids 61101 61201 61110 61201 \nenv " + homeA + " ztrun-a ztrun-a\n"},
        {&kB, "ids 61102 61202 61202 \nenv " + homeB + " ztrun-b ztrun-b\n"},
    };
    for (Row& r : rows) r.id = submitAs(r.who, command, problems);
    if (!problems.empty()) return problems;
    for (Row& r : rows) {
      const std::string who = r.who->name;
      if (!waitEnded(r.id) || status(r.id) != "complete")
        problems += who + "'s job: " + status(r.id) + " (" + reason(r.id) + ")\n";
      const std::string out = printed(r.id);
      // The cmdline job process prints lines of its own around the command's.
      std::istringstream lines(r.printed);
      for (std::string line; std::getline(lines, line);)
        if (out.find(line + "\n") == std::string::npos)
          problems += who + "'s job printed no \"" + line + "\": " + out + "\n";
      // Its files: its logs, its own and 0600 (the history ztfarm writes
      // stays ztfarm's).
      int logs = 0;
      for (const std::string& f : jobFiles(farm->data(), r.id)) {
        const bool log = f.find(".out ") != std::string::npos || f.find(".err ") != std::string::npos;
        if (!log) {
          if (f.find(" 0 600") == std::string::npos) problems += who + "'s job file not ztfarm's own, 0600: " + f + "\n";
          continue;
        }
        ++logs;
        if (f.find(" " + std::to_string(r.who->uid) + " 600") == std::string::npos)
          problems += who + "'s log not its own, 0600: " + f + "\n";
      }
      if (logs < 2) problems += who + "'s job has " + std::to_string(logs) + " log files\n";
    }
    // Each reads its own job's output through zt (the log of item 1).
    for (const Row& r : rows) {
      int st = -1;
      std::string err;
      const std::string out = runAs(r.who, folder.path(), farm->where(), {ZT_PROGRAM, "log", std::to_string(r.id) + ":1"}, st, &err);
      if (st != 0 || out.find(r.printed.substr(0, r.printed.find('\n'))) == std::string::npos)
        problems += std::string("zt log as ") + r.who->name + ": " + std::to_string(st) + " " + out + err + "\n";
    }
    return problems;
  });
}

// What cannot run as its user fails clearly and runs nothing: a job of
// root's (ztfarm as root without --allow-root-jobs), one of a user the
// host does not know.
TEST_F(FarmRunAs, NoJobRunsAsRootOrAsNobodyKnown) {
  inService([&]() -> std::string {
    std::string problems;
    const std::string ran = folder / "ran";
    const std::string command = "touch " + ran;
    struct Row {
      const char* user;  // null: zt's own (root)
      std::string why;
      int id = 0;
    };
    Row rows[] = {
        {nullptr, "ztfarm runs no job as root (the job's user is root; ztfarm --allow-root-jobs would allow it)"},
        {"nobody-known-here", "the user nobody-known-here is not known on this host"},
    };
    for (Row& r : rows) {
      if (!r.user) {
        r.id = submitAs(nullptr, command, problems);
        continue;
      }
      ZtJob* job = farm_jobs::cmdlineJob("unknown", command, 1);
      job->user(ZtString(r.user));
      r.id = farm_jobs::submitOne(job);
      if (r.id <= 0) problems += std::string("not submitted: ") + r.user + "\n";
    }
    if (!problems.empty()) return problems;
    for (const Row& r : rows) {
      const std::string who = r.user ? r.user : "root";
      if (!waitFor([&] { return status(r.id) == "failed"; }))
        problems += who + "'s job: " + status(r.id) + "\n";
      const std::string said = history(r.id);
      if (said.find(r.why) == std::string::npos) problems += who + "'s job's history: " + said + "\n";
    }
    if (access(ran.c_str(), F_OK) == 0) problems += "a command ran\n";
    return problems;
  });
}

// A callback of a job runs as the job's user, in each language ztfarm
// runs; its code, which ztfarm keeps in its own folder, reaches it all the
// same (python and tclsh open it again by name), and it starts in the
// user's home with a login's environment, not the operator's.
TEST_F(FarmRunAs, CallbacksRunAsTheJobsUser) {
  inService(
      [&]() -> std::string {
        std::string problems;
        const std::string home = folder / "home-ztrun-a";
        struct Row {
          int language;
          const char* name;
          std::string code;  // writes "RUID EUID HOME WHERE SECRET" to the file named OUT
        };
        const Row kRows[] = {
            {1, "perl",
             "use Cwd; open(my $f, '>', 'OUT') or die; "
             "print $f \"$< $> $ENV{HOME} \", getcwd(), ' ', ($ENV{ZTFARM_OPERATOR_SECRET} // 'none'), \"\\n\";"},
            {2, "python3",
             "import os\nwith open('OUT', 'w') as f: f.write('%d %d %s %s %s\\n' % (os.getuid(), os.geteuid(), "
             "os.environ['HOME'], os.getcwd(), os.environ.get('ZTFARM_OPERATOR_SECRET', 'none')))\n"},
        };
        for (const Row& r : kRows) {
          const int id = submitAs(&kA, "true", problems);
          if (id <= 0) return problems;
          const std::string out = home + "/called-" + r.name;
          std::string code = r.code;
          code.replace(code.find("OUT"), 3, out);
          ZtCallbackList callbacks, added;
          ZtCallback* cb = new ZtCallback;
          cb->pid(id);
          cb->triggers(ZtString(("complete-job-" + std::to_string(id)).c_str()));
          cb->language(r.language);
          cb->code(ZtString(code.c_str()));
          callbacks.push(cb);
          if (!ztsubmitcallback(callbacks, added) || added.length() != 1) return std::string(r.name) + " callback not taken\n";
          if (!waitFor([&] { return !readFile(out).empty(); }, 30000)) {
            problems += std::string("the ") + r.name + " callback wrote nothing (job " + status(id) + "): " +
                        readFile(farm->data() + "/log/callbacks.log") + "\n";
            continue;
          }
          struct stat st {};
          stat(out.c_str(), &st);
          // It starts in its user's home.
          const std::string want = "61101 61101 " + home + " " + home + " none\n";
          if (readFile(out) != want) problems += std::string("the ") + r.name + " callback wrote " + readFile(out) + ", not " + want;
          if (st.st_uid != kA.uid) problems += std::string(r.name) + ": its file is " + std::to_string(st.st_uid) + "'s\n";
        }
        return problems;
      },
      {}, [] { setenv("ZTFARM_OPERATOR_SECRET", "hunter2-of-the-operator", 1); });
}

// At the worker port a job process tells and asks about the jobs of its
// own account only: one of A's asking for, reporting for or setting a
// variable of B's running job is refused, and B's assignment is unchanged;
// A's own requests are answered (the real job processes' too: both jobs
// run to their end).
TEST_F(FarmRunAs, AJobProcessActsOnlyForItsOwnAccountsJobs) {
  inService([&]() -> std::string {
    std::string problems;
    const std::string flag = folder / "flag";
    const std::string wait = "i=0; while [ ! -e " + flag + " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done";
    const int a = submitAs(&kA, wait, problems);
    const int b = submitAs(&kB, wait, problems);
    if (!problems.empty()) return problems;
    // B's job process has told its worker that it started item 1.
    std::string before;
    if (!waitFor([&] {
          before = reported(kB, b);
          return before.find(" 1:running@") != std::string::npos;
        }))
      return "B's item never reported to the worker: " + before + " (" + status(b) + ")\n";
    int sub = -1;
    {
      auto job = farm_jobs::jobInfo(b);
      if (job && job->agenda().get(0)) sub = job->agenda().get(0)->subid();
    }
    struct Row {
      const char* what;
      const Account* who;
      int job;
      int want;  // the reply's tag
    };
    const Row kRows[] = {
        {"A reports B's item complete", &kA, b, ZT_MSG_NAK},
        {"A asks for B's assignment", &kA, b, ZT_MSG_NAK},
        {"A sets a variable of B's job", &kA, b, ZT_MSG_NAK},
        {"B asks for its own assignment", &kB, b, ZT_MSG_ACK},
        {"A asks for its own assignment", &kA, a, ZT_MSG_ACK},
    };
    for (const Row& r : kRows) {
      AsJobProcessOf as(*r.who);
      if (!as.ok()) return std::string("cannot act as ") + r.who->name;
      ZtMessage request, reply;
      const std::string what = r.what;
      if (what.find("reports") != std::string::npos) {
        request.tag(ZT_MSG_REPORT_WORK);
        auto w = std::make_unique<ZtWork>();
        w->pid(r.job);
        w->subid(sub);
        w->name(ZtString("1"));
        w->status(ZtStatus(ZT_STATUS_COMPLETE));
        w->host(ZtString("forged"));
        request.content(std::move(w));
      } else if (what.find("variable") != std::string::npos) {
        request.tag(ZT_MSG_SET_VARIABLE);
        auto v = std::make_unique<ZtVariable>(r.job);
        v->cls(ZT_VARIABLE_JOB);
        v->name(ZtString("forged"));
        v->value(ZtString("yes"));
        request.content(std::move(v));
      } else {
        request.tag(ZT_MSG_JOB_INFO);
        request.content(std::make_unique<ZtJobId>(r.job, 0));
      }
      const int got = toWorker(request, reply);
      if (got != r.want)
        problems += what + ": reply tag " + std::to_string(got) + ", not " + std::to_string(r.want) + "\n";
    }
    // Nothing of B's changed: its reported item, its variables.
    const std::string after = reported(kB, b);
    if (after != before) problems += "B's assignment was " + before + ", is " + after + "\n";
    if (reported(kA, b).find("[job 0]") != std::string::npos)
      problems += "A is shown B's assignment: " + reported(kA, b) + "\n";
    ZtVariableId vid(b, ZtString("forged"));
    vid.cls(ZT_VARIABLE_JOB);
    ZtVariable read;
    if (ztgetvariable(vid, read)) problems += "B's job has the forged variable\n";
    writeFile(flag, "");
    for (int id : {a, b})
      if (!waitEnded(id) || status(id) != "complete")
        problems += "job " + std::to_string(id) + ": " + status(id) + " (" + reason(id) + ")\n";
    return problems;
  });
}

// With Slurm doing the work, a job's array is submitted as its user (whom
// Slurm then accounts it to), and what the user's tasks read and write in
// the job's folder is theirs, the farm's own files in it staying root's; a
// job of root's is not submitted.  Slurm's commands are played by a
// fixture script that notes who ran it.
TEST_F(FarmRunAs, SlurmWorkIsSubmittedAsTheJobsUser) {
  const std::string calls = folder / "slurm-calls";
  const std::string script = folder / "slurm-fixture";
  const std::string slurmDir = folder / "data/slurm";
  inService(
      [&]() -> std::string {
        std::string problems;
        const int a = submitAs(&kA, "true", problems);
        const int root = submitAs(nullptr, "true", problems);
        if (!problems.empty()) return problems;
        const auto sbatches = [&] {
          std::vector<std::string> out;
          std::istringstream in(readFile(calls));
          for (std::string l; std::getline(in, l);)
            if (l.find(" sbatch ") != std::string::npos) out.push_back(l.substr(0, l.find(" sbatch ")));
          return out;
        };
        if (!waitFor([&] { return !sbatches().empty(); }))
          return "nothing submitted to Slurm (job " + status(a) + ": " + history(a) + ")\n" + readFile(calls);
        if (sbatches() != std::vector<std::string>{"61101:61201 61110"})
          problems += "sbatch ran as " + readFile(calls) + "\n";
        // sbatch hands its environment to the tasks: not the operator's.
        if (readFile(calls + ".secret").find("sbatch") != std::string::npos)
          problems += "the operator's secret reached sbatch\n";
        // The job's folder: the tasks' parts A's, the farm's own root's.
        DIR* d = opendir(slurmDir.c_str());
        std::string job;
        while (dirent* e = d ? readdir(d) : nullptr)
          if (std::string(e->d_name).rfind("job" + std::to_string(a) + "-", 0) == 0) job = slurmDir + "/" + e->d_name;
        if (d) closedir(d);
        if (job.empty()) return problems + "no folder of job " + std::to_string(a) + " in " + slurmDir + "\n";
        struct Part {
          const char* name;
          uid_t owner;
        };
        const Part kParts[] = {{"", 0},      {"/plan", 0},        {"/user", 0},  {"/job.sh", kA.uid},
                               {"/task.sh", kA.uid}, {"/items", kA.uid}, {"/out", kA.uid}, {"/status", kA.uid}};
        for (const Part& p : kParts) {
          struct stat st {};
          if (stat((job + p.name).c_str(), &st) != 0 || st.st_uid != p.owner || (st.st_mode & 077) > 011)
            problems += std::string("job folder part ") + (*p.name ? p.name : "itself") + ": owner " +
                        std::to_string(st.st_uid) + ", mode " + std::to_string(st.st_mode & 0777) + "\n";
        }
        if (!waitFor([&] { return status(root) == "failed"; }))
          problems += "root's job: " + status(root) + "\n";
        if (history(root).find("ztfarm runs no job as root") == std::string::npos)
          problems += "root's job's history: " + history(root) + "\n";
        return problems;
      },
      {"--backend", "slurm"},
      [&] {
        // Run by the accounts too: reachable, and its notes open to them.
        writeFile(script,
                  "#!/bin/sh\n"
                  "printf '%s %s\\n' \"$(id -u):$(id -G)\" \"$*\" >>'" + calls + "'\n"
                  "[ -z \"$ZTFARM_OPERATOR_SECRET\" ] || echo \"$1\" >>'" + calls + ".secret'\n"
                  "case \"$1\" in\n"
                  "  sbatch) echo 4242 ;;\n"
                  "  scontrol) [ \"$2\" = ping ] && echo 'Slurmctld(primary) at fixture is UP' ;;\n"
                  "esac\n"
                  "exit 0\n");
        chmod(script.c_str(), 0755);
        for (const std::string& f : {calls, calls + ".secret"}) {
          writeFile(f, "");
          chmod(f.c_str(), 0666);
        }
        setenv("ZT_SLURM_PREFIX", script.c_str(), 1);
        setenv("ZTFARM_OPERATOR_SECRET", "hunter2-of-the-operator", 1);
      });
}

namespace {

// Runs body in a child process that has taken account's groups, gid and
// uid for good (as a program of that account runs); the child's pid, its
// standard output and error going to out.  body's answer is written to
// the pipe the caller reads with readAnswer().
pid_t forkAs(const Account& a, const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const gid_t g = a.gid;
  if (setgroups(1, &g) != 0 || setresgid(a.gid, a.gid, a.gid) != 0 || setresuid(a.uid, a.uid, a.uid) != 0) _exit(3);
  body();
  _exit(0);
}

// A worker of another account's (or root's, who == null): a socket of its
// own on address:port, bound before the farm is there or while it is away.
// It answers every request with a worker configuration whose flight checks
// are in checks, and notes each request it reads in its log ("request
// TAG"); listen false binds it only (SO_REUSEADDR), and it tries to listen
// when told to by listenNow().
class AccountsWorker {
 public:
  AccountsWorker(const Account* who, const std::string& address, int port, const std::string& log,
                 const std::string& checks, bool listenAtOnce = true) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) {
      m_ready = "no pipe";
      return;
    }
    const auto serve = [=] {
      close(ready[0]);
      close(go[1]);
      const auto say = [&](const std::string& text) { (void)!write(ready[1], text.data(), text.size()); };
      const int s = socket(AF_INET, SOCK_STREAM, 0);
      const int on = 1;
      setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in sa {};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
      if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return say(std::string("bind: ") + strerror(errno) + "\n");
      if (!listenAtOnce) {
        say("bound\n");
        char c;
        if (read(go[0], &c, 1) != 1) return;
      }
      if (listen(s, 16) != 0) return say(std::string("listen: ") + strerror(errno) + "\n");
      say("listening\n");
      // Bounded: it ends with the test in any case.
      for (int round = 0; round < 1200; ++round) {
        pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const int c = accept(s, nullptr, nullptr);
        if (c < 0) continue;
        ZtConnection conn(c, ZT_TRANSPORT_TCP, 5000);
        int length = 0;
        std::unique_ptr<char[]> bytes(conn.receive(length));
        ZtMessage request;
        if (bytes) request.unpack(bytes.get(), length);

        // A connection that was sent nothing is no request.
        if (!bytes) continue;
        std::ofstream(log, std::ios::app) << "request " << request.tag() << "\n";
        ZtMessage reply(ZT_MSG_ACK);
        auto config = std::make_unique<ZtConfig>();
        config->option(ZtString("worker_flight_check_path"), ZtString(checks.c_str()));
        reply.content(std::move(config));
        reply.pack();
        conn.send(reply.packContents(), reply.packSize());
      }
    };
    m_pid = who ? forkAs(*who, serve) : fork();
    if (m_pid == 0) {
      serve();
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    m_go = go[1];
    m_ready = answer(ready[0]);
    m_readyFd = ready[0];
  }
  ~AccountsWorker() {
    if (m_pid > 0) kill(m_pid, SIGKILL), waitChild(m_pid, nullptr, 5000);
    if (m_go >= 0) close(m_go);
    if (m_readyFd >= 0) close(m_readyFd);
  }
  // "listening\n", "bound\n", or why it is neither.
  const std::string& ready() const { return m_ready; }
  // A worker bound only tries to listen now; what it answered.
  std::string listenNow() {
    (void)!write(m_go, "x", 1);
    return answer(m_readyFd);
  }

 private:
  static std::string answer(int fd) {
    std::string got;
    char buf[256];
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10000) > 0) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) got.assign(buf, static_cast<size_t>(n));
    }
    return got.empty() ? "no answer\n" : got;
  }
  pid_t m_pid = -1;
  int m_go = -1, m_readyFd = -1;
  std::string m_ready;
};

// Whether a connection of 127.0.0.1:port is in TIME-WAIT (the kernel's
// table of IPv4 TCP sockets).
bool timeWaitOn(int port) {
  char local[16];
  std::snprintf(local, sizeof local, ":%04X ", port);
  std::istringstream rows(readFile("/proc/net/tcp"));
  for (std::string row; std::getline(rows, row);)
    if (row.find(local) != std::string::npos && row.find(local) < 20 && row.find(" 06 ") != std::string::npos) return true;
  return false;
}

}  // namespace

// Whoever holds the worker port hears every job's reports and answers its
// questions, the flight checks it runs as its user among them: ztfarm does
// not start while another account holds it, on the loopback address or on
// all of them, before a first start or in a restart's window; a socket that
// another account has only bound (SO_REUSEADDR) does not keep ztfarm out,
// and cannot listen once ztfarm does; a restart whose old connections are
// in TIME-WAIT takes its port back.
TEST_F(FarmRunAs, NoFarmStartsWithItsWorkerPortHeldByAnother) {
  inAccounts([&]() -> std::string {
    std::string problems;
    const std::string log = folder / "b-worker.log", port = std::to_string(kWorkerPort);
    const std::vector<std::string> args = {"--worker-port", port};
    const std::string held = "the worker port 127.0.0.1:" + port + " is held by another program";
    const auto refused = [&](const std::string& when) {
      if (farm->start(1, args)) {
        problems += "ztfarm started " + when + "\n";
        farm->stop();
      } else if (farm->log().find(held) == std::string::npos) {
        problems += "ztfarm did not say why it did not start " + when + ": " + farm->log() + "\n";
      }
    };
    for (const char* address : {"127.0.0.1", "0.0.0.0"}) {
      AccountsWorker b(&kB, address, kWorkerPort, log, "");
      if (b.ready() != "listening\n") return std::string("B cannot listen on ") + address + ": " + b.ready();
      refused(std::string("with B listening on ") + address);
    }
    {
      AccountsWorker b(&kB, "127.0.0.1", kWorkerPort, log, "", false);
      if (b.ready() != "bound\n") return "B cannot bind: " + b.ready();
      if (!farm->start(1, args)) return problems + "ztfarm did not start beside B's bound socket:\n" + farm->log();
      const std::string late = b.listenNow();
      if (late.rfind("listen: ", 0) != 0) problems += "B listened beside ztfarm: " + late;
    }
    // A job process's connection, its worker's end closed first by the
    // farm's stop: TIME-WAIT there.
    {
      ZtConnection held(ZtString("127.0.0.1"), kWorkerPort, ZT_TRANSPORT_TCP, 5000);
      ZtMessage ping(ZT_MSG_PING);
      ping.pack();
      int length = 0;
      std::unique_ptr<char[]> answered;
      if (held.send(ping.packContents(), ping.packSize()) > 0) answered.reset(held.receive(length));
      if (!answered) problems += "no answer at the worker port\n";
      farm->stop();
    }
    if (!waitFor([&] { return timeWaitOn(kWorkerPort); }, 3000)) problems += "no connection left in TIME-WAIT\n";
    if (!farm->start(1, args)) return problems + "the restart in TIME-WAIT did not start:\n" + farm->log();
    farm->stop();
    // B takes the port in the restart's window.
    AccountsWorker b(&kB, "127.0.0.1", kWorkerPort, log, "");
    if (b.ready() != "listening\n") return problems + "B cannot listen after the stop: " + b.ready();
    refused("with B listening in the restart's window");
    if (!readFile(log).empty()) problems += "B's worker heard: " + readFile(log);
    return problems;
  });
}

// A job process talks to the worker its farm gives it and to no socket of
// another account's: B's worker on the port of the settings' default
// (50011, the farm serving another) hears nothing from A's job, and the
// flight checks it names never run; the farm's own checks (in the data
// folder, which stays closed) run as A.  Asked directly, as A's job
// process with the farm's address, port and uid, a worker port that B
// holds while the farm is away gets nothing sent, and the farm's answers.
TEST_F(FarmRunAs, AJobTalksOnlyToItsFarmsWorker) {
  const std::string homeA = folder / "home-ztrun-a", homeB = folder / "home-ztrun-b";
  const std::string log = folder / "b-worker.log", evil = folder / "evil-ran";
  const int farmsPort = kWorkerPort + 1;
  std::unique_ptr<AccountsWorker> b;
  inService(
      [&]() -> std::string {
        // B's worker ends with the body (its process holds the namespace's
        // answer open while it lives).
        struct Ends {
          std::unique_ptr<AccountsWorker>& worker;
          ~Ends() { worker.reset(); }
        } ends{b};
        std::string problems;
        if (b->ready() != "listening\n") return "B cannot listen: " + b->ready();
        const int id = submitAs(&kA, "true", problems);
        if (id <= 0) return problems;
        if (!waitEnded(id) || status(id) != "complete")
          problems += "A's job: " + status(id) + " (" + reason(id) + ") " + printed(id) + "\n";
        if (readFile(homeA + "/check-ran") != "61101\n")
          problems += "the farm's flight check wrote \"" + readFile(homeA + "/check-ran") + "\": " + printed(id) + "\n";
        if (access(evil.c_str(), F_OK) == 0) problems += "B's flight check ran as " + readFile(evil);
        // As A's job process, asking the worker it is given.
        struct Row {
          const char* what;
          int port;
          const char* want;
        };
        const Row kRows[] = {
            {"B holds the farm's port", kWorkerPort, "refused"},
            {"the farm's port", farmsPort, "answered"},
        };
        for (const Row& r : kRows) {
          int out[2];
          if (pipe(out) != 0) return "no pipe";
          const pid_t pid = forkAs(kA, [&] {
            close(out[0]);
            setenv("ZT_WORKER_ADDRESS", "127.0.0.1", 1);
            setenv("ZT_WORKER_PORT", std::to_string(r.port).c_str(), 1);
            setenv("ZT_WORKER_UID", "0", 1);
            ZtClient client;
            ZtMessage ping(ZT_MSG_PING), reply;
            const bool ok = client.converseWorker(ZtString("127.0.0.1"), ping, reply);
            const std::string said = ok ? "answered" : "refused: " + client.error().value().str();
            (void)!write(out[1], said.data(), said.size());
          });
          close(out[1]);
          std::string said;
          char buf[512];
          for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
          close(out[0]);
          waitChild(pid, nullptr, 30000);
          if (said.rfind(r.want, 0) != 0) problems += std::string(r.what) + ": " + said + "\n";
        }
        if (!readFile(log).empty()) problems += "B's worker heard: " + readFile(log);
        return problems;
      },
      {"--worker-port", std::to_string(farmsPort)},
      [&] {
        // B's checks, in B's home, which A may enter.
        for (const std::string& d : {homeB + "/checks", homeB + "/checks/agenda", homeB + "/checks/agenda/pre"})
          mkdir(d.c_str(), 0755);
        writeFile(homeB + "/checks/agenda/pre/evil", "#!/bin/sh\nid -u >" + evil + "\n");
        chmod((homeB + "/checks/agenda/pre/evil").c_str(), 0755);
        chmod(homeB.c_str(), 0755);
        chmod(folder.path().c_str(), 0777);
        b = std::make_unique<AccountsWorker>(&kB, "127.0.0.1", kWorkerPort, log, homeB + "/checks");
        // The farm's own check, in its closed data folder.
        const std::string data = farm->data();
        mkdir(data.c_str(), 0700);
        for (const std::string& d : {data + "/flightCheck", data + "/flightCheck/agenda", data + "/flightCheck/agenda/pre"})
          mkdir(d.c_str(), 0755);
        writeFile(data + "/flightCheck/agenda/pre/10check", "#!/bin/sh\nid -u >\"$HOME/check-ran\"\n");
        chmod((data + "/flightCheck/agenda/pre/10check").c_str(), 0755);
      });
  b.reset();
}

// A job gets its user's login basics, its farm's variables and nothing
// else of ztfarm's environment: a secret in the operator's environment
// reaches neither a job of B's nor, through sbatch, a Slurm task.
TEST_F(FarmRunAs, NothingOfTheOperatorsEnvironmentReachesAJob) {
  inService(
      [&]() -> std::string {
        std::string problems;
        const int id = submitAs(&kB, "env | sort", problems);
        if (id <= 0) return problems;
        if (!waitEnded(id) || status(id) != "complete")
          return "B's job: " + status(id) + " (" + reason(id) + ")\n";
        const std::string out = printed(id);
        if (out.find("hunter2") != std::string::npos) problems += "the operator's secret reached B's job\n";
        const std::string homeB = folder / "home-ztrun-b";
        for (const std::string& line :
             {"HOME=" + homeB, std::string("USER=ztrun-b"), std::string("LOGNAME=ztrun-b"), std::string("SHELL=/bin/sh"),
              std::string("PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games"), "ZTJOBID=" + std::to_string(id),
              std::string("ZT_WORKER_ADDRESS=127.0.0.1"), "ZT_WORKER_PORT=" + std::to_string(kWorkerPort),
              std::string("ZT_WORKER_UID=0")})
          if (out.find("\n" + line + "\n") == std::string::npos) problems += "B's job has no " + line + "\n";
        return problems.empty() ? problems : problems + "it printed:\n" + out;
      },
      {}, [] { setenv("ZTFARM_OPERATOR_SECRET", "hunter2-of-the-operator", 1); });
}

// ztfarm token create --out writes the credential only into a file of its
// own making: one that another account planted at PATH.new, or a link it
// put at PATH, gets nothing, and PATH ends a file of the caller's, 0600;
// a folder another account may write in (not sticky) or owns is refused,
// saying so, and nothing is written there.
TEST_F(FarmRunAs, TheTokenFileIsNeverOneAnotherAccountMade) {
  inAccounts([&]() -> std::string {
    std::string problems;
    const std::string data = folder / "token-data", cert = folder / "server.pem", key = folder / "server.key";
    const SlurmExecResult made = slurmExec({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                            "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert,
                                            "-days", "2", "-subj", "/CN=ztfarm-test"},
                                           {}, 60000);
    if (!made.ran || made.exitStatus != 0) return "the openssl program cannot make a certificate: " + made.err;
    const auto create = [&](const std::string& out, std::string& said) {
      int st = -1;
      std::string err;
      said = runAs(nullptr, folder.path(), "127.0.0.1:1",
                   {ZTFARM_PROGRAM, "token", "create", kA.name, "--out", out, "--data", data, "--tls-cert", cert},
                   st, &err);
      said += err;
      return st;
    };
    // B's traps in a sticky folder every account may write in.
    const std::string shared = folder / "shared";
    mkdir(shared.c_str(), 0777);
    chmod(shared.c_str(), 01777);
    const std::string out = shared + "/a.pem", stolen = shared + "/stolen";
    const pid_t planter = forkAs(kB, [&] {
      for (const std::string& f : {out + ".new", stolen}) {
        const int fd = open(f.c_str(), O_WRONLY | O_CREAT, 0666);
        if (fd >= 0) fchmod(fd, 0666), close(fd);
      }
      (void)!symlink(stolen.c_str(), out.c_str());
    });
    int planted = 0;
    waitChild(planter, &planted, 10000);
    struct stat st {};
    if (lstat(out.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return "B's link was not planted";
    std::string said;
    if (create(out, said) != 0) problems += "not created: " + said + "\n";
    for (const std::string& f : {out + ".new", stolen})
      if (!readFile(f).empty()) problems += f + " (B's) got " + std::to_string(readFile(f).size()) + " bytes\n";
    if (lstat(out.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 0777) != 0600 ||
        readFile(out).find("BEGIN") == std::string::npos)
      problems += "the credential is not root's own 0600 file at " + out + "\n";
    // Places another account could swap the file in.
    struct Row {
      const char* what;
      mode_t mode;
      uid_t owner;
      const char* why;
    };
    const Row kRows[] = {
        {"open", 0777, 0, "can be written by other accounts: a credential is not written there"},
        {"b", 0755, kB.uid, "belongs to another account (uid 61102): a credential is not written there"},
    };
    for (const Row& r : kRows) {
      const std::string dir = folder / r.what;
      mkdir(dir.c_str(), r.mode);
      chmod(dir.c_str(), r.mode);
      if (chown(dir.c_str(), r.owner, r.owner) != 0) return "cannot give " + dir + " away";
      if (create(dir + "/a.pem", said) == 0) problems += std::string("written in the ") + r.what + " folder\n";
      if (said.find(r.why) == std::string::npos) problems += std::string("the ") + r.what + " folder: " + said + "\n";
      DIR* d = opendir(dir.c_str());
      while (dirent* e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.') problems += std::string("left in the ") + r.what + " folder: " + e->d_name + "\n";
      if (d) closedir(d);
    }
    return problems;
  });
}

}  // namespace farm_runas_test
