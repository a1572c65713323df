#include "ProcessGroups.h"

#include <errno.h>
#include <time.h>

namespace procs {

std::string bootId() {
  const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  char buf[64];
  const ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  std::string id(buf, n > 0 ? static_cast<size_t>(n) : 0);
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

bool markOf(pid_t pid, ProcessMark& mark) {
  Stat st;
  if (pid <= 0 || !readStat(pid, st)) return false;
  mark.pid = pid;
  mark.start = st.start;
  mark.boot = bootId();
  return true;
}

bool same(const ProcessMark& mark) {
  Stat st;
  return mark.pid > 0 && readStat(mark.pid, st) && st.start == mark.start;
}

namespace {

// Whether the mark can name anything now: this boot, and its pid either
// free or still the process marked.  A live process under that pid with
// another start time means the session ended before the pid came round
// again (a session id is not handed out while the session has members).
bool stillOurs(const ProcessMark& leader) {
  if (leader.pid <= 1 || leader.boot.empty() || leader.boot != bootId()) return false;
  Stat st;
  if (readStat(leader.pid, st)) return st.start == leader.start;
  return true;
}

int signalMembers(const ProcessMark& leader, int sig) {
  const long long own = getpgrp();
  int n = 0;
  eachProcess([&](pid_t pid, const Stat& st) {
    if (st.session != leader.pid || st.state == 'Z' || st.start < leader.start) return;
    ++n;
    if (st.pgrp > 1 && st.pgrp != own)
      kill(static_cast<pid_t>(-st.pgrp), sig);
    else
      kill(pid, sig);
  });
  return n;
}

}  // namespace

int signalSession(const ProcessMark& leader, int sig) {
  if (!stillOurs(leader)) return 0;
  // A job process just forked may not have made its session yet.
  Stat st;
  int n = 0;
  if (readStat(leader.pid, st) && st.session != leader.pid && st.state != 'Z') {
    kill(leader.pid, sig);
    ++n;
  }
  return n + signalMembers(leader, sig);
}

int endSession(const ProcessMark& leader) {
  const int found = signalSession(leader, SIGKILL);
  if (found == 0) return 0;
  // Killed processes leave the table at once; what was being forked while
  // the groups were signalled is caught by the next rounds.
  for (int round = 0; round < 50; ++round) {
    const timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    if (signalSession(leader, SIGKILL) == 0) break;
  }
  return found;
}

}  // namespace procs
