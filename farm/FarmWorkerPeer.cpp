// The worker port's door: a job process tells and asks its worker about
// the jobs of its own account only.  The account is the kernel's answer for
// the connection (the caller ztfarm learned where it accepted it), not anything the request holds, so the
// wire stays as it is and a process of one user cannot report for, read or
// change the assignment of another's job.  Processes of one account are
// not told apart: they could act on each other's jobs as clients anyway.
#include <unistd.h>

#include <memory>
#include <string>

#include "Farm.h"
#include "FarmAccount.h"
#include "FarmInternal.h"
#include "JobTable.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtVariable.h"
#include "common/job/ZtVariableId.h"
#include "common/job/ZtWork.h"
#include "utils/diag/ZtErrorNumbers.h"
#include "common/messaging/ZtMessageTags.h"
#include "utils/diag/ZtError.h"

using namespace farm;

bool Farm::jobRunsAs(int job, uid_t uid) const {
  auto it = m_table->jobs().find(job);
  if (it == m_table->jobs().end()) return false;
  const uid_t self = geteuid();
  FarmAccount account;
  std::string why;
  if (!FarmAccount::forJob(it->second->user(), self, m_options.allowRootJobs, account, why)) return false;
  return (account.name.empty() ? self : account.uid) == uid;
}

bool Farm::workerMay(int tag, ZtMessage& request, ZtMessage& answer) {
  // The job the request is about; 0: it names none.
  int job = 0;
  switch (tag) {
    case ZT_MSG_JOB_INFO:
      if (const ZtJobId* id = contentAs<ZtJobId>(request)) job = id->id();
      break;
    case ZT_MSG_REPORT_JOB:
      if (const ZtSubjob* s = contentAs<ZtSubjob>(request)) job = s->pid();
      break;
    case ZT_MSG_REPORT_WORK:
      if (const ZtWork* w = contentAs<ZtWork>(request)) job = w->pid();
      break;
    case ZT_MSG_GET_VARIABLE:
      if (const ZtVariableId* v = contentAs<ZtVariableId>(request))
        if (v->cls() == ZT_VARIABLE_JOB || v->cls() == ZT_VARIABLE_SCOPED) job = v->pid();
      break;
    case ZT_MSG_SET_VARIABLE:
      if (const ZtVariable* v = contentAs<ZtVariable>(request))
        if (v->cls() == ZT_VARIABLE_JOB || v->cls() == ZT_VARIABLE_SCOPED) job = v->pid();
      break;
    default:
      return true;
  }
  // A job that is not there is the handler's to answer for.
  if (job <= 0 || m_table->jobs().find(job) == m_table->jobs().end()) return true;
  if (m_workerPeer >= 0 && jobRunsAs(job, static_cast<uid_t>(m_workerPeer))) return true;
  const std::string why = "ztfarm's worker: job " + std::to_string(job) +
                          " is not one of the asking process's account";
  logLine("refused: " + why + " (tag " + std::to_string(tag) + ", account " +
          (m_workerPeer >= 0 ? std::to_string(m_workerPeer) : std::string("unknown")) + ")");
  answer.tag(ZT_MSG_NAK);
  auto e = std::make_unique<ZtError>(ZtErr::Text);
  e->set(ZtString("ERROR"), ZtString(why));
  answer.content(std::move(e));
  return false;
}
