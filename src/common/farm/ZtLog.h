#ifndef ZT_LOG_H
#define ZT_LOG_H

#include <string>

#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"

class ZtCommand;

// Log types.  A code with the bit 8 set names a file of the whole job, any
// other code a file of one instance.  Written to the wire: never renumber.
enum ZtLogType {
  ZT_LOG_OUT = 1,     // "out": standard output of an instance
  ZT_LOG_ERR = 2,     // "err": standard error of an instance
  ZT_LOG_STATS = 3,   // "sts": run statistics of an instance
  ZT_LOG_HIST = 8,    // "hst": the job's history
  ZT_LOG_ZJA = 9,     // "zja"
  ZT_LOG_ACC = 10,    // "acc"
  ZT_LOG_CB = 11,     // "cb"
  ZT_LOG_XJA = 13,    // "xja"
  ZT_LOG_MAIL = 14,   // "mail"
  ZT_LOG_MAP = 15,    // "map": the work map
  ZT_LOG_USER_HIST = 108,  // "hst": a user's history (user files only)
  ZT_LOG_HOST_HIST = 208,  // "hst": a host's history (host files only)
};

// The text of one log file, or of a part of it, with the ids that name it
// (record type 36, XML "log"); and the layout of the farm's log tree.
//
// Record form, in this order: job id (tag 1, int; XML "job_id"), instance
// (2, int; "sub_id"), data (3, string; "data"), host (5, string; "host"),
// log type (4, int; "cls"), work id (6, int; "work_id"), work name (7,
// string; "work_name"), position (8, int; "pos"), size of the whole file
// when loaded (9, 64-bit int; "fullsize").  `id` and `logtype` are local:
// they never travel and are never copied.
//
// The log tree below a log root `dir` (given without a trailing slash),
// for job J with B = J / 1000 * 1000 (truncating toward zero):
//   dir/job/B/J/J_S.ext    a file of instance S (J.ext for a job file)
//   dir/job/B/J/J.map      the work map
//   dir/pgrp/B/P           a process group's folder (B taken of P)
//   dir/host/H/H.hst       host H's history
//   dir/user/U/U.hst       user U's history
// A host or user name that is empty, "." or "..", or that holds "/" or a
// NUL byte, names no folder and no file: the operations that take such a
// name answer an empty path, which every reader and builder treats as
// nothing to read and nothing to create.
//
// The loaders open, read and close their file within the call and report
// nothing: a missing or unreadable file gives empty data and size 0.
class ZtLog : public ZtPack {
 public:
  // Ids -1, log type 0, position and size 0, empty texts.
  ZtLog();
  ZtLog(const ZtLog& o);
  // The whole file at path.
  explicit ZtLog(const ZtString& path);
  // len bytes from byte pos (see loaddata) of instance subid's log of that
  // type; a negative subid reads instance 0.
  ZtLog(const ZtString& dir, int jobid, int subid, int type, int pos, int len);
  // The lines of work item workname (see loaddata by work name) in the log
  // of that type of the instance that the work map names; when the map
  // names none the instance is -1 and the log stays empty.
  ZtLog(const ZtString& dir, int jobid, const ZtString& workname, int type, int pos, int len);
  ~ZtLog() override;
  ZtLog& operator=(const ZtLog& o);
  // Copies every field that travels.
  void copy(const ZtLog& o);

  ZT_RECORD(Log)

  // Sets pos, sets fullsize to the file's size, and appends to the data up
  // to len bytes from byte pos (len < 0: to the end; pos < 0: counted back
  // from the end).  Answers what ZtFile::loadpos answers.
  int loaddata(const ZtString& path, int pos, int len);
  // Appends to the data the lines of the file (each with its line feed)
  // that belong to work item workname: every stretch that begins with a
  // "got work:" line naming it and runs up to the next "got work:" line
  // naming another item, at most len lines in all when len > 0.  pos is
  // stored but not used to read.  Sets fullsize; answers the number of
  // bytes appended.
  int loaddata(const ZtString& path, const ZtString& workname, int pos, int len);

  // The instance that processed work item workname by the job's work map
  // (the first line naming it); -1 when none does.
  static int readmap(const ZtString& dir, int jobid, const ZtString& workname);
  // Appends "jobid TAB subid TAB workid TAB workname LF" to the job's work
  // map, creating the file in the job's log folder (which must exist).  CR,
  // LF and TAB in the work name are written as blanks.  A link, or anything
  // else that is not a regular file, is left alone; failures are silent.
  static void writemap(const ZtString& dir, int jobid, int subid, int workid,
                       const ZtString& workname);

  int jobid() const { return m_jobid; }
  void jobid(int v) { m_jobid = v; }
  int subid() const { return m_subid; }
  void subid(int v) { m_subid = v; }
  int workid() const { return m_workid; }
  void workid(int v) { m_workid = v; }
  int pos() const { return m_pos; }
  void pos(int v) { m_pos = v; }
  int id() const { return m_id; }
  void id(int v) { m_id = v; }
  int logtype() const { return m_logtype; }
  void logtype(int v) { m_logtype = v; }
  int cls() const { return m_cls; }
  void cls(int v) { m_cls = v; }
  const ZtString& workname() const { return m_workname; }
  void workname(const ZtString& v) { m_workname = v; }
  const ZtString& host() const { return m_host; }
  void host(const ZtString& v) { m_host = v; }
  const ZtString& data() const { return m_data; }
  void data(const ZtString& v) { m_data = v; }
  // Replaces the data by len bytes at bytes (empty for len <= 0).
  void data(const char* bytes, int len);
  long long fullsize() const { return m_fullsize; }
  void append(const ZtString& text) { m_data += text; }

  // "workid:jobid:subid:workname".
  ZtString uniquename() const;

  // --- the log tree
  // The extension of a log type ("out", "err", ...); empty for other codes.
  static ZtString logext(int type);
  static ZtString joblogdir(const ZtString& dir);
  static ZtString joblogbasedir(const ZtString& dir, int jobid);
  static ZtString joblogdir(const ZtString& dir, int jobid);
  static ZtString pgrplogdir(const ZtString& dir);
  static ZtString pgrplogbasedir(const ZtString& dir, int pgrp);
  static ZtString pgrplogdir(const ZtString& dir, int pgrp);
  static ZtString hostlogdir(const ZtString& dir);
  static ZtString hostlogdir(const ZtString& dir, const ZtString& host);
  static ZtString userlogdir(const ZtString& dir);
  static ZtString userlogdir(const ZtString& dir, const ZtString& user);
  // joblogdir(dir, jobid) + "/" + jobid, then "_" + subid unless the type
  // names a job file, then "." + logext(type).
  static ZtString joblogfile(const ZtString& dir, int jobid, int subid, int type);
  // The same for instance 0 (for job files).
  static ZtString joblogfile(const ZtString& dir, int jobid, int type);
  // joblogdir(dir, jobid) + "/" + jobid + "_" + subid + "." + ext.
  static ZtString joblogfile(const ZtString& dir, int jobid, int subid, const ZtString& ext);
  // hostlogdir(dir, host) + "/" + host + "." + ("hst" for type 208).
  static ZtString hostlogfile(const ZtString& dir, const ZtString& host, int type);
  // userlogdir(dir, user) + "/" + user + "." + ("hst" for type 108).
  static ZtString userlogfile(const ZtString& dir, const ZtString& user, int type);

  // True when the job's log folder exists below dir.
  static bool islocal(const ZtString& dir, int jobid);
  // True when that holds for at least one job id of the command.
  static bool islocal(const ZtString& dir, ZtCommand& command);

  // Create the levels of a folder of the tree, top down, each with bits
  // 0777; a level that fails (one that exists included) does not stop the
  // next.  dir itself is not created.
  static void jobbuilddir(const ZtString& dir, int jobid);
  static void pgrpbuilddir(const ZtString& dir, int pgrp);
  static void hostbuilddir(const ZtString& dir, const ZtString& host);
  static void userbuilddir(const ZtString& dir, const ZtString& user);

  // The banner written into a log before a retried or requeued run:
  // "\n=================  zeft! - retry/requeue on <now>  ===================\n\n"
  // with the current time as ZtTime::ascii gives it.  The arguments are
  // not used.
  static ZtString separate(int jobid, int subid);
  // A bare file name for temporary use, "zeft<pid>u<n>.tmp"; n comes from
  // the process-wide counter that every unique name of the library draws
  // from.  Creates nothing.
  static ZtString uniquefile();

  ZT_PACK_FIELDS(ZtLog, ZtPack)

 private:
  int m_jobid;
  int m_id;
  int m_subid;
  int m_workid;
  ZtString m_workname;
  int m_logtype;
  ZtString m_host;
  ZtString m_data;
  int m_pos;
  int m_cls;
  long long m_fullsize;
};

// Internal to the farm's log and history files.

// True when name can stand as one component of a path in the log tree:
// not empty, ".", or "..", and without "/" or NUL.
bool zt_log_name_usable(const ZtString& name);
// The whole content of the regular file at path into out, read in one
// piece where the file's size allows; false (out then empty) when path is
// not a regular file that can be read.
bool zt_log_read_file(const ZtString& path, std::string& out);
// text with CR and LF (and TAB when tabs is set) replaced by blanks, so
// that it stays within one field of one line.
ZtString zt_log_line_text(const ZtString& text, bool tabs);
// The text every "got work:" line holds: a line without it is none.
extern const char kZtGotWorkMark[];
constexpr size_t kZtGotWorkMarkLength = 9;
// Whether the n bytes at line (a line of a log, its line end with it or
// not, or the same from its first kZtGotWorkMark on) are a "got work:"
// line; work then gets the work it names.
bool zt_log_got_work(const char* line, size_t n, ZtString& work);

#endif
