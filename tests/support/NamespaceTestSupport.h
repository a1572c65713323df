#ifndef NAMESPACE_TEST_SUPPORT_H
#define NAMESPACE_TEST_SUPPORT_H

// Running a test's body in a child process inside private namespaces (a
// network or mount namespace of its own).  POSIX and the kernel only: the
// suites that do not link the library use it too.

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// Makes every mount of this process's mount namespace (a fresh one, made
// by unshare(CLONE_NEWNS)) private, so that nothing mounted from here on
// is seen outside it; "" when done, else why not.
//
// In a chroot into a plain folder (a newcomer's chroot or container) "/"
// is no mount point and cannot be made private (EINVAL).  There the
// process leaves the chroot for the namespace's own root (root may: a
// chroot into a folder below the working one leaves that one outside),
// makes that private, binds the chroot's folder onto itself and takes
// the bound folder as its root again, working folder kept.  All of it
// happens in this namespace alone: the machine's mounts are not touched.
inline std::string privateMounts() {
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return "";
  if (errno != EINVAL) return std::string("mounts cannot be made private: ") + std::strerror(errno);
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr) return std::string("no working folder: ") + std::strerror(errno);
  const int top = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return std::string("cannot open /: ") + std::strerror(errno);
  const auto failed = [top](const char* what) {
    const std::string why = std::string(what) + ": " + std::strerror(errno);
    close(top);
    return "\"/\" is no mount point (a chroot into a folder?) and " + why;
  };
  if (chdir("/") != 0 || chroot("/tmp") != 0) return failed("leaving the chroot failed");
  // Up from the old root to the namespace's, where ".." is the folder itself.
  for (int up = 0;; ++up) {
    struct stat dot {}, dotdot {};
    if (stat(".", &dot) != 0 || stat("..", &dotdot) != 0) return failed("cannot look up");
    if (dot.st_dev == dotdot.st_dev && dot.st_ino == dotdot.st_ino) break;
    if (up == 256 || chdir("..") != 0) return failed("no way up to the namespace's root");
  }
  if (chroot(".") != 0) return failed("leaving the chroot failed");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return failed("the namespace's root cannot be made private");
  char folder[PATH_MAX];
  if (fchdir(top) != 0 || getcwd(folder, sizeof folder) == nullptr) return failed("the chroot's folder is lost");
  close(top);
  // The bound folder is entered through its path (the working folder is
  // still the one below it), then made the root.
  if (mount(folder, folder, nullptr, MS_BIND | MS_REC, nullptr) != 0 || chdir(folder) != 0 || chroot(".") != 0 ||
      chdir(here) != 0)
    return std::string("\"/\" is no mount point and binding the chroot's folder failed: ") + std::strerror(errno);
  return "";
}

// Makes the way to path passable by every account, in this process's
// private mount namespace alone: each folder on the way that is closed to
// others (a clone in root's home, 0700 on a fresh system) is covered by a
// tmpfs open to all, holding the next folder on the way bound from below
// it.  What else the closed folder holds is not seen in this namespace.
// "" when done (or nothing was closed), else why not.
inline std::string openWayForOthers(const std::string& path) {
  for (int turn = 0; turn < 16; ++turn) {
    const std::string closed = closedToOthers(path);
    if (closed.empty()) return "";
    const size_t next = path.find('/', closed.size() + 1);
    const std::string inner = path.substr(0, next);
    const int keep = open(inner.c_str(), O_PATH | O_CLOEXEC);
    if (keep < 0) return "cannot open " + inner + ": " + std::strerror(errno);
    const std::string from = "/proc/self/fd/" + std::to_string(keep);
    struct stat st {};
    const bool dir = fstat(keep, &st) == 0 && S_ISDIR(st.st_mode);
    std::string why;
    if (mount("zt-test-way", closed.c_str(), "tmpfs", MS_NODEV | MS_NOSUID, "mode=0755,size=64k") != 0)
      why = "cannot cover " + closed + ": " + std::strerror(errno);
    else if (dir ? mkdir(inner.c_str(), 0755) != 0 : close(open(inner.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0755)) != 0)
      why = "cannot make " + inner + ": " + std::strerror(errno);
    else if (mount(from.c_str(), inner.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      why = "cannot bind " + inner + ": " + std::strerror(errno);
    close(keep);
    if (!why.empty()) return why;
  }
  return "too many closed folders on the way to " + path;
}

// Runs body in a forked child that first leaves the namespaces named by
// cloneFlags (CLONE_NEWNET, CLONE_NEWNS, ...), and answers the text body
// returned.  A new mount namespace's mounts are made private first
// (privateMounts), so that what body mounts stays in it.  When unshare
// fails the child returns "SKIP: " + refusal instead (and the reason);
// "SKIP: no pipe" and "SKIP: no fork" when no child was made.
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
    std::string out;
    if (unshare(cloneFlags) != 0) {
      out = "SKIP: " + refusal + " (" + std::strerror(errno) + ")";
    } else if (cloneFlags & CLONE_NEWNS) {
      const std::string why = privateMounts();
      out = why.empty() ? body() : "SKIP: " + why;
    } else {
      out = body();
    }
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
