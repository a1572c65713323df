// ztfarm run as root, the service of every account of the host: each job
// runs as its user, never as root, and a job process tells its worker
// about its own account's jobs only.  Two accounts are added to copies of
// /etc/passwd and /etc/group bound over the real ones in a private mount
// namespace (and a network namespace of its own, for the worker port);
// ztfarm runs there as root, and the clients as the accounts, through
// setpriv.  The machine's own files are never touched.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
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

// Apart from the other test files compiled in the same batch.
namespace farm_runas_test {

namespace {

struct Account {
  const char* name;
  uid_t uid;
};
const Account kA{"ztrun-a", 61101}, kB{"ztrun-b", 61102};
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
    if (chown(home.c_str(), a.uid, a.uid) != 0) return "cannot give " + home + " to " + a.name;
    passwd += std::string(a.name) + ":x:" + std::to_string(a.uid) + ":" + std::to_string(a.uid) +
              "::" + home + ":/bin/sh\n";
    group += std::string(a.name) + ":x:" + std::to_string(a.uid) + ":\n";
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
    const gid_t g = a.uid;
    m_ok = setgroups(1, &g) == 0 && setegid(a.uid) == 0 && seteuid(a.uid) == 0;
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
        {&kA, "ids 61101 61101 61101 61110 \nenv " + homeA + " ztrun-a ztrun-a\n"},
        {&kB, "ids 61102 61102 61102 \nenv " + homeB + " ztrun-b ztrun-b\n"},
    };
    for (Row& r : rows) r.id = submitAs(r.who, command, problems);
    if (!problems.empty()) return problems;
    for (Row& r : rows) {
      const std::string who = r.who->name;
      if (!waitFor([&] { return status(r.id) == "complete"; }))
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

// A callback of a job runs as the job's user; its code, which ztfarm keeps
// in its own folder, reaches it all the same.
TEST_F(FarmRunAs, CallbacksRunAsTheJobsUser) {
  inService([&]() -> std::string {
    std::string problems;
    const int id = submitAs(&kA, "true", problems);
    if (id <= 0) return problems;
    const std::string out = folder / "home-ztrun-a/called";
    ZtCallbackList callbacks, added;
    ZtCallback* cb = new ZtCallback;
    cb->pid(id);
    cb->triggers(ZtString(("complete-job-" + std::to_string(id)).c_str()));
    cb->language(1);  // perl
    cb->code(ZtString(("open(my $f, '>', '" + out + "') or die; print $f \"$< $> $ENV{HOME}\\n\";").c_str()));
    callbacks.push(cb);
    if (!ztsubmitcallback(callbacks, added) || added.length() != 1) return "callback not taken\n";
    if (!waitFor([&] { return !readFile(out).empty(); }))
      return "the callback wrote nothing (job " + status(id) + ")\n";
    struct stat st {};
    stat(out.c_str(), &st);
    const std::string want = "61101 61101 " + (folder / "home-ztrun-a") + "\n";
    if (readFile(out) != want) problems += "the callback wrote " + readFile(out) + ", not " + want;
    if (st.st_uid != kA.uid) problems += "its file is " + std::to_string(st.st_uid) + "'s\n";
    return problems;
  });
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
      if (!waitFor([&] { return status(id) == "complete"; }))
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
        if (sbatches() != std::vector<std::string>{"61101:61101 61110"})
          problems += "sbatch ran as " + readFile(calls) + "\n";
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
                  "case \"$1\" in\n"
                  "  sbatch) echo 4242 ;;\n"
                  "  scontrol) [ \"$2\" = ping ] && echo 'Slurmctld(primary) at fixture is UP' ;;\n"
                  "esac\n"
                  "exit 0\n");
        chmod(script.c_str(), 0755);
        writeFile(calls, "");
        chmod(calls.c_str(), 0666);
        setenv("ZT_SLURM_PREFIX", script.c_str(), 1);
      });
}

}  // namespace farm_runas_test
