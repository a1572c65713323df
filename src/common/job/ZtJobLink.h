#ifndef ZT_JOB_LINK_H
#define ZT_JOB_LINK_H

#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"

// One link of a job graph (record type 111, XML "job_link"): the job
// labelled startlabel must be done before the job labelled endlabel.
// Nothing requires either label to name a job of the graph.
//
// Record form: startlabel (tag 1, string; XML "start"), endlabel (2,
// string; "end").
class ZtJobLink : public ZtPack {
 public:
  // Both labels empty.
  ZtJobLink();
  // The text is not read: the same link as ZtJobLink().
  explicit ZtJobLink(const ZtString& text);
  ZtJobLink(const ZtJobLink& o);
  ZtJobLink& operator=(const ZtJobLink& o);
  ~ZtJobLink() override;
  // Both labels take o's.
  void copy(const ZtJobLink& o);

  const ZtString& startlabel() const { return m_startlabel; }
  void startlabel(const ZtString& label) { m_startlabel = label; }
  void startlabel(const char* p, int n) { m_startlabel.copy(p, n); }
  const ZtString& endlabel() const { return m_endlabel; }
  void endlabel(const ZtString& label) { m_endlabel = label; }
  void endlabel(const char* p, int n) { m_endlabel.copy(p, n); }

  ZT_RECORD(JobLink)
  ZT_PACK_FIELDS(ZtJobLink, ZtPack)

 private:
  ZtString m_startlabel;
  ZtString m_endlabel;
};

// The links of a job graph in order (record type 112, XML
// "job_link_list"): the count under tag 1, one nested link per element
// under tag 10 in list order; XML: one "item" element each.  Clearing or
// destroying the list deletes its links.
ZT_RECORD_LIST(JobLinkList, ZtJobLink)

#endif
