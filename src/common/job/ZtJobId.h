#ifndef ZT_JOB_ID_H
#define ZT_JOB_ID_H

#include <iosfwd>

#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"
#include "utils/record/ZtHash.h"

class ZtDebug;

// Names a job, one instance of a job, or every instance of a job (record
// type 19, XML "job_id").  `id` is the job number (-1 for none); `subid`
// the instance number (0 and up), -1 for the job as a whole, -2 for every
// instance.
//
// Record form: id (tag 1, int; XML "id"), subid (tag 2, int; "sub_id").
//
// Text form: the job number, then "." and the instance number when subid
// is 0 or more, ".*" when it is -2, nothing for any other subid: 1234,
// 1234.5, 1234.*.
class ZtJobId : public ZtPack {
 public:
  // Id -1, subid -1.
  ZtJobId();
  // That job, subid -1.
  explicit ZtJobId(int id);
  ZtJobId(int id, int subid);
  // Both fields from the text form (see value(text)).
  explicit ZtJobId(const ZtString& text);
  ZtJobId(const ZtJobId& o);
  ~ZtJobId() override;
  ZtJobId& operator=(const ZtJobId& o);
  void copy(const ZtJobId& o);

  // The text form.
  ZtString value() const;
  // Reads the text form: the integer value (ZtString::integervalue) of the
  // text before the first "." is the id; subid is -1, or, when a non-empty
  // text follows the first ".", -2 for exactly "*" and otherwise that
  // text's integer value.  Any text is accepted: "" reads as job 0.
  void value(const ZtString& text);

  int id() const { return m_id; }
  void id(int id) { m_id = id; }
  int subid() const { return m_subid; }
  void subid(int subid) { m_subid = subid; }

  // The remainder of id divided by n, with the sign of id (17 and 5 give
  // 2, -7 and 5 give -2); -1 for n below 1.
  int sid(int n) const;

  ZT_RECORD(JobId)
  ZT_PACK_FIELDS(ZtJobId, ZtPack)

 private:
  int m_id;
  int m_subid;
};

// Write value(), the text form.
std::ostream& operator<<(std::ostream& out, const ZtJobId& id);
ZtDebug& operator<<(ZtDebug& out, const ZtJobId& id);

// The remainder of value divided by n, with the sign of value; -1 for n
// below 1, so that no division by zero (nor INT_MIN % -1) can happen.
int zt_job_sid(int value, int n);

// Job identifiers under keys chosen by the holder (record type 174, XML
// "job_id_hash"): the count under tag 1, then per entry in slot order the key
// under tag 10 and the element under tag 30; XML: "key" and "element" pairs.
// Clearing or destroying the hash deletes keys and elements.
ZT_RECORD_HASH(JobIdHash, ZtJobId)

// Job identifiers in order (record type 18, XML "job_id_list"): the count
// under tag 1, one nested record per element under tag 10 in list order; XML:
// one "item" element each. Clearing or destroying the list deletes its
// elements.
ZT_RECORD_LIST(JobIdList, ZtJobId)

#endif
