#ifndef ZT_JOB_NODE_H
#define ZT_JOB_NODE_H

#include "common/job/ZtJob.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"

// One node of a job graph (record type 114, XML "job_node"): a job, owned
// by value, and two numbers x and y that the library stores, copies and
// serialises but never reads.
//
// Record form: x (tag 1, int; XML "x"), y (2, int; "y"), job (3, nested
// job; "job").
class ZtJobNode : public ZtPack {
 public:
  // A default job; x and y 0.
  ZtJobNode();
  // The text is not read: the same node as ZtJobNode().
  explicit ZtJobNode(const ZtString& text);
  ZtJobNode(const ZtJobNode& o);
  ZtJobNode& operator=(const ZtJobNode& o);
  ~ZtJobNode() override;
  // The job takes o's job (ZtJob::copy); x and y take o's.
  void copy(const ZtJobNode& o);

  // The node's job itself, for changing.
  ZtJob& job() { return m_job; }
  const ZtJob& job() const { return m_job; }
  int x() const { return m_x; }
  void x(int v) { m_x = v; }
  int y() const { return m_y; }
  void y(int v) { m_y = v; }

  ZT_RECORD(JobNode)
  ZT_PACK_FIELDS(ZtJobNode, ZtPack)

 private:
  int m_x;
  int m_y;
  ZtJob m_job;
};

// The nodes of a job graph in order (record type 115, XML
// "job_node_list"): the count under tag 1, one nested node per element
// under tag 10 in list order; XML: one "item" element each.  Clearing or
// destroying the list deletes its nodes (and their jobs).
ZT_RECORD_LIST(JobNodeList, ZtJobNode)

#endif
