/*
 * Runs one command as a child with both output streams read through pipes, within a deadline on
 * the monotonic clock and a byte limit per stream, and reaps it before returning. FarmChildProgram
 * prepares the path, argv, environment and account before fork. The child then makes its own
 * process group, takes /dev/null as input, redirects its output to the pipes and execs. The parent
 * polls both pipes until both close, the deadline passes or a stream grows too large. In the last
 * two cases it kills the group, and it always waits for the child.
 */
#include "slurm/SlurmExec.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "FarmAccount.h"
#include "FarmChildProgram.h"
#include "slurm/SlurmText.h"

namespace slurm_exec {
namespace {

// The monotonic clock keeps changes to the wall clock from moving the deadline.
long long nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace
}  // namespace slurm_exec

SlurmExecResult slurmExec(const std::vector<std::string>& argv, const std::vector<WorkVariable>& env,
                          int timeoutMs, const FarmAccount* as, bool userCode) {
  SlurmExecResult r;
  if (argv.empty()) {
    r.failure = "no command";
    return r;
  }
  // Everything the child needs is built before fork: after it, the child
  // only calls what is safe in a child of a threaded process.
  FarmChildProgram program(argv[0], argv, env, {},
                           userCode ? FarmChildProgram::Base::Login : FarmChildProgram::Base::Farm);
  if (userCode) program.keep("SLURM_");
  if (as) program.runAs(*as);

  // O_CLOEXEC keeps these pipe ends out of the executed program; the copies dup2 makes on 1 and 2
  // do not carry the flag and stay open.
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    r.failure = std::string("pipe: ") + strerror(errno);
    return r;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    const int saved = errno;
    close(out[0]);
    close(out[1]);
    r.failure = std::string("pipe: ") + strerror(saved);
    return r;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    const int saved = errno;
    close(out[0]); close(out[1]); close(err[0]); close(err[1]);
    r.failure = std::string("fork: ") + strerror(saved);
    return r;
  }
  if (pid == 0) {
    // Its own process group lets kill(-pid) reach the command and everything it started.
    setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    program.enter();
    execvpe(program.path().c_str(), program.argv(), program.envp());
    const char* msg = "cannot run the command\n";
    if (write(2, msg, strlen(msg)) < 0) _exit(127);
    // Exit status 127 reports that the program could not be started, as shells do.
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so that a kill at once reaches the group
  close(out[1]);
  close(err[1]);
  const long long deadline = slurm_exec::nowMs() + timeoutMs;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* bufs[2] = {&r.out, &r.err};
  // Counts the pipes not yet at end of file; the loop ends normally when both are closed.
  int open = 2;
  bool tooMuch = false;
  char chunk[65536];
  while (open > 0) {
    const long long left = deadline - slurm_exec::nowMs();
    if (left <= 0) {
      r.timedOut = true;
      break;
    }
    const int n = poll(fds, 2, static_cast<int>(left));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && n > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        // The limit applies to each stream on its own; crossing it stops reading and fails the
        // run.
        if (bufs[i]->size() + static_cast<std::size_t>(got) > kSlurmTextLimit) {
          tooMuch = true;
          break;
        }
        bufs[i]->append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
    if (tooMuch) break;
  }
  for (pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  // A negative pid sends the signal to the whole group, so no child the command started keeps
  // running.
  if (r.timedOut || tooMuch) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (r.timedOut) {
    // The limit is shown in seconds, rounded up: 10000 ms shows as 10 s and 1500 ms as 2 s.
    r.failure = "did not end within " + std::to_string((timeoutMs + 999) / 1000) + " s";
    return r;
  }
  if (tooMuch) {
    r.failure = "printed more than " + std::to_string(kSlurmTextLimit >> 20) + " MiB";
    return r;
  }
  r.ran = true;
  // A child killed by a signal reports 128 plus the signal number, so SIGKILL (9) gives 137.
  r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}
