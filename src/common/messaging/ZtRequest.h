#ifndef ZT_REQUEST_H
#define ZT_REQUEST_H

#include "common/job/ZtReservation.h"
#include "common/job/ZtSubjob.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"

// A work request (record type 93, XML "request"): a reservation and the job
// instance that asks for it, with a satisfied flag.
//
// Record form, in this order: reservation (tag 1, reservation; XML
// "reservation"), job instance (2, job instance; "subjob").  The satisfied
// flag stays in the process that holds the request: it is neither encoded
// nor written to XML, but copies take it over.
class ZtRequest : public ZtPack {
 public:
  // A new reservation and job instance, not satisfied.
  ZtRequest();
  ZtRequest(const ZtRequest& other);
  ZtRequest& operator=(const ZtRequest& other);
  ~ZtRequest() override;
  // The reservation, the job instance and the satisfied flag.
  void copy(const ZtRequest& other);

  ZT_RECORD(Request)

  ZtReservation& reservation() { return m_reservation; }
  const ZtReservation& reservation() const { return m_reservation; }
  void reservation(const ZtReservation& v) { m_reservation = v; }
  ZtSubjob& subjob() { return m_subjob; }
  const ZtSubjob& subjob() const { return m_subjob; }
  void subjob(const ZtSubjob& v) { m_subjob = v; }
  unsigned char satisfied() const { return m_satisfied; }
  void satisfied(unsigned char v) { m_satisfied = v; }

  ZT_PACK_FIELDS(ZtRequest, ZtPack)

 private:
  ZtSubjob m_subjob;
  ZtReservation m_reservation;
  unsigned char m_satisfied;
};

// Work requests in order (record type 94, XML "request_list"): the count
// under tag 1, one nested request per element under tag 10 in list order;
// XML: one "item" element each.  Clearing or destroying the list deletes
// its requests; shift() hands the first one to the caller.
ZT_RECORD_LIST(RequestList, ZtRequest)

#endif
