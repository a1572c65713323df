#ifndef ZT_COMMAND_H
#define ZT_COMMAND_H

#include "common/job/ZtCallbackId.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtWorkId.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtStringList.h"

// What a client sends the supervisor to act on jobs, work items or
// callbacks (record type 30, XML "command"): the action, a command code
// that also travels as the tag of the message carrying the command, and
// what it applies to, named by job ids, work ids, callback ids and filters.
// The supervisor gives restrictions, background, limit and groups their
// meaning; the library only carries them.
//
// Record form, in this order: filters (tag 1, filter list; XML
// "filter_list"), jobids (2, job id list; "job_id_list"), workids (3, work
// id list; "work_id_list"), groups (4, string list; "group_list"),
// restrictions (5, unsigned char; "restrictions"), limit (6, int; "limit"),
// background (7, unsigned char; "background"), action (8, int; "action"),
// callbackids (9, callback id list; "callback_id_list").  Records built on
// a command number their own tags from 10.
class ZtCommand : public ZtPack {
 public:
  // Empty lists, restrictions 1, background 1, limit 0, action 0.
  ZtCommand();
  // The same with that action.
  explicit ZtCommand(int action);
  // Deep copies of the lists, then the four values.
  ZtCommand(const ZtCommand& o);
  ZtCommand& operator=(const ZtCommand& o);
  ~ZtCommand() override;
  // Each list is emptied, then refilled with copies of o's elements; the
  // four values take o's.
  void copy(const ZtCommand& o);

  // The command's own lists, for reading and filling; pushed elements
  // become the list's.
  ZtFilterList& filters() { return m_filters; }
  const ZtFilterList& filters() const { return m_filters; }
  ZtJobIdList& jobids() { return m_jobids; }
  const ZtJobIdList& jobids() const { return m_jobids; }
  ZtWorkIdList& workids() { return m_workids; }
  const ZtWorkIdList& workids() const { return m_workids; }
  ZtCallbackIdList& callbackids() { return m_callbackids; }
  const ZtCallbackIdList& callbackids() const { return m_callbackids; }
  ZtStringList& groups() { return m_groups; }
  const ZtStringList& groups() const { return m_groups; }

  int action() const { return m_action; }
  void action(int code) { m_action = code; }
  int limit() const { return m_limit; }
  void limit(int n) { m_limit = n; }
  // The flag setters store the byte unchanged.
  unsigned char restrictions() const { return m_restrictions; }
  void restrictions(unsigned char flag) { m_restrictions = flag; }
  unsigned char background() const { return m_background; }
  void background(unsigned char flag) { m_background = flag; }

  ZT_RECORD(Command)
  ZT_PACK_FIELDS(ZtCommand, ZtPack)

 private:
  ZtFilterList m_filters;
  ZtJobIdList m_jobids;
  ZtWorkIdList m_workids;
  ZtStringList m_groups;
  unsigned char m_restrictions;
  int m_limit;
  unsigned char m_background;
  int m_action;
  ZtCallbackIdList m_callbackids;
};

#endif
