#ifndef CHILD_PROCESS_H
#define CHILD_PROCESS_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

// Waits at most timeoutMs for the child pid to end, then kills it and
// reaps it.  True when it ended by itself; status (when given) receives
// its wait status either way.
inline bool waitChild(pid_t pid, int* status, int timeoutMs) {
  int s = 0;
  for (int waited = 0;; waited += 10) {
    const pid_t done = waitpid(pid, &s, WNOHANG);
    if (done == pid) {
      if (status != nullptr) *status = s;
      return true;
    }
    if (done < 0 && errno != EINTR) return false;  // not a child of ours
    if (waited >= timeoutMs) break;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &s, 0) < 0 && errno == EINTR) {
  }
  if (status != nullptr) *status = s;
  return false;
}

// Runs body in a forked child with standard output and standard error both
// sent to one pipe, and answers everything the child wrote.  The child ends
// with _exit(0) after body; the parent waits at most timeoutSeconds for its
// output and its end, then kills it.  exitStatus receives the child's wait
// status.
inline std::string runInChild(const std::function<void()>& body, int* exitStatus = nullptr,
                              int timeoutSeconds = 20) {
  // Output the parent still holds in its buffers (the test runner's own
  // lines, when its standard output is a file or a pipe) goes out now;
  // otherwise the child would write it again into the pipe.
  std::cout.flush();
  std::fflush(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return "fork failed";
  }
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    body();
    fflush(nullptr);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  time_t deadline = time(nullptr) + timeoutSeconds;
  for (;;) {
    struct pollfd p = {fds[0], POLLIN, 0};
    int left = static_cast<int>(deadline - time(nullptr));
    if (left <= 0 || poll(&p, 1, left * 1000) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // A child may close its output and still go on: its end is waited for
  // within what is left of the time too.
  int status = 0;
  const long left = static_cast<long>(deadline - time(nullptr));
  waitChild(pid, &status, left > 1 ? static_cast<int>(left * 1000) : 1000);
  if (exitStatus != nullptr) *exitStatus = status;
  return out;
}

// A uid that the password database does not know; 0 when none was found.
inline uid_t unknownUid() {
  for (uid_t uid = 61000; uid < 61200; ++uid)
    if (getpwuid(uid) == nullptr) return uid;
  return 0;
}

// Whether the process pid is gone, or a zombie no one has reaped yet.  Its
// /proc entry is read with the system's calls: one reaped while it is read
// fails the read (ESRCH), which a stream would throw.
inline bool processGone(pid_t pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ESRCH;
  char stat[512];
  const ssize_t n = read(fd, stat, sizeof stat);
  const int readError = errno;
  close(fd);
  if (n < 0) return readError == ESRCH;
  const std::string text(stat, static_cast<size_t>(n));
  const size_t close = text.rfind(')');
  return close == std::string::npos || (close + 2 < text.size() && text[close + 2] == 'Z');
}

#endif
