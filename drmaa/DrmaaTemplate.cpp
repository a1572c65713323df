// Job templates and the farm job made of one (DrmaaTemplate.h).
#include "DrmaaTemplate.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "DrmaaText.h"
#include "api/ZtApiSubmit.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtWork.h"
#include "drmaa.h"
#include "utils/base/ZtString.h"
#include "utils/config/ZtPackage.h"

namespace drmaa {
namespace {

// The attributes this library takes: every mandatory one of the standard
// and the optional ones the farm can honour (a wall-clock limit, CPU-time
// limits).  The optional ones it cannot (drmaa_wct_slimit,
// drmaa_deadline_time, drmaa_transfer_files) are not listed, and setting
// one is an invalid argument.
const std::vector<std::string> kScalars = {
    DRMAA_REMOTE_COMMAND, DRMAA_JS_STATE,     DRMAA_WD,           DRMAA_JOB_CATEGORY,
    DRMAA_NATIVE_SPECIFICATION, DRMAA_BLOCK_EMAIL, DRMAA_START_TIME, DRMAA_JOB_NAME,
    DRMAA_INPUT_PATH,     DRMAA_OUTPUT_PATH,  DRMAA_ERROR_PATH,   DRMAA_JOIN_FILES,
    DRMAA_WCT_HLIMIT,     DRMAA_DURATION_HLIMIT, DRMAA_DURATION_SLIMIT};
// The vector attributes; drmaa_v_env entries are read as NAME=VALUE when set, the others are taken
// as they are.
const std::vector<std::string> kVectors = {DRMAA_V_ARGV, DRMAA_V_ENV, DRMAA_V_EMAIL};
// Standard names this library declines on purpose, kept so that unknownName can say why rather
// than only that the name is unknown.
const std::vector<std::string> kNotHonoured = {DRMAA_WCT_SLIMIT, DRMAA_DEADLINE_TIME, DRMAA_TRANSFER_FILES};

// A linear search; the lists hold fifteen, three and three names.
bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Picks the most helpful reason: an attribute the farm cannot honour, one of the other kind
// (scalar for a vector call, or the reverse), or no such name. Every case is
// DRMAA_ERRNO_INVALID_ARGUMENT.
int unknownName(const std::string& name, bool vector, std::string& why) {
  if (listed(kNotHonoured, name))
    why = name + ": the farm cannot honour it (ztfarm has no soft wall-clock limit, deadline or file staging)";
  else if (listed(vector ? kScalars : kVectors, name))
    why = name + (vector ? " is a scalar attribute (drmaa_set_attribute)" : " is a vector attribute (drmaa_set_vector_attribute)");
  else
    why = "no attribute is named " + name + " (drmaa_get_attribute_names lists them)";
  return DRMAA_ERRNO_INVALID_ARGUMENT;
}

// Only the three file attributes take the [HOST]:PATH form and $drmaa_wd_ph$; drmaa_wd itself gets
// neither, so it can never refer to itself.
PathRules rulesOf(const std::string& name) {
  PathRules r;
  r.hostPart = name == DRMAA_INPUT_PATH || name == DRMAA_OUTPUT_PATH || name == DRMAA_ERROR_PATH;
  r.workDir = r.hostPart;
  return r;
}

// A value checked as its attribute wants; the code and why when it is not.
int check(const std::string& name, const std::string& value, std::time_t now, std::string& why) {
  std::string reason;
  bool ok = true, flag = false;
  long long n = 0;
  // Checked first, for every attribute, so that no later reader or shell command sees a string cut
  // short at a NUL.
  if (value.find('\0') != std::string::npos) {
    why = name + ": holds a NUL byte";
    return DRMAA_ERRNO_INVALID_ATTRIBUTE_VALUE;
  }
  if (name == DRMAA_WD || name == DRMAA_INPUT_PATH || name == DRMAA_OUTPUT_PATH || name == DRMAA_ERROR_PATH) {
    PathPieces pieces;
    ok = readPath(value, rulesOf(name), pieces, reason);
    // A malformed [HOST]:PATH is a format fault, a placeholder in the wrong
    // place a value fault.
    if (!ok && reason.rfind("is not of the form", 0) == 0) {
      why = name + ": " + reason;
      return DRMAA_ERRNO_INVALID_ATTRIBUTE_FORMAT;
    }
  } else if (name == DRMAA_JS_STATE) {
    // The comparison is exact, so any other spelling or case is a value fault.
    ok = value == DRMAA_SUBMISSION_STATE_ACTIVE || value == DRMAA_SUBMISSION_STATE_HOLD;
    reason = "is neither drmaa_active nor drmaa_hold: " + value;
  } else if (name == DRMAA_JOIN_FILES || name == DRMAA_BLOCK_EMAIL) {
    ok = readYesNo(value, flag, reason);
  } else if (name == DRMAA_WCT_HLIMIT || name == DRMAA_DURATION_HLIMIT || name == DRMAA_DURATION_SLIMIT) {
    // A bad time amount or time is a format fault, unlike the other value checks that fall through
    // to INVALID_ATTRIBUTE_VALUE below.
    if (!readDuration(value, n, reason)) {
      why = name + ": " + reason;
      return DRMAA_ERRNO_INVALID_ATTRIBUTE_FORMAT;
    }
  } else if (name == DRMAA_START_TIME) {
    if (!readTime(value, now, n, reason)) {
      why = name + ": " + reason;
      return DRMAA_ERRNO_INVALID_ATTRIBUTE_FORMAT;
    }
  } else if (name == DRMAA_NATIVE_SPECIFICATION) {
    NativeOptions native;
    // Parsed only for its verdict; makeJob parses it again into the options it uses.
    ok = readNativeOptions(value, native, reason);
  } else if (name == DRMAA_REMOTE_COMMAND) {
    // The reason is set in every case but used only when ok is false.
    ok = !value.empty();
    reason = "is empty";
  }
  // Attributes with no rule of their own (job name, category) are accepted as any text without
  // NUL.
  if (ok) return DRMAA_ERRNO_SUCCESS;
  why = name + ": " + reason;
  return DRMAA_ERRNO_INVALID_ATTRIBUTE_VALUE;
}

// The directory a piece list names once its placeholders are filled in,
// as shell text, and (when it holds no task index) as plain text too.
struct Word {
  // Already quoted pieces joined together, so it must not be quoted again as a whole.
  std::string shell;   // one word for /bin/sh
  std::string plain;   // the text itself; empty when it depends on the task
  bool perTask = false;
};

// wd stands in for $drmaa_wd_ph$; for drmaa_wd itself an empty Word is passed, since rulesOf keeps
// that placeholder out of it.
Word fill(const PathPieces& pieces, const std::string& home, const Word& wd) {
  Word w;
  for (const PathPiece& p : pieces) {
    switch (p.kind) {
      case PathPiece::Text:
        w.shell += shellQuote(p.text);
        w.plain += p.text;
        break;
      case PathPiece::Home:
        w.shell += shellQuote(home);
        w.plain += home;
        break;
      case PathPiece::WorkDir:
        w.shell += wd.shell;
        w.plain += wd.plain;
        w.perTask = w.perTask || wd.perTask;
        break;
      case PathPiece::Index:
        // Left to the shell: the task's name, which makeJob sets to its index, is read from
        // $ZT_WORK_NAME at run time. The double quotes keep it one word.
        w.shell += "\"$ZT_WORK_NAME\"";
        w.perTask = true;
        break;
    }
  }
  // Any plain text would be wrong for all but one task, so it is dropped rather than half filled
  // in.
  if (w.perTask) w.plain.clear();
  return w;
}

// Runs on the submitting host, so a directory that exists only where the job runs is not seen. An
// empty path or a failed stat counts as no directory.
bool isDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const std::vector<std::string>& scalarNames() { return kScalars; }
const std::vector<std::string>& vectorNames() { return kVectors; }

// Only a name in kScalars that passes check is stored; on any failure the value set before is
// kept.
int Template::set(const std::string& name, const std::string& value, std::string& why) {
  if (!listed(kScalars, name)) return unknownName(name, false, why);
  const int code = check(name, value, std::time(nullptr), why);
  if (code != DRMAA_ERRNO_SUCCESS) return code;
  // Setting again overwrites; no attribute holds more than one value.
  m_scalars[name] = value;
  return DRMAA_ERRNO_SUCCESS;
}

// Every entry is checked before anything is stored, so a list with one bad entry leaves the
// previous list whole.
int Template::setVector(const std::string& name, const std::vector<std::string>& values, std::string& why) {
  if (!listed(kVectors, name)) return unknownName(name, true, why);
  for (const std::string& v : values) {
    if (v.find('\0') != std::string::npos) {
      why = name + ": a value holds a NUL byte";
      return DRMAA_ERRNO_INVALID_ATTRIBUTE_VALUE;
    }
    std::string key, text, reason;
    if (name == DRMAA_V_ENV && !readEnvEntry(v, key, text, reason)) {
      why = name + ": " + reason;
      return DRMAA_ERRNO_INVALID_ATTRIBUTE_FORMAT;
    }
  }
  // The new list replaces the old one outright; an empty list is stored as empty.
  m_vectors[name] = values;
  return DRMAA_ERRNO_SUCCESS;
}

// An unknown name is an error, but a known one never set gives SUCCESS with the empty text.
int Template::get(const std::string& name, std::string& value, std::string& why) const {
  if (!listed(kScalars, name)) return unknownName(name, false, why);
  auto it = m_scalars.find(name);
  value = it == m_scalars.end() ? std::string() : it->second;
  return DRMAA_ERRNO_SUCCESS;
}

int Template::getVector(const std::string& name, std::vector<std::string>& values, std::string& why) const {
  if (!listed(kVectors, name)) return unknownName(name, true, why);
  auto it = m_vectors.find(name);
  values = it == m_vectors.end() ? std::vector<std::string>() : it->second;
  return DRMAA_ERRNO_SUCCESS;
}

int Template::makeJob(const Place& place, bool bulk, int start, int end, int incr, ZtJob& job,
                      std::string& why) const {
  // Looks up without inserting, so an attribute never set reads as empty and m_scalars stays as it
  // was in this const method.
  auto scalar = [&](const char* name) {
    auto it = m_scalars.find(name);
    return it == m_scalars.end() ? std::string() : it->second;
  };
  auto vector = [&](const char* name) {
    auto it = m_vectors.find(name);
    return it == m_vectors.end() ? std::vector<std::string>() : it->second;
  };
  const std::string remote = scalar(DRMAA_REMOTE_COMMAND);
  // Every other attribute is optional; without a command there is nothing to exec.
  if (remote.empty()) {
    why = "drmaa_remote_command is not set: the job would run nothing";
    return DRMAA_ERRNO_INVALID_ATTRIBUTE_VALUE;
  }
  std::string reason;
  // Values were checked when set; a task index only means something in a
  // bulk job.
  auto pieces = [&](const char* name, PathPieces& out) -> int {
    const std::string v = scalar(name);
    if (v.empty()) return DRMAA_ERRNO_SUCCESS;
    if (!readPath(v, rulesOf(name), out, reason)) {
      why = std::string(name) + ": " + reason;
      return DRMAA_ERRNO_INVALID_ATTRIBUTE_VALUE;
    }
    if (!bulk && hasIndex(out)) {
      why = std::string(name) + ": $drmaa_incr_ph$ stands only in bulk jobs (drmaa_run_bulk_jobs): " + v;
      return DRMAA_ERRNO_INVALID_ATTRIBUTE_VALUE;
    }
    return DRMAA_ERRNO_SUCCESS;
  };
  PathPieces wdPieces, inPieces, outPieces, errPieces;
  const std::pair<const char*, PathPieces*> paths[] = {
      {DRMAA_WD, &wdPieces}, {DRMAA_INPUT_PATH, &inPieces}, {DRMAA_OUTPUT_PATH, &outPieces}, {DRMAA_ERROR_PATH, &errPieces}};
  // The first fault wins, in the order drmaa_wd, input, output, error.
  for (const auto& p : paths)
    if (const int code = pieces(p.first, *p.second)) return code;

  // The working directory: the submitter's unless drmaa_wd names one; a
  // relative one is taken from the submitter's.
  Word wd;
  if (wdPieces.empty()) {
    wd.plain = place.cwd;
    wd.shell = shellQuote(place.cwd);
  } else {
    wd = fill(wdPieces, place.home, Word());
    // Text pieces are never empty (readPath drops empty literals), so text[0] is readable; a path
    // that starts with $drmaa_hd_ph$ is taken as absolute. For example, cwd /home/u and drmaa_wd
    // run gives /home/u/run.
    if (wdPieces.front().kind == PathPiece::Text && wdPieces.front().text[0] != '/') {
      wd.shell = shellQuote(place.cwd + "/") + wd.shell;
      if (!wd.perTask) wd.plain = place.cwd + "/" + wd.plain;
    }
  }

  // Limits.
  long long wct = -1, cpuHard = -1, cpuSoft = -1;
  // Each value passed readDuration when it was set, so its result is not checked again; an unset
  // limit stays -1.
  if (!scalar(DRMAA_WCT_HLIMIT).empty()) readDuration(scalar(DRMAA_WCT_HLIMIT), wct, reason);
  if (!scalar(DRMAA_DURATION_HLIMIT).empty()) readDuration(scalar(DRMAA_DURATION_HLIMIT), cpuHard, reason);
  if (!scalar(DRMAA_DURATION_SLIMIT).empty()) readDuration(scalar(DRMAA_DURATION_SLIMIT), cpuSoft, reason);
  // Only two limits that are both set can conflict; a soft limit with no hard one stands alone.
  if (cpuHard >= 0 && cpuSoft > cpuHard) {
    why = "drmaa_duration_slimit (" + std::to_string(cpuSoft) + " s) is above drmaa_duration_hlimit (" +
          std::to_string(cpuHard) + " s)";
    return DRMAA_ERRNO_CONFLICTING_ATTRIBUTE_VALUES;
  }
  NativeOptions native;
  if (!readNativeOptions(scalar(DRMAA_NATIVE_SPECIFICATION), native, reason)) {
    why = std::string(DRMAA_NATIVE_SPECIFICATION) + ": " + reason;
    return DRMAA_ERRNO_INVALID_ATTRIBUTE_VALUE;
  }
  // Both would set the same per-task timeout, and neither is chosen over the other.
  if (wct >= 0 && native.itemTimeLimit >= 0) {
    why = "drmaa_wct_hlimit and --item-time-limit of drmaa_native_specification both limit each task's time";
    return DRMAA_ERRNO_CONFLICTING_ATTRIBUTE_VALUES;
  }
  // Durations may reach 100 years; agenda_timeout and the ulimit values must fit in an int.
  if (wct > 0x7FFFFFFF || cpuHard > 0x7FFFFFFF || cpuSoft > 0x7FFFFFFF) {
    why = "a time limit is above 2147483647 seconds";
    return DRMAA_ERRNO_INVALID_ATTRIBUTE_VALUE;
  }
  // The start time: ztfarm starts a job as soon as it can.
  const std::string startTime = scalar(DRMAA_START_TIME);
  long long startAt = 0;
  // readTime moves a time that lies in the past forward when its date is incomplete, so such a
  // time nearly always ends up ahead and is denied. Only a full date that is already past, or
  // exactly now, passes and is then ignored.
  if (!startTime.empty() && readTime(startTime, place.now, startAt, reason) && startAt > place.now) {
    why = "drmaa_start_time lies " + std::to_string(startAt - place.now) +
          " s ahead: ztfarm starts a job as soon as it can and keeps no start time";
    return DRMAA_ERRNO_DENIED_BY_DRM;
  }

  // The command: limits, directory, then the remote command with its
  // arguments and files, exec'd so that how it ends is how the task ends.
  std::string command;
  // The hard limit comes first; the soft one, at most the hard one by the check above, is then set
  // beneath it.
  if (cpuHard >= 0) command += "ulimit -t " + std::to_string(cpuHard) + " && ";
  if (cpuSoft >= 0) command += "ulimit -S -t " + std::to_string(cpuSoft) + " && ";
  // A working directory that is the same for every task goes to the job's environment instead
  // (set_cwd below); only a per-task one needs a cd at run time.
  if (wd.perTask) command += "cd " + wd.shell + " && ";
  command += "exec " + shellQuote(remote);
  // Each argument is quoted on its own, so it reaches the command as exactly one word.
  for (const std::string& a : vector(DRMAA_V_ARGV)) command += " " + shellQuote(a);
  bool join = false;
  // Unset means no; the value passed readYesNo when it was set.
  readYesNo(scalar(DRMAA_JOIN_FILES).empty() ? "n" : scalar(DRMAA_JOIN_FILES), join, reason);
  const std::string name = scalar(DRMAA_JOB_NAME);
  // Without a job name, the command's last path component is used: /bin/sleep gives sleep, and a
  // command with no slash is taken whole.
  const std::string jobName = name.empty() ? remote.substr(remote.rfind('/') + 1) : name;
  // A directory as a file path: a file of the job's name and id in it.
  auto file = [&](const PathPieces& p, const char* kind) {
    Word w = fill(p, place.home, wd);
    // A relative path is tested against the working directory because the task runs there; the
    // shell text stays relative for the same reason.
    const std::string plain = !w.plain.empty() && w.plain[0] != '/' ? wd.plain + "/" + w.plain : w.plain;
    if (!w.perTask && isDirectory(plain))
      w.shell += "/" + shellQuote(jobName + "." + kind) + "\"$ZTJOBID\"" + (bulk ? ".\"$ZT_WORK_NAME\"" : "");
    return w.shell;
  };
  if (!inPieces.empty()) command += " <" + file(inPieces, "i");
  if (!outPieces.empty()) command += " >" + file(outPieces, "o");
  // Written after the > so that stderr follows stdout to its file; when joining, drmaa_error_path
  // is not used.
  if (join) command += " 2>&1";
  else if (!errPieces.empty()) command += " 2>" + file(errPieces, "e");

  job.name(ZtString(jobName));
  job.prototype(ZtString("cmdline"));
  ZtPackage package;
  package.set(ZtString("cmdline"), ZtString(command));
  job.package(package);
  // When the directory is per task, plain is empty and the cd in the command does the work
  // instead.
  if (!wd.perTask) job.env().set_cwd(ZtString(wd.plain));
  std::set<std::string> named;
  for (const std::string& e : vector(DRMAA_V_ENV)) {
    std::string key, value;
    // Entries were checked when set, so this skip should not happen in practice.
    if (!readEnvEntry(e, key, value, reason)) continue;
    job.env().set(ZtString(key), ZtString(value));
  }
  if (native.exportEnv) job.flags(job.flags() | ZT_JOB_FLAG_EXPORT_ENVIRONMENT);
  // The farm's own priority is left alone unless --priority was given.
  if (native.priority >= 0) job.priority(native.priority);
  // A limit of 0 and an unset one (-1) both become -1, no job time limit.
  job.timeout(native.timeLimit > 0 ? native.timeLimit : -1);
  // At most one of the two is set here, since a second one is refused as conflicting above.
  const long long itemLimit = wct >= 0 ? wct : native.itemTimeLimit;
  job.agenda_timeout(itemLimit > 0 ? static_cast<int>(itemLimit) : -1);
  std::string dependency;
  // Several --after options all must hold, for example done-job-12 and afterany-job-13.
  for (const std::string& term : native.after) dependency += (dependency.empty() ? "" : " and ") + term;
  if (!dependency.empty()) job.dependency(ZtString(dependency));
  if (!scalar(DRMAA_JOB_CATEGORY).empty()) job.kind(ZtString(scalar(DRMAA_JOB_CATEGORY)));
  bool blockEmail = false;
  readYesNo(scalar(DRMAA_BLOCK_EMAIL).empty() ? "n" : scalar(DRMAA_BLOCK_EMAIL), blockEmail, reason);
  // Blocking mail drops every address, not only some.
  if (!blockEmail) {
    std::string mail;
    for (const std::string& m : vector(DRMAA_V_EMAIL)) mail += (mail.empty() ? "" : ",") + m;
    if (!mail.empty()) job.mailaddress(ZtString(mail));
  }

  // The tasks: one, or one per index of the bulk job.
  const bool hold = scalar(DRMAA_JS_STATE) == DRMAA_SUBMISSION_STATE_HOLD;
  auto task = [&](long long index) {
    ZtWork* w = new ZtWork;
    // The name is the index as text; $ZT_WORK_NAME, read by the command at run time, expands to
    // this.
    w->name(ZtString(std::to_string(index).c_str()));
    w->retry(native.retries);
    w->retrydelay(native.retryDelay);
    // A task submitted held waits until it is released.
    if (hold) w->status(ZtStatus(ZT_STATUS_BLOCKED));
    job.agenda().push(w);
  };
  if (!bulk) {
    task(1);
  } else {
    // For example, start 1, end 10 and incr 3 give tasks 1, 4, 7 and 10. The counter is a long
    // long, so stepping past an end near the int maximum does not overflow.
    for (long long i = start; i <= end; i += incr) task(i);
  }
  return DRMAA_ERRNO_SUCCESS;
}

}  // namespace drmaa
