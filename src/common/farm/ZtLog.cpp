/*
 * Lays out and uses the farm's log tree: private helpers join a root, a category word, a
 * thousand-wide bucket and an id or checked name into folder and file paths, which the public
 * ZtLog statics expose. A ZtLog loads a whole file or a slice of one, or gathers one work item's
 * lines by scanning each line for "got work:" and keeping the stretches that name that item. The
 * work map is a tab-separated file that writemap appends to and readmap scans, so an item's name
 * leads to its instance and from there to its log file. The field table drives copying and the
 * record form, so fields left out of it stay local.
 */
#include "common/farm/ZtLog.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <new>

#include "common/job/ZtCommand.h"
#include "common/values/ZtTime.h"
#include "utils/files/ZtDir.h"
#include "utils/files/ZtFile.h"
#include "utils/files/ZtWholeFile.h"
#include "utils/text/ZtRegEx.h"

namespace {

// A line of a job process's standard error that marks where the output of
// a work item begins; group 1 is the work's name.  Greedy, so that a name
// holding " -" is still taken whole up to the last " -".
const char kGotWorkPattern[] = "got work:\\s*\\d+:(.+)\\s+-";

// The largest file the readers take: the library's strings hold no more.
const size_t kMaxFileBytes = INT_MAX;

// Integer division truncates before the multiply: 999 gives 0, 12345 gives 12000, -1500 gives
// -1000.
int bucket(int id) { return id / 1000 * 1000; }

ZtString under(const ZtString& dir, const char* word) {
  ZtString out(dir);
  out += '/';
  out += word;
  return out;
}

// For example dir "/l", word "job", id 12345 gives "/l/job/12000".
ZtString numbered(const ZtString& dir, const char* word, int id) {
  ZtString out = under(dir, word);
  out += '/';
  out += bucket(id);
  return out;
}

// The empty answer carries on: namedFile and makeLevel both turn an empty folder into no path and
// no action.
ZtString named(const ZtString& dir, const char* word, const ZtString& name) {
  if (!zt_log_name_usable(name)) return ZtString();
  ZtString out = under(dir, word);
  out += '/';
  out += name;
  return out;
}

ZtString namedFile(const ZtString& folder, const ZtString& name, bool history) {
  if (folder.length() == 0) return ZtString();
  ZtString out(folder);
  out += '/';
  out += name;
  out += '.';
  if (history) out += "hst";
  return out;
}

// The result of make is ignored, so a level that already exists or cannot be made does not stop
// the callers from trying the next level.
void makeLevel(const ZtString& path) {
  if (path.length() == 0) return;
  ZtDir(path).make(0777);
}

// Appends text to the regular file at path, creating it when missing.  A
// link is not followed and anything that is not a regular file is left
// alone (a FIFO without a reader is refused at once rather than waited on).
void appendRegular(const ZtString& path, const ZtString& text) {
  // A strlen shorter than the length means an embedded NUL, and the system would open a shorter
  // path than the one built, so nothing is opened.
  if (path.length() == 0 || std::strlen(path.value()) != static_cast<size_t>(path.length()))
    return;
  // O_APPEND makes every write land at the current end, even with other writers, and the creation
  // mode 0666 is then narrowed by the process umask.
  int fd = open(path.value(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                0666);
  if (fd < 0) return;
  struct stat st;
  // The type is checked on the open descriptor, not on the path, so the file that was checked is
  // the file that is written.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const char* p = text.value();
    size_t left = static_cast<size_t>(text.length());
    // Short writes are resumed and EINTR is retried; any other failure, or a write of zero bytes,
    // drops the rest without a report.
    while (left > 0) {
      ssize_t n = write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  close(fd);
}

}  // namespace

bool zt_log_name_usable(const ZtString& name) {
  int n = name.length();
  if (n == 0) return false;
  const char* p = name.value();
  // Checking for NUL within the length catches names whose C string would be cut short.
  if (std::memchr(p, '/', static_cast<size_t>(n)) || std::memchr(p, '\0', static_cast<size_t>(n)))
    return false;
  return !(n == 1 && p[0] == '.') && !(n == 2 && p[0] == '.' && p[1] == '.');
}

bool zt_log_read_file(const ZtString& path, std::string& out) {
  out.clear();
  if (path.length() == 0 || std::strlen(path.value()) != static_cast<size_t>(path.length()))
    return false;
  // Only a full Read counts: the reason text is dropped, and any other outcome answers false.
  ZtWholeFileRules rules;
  rules.maxBytes = kMaxFileBytes;
  std::string why;
  return zt_read_whole_file(path.str(), out, why, rules) == ZtWholeFileRead::Read;
}

// Every such line holds this text, so that lines without it need not go
// through the expression.
const char kZtGotWorkMark[] = "got work:";
// Ties the header's constant 9 to the array's text, so the two cannot drift apart.
static_assert(sizeof kZtGotWorkMark - 1 == kZtGotWorkMarkLength, "the mark's length");

bool zt_log_got_work(const char* line, size_t n, ZtString& work) {
  // The cheap memmem test keeps lines without the mark from ever reaching the expression.
  if (n < kZtGotWorkMarkLength || !memmem(line, n, kZtGotWorkMark, kZtGotWorkMarkLength)) return false;
  // Compiled once for each thread that looks.
  thread_local ZtRegEx gotWork{ZtString(kGotWorkPattern)};
  // The scratch text and groups are per thread as well, so concurrent callers never share match
  // state, and groups is cleared so a failed match cannot leave the previous line's name behind.
  thread_local ZtString text;
  thread_local ZtStringList groups;
  text.copy(line, static_cast<int>(n));
  groups.clear();
  if (!gotWork.match(text, groups) || !groups.get(0)) return false;
  work = *groups.get(0);
  return true;
}

// For example "a\tb\r\n" with tabs set gives "a b  "; the length never changes, because each
// character is replaced in place.
ZtString zt_log_line_text(const ZtString& text, bool tabs) {
  ZtString out(text);
  for (int i = 0; i < out.length(); ++i) {
    char c = out.get(i);
    if (c == '\r' || c == '\n' || (tabs && c == '\t')) out.set(i, ' ');
  }
  return out;
}

// Tags and kinds are written to the wire: never renumber them.  The host
// travels before the log type.
const ZtFieldTable<ZtLog>& ZtLog::fields() {
  static const ZtFieldTable<ZtLog> t{
      {1, "job_id", &ZtLog::m_jobid},
      {2, "sub_id", &ZtLog::m_subid},
      {3, "data", &ZtLog::m_data},
      {5, "host", &ZtLog::m_host},
      {4, "cls", &ZtLog::m_cls},
      {6, "work_id", &ZtLog::m_workid},
      {7, "work_name", &ZtLog::m_workname},
      {8, "pos", &ZtLog::m_pos},
      {9, "fullsize", &ZtLog::m_fullsize},
  };
  return t;
}

ZtLog::ZtLog()
    : m_jobid(-1), m_id(-1), m_subid(-1), m_workid(-1), m_logtype(0), m_pos(0), m_cls(0),
      m_fullsize(0) {}

// Delegating to the default constructor first means m_id and m_logtype, which copy leaves out,
// start at -1 and 0 rather than taking o's values.
ZtLog::ZtLog(const ZtLog& o) : ZtLog() { copy(o); }

ZtLog::ZtLog(const ZtString& path) : ZtLog() { loaddata(path, 0, -1); }

ZtLog::ZtLog(const ZtString& dir, int jobid, int subid, int type, int pos, int len) : ZtLog() {
  m_jobid = jobid;
  m_cls = type;
  // For example subid -3 reads instance 0, and m_subid records 0.
  m_subid = subid < 0 ? 0 : subid;
  loaddata(joblogfile(dir, m_jobid, m_subid, type), pos, len);
}

ZtLog::ZtLog(const ZtString& dir, int jobid, const ZtString& workname, int type, int pos, int len)
    : ZtLog() {
  m_cls = type;
  m_jobid = jobid;
  m_workname = workname;
  m_subid = readmap(dir, jobid, workname);
  loaddata(joblogfile(dir, m_jobid, m_subid, type), m_workname, pos, len);
}

ZtLog::~ZtLog() = default;

ZtLog& ZtLog::operator=(const ZtLog& o) {
  if (this != &o) copy(o);
  return *this;
}

void ZtLog::copy(const ZtLog& o) { fields().copy(*this, o); }

int ZtLog::loaddata(const ZtString& path, int pos, int len) {
  m_pos = pos;
  m_fullsize = ZtFile::size(path);
  return ZtFile::loadpos(path, pos, len, m_data);
}

int ZtLog::loaddata(const ZtString& path, const ZtString& workname, int pos, int len) {
  std::string text;
  zt_log_read_file(path, text);
  const int before = m_data.length();
  bool inside = false;
  int kept = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  ZtString name;
  // inside starts false, so lines before the first "got work:" line are never kept; kept counts
  // lines, not bytes, and the loop stops once len lines are kept.
  while (p < end && !(len > 0 && kept >= len)) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    // A last line without a line feed still counts, running to the end of the text.
    const char* next = lf ? lf + 1 : end;
    const size_t n = static_cast<size_t>(next - p);
    // Only a "got work:" line changes the state; any other line keeps the state left by the last
    // one seen.
    if (zt_log_got_work(p, n, name)) inside = name == workname;
    if (inside) {
      m_data.append(p, static_cast<int>(n));
      ++kept;
    }
    p = next;
  }
  m_pos = pos;
  m_fullsize = ZtFile::size(path);
  // Measured from the length before the loop, because m_data may already hold text when this is
  // called.
  return m_data.length() - before;
}

int ZtLog::readmap(const ZtString& dir, int jobid, const ZtString& workname) {
  // Names are written with CR, LF and TAB as blanks; look for them so.
  const ZtString wanted = zt_log_line_text(workname, true);
  std::string text;
  zt_log_read_file(joblogfile(dir, jobid, ZT_LOG_MAP), text);
  const char* p = text.data();
  const char* end = p + text.size();
  ZtString withoutCR;
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* f = p;
    const char* lineEnd = lf ? lf : end;
    p = lf ? lf + 1 : end;
    // Carriage returns are dropped wherever they stand in the line.
    if (std::memchr(f, '\r', static_cast<size_t>(lineEnd - f))) {
      withoutCR.clear();
      for (const char* c = f; c < lineEnd; ++c)
        if (*c != '\r') withoutCR.append(*c);
      f = withoutCR.value();
      lineEnd = f + withoutCR.length();
    }

    // Fields at every tab, empty ones included, but for an empty last one.
    const char* start[4] = {};
    const char* finish[4] = {};
    int fields = 0;
    const char* s = f;
    while (fields < 4) {
      const char* tab =
          static_cast<const char*>(std::memchr(s, '\t', static_cast<size_t>(lineEnd - s)));
      const char* e = tab ? tab : lineEnd;
      // A piece that ends the line counts only when it is not empty.
      if (!tab && e == s) break;
      start[fields] = s;
      finish[fields] = e;
      ++fields;
      if (!tab) break;
      s = tab + 1;
    }
    if (fields < 4) continue;
    const size_t n = static_cast<size_t>(finish[3] - start[3]);
    if (n != static_cast<size_t>(wanted.length()) || std::memcmp(start[3], wanted.value(), n) != 0)
      continue;
    // The second field is the instance; the first line that matches wins, even if later lines name
    // the same item.
    return ZtString(start[1], static_cast<int>(finish[1] - start[1])).integervalue();
  }
  return -1;
}

void ZtLog::writemap(const ZtString& dir, int jobid, int subid, int workid,
                     const ZtString& workname) {
  ZtString line(jobid);
  line += '\t';
  line += subid;
  line += '\t';
  line += workid;
  line += '\t';
  // Only the name is blanked; the three numbers cannot hold a tab or a line end.
  line += zt_log_line_text(workname, true);
  line += '\n';
  appendRegular(joblogfile(dir, jobid, ZT_LOG_MAP), line);
}

void ZtLog::data(const char* bytes, int len) {
  if (bytes == nullptr || len <= 0) {
    m_data.clear();
    return;
  }
  m_data.copy(bytes, len);
}

ZtString ZtLog::uniquename() const {
  ZtString out(m_workid);
  out += ':';
  out += m_jobid;
  out += ':';
  out += m_subid;
  out += ':';
  out += m_workname;
  return out;
}

// Types 108 and 208 get no extension here: hostlogfile and userlogfile supply "hst" for them.
ZtString ZtLog::logext(int type) {
  switch (type) {
    case ZT_LOG_OUT: return ZtString("out");
    case ZT_LOG_ERR: return ZtString("err");
    case ZT_LOG_STATS: return ZtString("sts");
    case ZT_LOG_HIST: return ZtString("hst");
    case ZT_LOG_ZJA: return ZtString("zja");
    case ZT_LOG_ACC: return ZtString("acc");
    case ZT_LOG_CB: return ZtString("cb");
    case ZT_LOG_XJA: return ZtString("xja");
    case ZT_LOG_MAIL: return ZtString("mail");
    case ZT_LOG_MAP: return ZtString("map");
    default: return ZtString("");
  }
}

ZtString ZtLog::joblogdir(const ZtString& dir) { return under(dir, "job"); }

ZtString ZtLog::joblogbasedir(const ZtString& dir, int jobid) {
  return numbered(dir, "job", jobid);
}

ZtString ZtLog::joblogdir(const ZtString& dir, int jobid) {
  ZtString out = numbered(dir, "job", jobid);
  out += '/';
  out += jobid;
  return out;
}

ZtString ZtLog::pgrplogdir(const ZtString& dir) { return under(dir, "pgrp"); }

ZtString ZtLog::pgrplogbasedir(const ZtString& dir, int pgrp) {
  return numbered(dir, "pgrp", pgrp);
}

ZtString ZtLog::pgrplogdir(const ZtString& dir, int pgrp) {
  ZtString out = numbered(dir, "pgrp", pgrp);
  out += '/';
  out += pgrp;
  return out;
}

ZtString ZtLog::hostlogdir(const ZtString& dir) { return under(dir, "host"); }

ZtString ZtLog::hostlogdir(const ZtString& dir, const ZtString& host) {
  return named(dir, "host", host);
}

ZtString ZtLog::userlogdir(const ZtString& dir) { return under(dir, "user"); }

ZtString ZtLog::userlogdir(const ZtString& dir, const ZtString& user) {
  return named(dir, "user", user);
}

ZtString ZtLog::joblogfile(const ZtString& dir, int jobid, int subid, int type) {
  ZtString out = joblogdir(dir, jobid);
  out += '/';
  out += jobid;
  // Bit 8 is set in 8, 9, 10, 11, 13, 14 and 15 and clear in 1, 2 and 3: (dir "/l", job 12345,
  // instance 2, ZT_LOG_ERR) gives "/l/job/12000/12345/12345_2.err", while ZT_LOG_MAP gives
  // "/l/job/12000/12345/12345.map".
  if ((type & 8) == 0) {
    out += '_';
    out += subid;
  }
  out += '.';
  out += logext(type);
  return out;
}

ZtString ZtLog::joblogfile(const ZtString& dir, int jobid, int type) {
  return joblogfile(dir, jobid, 0, type);
}

// Unlike the type form, this one always adds "_" + subid, whatever ext is.
ZtString ZtLog::joblogfile(const ZtString& dir, int jobid, int subid, const ZtString& ext) {
  ZtString out = joblogdir(dir, jobid);
  out += '/';
  out += jobid;
  out += '_';
  out += subid;
  out += '.';
  out += ext;
  return out;
}

ZtString ZtLog::hostlogfile(const ZtString& dir, const ZtString& host, int type) {
  return namedFile(hostlogdir(dir, host), host, type == ZT_LOG_HOST_HIST);
}

ZtString ZtLog::userlogfile(const ZtString& dir, const ZtString& user, int type) {
  return namedFile(userlogdir(dir, user), user, type == ZT_LOG_USER_HIST);
}

bool ZtLog::islocal(const ZtString& dir, int jobid) { return ZtDir::isdir(joblogdir(dir, jobid)); }

// Null entries are skipped, and the search stops at the first job whose folder exists.
bool ZtLog::islocal(const ZtString& dir, ZtCommand& command) {
  const ZtJobIdList& jobs = command.jobids();
  for (int i = 0; i < jobs.length(); ++i) {
    const ZtJobId* j = jobs.get(i);
    if (j != nullptr && islocal(dir, j->id())) return true;
  }
  return false;
}

void ZtLog::jobbuilddir(const ZtString& dir, int jobid) {
  // Parents come first, so each make finds the level above already in place.
  makeLevel(joblogdir(dir));
  makeLevel(joblogbasedir(dir, jobid));
  makeLevel(joblogdir(dir, jobid));
}

void ZtLog::pgrpbuilddir(const ZtString& dir, int pgrp) {
  makeLevel(pgrplogdir(dir));
  makeLevel(pgrplogbasedir(dir, pgrp));
  makeLevel(pgrplogdir(dir, pgrp));
}

void ZtLog::hostbuilddir(const ZtString& dir, const ZtString& host) {
  // The name is checked before anything is built, so an unusable name does not even create
  // dir/host.
  if (!zt_log_name_usable(host)) return;
  makeLevel(hostlogdir(dir));
  makeLevel(hostlogdir(dir, host));
}

void ZtLog::userbuilddir(const ZtString& dir, const ZtString& user) {
  if (!zt_log_name_usable(user)) return;
  makeLevel(userlogdir(dir));
  makeLevel(userlogdir(dir, user));
}

ZtString ZtLog::separate(int, int) {
  ZtTime now;
  now.setToNow();
  ZtString out("\n=================  zeft! - retry/requeue on ");
  out += now.ascii();
  out += "  ===================\n\n";
  return out;
}

ZtString ZtLog::uniquefile() { return ZtFile::uniquefile(); }
