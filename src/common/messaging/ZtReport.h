#ifndef ZT_REPORT_H
#define ZT_REPORT_H

#include "common/farm/ZtLog.h"
#include "common/job/ZtJobStats.h"
#include "common/job/ZtSubjob.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"

// A job report (record type 43, XML "report"): a job instance, its run
// statistics and the contents of its standard output and standard error
// logs.
//
// Record form, in this order: job instance (tag 2, job instance; XML
// "subjob"), statistics (1, run statistics; "job_stats"), output log (3,
// log; "out_log"), error log (4, log; "err_log").
class ZtReport : public ZtPack {
 public:
  // A new job instance, new statistics and two new logs.
  ZtReport();
  ZtReport(const ZtReport& other);
  ZtReport& operator=(const ZtReport& other);
  ~ZtReport() override;
  // The job instance, the statistics and both logs.
  void copy(const ZtReport& other);

  ZT_RECORD(Report)

  // Getters hand out the member itself; setters copy the given record.
  ZtSubjob& subjob() { return m_subjob; }
  const ZtSubjob& subjob() const { return m_subjob; }
  void subjob(const ZtSubjob& v) { m_subjob = v; }
  ZtJobStats& jobstats() { return m_jobstats; }
  const ZtJobStats& jobstats() const { return m_jobstats; }
  void jobstats(const ZtJobStats& v) { m_jobstats = v; }
  ZtLog& outlog() { return m_outlog; }
  const ZtLog& outlog() const { return m_outlog; }
  ZtLog& errlog() { return m_errlog; }
  const ZtLog& errlog() const { return m_errlog; }

  ZT_PACK_FIELDS(ZtReport, ZtPack)

 private:
  ZtSubjob m_subjob;
  ZtJobStats m_jobstats;
  ZtLog m_outlog;
  ZtLog m_errlog;
};

#endif
