#include "CommandGroup.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "ProcessGroups.h"
#include "utils/net/ZtEnv.h"

extern char** environ;

namespace {

void onTerm(int sig) {
  procs::signalOwnSession(SIGKILL);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void commandGroupsInstall() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onTerm;
  sigaction(SIGTERM, &sa, nullptr);
}

void commandGroupsEnd() { procs::signalOwnSession(SIGKILL); }

int commandGroupsRun(const ZtString& command) {
  std::fflush(nullptr);
  std::printf("INFO: Using shell: /bin/sh\n");
  std::fflush(stdout);
  std::printf("COMMAND: %s\n", command.value());
  std::fflush(stdout);
  int result = -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    // The library ignores the broken-pipe signal and this process handles
    // SIGTERM; the command gets neither.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    char* const args[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command.value()),
                          nullptr};
    execve("/bin/sh", args, environ);
    std::fprintf(stderr, "ERROR: problem encountered - : %s\n", strerror(errno));
    std::fflush(stderr);
    _exit(1);
  }
  if (pid < 0) {
    std::fputs("ERROR: unable to create new process... exiting.\n", stderr);
    std::fflush(stderr);
  } else {
    // Both sides set the group, so that it is there whichever runs first.
    setpgid(pid, pid);
    int status = 0;
    pid_t waited;
    do {
      waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
      std::fprintf(stderr, "ERROR: problem with waitpid(%d).\n", static_cast<int>(pid));
    } else if (WIFSIGNALED(status)) {
      std::fprintf(stderr, "ERROR: child terminated by a signal(%d)%s\n", WTERMSIG(status),
                   WCOREDUMP(status) ? "... core dumped." : "");
    } else {
      result = WEXITSTATUS(status);
      if (result == 0)
        std::fprintf(stdout, "INFO: execution successful.\n");
      else
        std::fprintf(stderr, "ERROR: non-zero child exit status: %d\n", result);
    }
    std::fflush(nullptr);
  }
  ZtEnv::setEnv(ZtString("ZT_SYSTEM_EXIT_CODE"), ZtString(result));
  return result;
}
