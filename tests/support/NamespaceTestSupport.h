#ifndef NAMESPACE_TEST_SUPPORT_H
#define NAMESPACE_TEST_SUPPORT_H

// Running a test's body in a child process inside private namespaces (a
// network or mount namespace of its own).  POSIX and the kernel only: the
// suites that do not link the library use it too.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <string>

#include "support/ChildProcess.h"

namespace envtest {

// The first folder on the way to path that other accounts may not pass
// through (no search right for others); "" when none is closed.  A test
// that runs a program of the build tree as another account cannot where
// the tree lies below such a folder (a clone in root's home, 0700 on a
// fresh system), and skips saying so.
inline std::string closedToOthers(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string dir = path.substr(0, at);
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IXOTH) == 0) return dir;
  }
  return "";
}

// Why a test that runs the program at path as another account skips; ""
// when it can.
inline std::string unreachableByOthers(const std::string& path) {
  const std::string closed = closedToOthers(path);
  if (closed.empty()) return "";
  return "other accounts cannot reach " + path + ": " + closed +
         " is closed to them (build the tree where every account may read it to run this test)";
}

// Runs body in a forked child that first leaves the namespaces named by
// cloneFlags (CLONE_NEWNET, CLONE_NEWNS, ...), and answers the text body
// returned.  When unshare fails the child returns "SKIP: " + refusal
// instead; "SKIP: no pipe" and "SKIP: no fork" when no child was made.
// body may itself answer "SKIP: ..." when it cannot set up what it needs.
// A child that has not ended within timeoutSeconds is killed, and the
// answer says so (before what it had written), so that the test fails.
inline std::string inNamespace(int cloneFlags, const std::string& refusal,
                               const std::function<std::string()>& body,
                               int timeoutSeconds = 60) {
  // Close-on-exec: a program the body starts (a daemon, its children)
  // must not hold the answer open after the body has given it.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "SKIP: no pipe";
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return "SKIP: no fork";
  }
  if (pid == 0) {
    close(fds[0]);
    std::string out = unshare(cloneFlags) == 0 ? body() : "SKIP: " + refusal;
    ssize_t w = write(fds[1], out.data(), out.size());
    (void)w;
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  const time_t deadline = time(nullptr) + timeoutSeconds;
  bool late = false;
  for (;;) {
    const long left = static_cast<long>(deadline - time(nullptr));
    struct pollfd p = {fds[0], POLLIN, 0};
    const int ready = left > 0 ? poll(&p, 1, static_cast<int>(left * 1000)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      late = true;
      break;
    }
    char buf[512];
    ssize_t got = read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  close(fds[0]);
  if (!waitChild(pid, nullptr, late ? 0 : 5000)) late = true;
  if (late)
    return "the child did not end within " + std::to_string(timeoutSeconds) + " s; it wrote: " + out;
  return out;
}

}  // namespace envtest

#endif
