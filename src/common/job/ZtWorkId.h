#ifndef ZT_WORK_ID_H
#define ZT_WORK_ID_H

#include <iosfwd>

#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"

class ZtDebug;

// Names a work item of a job by the job's number and the item's name (record
// type 59, XML "work_id").  `workid` is the item's number (-1 for none); it
// travels in the record forms but not in the text form.
//
// Record form: id (tag 1, int; XML "id"), name (tag 2, string; "name"),
// workid (tag 3, int; "work_id").
//
// Text form: the job number, then ":" and the name when the name is not
// empty: 12, 12:frame.
class ZtWorkId : public ZtPack {
 public:
  // Id -1, empty name, workid -1.
  ZtWorkId();
  // That job, empty name, workid -1.
  explicit ZtWorkId(int id);
  ZtWorkId(int id, const ZtString& name);
  // Id and name from the text form (see value(text)), workid -1.
  explicit ZtWorkId(const ZtString& text);
  ZtWorkId(const ZtWorkId& o);
  ~ZtWorkId() override;
  ZtWorkId& operator=(const ZtWorkId& o);
  void copy(const ZtWorkId& o);

  // The text form.
  ZtString value() const;
  // Reads the text form: the integer value of the text before the first
  // ":" is the id, the text after it (further colons included) the name;
  // without a ":" the name is empty.  workid is not touched.
  void value(const ZtString& text);

  int id() const { return m_id; }
  void id(int id) { m_id = id; }
  const ZtString& name() const { return m_name; }
  void name(const ZtString& name) { m_name = name; }
  int workid() const { return m_workid; }
  void workid(int workid) { m_workid = workid; }

  ZT_RECORD(WorkId)
  ZT_PACK_FIELDS(ZtWorkId, ZtPack)

 private:
  int m_id;
  ZtString m_name;
  int m_workid;
};

// Write value(), the text form.
std::ostream& operator<<(std::ostream& out, const ZtWorkId& id);
ZtDebug& operator<<(ZtDebug& out, const ZtWorkId& id);

// Work identifiers in order (record type 60, XML "work_id_list"): the count
// under tag 1, one nested record per element under tag 10 in list order; XML:
// one "item" element each. Clearing or destroying the list deletes its
// elements.
ZT_RECORD_LIST(WorkIdList, ZtWorkId)

#endif
