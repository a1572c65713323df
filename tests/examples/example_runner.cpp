// Runs the example client against the test supervisor, or against ztfarm:
//
//   zt_example_runner EXAMPLE [ARGS...]
//   zt_example_runner --farm ZTFARM EXAMPLE [ARGS...]
//
// With --farm the ZTFARM program is started on 127.0.0.1 with a fresh data
// folder and one slot, the example runs against it and must print
// "submitted job 1" and "job 1: complete".
// Starts the test supervisor on 127.0.0.1, scripted to accept a submission
// (tag 200, answered with job 4711) and to answer the status queries
// (tag 100) with the job running, then complete; runs EXAMPLE with ARGS
// and "--every 0" in a fresh HOME and ZTPATH, aimed at the fixture through
// ZT_SUPERVISOR; and checks its exit status, its output and what the
// supervisor received.  Exit status 0 when everything matched, else 1
// with the reason on standard error.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtStatus.h"
#include "common/messaging/ZtMessage.h"
#include "support/ChildProcess.h"
#include "support/FarmProcess.h"
#include "support/FilesTestFolder.h"
#include "support/TestSupervisor.h"

namespace {

constexpr int kJobId = 4711;
constexpr int kSeconds = 60;

std::shared_ptr<ZtJobList> jobWithStatus(int status) {
  auto list = std::make_shared<ZtJobList>();
  ZtJob* job = new ZtJob;
  job->id(kJobId);
  job->name(ZtString("example"));
  job->status(ZtStatus(status));
  list->push(job);
  return list;
}

TestReply answer(std::shared_ptr<ZtPack> content) {
  TestReply r;
  r.content = std::move(content);
  return r;
}

int fail(const std::string& why, const std::string& out = "") {
  std::fprintf(stderr, "example run failed: %s\n%s", why.c_str(), out.c_str());
  return 1;
}

// Runs the example (args, then "--every 0" or the given interval) against
// the supervisor at where, in a fresh HOME and ZTPATH; its exit status,
// with its output in out.
int runExample(const FilesTestFolder& folder, const std::string& where,
               std::vector<char*> args, const char* every, std::string& out) {
  const std::string outPath = folder / "out";
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setenv("ZT_SUPERVISOR", where.c_str(), 1);
    setenv("HOME", folder.path().c_str(), 1);
    setenv("ZTPATH", folder.path().c_str(), 1);
    for (const char* v : {"ZT_DIR", "ZT_DOMAIN", "ZTJOBID", "ZTPGRPID"}) unsetenv(v);
    int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) _exit(120);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
    std::string everyFlag = "--every", value = every;
    args.push_back(&everyFlag[0]);
    args.push_back(&value[0]);
    args.push_back(nullptr);
    alarm(kSeconds);  // an example that hangs ends here
    execv(args[0], args.data());
    std::perror("execv");
    _exit(121);
  }
  // The alarm ends a hanging example; this bound ends one that ignores it
  // (killed, its status says so).
  int status = 0;
  const bool ended = waitChild(pid, &status, (kSeconds + 10) * 1000);
  out = FilesTestFolder::read(outPath);
  if (!ended) out = "the example did not end\n" + out;
  return status;
}

int runAgainstFarm(const char* program, int argc, char** argv) {
  FilesTestFolder folder;
  if (folder.path().empty()) return fail("no temporary folder");
  FarmProcess farm(program, folder / "data");
  if (!farm.start(1)) return fail("ztfarm did not start", farm.log());
  std::string out;
  const int status =
      runExample(folder, farm.where(), std::vector<char*>(argv, argv + argc), "1", out);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail("exit status " + std::to_string(status), out + farm.log());
  const std::string want = "submitted job 1\njob 1: complete\n";
  if (out != want) return fail("output differs from \"" + want + "\"", out);
  std::printf("example against ztfarm: %s", out.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--farm") return runAgainstFarm(argv[2], argc - 3, argv + 3);
  if (argc < 2) {
    std::fprintf(stderr, "usage: zt_example_runner [--farm ZTFARM] EXAMPLE [ARGS...]\n");
    return 1;
  }
  FilesTestFolder folder;
  if (folder.path().empty()) return fail("no temporary folder");

  TestSupervisor supervisor;
  supervisor.script(200, answer(jobWithStatus(336)));
  supervisor.script(100, answer(jobWithStatus(336)));
  supervisor.script(100, answer(jobWithStatus(16)));
  if (!supervisor.start()) return fail("test supervisor: " + supervisor.lastError());

  std::string out;
  const int status = runExample(folder, "127.0.0.1:" + std::to_string(supervisor.port()),
                                std::vector<char*>(argv + 1, argv + argc), "0", out);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail("exit status " + std::to_string(status), out);
  const std::string want = "submitted job 4711\njob 4711: complete\n";
  if (out != want) return fail("output differs from \"" + want + "\"", out);

  std::vector<TestReceived> got = supervisor.received();
  if (got.size() != 3) return fail(std::to_string(got.size()) + " messages instead of 3");
  if (got[0].message->tag() != 200 || got[1].message->tag() != 100 || got[2].message->tag() != 100)
    return fail("not a submission and two status queries");
  const ZtPack* sent = got[0].message->content();
  if (sent == nullptr || sent->type() != ZtJobList().type())
    return fail("the submission carries no job list");
  const ZtJobList& jobs = *static_cast<const ZtJobList*>(sent);
  if (jobs.length() != 1 || jobs.get(0) == nullptr || jobs.get(0)->name() != ZtString("example"))
    return fail("the submission is not the example job");
  std::printf("example: %s", out.c_str());
  return 0;
}
