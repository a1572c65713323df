// ztfarm's job and work commands: what each does to the jobs, items and job
// processes it names on this one host, and the result it answers with.
#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Farm.h"
#include "FarmAccess.h"
#include "FarmDoor.h"
#include "FarmRouter.h"
#include "FarmCommon.h"
#include "FarmListing.h"
#include "FarmExecutor.h"
#include "JobBook.h"
#include "JobTable.h"
#include "common/farm/ZtHistory.h"
#include "common/job/ZtBumpCommand.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtField.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtModifyCommand.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtWorkId.h"
#include "common/messaging/ZtMessageTags.h"
#include "common/messaging/ZtResult.h"

using namespace farm;

namespace {

// The job fields a modify command may change.
const std::string kModifiable[] = {"priority", "name", "label", "kind", "cluster"};

bool isWorkCommand(int action) {
  return action >= ZT_COMMAND_RETRY_WORK && action <= ZT_COMMAND_RETIRE_WORK;
}

}  // namespace

std::vector<int> Farm::commandJobs(const ZtCommand& cmd, std::string& error) const {
  std::vector<int> ids;
  for (int i = 0; i < cmd.jobids().length(); ++i)
    if (const ZtJobId* j = cmd.jobids().get(i)) ids.push_back(j->id());
  if (ids.empty() && cmd.filters().length() > 0) {
    ZtQuery q;
    for (int i = 0; i < cmd.filters().length(); ++i) {
      const ZtFilter* f = cmd.filters().get(i);
      // The log position filters select no jobs.
      if (f && f->name() != ZtString("pos") && f->name() != ZtString("len"))
        q.filters().push(std::make_unique<ZtFilter>(*f));
    }
    if (q.filters().length() == 0) return ids;
    for (auto& entry : m_table->jobs()) {
      if (matches(*entry.second, &q, error)) ids.push_back(entry.first);
      else if (!error.empty()) return {};
    }
  }
  return ids;
}

// --- the commands ---------------------------------------------------------------

void Farm::commandRoutes() {
  // Row: tag, the permission bit a caller needs on the jobs of others that
  // the command names (owners pass).  A command of the tag list with no
  // row here is refused.
  struct CommandRight {
    int tag;
    int bit;
  };
  static const CommandRight kRights[] = {
      {ZT_COMMAND_REMOVE_JOB, FarmAccess::kRemove},
      {ZT_COMMAND_KILL_JOB, FarmAccess::kKill},
      {ZT_COMMAND_INTERRUPT_JOB, FarmAccess::kInterrupt},
      {ZT_COMMAND_PREEMPT_JOB, FarmAccess::kPreempt},
      {ZT_COMMAND_BLOCK_JOB, FarmAccess::kBlock},
      {ZT_COMMAND_MODIFY_JOB, FarmAccess::kModify},
      {ZT_COMMAND_UNBLOCK_JOB, FarmAccess::kUnblock},
      {ZT_COMMAND_SUSPEND_JOB, FarmAccess::kSuspend},
      {ZT_COMMAND_RESUME_JOB, FarmAccess::kResume},
      {ZT_COMMAND_REQUEUE_JOB, FarmAccess::kRequeue},
      {ZT_COMMAND_RETRY_JOB, FarmAccess::kRetry},
      // A job submitted again is a new job of the same user.
      {ZT_COMMAND_RESUBMIT_JOB, FarmAccess::kImpersonate},
      {ZT_COMMAND_BUMP_JOB, FarmAccess::kBump},
      {ZT_COMMAND_MIGRATE_JOB, FarmAccess::kMigrate},
      {ZT_COMMAND_SHOVE_JOB, FarmAccess::kShove},
      {ZT_COMMAND_FAIL_JOB, FarmAccess::kFail},
      {ZT_COMMAND_RETIRE_JOB, FarmAccess::kRetire},
      {ZT_COMMAND_RESET_JOB, FarmAccess::kReset},
      {ZT_COMMAND_RETRY_WORK, FarmAccess::kRetry},
      {ZT_COMMAND_KILL_WORK, FarmAccess::kKill},
      {ZT_COMMAND_INTERRUPT_WORK, FarmAccess::kInterrupt},
      {ZT_COMMAND_PREEMPT_WORK, FarmAccess::kPreempt},
      {ZT_COMMAND_BLOCK_WORK, FarmAccess::kBlock},
      {ZT_COMMAND_MODIFY_WORK, FarmAccess::kModify},
      {ZT_COMMAND_UNBLOCK_WORK, FarmAccess::kUnblock},
      {ZT_COMMAND_SUSPEND_WORK, FarmAccess::kSuspend},
      {ZT_COMMAND_RESUME_WORK, FarmAccess::kResume},
      {ZT_COMMAND_REQUEUE_WORK, FarmAccess::kRequeue},
      {ZT_COMMAND_COMPLETE_WORK, FarmAccess::kComplete},
      {ZT_COMMAND_RETIRE_WORK, FarmAccess::kRetire},
  };
  // Every job and work command of the tag list goes to the one command
  // handler, which looks its transition up in the book's tables.
  for (const ZtCommandRow& order : kZtCommands) {
    if (!zt_served_job_or_work_command(order)) continue;
    for (const CommandRight& right : kRights) {
      if (right.tag != order.tag) continue;
      FarmRouter::Row r;
      r.tag = order.tag;
      r.need = FarmNeed::JobCommand;
      r.bit = right.bit;
      r.names = order.targets == ZtCommandTargets::Work ? FarmRouter::Names::WorkItems : FarmRouter::Names::Command;
      r.handler = [this](FarmRequest& request) { command(request); };
      m_router->add(std::move(r));
    }
  }
}

void Farm::command(FarmRequest& request) {
  ZtMessage& answer = request.answer;
  ZtCommand* cmd = contentAs<ZtCommand>(request.message);
  if (!cmd) return fail(answer, "a command carries a command record");
  const int action = request.tag;
  // What has no meaning on a farm of one host is answered with an error.
  if (action == ZT_COMMAND_MIGRATE_JOB)
    return fail(answer, "ztfarm is a farm of one host: there is no other host to migrate a job to");
  if (action == ZT_COMMAND_MODIFY_WORK)
    return fail(answer,
                "ztfarm does not modify work items: a command carries no new values for them "
                "(modify the job, or requeue, retry or complete its items)");
  // What the place the work runs cannot carry out is refused before anything changes.
  const std::string noCounterpart = m_exec->refuses(action);
  if (!noCounterpart.empty()) return fail(answer, noCounterpart);
  const bool workCommand = isWorkCommand(action);
  JobBook::Change change;
  if (action == ZT_COMMAND_MODIFY_JOB) {
    change.modify = dynamic_cast<const ZtModifyCommand*>(cmd);
    if (!change.modify) return fail(answer, "a modify command carries a modify command record");
    for (int i = 0; i < change.modify->fields().length(); ++i) {
      const ZtField* f = change.modify->fields().get(i);
      if (!f) continue;
      const std::string name = f->value().str();
      if (std::find(std::begin(kModifiable), std::end(kModifiable), name) == std::end(kModifiable))
        return fail(answer, "ztfarm modifies priority, name, label, kind and cluster only, not " + name);
      if (std::find(change.fields.begin(), change.fields.end(), name) == change.fields.end())
        change.fields.push_back(name);
    }
    if (change.fields.empty()) return fail(answer, "a modify command names the fields it changes");
  }
  if (action == ZT_COMMAND_BUMP_JOB) {
    const ZtBumpCommand* bump = dynamic_cast<const ZtBumpCommand*>(cmd);
    if (!bump || (bump->direction() != 1 && bump->direction() != 2))
      return fail(answer, "a bump command moves jobs to the top (direction 1) or the bottom (2)");
    change.direction = bump->direction();
  }
  change.by = FarmDoor::who(request.caller);
  std::vector<int> ids;
  std::vector<std::string> works;  // work names, parallel to ids, for work commands
  if (workCommand) {
    for (int i = 0; i < cmd->workids().length(); ++i)
      if (const ZtWorkId* w = cmd->workids().get(i)) {
        ids.push_back(w->id());
        works.push_back(w->name().str());
      }
  } else {
    // The jobs the door judged, as the router read them.
    ids = request.jobs;
  }
  ZtResult* result = newContent<ZtResult>(answer);
  int removedRows = 0;
  std::string notCarried;  // where the work runs, the change was not carried out: it is undone
  JobTable::Transaction kept(*m_table);
  for (size_t n = 0; n < ids.size() && notCarried.empty(); ++n) {
    auto it = m_table->jobs().find(ids[n]);
    if (it == m_table->jobs().end()) continue;
    FarmJob& fj = *it->second;
    const int id = it->first;
    const FarmExecutor::Snapshot before = m_exec->snapshot(fj);
    if (workCommand) {
      // The items of that name (every item when the name is empty).
      bool any = false;
      for (int k = 0; k < fj.job().agenda().length(); ++k) {
        const ZtWork* w = fj.job().agenda().get(k);
        if (!w || (!works[n].empty() && w->name().str() != works[n])) continue;
        if (!m_book->workCommand(action, fj, k)) continue;
        any = true;
        result->workids().push(std::make_unique<ZtWorkId>(id, w->name()));
      }
      if (any) {
        m_book->reopen(fj);
        m_book->finishIfDone(fj);
        m_exec->follow(fj, before, notCarried);
      }
      continue;
    }
    if (action == ZT_COMMAND_REMOVE_JOB) {
      removedRows += m_book->remove(id);
      result->jobids().push(std::make_unique<ZtJobId>(id));
      continue;
    }
    const int touched = m_book->jobCommand(action, fj, change);
    if (touched > 0) result->jobids().push(std::make_unique<ZtJobId>(touched));
    if (touched > 0) m_exec->follow(fj, before, notCarried);
  }
  if (!notCarried.empty()) {
    // The guard undoes the change: the farm says what the scheduler does.
    delete answer.content();
    answer.release();
    fail(answer, "ztfarm did not change the job: " + notCarried);
    return;
  }
  if (!kept.commit()) {
    answer.clear();
    fail(answer, "ztfarm did not keep the change: " + kept.error());
    return;
  }
  if (removedRows > 0) {
    // What the removed jobs held goes back to the system, however few.
    m_table->largeChange(removedRows);
    m_table->freed();
  }
}
