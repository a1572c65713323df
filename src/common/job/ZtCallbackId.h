#ifndef ZT_CALLBACK_ID_H
#define ZT_CALLBACK_ID_H

#include <iosfwd>

#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"

class ZtDebug;

// Names a callback of a job, or every callback of a job (record type 197,
// XML "callback_id").  `id` is the job number; `callid` the callback's
// number within the job, -1 for none, -2 for every callback.
//
// Record form: id (tag 1, int; XML "id"), callid (tag 2, int; "callid").
//
// Text form: the job number, then "^" and the callback number when callid
// is 0 or more, "^*" when it is -2, nothing for any other callid: 12,
// 12^3, 12^*.
class ZtCallbackId : public ZtPack {
 public:
  // Id -1, callid -1.
  ZtCallbackId();
  // That job, callid -1.
  explicit ZtCallbackId(int id);
  ZtCallbackId(int id, int callid);
  // Both fields from the text form (see value(text)).
  explicit ZtCallbackId(const ZtString& text);
  ZtCallbackId(const ZtCallbackId& o);
  ~ZtCallbackId() override;
  ZtCallbackId& operator=(const ZtCallbackId& o);
  void copy(const ZtCallbackId& o);

  // The text form.
  ZtString value() const;
  // Reads the text form: the integer value of the text before the first
  // "^" is the id; callid is -1, or, when a non-empty text follows the
  // first "^", -2 for exactly "*" and otherwise that text's integer value.
  void value(const ZtString& text);

  int id() const { return m_id; }
  void id(int id) { m_id = id; }
  int callid() const { return m_callid; }
  void callid(int callid) { m_callid = callid; }

  ZT_RECORD(CallbackId)
  ZT_PACK_FIELDS(ZtCallbackId, ZtPack)

 private:
  int m_id;
  int m_callid;
};

// Write value(), the text form.
std::ostream& operator<<(std::ostream& out, const ZtCallbackId& id);
ZtDebug& operator<<(ZtDebug& out, const ZtCallbackId& id);

// Callback identifiers in order (record type 198, XML "callback_id_list"):
// the count under tag 1, one nested record per element under tag 10 in list
// order; XML: one "item" element each. Clearing or destroying the list
// deletes its elements.
ZT_RECORD_LIST(CallbackIdList, ZtCallbackId)

#endif
