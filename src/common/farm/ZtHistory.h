#ifndef ZT_HISTORY_H
#define ZT_HISTORY_H

#include "common/values/ZtTime.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"

class ZtHistoryList;

// One entry of a job's or a host's history (record type 34, XML
// "history"): what happened (comment) and when (stamp), to which job, and
// to which instance (subid) or work item (workid, the item's name).  An
// entry about the job as a whole has subid -1 and no work id.
//
// Record form, in this order: job id (tag 1, int; XML "job_id"), instance
// (2, int; "sub_id"), stamp (4, nested time; "stamp"), comment (3, string;
// "comment"), work id (5, string; "work_id").
//
// History files hold one line per entry, six fields separated by TABs:
//   [<local time>] TAB <seconds> TAB <kind> TAB <job id> TAB <id> TAB <comment> LF
// kind is "job" (id -1), "subjob" (id the instance) or "work" (id the work
// item's name); the time is ZtTime::ascii of the same second that the
// seconds field counts from the library epoch; the comment is the event
// text, a blank and the detail in parentheses.  A job's history is
// ZtLog::joblogfile(dir, job, 8), a host's ZtLog::hostlogfile(dir, host,
// 208).
class ZtHistory : public ZtPack {
 public:
  // Ids -1, stamp 0, empty texts.
  ZtHistory();
  ZtHistory(const ZtHistory& o);
  ~ZtHistory() override;
  ZtHistory& operator=(const ZtHistory& o);
  // Copies job id, instance, stamp and comment; not the work id.
  void copy(const ZtHistory& o);

  ZT_RECORD(History)

  int jobid() const { return m_jobid; }
  void jobid(int v) { m_jobid = v; }
  int subid() const { return m_subid; }
  void subid(int v) { m_subid = v; }
  const ZtTime& stamp() const { return m_stamp; }
  void stamp(const ZtTime& v) { m_stamp = v; }
  const ZtString& comment() const { return m_comment; }
  void comment(const ZtString& v) { m_comment = v; }
  const ZtString& workid() const { return m_workid; }
  void workid(const ZtString& v) { m_workid = v; }

  // History lines for the caller to append to a history file, stamped with
  // the current time (ZtTime::setToNow), line feed included: of the job, of
  // one instance, of one work item.  CR and LF in the texts and in the work
  // name, and TAB in the work name, are written as blanks, so that no text
  // can split a line or move a field.
  static ZtString data(int jobid, const ZtString& text, const ZtString& detail);
  static ZtString data(int jobid, int subid, const ZtString& text, const ZtString& detail);
  static ZtString data(int jobid, const ZtString& workname, const ZtString& text,
                       const ZtString& detail);
  // A work item's line stamped with the time given rather than now (what
  // happened earlier, learnt of later).
  static ZtString data(int jobid, const ZtString& workname, const ZtString& text,
                       const ZtString& detail, const ZtTime& stamp);

  // Readers of history files below the log root dir.  Each appends the
  // entries it finds to list in file order, after what the list holds; a
  // file that cannot be read adds nothing.  Empty lines are skipped; a line
  // with fewer fields reads its missing fields as empty (numbers 0).
  //
  // Every line of the job's history: subid from "subjob" lines, workid
  // from "work" lines.
  static void query(const ZtString& dir, int jobid, ZtHistoryList& list);
  // The "work" lines of the job's history whose id is workname (as data
  // writes it); workid set.
  static void query(const ZtString& dir, int jobid, const ZtString& workname,
                    ZtHistoryList& list);
  // The "subjob" and "work" lines of the job's history whose id, read as an
  // integer, is subid (a work name without leading digits reads as 0);
  // subid set.
  static void query(const ZtString& dir, int jobid, int subid, ZtHistoryList& list);
  // Every line of the host's history, as the job reader takes them.
  static void queryHost(const ZtString& dir, const ZtString& host, ZtHistoryList& list);

  ZT_PACK_FIELDS(ZtHistory, ZtPack)

 private:
  friend struct ZtHistoryReader;

  int m_jobid;
  int m_subid;
  ZtTime m_stamp;
  ZtString m_comment;
  ZtString m_workid;
};

// History entries in order (record type 35, XML "history_list"): the count
// under tag 1, one nested entry per element under tag 10; XML: one "item"
// element each.  Clearing or destroying the list deletes its entries.
ZT_RECORD_LIST(HistoryList, ZtHistory)

#endif
