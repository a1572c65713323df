// The farm's statuses as DRMAA states, and how a task ended (DrmaaState.h).
#include "DrmaaState.h"

#include <signal.h>
#include <string.h>

#include <cstdio>
#include <cstdlib>

#include "common/job/ZtJob.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtWork.h"
#include "drmaa.h"

namespace drmaa {
namespace {

// The reason ztfarm gives a job held by request (zt hold, or a task held).
const char kHeldByRequest[] = "blocked by request";

// The value of "KEY=" standing as a word of its own in text, or "".
std::string word(const std::string& text, const std::string& key, bool& found) {
  // Scans each occurrence of key and accepts the first that starts the text or follows a space, so
  // "exit=" does not match inside "myexit=". The value runs to the next space or the end: in
  // "exit=3 seconds=1.5", "seconds=" gives "1.5". found is set even when the value is empty.
  found = false;
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    if (at > 0 && text[at - 1] != ' ') continue;
    const size_t from = at + key.size();
    const size_t end = text.find(' ', from);
    found = true;
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
  }
  return "";
}

// Accepts only a whole decimal number within ±2147483647. The 11-character limit admits
// "-2147483647", and strtol must consume every character, so "12x" is refused.
bool integer(const std::string& s, int& out) {
  if (s.empty() || s.size() > 11) return false;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || v < -2147483647L || v > 2147483647L) return false;
  out = static_cast<int>(v);
  return true;
}

// Flags packed into a DRMAA stat. The exit status sits in the low byte and the signal in bits 16
// to 22, so the two never overlap the flags.
constexpr int kExited = 0x100, kSignaled = 0x200, kCore = 0x400, kAborted = 0x800;

// Gives "name=" followed by the time as Unix seconds, the form of every time entry in the usage
// list.
std::string timeWord(const char* name, const ZtTime& t) {
  return std::string(name) + "=" + std::to_string(t.unixvalue());
}

}  // namespace

// Maps a task's farm status to a DRMAA state. For tasks not yet started, the job's status decides,
// because a job that is held, paused or ended keeps its pending tasks from running.
int taskState(int jobStatus, const std::string& jobReason, int taskStatus, bool willRetry) {
  switch (taskStatus) {
    case ZT_STATUS_COMPLETE:
    case ZT_STATUS_WARNING:
      return DRMAA_PS_DONE;
    case ZT_STATUS_FAILED:
      // Failed for good (its command exited other than 0, a signal, the
      // farm ended it), unless it runs again.
      return willRetry && (jobStatus & ZT_STATUS_ACTIVE_BIT) ? DRMAA_PS_QUEUED_ACTIVE : DRMAA_PS_FAILED;
    case ZT_STATUS_KILLED:
      return DRMAA_PS_FAILED;
    case ZT_STATUS_RUNNING:
    case ZT_STATUS_DYING:
    case ZT_STATUS_EXITING:
      return DRMAA_PS_RUNNING;
    case ZT_STATUS_SUSPENDED:
      return DRMAA_PS_USER_SUSPENDED;
    case ZT_STATUS_PAUSED:
      return DRMAA_PS_SYSTEM_SUSPENDED;
    case ZT_STATUS_BADLOGIN:
      return DRMAA_PS_SYSTEM_ON_HOLD;
    case ZT_STATUS_BLOCKED:
      // Held by request; and its job waits for a dependency too.
      return jobStatus == ZT_STATUS_BLOCKED && jobReason != kHeldByRequest ? DRMAA_PS_USER_SYSTEM_ON_HOLD
                                                                          : DRMAA_PS_USER_ON_HOLD;
    case ZT_STATUS_PENDING:
    case ZT_STATUS_WAITING:
    case ZT_STATUS_REGISTERING:
      // A blocked job's reason tells the two kinds of hold apart: the exact held-by-request text
      // means a user hold, and any other reason, such as a dependency, means a system hold.
      if (jobStatus == ZT_STATUS_BLOCKED)
        return jobReason == kHeldByRequest ? DRMAA_PS_USER_ON_HOLD : DRMAA_PS_SYSTEM_ON_HOLD;
      // A paused job (zt pause) starts none of its tasks until resumed.
      if (jobStatus == ZT_STATUS_SUSPENDED) return DRMAA_PS_USER_ON_HOLD;
      if (jobStatus == ZT_STATUS_BADLOGIN) return DRMAA_PS_SYSTEM_ON_HOLD;
      if (!(jobStatus & ZT_STATUS_ACTIVE_BIT)) return DRMAA_PS_FAILED;  // its job ended without it
      return DRMAA_PS_QUEUED_ACTIVE;
    default:
      return DRMAA_PS_UNDETERMINED;
  }
}

// Reads the words of a result line. An exit of 0 to 255 counts as exited, except exit=0 on a
// FAILED task, which falls through. "exit=-1 signal=9 core" gives signaled 9 with a core. Anything
// else is aborted. seconds is read on its own and stays at its default when absent.
Ending endingOf(const std::string& result, int taskStatus) {
  Ending e;
  bool hasExit = false, hasSignal = false, hasSeconds = false;
  const std::string exitText = word(result, "exit=", hasExit);
  const std::string signalText = word(result, "signal=", hasSignal);
  const std::string secondsText = word(result, "seconds=", hasSeconds);
  int code = 0;
  if (hasSeconds && !secondsText.empty()) e.seconds = std::strtod(secondsText.c_str(), nullptr);
  if (hasExit && integer(exitText, code) && code >= 0 && code <= 255 &&
      !(code == 0 && taskStatus == ZT_STATUS_FAILED)) {
    e.exited = true;
    e.exitStatus = code;
    return e;
  }
  int sig = 0;
  if (hasExit && code == -1 && hasSignal && integer(signalText, sig) && sig > 0 && sig < 128) {
    e.signaled = true;
    e.signal = sig;
    // Padding both ends with spaces lets "core" match as a whole word even as the first or last
    // word.
    e.core = (" " + result + " ").find(" core ") != std::string::npos;
    return e;
  }
  e.aborted = true;
  return e;
}

// Example: exit 3 packs as 0x100|3 = 0x103. Signal 9 with a core packs as 0x200|0x90000|0x400 =
// 0x90600.
int packStat(const Ending& e) {
  int stat = 0;
  if (e.exited) stat |= kExited | (e.exitStatus & 0xff);
  if (e.signaled) stat |= kSignaled | ((e.signal & 0x7f) << 16);
  if (e.core) stat |= kCore;
  if (e.aborted) stat |= kAborted;
  return stat;
}

// Undoes packStat. The status and signal fields stay 0 unless their flag bit is set.
Ending unpackStat(int stat) {
  Ending e;
  e.exited = (stat & kExited) != 0;
  e.exitStatus = e.exited ? stat & 0xff : 0;
  e.signaled = (stat & kSignaled) != 0;
  e.signal = e.signaled ? (stat >> 16) & 0x7f : 0;
  e.core = (stat & kCore) != 0;
  e.aborted = (stat & kAborted) != 0;
  return e;
}

// sigabbrev_np gives the name without its "SIG" prefix, or null when the number is unknown. So 9
// gives "SIGKILL", and an unknown 200 gives "SIG200".
std::string signalName(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : "SIG" + std::to_string(sig);
}

// Fills out from one answer of the farm. It returns false only when a named task is not among the
// job's agenda items.
bool see(const ZtJob& job, const std::string& task, Seen& out) {
  out = Seen();
  const int jobStatus = job.status().integervalue();
  const std::string reason = job.reason().str();
  const ZtWork* item = nullptr;
  int items = 0;
  for (int k = 0; k < job.agenda().length(); ++k) {
    const ZtWork* w = job.agenda().get(k);
    if (!w) continue;
    ++items;
    // items counts the non-null agenda entries. item keeps the first match: the named task, or
    // with no task named, the first entry.
    if (task.empty() ? items == 1 : w->name().str() == task) item = item ? item : w;
  }
  if (!task.empty() && !item) return false;
  out.reason = reason;
  out.usage.push_back(timeWord("submission_time", job.timesubmit()));
  // Per-task view when a task is named, or when the job has exactly one item and so stands for
  // that task.
  if (item && (!task.empty() || items == 1)) {
    // One task: its own status, result and times.
    const int st = item->status().integervalue();
    out.ending = endingOf(item->result().str(), st);
    // A positive retry count means the farm will run the task again, so a failure can still read
    // as queued.
    const bool willRetry = item->retry() > 0;
    out.state = taskState(jobStatus, reason, st, willRetry);
    if (item->timestart().value() != 0) out.usage.push_back(timeWord("start_time", item->timestart()));
    if (item->timecomplete().value() != 0) out.usage.push_back(timeWord("end_time", item->timecomplete()));
    if (item->host().length() > 0) out.usage.push_back("hostname=" + item->host().str());
  } else {
    // A bulk job as a whole: its job's status; the first task that did
    // not complete tells how it ended.
    out.state = taskState(jobStatus, reason, jobStatus, false);
    out.ending.exited = true;
    for (int k = 0; k < job.agenda().length(); ++k) {
      const ZtWork* w = job.agenda().get(k);
      if (!w || w->status().complete()) continue;
      out.ending = endingOf(w->result().str(), w->status().integervalue());
      break;
    }
    if (job.timestart().value() != 0) out.usage.push_back(timeWord("start_time", job.timestart()));
    if (job.timecomplete().value() != 0) out.usage.push_back(timeWord("end_time", job.timecomplete()));
  }
  // Only DONE and FAILED count as ended, and only then are wallclock, exit and signal added to
  // usage.
  out.ended = out.state == DRMAA_PS_DONE || out.state == DRMAA_PS_FAILED;
  if (out.ended) {
    if (out.ending.seconds >= 0) {
      char text[64];
      std::snprintf(text, sizeof text, "wallclock=%.3f", out.ending.seconds);
      out.usage.push_back(text);
    }
    if (out.ending.exited) out.usage.push_back("exit_status=" + std::to_string(out.ending.exitStatus));
    if (out.ending.signaled) out.usage.push_back("signal=" + signalName(out.ending.signal));
  }
  return true;
}

}  // namespace drmaa
