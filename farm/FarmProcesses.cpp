// The sessions of ztfarm's job processes: nothing a job process started
// outlives it, nor ztfarm (see ProcessGroups.h).
#include "Farm.h"
#include "FarmInternal.h"
#include "JobTable.h"

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

using namespace farm;

void Farm::markJobProcess(pid_t pid) {
  ProcessMark mark;
  if (!procs::markOf(pid, mark)) return;
  m_marks[pid] = mark;
  if (!m_table->store().putSession(static_cast<int>(pid), mark.start, mark.boot))
    logLine("ERROR: state: " + m_table->store().error());
}

void Farm::signalJobProcess(pid_t pid, int sig) {
  auto it = m_marks.find(pid);
  if (it != m_marks.end()) {
    procs::signalSession(it->second, sig);
  } else {
    // Unmarked (its start time could not be read): its group, and itself
    // in case it has not made its session yet.
    ::kill(-pid, sig);
    ::kill(pid, sig);
  }
}

void Farm::endJobProcess(pid_t pid) {
  auto it = m_marks.find(pid);
  if (it != m_marks.end()) {
    procs::endSession(it->second);
  } else {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  waitpid(pid, nullptr, 0);
  if (it != m_marks.end()) {
    // The zombie reaped, what was left of the session is ended once more.
    procs::endSession(it->second);
    m_marks.erase(it);
    m_table->store().removeSession(static_cast<int>(pid));
  }
}

pid_t Farm::reapChild(int& status) {
  // Looked at first without reaping: while the job process is a zombie its
  // pid, and with it its session's id, belongs to no one else.
  siginfo_t info;
  info.si_pid = 0;
  if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid <= 0) return 0;
  const pid_t pid = info.si_pid;
  auto it = m_marks.find(pid);
  if (it != m_marks.end()) procs::endSession(it->second);
  const pid_t reaped = waitpid(pid, &status, 0);
  if (it != m_marks.end()) {
    m_marks.erase(it);
    if (!m_table->store().removeSession(static_cast<int>(pid))) logLine("ERROR: state: " + m_table->store().error());
  }
  return reaped;
}

void Farm::endLeftSessions() {
  std::vector<ProcessMark> left;
  m_table->store().eachSession([&](int pid, unsigned long long start, const std::string& boot) {
    ProcessMark mark;
    mark.pid = pid;
    mark.start = start;
    mark.boot = boot;
    left.push_back(mark);
  });
  for (const ProcessMark& mark : left) {
    const int ended = procs::endSession(mark);
    if (ended > 0)
      logLine("ended " + std::to_string(ended) + " process(es) left by job process " +
              std::to_string(mark.pid) + " of the last run");
    if (!m_table->store().removeSession(static_cast<int>(mark.pid))) logLine("ERROR: state: " + m_table->store().error());
  }
}
