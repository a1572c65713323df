// Flight checks from the job and from a worker's check folders (real
// folders and scripts in a fresh temporary folder, the worker's
// configuration from the test worker), and the command runner with real
// child processes: exit codes, signals, login shells, the streams and
// signals a child inherits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/JobProcessFixture.h"
#include "api/ZtApiJob.h"
#include "common/job/ZtJob.h"
#include "support/ChildProcess.h"
#include "utils/config/ZtConfig.h"
#include "utils/files/ZtDir.h"

// Apart from the other test files compiled in the same batch.
namespace zt_api_runner_test {

using apitest::env;
using apitest::text;

namespace {

// Fixture that adds a scripted test worker and a run log kept in the temporary folder. Tests that
// read worker checks call checkPaths first, because that call starts the worker and points the API
// at it.
class ZtApiRunner : public apitest::JobProcessTest {
 protected:
  // A worker whose "worker_flight_check_path" is paths.
  void checkPaths(const std::string& paths) {
    // The worker answers a request of tag 111 with this configuration. That is how the runner
    // learns the check folders. The value may list several folders separated by commas.
    auto config = std::make_shared<ZtConfig>();
    config->option(ZtString("worker_flight_check_path"), ZtString(paths.c_str()));
    TestReply r;
    r.content = config;
    // Replacing the pointer discards any earlier worker, so a second call in one test starts from
    // a fresh one. The aim call then passes no supervisor and only this worker.
    worker.reset(new TestWorker);
    worker->script(111, r);
    ASSERT_TRUE(worker->start());
    aim(nullptr, worker.get());
  }
  // A script at path that appends its own name to the run log and exits
  // with code.
  void script(const std::string& path, int code = 0) {
    // folder.write takes a path relative to the folder, so the folder prefix and its separator are
    // cut off. For example, folder "/tmp/x" and path "/tmp/x/a.sh" give "a.sh". The path must
    // therefore lie inside the folder. The script logs basename of $0, so a name with spaces or
    // quotes is logged exactly as given.
    folder.write(path.substr(folder.path().size() + 1),
                 "#!/bin/sh\necho \"$(basename \"$0\")\" >> '" + runLog() + "'\nexit " +
                     std::to_string(code) + "\n");
    // The check has to be executable, since the runner starts it by its path.
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  // Every script appends to this one file, so the order of its lines is the order in which the
  // checks ran.
  std::string runLog() const { return folder / "ran.log"; }
  // Returns the whole run log; a check that never ran leaves no line in it.
  std::string ran() const { return FilesTestFolder::read(runLog()); }

  std::unique_ptr<TestWorker> worker;
};

// Copies the list into a vector in the same order, so gtest can compare it and print it.
std::vector<std::string> strings(const ZtStringList& l) {
  std::vector<std::string> out;
  for (int i = 0; i < l.length(); ++i) out.push_back(text(*l.get(i)));
  return out;
}

// --- worker checks

TEST_F(ZtApiRunner, WorkerChecksAreTheFilesOfTheKindsFolder) {
  // The kind's folder is the check path plus "agenda/pre". It holds a mix of names: a dot name, a
  // name with extension only, a hidden file, a backup and a subfolder.
  const std::string base = folder / "checks";
  const std::string pre = base + "/agenda/pre";
  ASSERT_TRUE(ZtDir::make(ZtString(pre.c_str()), 0));
  for (const char* name : {".txt", ".TXT", "readme.txt", "10check", ".hidden", "a.txt.bak"})
    folder.write("checks/agenda/pre/" + std::string(name), "");
  // A subfolder is still listed as a check; running one is covered by
  // AFolderAmongTheWorkerChecksFails.
  ASSERT_EQ(mkdir((pre + "/sub").c_str(), 0755), 0);
  // The spaces around the comma and a folder that does not exist are both tolerated: the missing
  // entry contributes nothing.
  checkPaths(base + " , " + (folder / "missing"));

  ZtStringList got = _zt_get_worker_flight_checks(ZT_FLIGHT_CHECK_AGENDA_PRE);
  // In the order the system lists the folder.
  std::vector<std::string> want;
  // The expected list comes from the same folder listing, skipping ".", ".." and the two names
  // ".txt" and ".TXT". That way the comparison does not depend on the file system's order.
  ZtDir listing{ZtString(pre.c_str())};
  for (int i = 0; i < listing.length(); ++i) {
    std::string name = text(*listing.get(i));
    if (name == "." || name == ".." || name == ".txt" || name == ".TXT") continue;
    want.push_back(pre + "/" + name);
  }
  EXPECT_EQ(strings(got), want);
  // Sorting pins down the exact set. Hidden files, names that start with a digit and a subfolder
  // are all kept.
  std::vector<std::string> sorted = strings(got);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{pre + "/.hidden", pre + "/10check", pre + "/a.txt.bak",
                                              pre + "/readme.txt", pre + "/sub"}));

  // Other kinds look in their own folders (here missing); a value that is
  // no kind finds nothing.
  EXPECT_EQ(_zt_get_worker_flight_checks(ZT_FLIGHT_CHECK_AGENDA_POST).length(), 0);
  // Instance checks would be looked up under "instance/pre", which was never made here.
  EXPECT_EQ(_zt_get_worker_flight_checks(ZT_FLIGHT_CHECK_INSTANCE_PRE).length(), 0);
  EXPECT_EQ(_zt_get_worker_flight_checks(static_cast<ZtFlightCheckType>(4)).length(), 0);
}

// The job's own postflights run first, in the order listed, and then the files of the worker's
// "instance/post" folder.
TEST_F(ZtApiRunner, RunsTheJobsChecksThenTheWorkers) {
  const std::string post = folder / "w/instance/post";
  ASSERT_TRUE(ZtDir::make(ZtString(post.c_str()), 0));
  script(post + "/readme.txt");
  script(post + "/10check");
  // The name ".txt" is skipped. It holds "exit 9" and writes no log line, so the return of 0 and
  // the log length below also show that it never ran.
  folder.write("w/instance/post/.txt", "exit 9\n");
  script(folder / "a.sh");
  script(folder / "b.sh");
  checkPaths(folder / "w");

  ZtJob job;
  // A comma followed by a space separates the job's commands.
  job.postflights(ZtString((folder / "a.sh" + ", " + folder / "b.sh").c_str()));
  testing::internal::CaptureStdout();
  EXPECT_EQ(_zt_run_flight_checks(job, ZT_FLIGHT_CHECK_INSTANCE_POST), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  // Each check is announced on standard output as its index and its command in brackets.
  EXPECT_NE(out.find("INFO: running flightcheck [0:" + folder / "a.sh" + "]\n"), std::string::npos);
  EXPECT_NE(out.find("INFO: running flightcheck [1:" + folder / "b.sh" + "]\n"), std::string::npos);
  // Only the end of the worker check's line is matched, since its index depends on the listing
  // order.
  EXPECT_NE(out.find(":" + post + "/10check]\n"), std::string::npos);
  const std::string log = ran();
  // "a.sh\nb.sh\n" is 10 characters long, so this pins the job's checks as first and in order.
  EXPECT_EQ(log.substr(0, 10), "a.sh\nb.sh\n");
  EXPECT_NE(log.find("readme.txt\n"), std::string::npos);
  EXPECT_NE(log.find("10check\n"), std::string::npos);
  // 5 + 5 + 11 + 8 = 29 characters: exactly these four checks ran, and nothing else.
  EXPECT_EQ(log.size(), std::string("a.sh\nb.sh\nreadme.txt\n10check\n").size());
  // The runner leaves the last exit code, as text, in ZT_SYSTEM_EXIT_CODE.
  EXPECT_EQ(env("ZT_SYSTEM_EXIT_CODE"), "0");
}

// Job checks run before worker checks, so a failing job check also keeps the worker's checks from
// running.
TEST_F(ZtApiRunner, FirstFailingCheckStopsTheRun) {
  const std::string pre = folder / "w/agenda/pre";
  ASSERT_TRUE(ZtDir::make(ZtString(pre.c_str()), 0));
  script(pre + "/worker-check");
  // a.sh exits with 3. b.sh and the worker's "worker-check" must then not run.
  script(folder / "a.sh", 3);
  script(folder / "b.sh");
  checkPaths(folder / "w");

  ZtJob job;
  job.agenda_preflights(ZtString((folder / "a.sh" + "," + folder / "b.sh").c_str()));
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // The result is the failing check's own exit code, not a generic failure value.
  EXPECT_EQ(_zt_run_flight_checks(job, ZT_FLIGHT_CHECK_AGENDA_PRE), 3);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // Only a.sh wrote to the log, which proves the run stopped at the first non-zero code.
  EXPECT_EQ(ran(), "a.sh\n");
  EXPECT_NE(err.find("ERROR: flight-check command[" + folder / "a.sh" +
                     "] returned non-zero exit code[3]. Stopping processing of any additional "
                     "flight-checks and returning.\n"),
            std::string::npos);
  EXPECT_EQ(env("ZT_SYSTEM_EXIT_CODE"), "3");
}

// A subfolder in the check folder is handed to the runner like any file. Its failure ends the run
// the same way a failing script does.
TEST_F(ZtApiRunner, AFolderAmongTheWorkerChecksFails) {
  const std::string pre = folder / "w/agenda/pre";
  // ZtDir::make with "pre/sub" also creates "pre"; no script is written, so the subfolder is the
  // only check.
  ASSERT_TRUE(ZtDir::make(ZtString((pre + "/sub").c_str()), 0));
  checkPaths(folder / "w");
  ZtJob job;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const int rc = _zt_run_flight_checks(job, ZT_FLIGHT_CHECK_AGENDA_PRE);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 126);  // the shell cannot run a folder
  EXPECT_NE(err.find("flight-check command[" + pre + "/sub] returned non-zero exit code[126]"),
            std::string::npos);
}

// Each name holds shell syntax such as quotes, $(), backticks, & or ;. Each script logs its own
// basename, so a full log line shows that it was started under its exact name.
TEST_F(ZtApiRunner, CheckFileNamesAreNeverShellText) {
  const std::string pre = folder / "w/agenda/pre";
  ASSERT_TRUE(ZtDir::make(ZtString(pre.c_str()), 0));
  // The single "'" name would unbalance any quoting that does not escape quotes.
  const char* kNames[] = {
      "it's; touch injected1",
      "$(touch injected2)",
      "`touch injected3`",
      "a b & touch injected4",
      "'",
  };
  for (const char* name : kNames) script(pre + "/" + name);
  checkPaths(folder / "w");

  // Run from within the folder, where an injected command would leave its
  // file.
  char cwd[4096];
  // The current folder is saved so that it can be restored. Later tests resolve relative paths
  // against it.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  ZtJob job;
  testing::internal::CaptureStdout();
  const int rc = _zt_run_flight_checks(job, ZT_FLIGHT_CHECK_AGENDA_PRE);
  testing::internal::GetCapturedStdout();
  // The folder is restored before any EXPECT, so a failing check cannot leave the process in the
  // temporary folder.
  ASSERT_EQ(chdir(cwd), 0);

  EXPECT_EQ(rc, 0);
  const std::string log = ran();
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    EXPECT_NE(log.find(std::string(name) + "\n"), std::string::npos);
  }
  for (const char* made : {"injected1", "injected2", "injected3", "injected4"}) {
    SCOPED_TRACE(made);
    // No injectedN file exists: none of the names was read as shell text.
    EXPECT_NE(access((folder / made).c_str(), F_OK), 0);
  }
}

// Quoting wraps the text in single quotes and turns each ' into '\''. Traced for "it's": ' + it +
// '\'' + s + ' gives 'it'\''s'. The empty string becomes ''.
TEST_F(ZtApiRunner, ShellQuoting) {
  struct Case {
    const char* path;
    const char* quoted;
  };
  // Two quotes in a row: ' + '\'' + '\'' + ' gives ''\'''\'''.
  const Case kCases[] = {
      {"/a/b", "'/a/b'"},
      {"", "''"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"$(x) `y` \"z\"", "'$(x) `y` \"z\"'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    // Inside single quotes $(), backticks and double quotes keep their literal meaning, so only '
    // needs escaping.
    EXPECT_EQ(text(_zt_shell_quote(ZtString(c.path))), c.quoted);
  }
}

// With neither supervisor nor worker there are no check folders, and a default job names no
// checks.
TEST_F(ZtApiRunner, NoChecksPassTrivially) {
  aim(nullptr, nullptr);
  ZtJob job;
  testing::internal::CaptureStderr();
  // Kinds 0 to 4 include the value 4, which is no kind; each one returns 0.
  for (int kind = 0; kind < 5; ++kind)
    EXPECT_EQ(_zt_run_flight_checks(job, static_cast<ZtFlightCheckType>(kind)), 0);
  testing::internal::GetCapturedStderr();
  // The exit code variable is expected never to have been set, meaning that no command ran.
  EXPECT_EQ(env("ZT_SYSTEM_EXIT_CODE"), "<unset>");
}

// --- the command runner

TEST_F(ZtApiRunner, ExitCodesAndSignals) {
  struct Case {
    const char* shell;
    const char* command;
    int result;
    const char* err;  // a part of standard error
  };
  // Each case also names a part of standard error that must appear; an empty part always matches.
  const Case kCases[] = {
      {"", "exit 0", 0, ""},
      {"", "exit 7", 7, "ERROR: non-zero child exit status: 7\n"},
      {"/bin/sh", "exit 255", 255, "ERROR: non-zero child exit status: 255\n"},
      {"", "kill -TERM $$", -1, "ERROR: child terminated by a signal(15)\n"},
      {"", "kill -KILL $$", -1, "ERROR: child terminated by a signal(9)\n"},
      // The library ignores SIGPIPE; a command must get it back.
      {"", "kill -PIPE $$; exit 0", -1, "ERROR: child terminated by a signal(13)\n"},
      {"/no/such/shell", "exit 0", 1, "ERROR: problem encountered - : No such file or directory\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Both streams are captured, so the runner's messages do not mix with gtest's output.
    const int r = ztsystem(ZtString(c.shell), ZtString(c.command));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.result);
    // The variable records the same value that is returned, -1 included.
    EXPECT_EQ(env("ZT_SYSTEM_EXIT_CODE"), std::to_string(c.result));
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    const std::string shell = *c.shell ? c.shell : "/bin/sh";
    // The header must open standard output: find returning 0 means it is at the very start.
    EXPECT_EQ(out.find("INFO: Using shell: " + shell + "\nCOMMAND: " + c.command + "\n"), 0u) << out;
    // "execution successful" is printed exactly when the result is 0, and for no failure.
    EXPECT_EQ(out.find("INFO: execution successful.\n") != std::string::npos, c.result == 0);
  }
}

// With a flag of 1 the shell is started as a login shell, so $0 becomes "-bash". Without it, $0 is
// the shell's base name, and the one-argument form uses /bin/sh.
TEST_F(ZtApiRunner, LoginShellsRunUnderADashedName) {
  const std::string file = folder / "name";
  const std::string command = "echo \"$0\" > '" + file + "'";
  testing::internal::CaptureStdout();
  // The command writes $0 into a file, because the runner's own standard output is captured.
  EXPECT_EQ(ztsystem(ZtString("/bin/bash"), 1, ZtString(command.c_str())), 0);
  EXPECT_EQ(FilesTestFolder::read(file), "-bash\n");
  EXPECT_EQ(ztsystem(ZtString("/bin/sh"), ZtString(command.c_str())), 0);
  EXPECT_EQ(FilesTestFolder::read(file), "sh\n");
  EXPECT_EQ(ztsystem(ZtString(command.c_str())), 0);
  EXPECT_EQ(FilesTestFolder::read(file), "sh\n");
  testing::internal::GetCapturedStdout();
  // The Windows entry point returns -1 here without running anything.
  EXPECT_EQ(_ztsystem_win32(ZtString("/bin/sh"), 0, ZtString("exit 0")), -1);
}

// runInChild keeps setenv and the stdout buffer out of the test process. The captured text is the
// child's whole output.
TEST_F(ZtApiRunner, ChildSeesTheProcessEnvironmentAndWritesOnce) {
  // Text still buffered when the command starts appears once: the runner
  // flushes before it forks.
  int status = 0;
  // status receives the child's exit status, so 0 means the child ended normally.
  std::string out = runInChild(
      [] {
        setenv("ZT_FRAME_NUMBER", "17", 1);
        std::printf("before|");
        ztsystem(ZtString("echo \"frame $ZT_FRAME_NUMBER\""));
        std::printf("after|");
      },
      &status);
  EXPECT_EQ(status, 0);
  // find and rfind agree only if "before|" appears once. If the buffer were not flushed, the
  // forked copy would print it a second time.
  EXPECT_EQ(out.find("before|"), out.rfind("before|")) << out;
  EXPECT_NE(out.find("before|"), std::string::npos) << out;
  EXPECT_NE(out.find("frame 17\n"), std::string::npos) << out;
  EXPECT_NE(out.find("after|"), std::string::npos) << out;
}

// A 50 ms interval timer interrupts the runner's wait about eight times during the 0.4 s sleep.
// The runner has to resume waiting each time, or it would return early with no exit code.
TEST_F(ZtApiRunner, WaitSurvivesASignal) {
  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = [](int) {};
  action.sa_flags = 0;  // no SA_RESTART: waitpid returns EINTR
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  // The first field is the repeat interval and the second the first delay: 50 ms each.
  struct itimerval every = {{0, 50000}, {0, 50000}};
  struct itimerval off = {};
  setitimer(ITIMER_REAL, &every, nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int r = ztsystem(ZtString("sleep 0.4; exit 4"));
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  // The timer is stopped before the old handler is restored. A SIGALRM arriving under a default
  // handler would end the test process.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  // 4 is the command's own exit code, which is only reached if every interrupted wait was resumed.
  EXPECT_EQ(r, 4);
}

}  // namespace

}  // namespace zt_api_runner_test
