#ifndef PROCESS_GROUPS_H
#define PROCESS_GROUPS_H

// The processes a job process leaves behind.
//
// Each job process leads a session of its own (setsid when it is forked),
// and its commands run in process groups of their own inside that session:
// whatever a command starts stays in the session unless it makes a session
// of its own.  A session outlives its leader as long as one of its members
// lives, and its id cannot be handed to another process meanwhile, so the
// session id is how ztfarm finds what a job process left, also after its
// own death.
//
// A pid alone is not enough to know a process again: it is reused.  A
// session is recorded with its leader's start time (field 22 of
// /proc/PID/stat, clock ticks after boot) and the boot's id; a process whose
// pid matches but whose start time does not is another one, and after a
// reboot nothing recorded is alive.
//
// The scan below reads /proc with plain system calls and no allocation, so
// that a job process may call it from a signal handler.

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace procs {

// The fields of /proc/PID/stat that the sweep reads.
struct Stat {
  char state = 0;
  long long pgrp = 0;
  long long session = 0;
  unsigned long long start = 0;  // clock ticks after boot
};

// Reads a stat line (the command name in brackets may hold any byte,
// brackets and spaces too, so fields are counted from the last ')').  False
// when the text is cut short or a field is not a number.  Reads no byte
// past text + size.
inline bool parseStat(const char* text, size_t size, Stat& out) {
  size_t close = size;
  for (size_t i = size; i > 0; --i)
    if (text[i - 1] == ')') {
      close = i - 1;
      break;
    }
  if (close == size) return false;
  size_t at = close + 1;
  // Fields after the name: 3 state, 4 ppid, 5 pgrp, 6 session, ... 22 start.
  int field = 2;
  while (field < 22) {
    if (at >= size || text[at] != ' ') return false;
    ++at;
    ++field;
    const size_t begin = at;
    while (at < size && text[at] != ' ' && text[at] != '\n') ++at;
    if (at == begin) return false;
    if (field == 3) {
      if (at - begin != 1) return false;
      out.state = text[begin];
      continue;
    }
    if (field != 5 && field != 6 && field != 22) continue;
    bool negative = false;
    size_t k = begin;
    if (field != 22 && text[k] == '-') {
      negative = true;
      ++k;
    }
    if (k == at) return false;
    unsigned long long v = 0;
    for (; k < at; ++k) {
      if (text[k] < '0' || text[k] > '9') return false;
      if (v > (~0ull - 9) / 10) return false;
      v = v * 10 + static_cast<unsigned>(text[k] - '0');
    }
    if (field == 22) {
      out.start = v;
    } else {
      if (v > 0x7fffffffull) return false;
      const long long n = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
      (field == 5 ? out.pgrp : out.session) = n;
    }
  }
  return true;
}

// Reads /proc/PID/stat of one process; false when it is gone.
inline bool readStat(pid_t pid, Stat& out) {
  char path[48] = "/proc/";
  char digits[24];
  int n = 0;
  for (unsigned long v = static_cast<unsigned long>(pid); n == 0 || v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  size_t at = 6;
  while (n > 0) path[at++] = digits[--n];
  const char tail[] = "/stat";
  for (size_t i = 0; i < sizeof tail; ++i) path[at++] = tail[i];
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  size_t got = 0;
  for (;;) {
    const ssize_t r = read(fd, buf + got, sizeof buf - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
    if (got == sizeof buf) break;
  }
  close(fd);
  return parseStat(buf, got, out);
}

// Calls visit(pid, stat) for every process in /proc that can be read.
template <class Visit>
void eachProcess(Visit visit) {
  const int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char buf[4096];
  for (int rounds = 0; rounds < 100000; ++rounds) {
    const long got = syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
      unsigned short reclen = 0;
      __builtin_memcpy(&reclen, buf + at + 16, sizeof reclen);
      if (reclen == 0) break;
      const char* name = buf + at + 19;
      long pid = 0;
      bool digits = *name != '\0';
      for (const char* c = name; *c && digits; ++c) {
        if (*c < '0' || *c > '9' || pid > 0x3fffffff) digits = false;
        else pid = pid * 10 + (*c - '0');
      }
      at += reclen;
      Stat st;
      if (digits && pid > 0 && readStat(static_cast<pid_t>(pid), st)) visit(static_cast<pid_t>(pid), st);
    }
  }
  close(dir);
}

// Sends sig to every other process of the caller's own session (the job
// process's commands and all they started), group by group: a group never
// reaches beyond its session, and whatever it forks meanwhile is in it too.
// The caller's own group is signalled process by process, sparing the
// caller.  Nothing unless the caller leads its session (a program started
// by hand from a shell shares the shell's).  Safe in a signal handler.
inline void signalOwnSession(int sig) {
  const pid_t self = getpid();
  const long long session = getsid(0);
  if (session != self) return;
  const long long group = getpgrp();
  for (int round = 0; round < 3; ++round) {
    bool any = false;
    eachProcess([&](pid_t pid, const Stat& st) {
      if (pid == self || st.session != session || st.state == 'Z') return;
      any = true;
      if (st.pgrp == group || st.pgrp <= 1)
        kill(pid, sig);
      else
        kill(static_cast<pid_t>(-st.pgrp), sig);
    });
    if (!any) break;
  }
}

}  // namespace procs

// What tells a process from a later one with the same pid.
struct ProcessMark {
  pid_t pid = 0;
  unsigned long long start = 0;
  std::string boot;
};

class FarmStore;

// The sessions of ztfarm's job processes: marked when they start, recorded
// in the store until they are reaped, and ended as a whole.
namespace procs {

// This boot's id (/proc/sys/kernel/random/boot_id); empty when unknown.
std::string bootId();
// The mark of a process that is there now (a zombie too); false when none.
bool markOf(pid_t pid, ProcessMark& mark);
// Whether pid still names the process marked (alive or a zombie).
bool same(const ProcessMark& mark);
// Sends sig to the process marked and to every process of the session it
// leads (or led), started after it.  Nothing when the mark is of another
// boot, or its pid names another process now.  The number of processes
// signalled.
int signalSession(const ProcessMark& leader, int sig);
// SIGKILL to the session, again until nothing of it lives (at most about a
// second); the number of processes it found alive at first.
int endSession(const ProcessMark& leader);

}  // namespace procs

#endif
