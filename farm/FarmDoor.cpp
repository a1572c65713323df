// The one door every request of ztfarm passes: who is asking (learned where
// the connection was accepted) against the right its tag's row names, and
// the rights calls (users, permission changes, the administrator test).
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "FarmDoor.h"
#include "FarmAccess.h"
#include "FarmCallbacks.h"
#include "FarmCommon.h"
#include "JobTable.h"
#include "common/farm/ZtAccess.h"
#include "common/job/ZtCallback.h"
#include "common/job/ZtCallbackList.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtCallbackId.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtVariableId.h"
#include "common/job/ZtWorkId.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtVariable.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtAdminOrder.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "common/messaging/ZtPost.h"
#include "common/values/ZtValue.h"
#include "utils/diag/ZtError.h"
#include "utils/diag/ZtErrorNumbers.h"
#include "utils/net/ZtEnv.h"
#include "common/settings/zt_flags.h"
#include "utils/record/ZtStringList.h"

using farm::contentAs;
using farm::logLine;
using farm::newContent;

namespace {

// What a request needs of its caller, besides being served at all.
enum class FarmNeed {
  Served,      // nothing more (pings, listings, the queue's figures)
  Submit,      // submit_job; the jobs' user is the caller's unless impersonate
  Callbacks,   // submit_callback; on a job, its owner (or sudo_admin); their user as above
  JobRead,     // a listing (served), or a job process's assignment (owner)
  JobPrivate,  // owner or sudo_admin: the jobs' logs
  JobCommand,  // the command's bit on every job it names (owners pass)
  JobProcess,  // the job's owner or an administrator: what its job process says
  Variable,    // a job's variables: its owner (changes), anyone served (reads)
  CallbackRemoval,  // remove on every callback named (owners pass)
  Admin,       // administrators only
};

struct FarmDoorRow {
  int tag;
  FarmNeed need;
  int bit;  // the permission bit of a job command
};

// Row: tag, what it needs, the bit of the command.  A tag with no row here
// is refused, so that a request served later cannot go unchecked.
const FarmDoorRow kFarmDoor[] = {
    {ZT_MSG_PING, FarmNeed::Served, 0},
    {ZT_MSG_TIME, FarmNeed::Served, 0},
    {ZT_MSG_FIND_SUPERVISOR, FarmNeed::Served, 0},
    {ZT_MSG_JOIN_DOMAIN, FarmNeed::Served, 0},
    {ZT_MSG_CONFIG, FarmNeed::Served, 0},
    {ZT_MSG_HOST_INFO, FarmNeed::Served, 0},
    {ZT_MSG_QUEUE_SUMMARY, FarmNeed::Served, 0},
    {ZT_MSG_QUEUE_TALLY, FarmNeed::Served, 0},
    {ZT_MSG_HISTORY, FarmNeed::Served, 0},
    {ZT_MSG_ASSIGNMENT_INFO, FarmNeed::Served, 0},
    {ZT_MSG_IS_ADMIN, FarmNeed::Served, 0},
    {ZT_MSG_USERS, FarmNeed::Served, 0},
    {ZT_MSG_TRIGGER, FarmNeed::Served, 0},
    {ZT_MSG_REMOVE_POST, FarmNeed::Served, 0},
    // Opens a browser session as the caller: anyone served, as themselves.
    {ZT_MSG_WEB_LOGIN, FarmNeed::Served, 0},
    {ZT_MSG_JOB_INFO, FarmNeed::JobRead, 0},
    {ZT_MSG_STDOUT_LOG, FarmNeed::JobPrivate, 0},
    {ZT_MSG_STDERR_LOG, FarmNeed::JobPrivate, 0},
    {ZT_MSG_SUBMIT, FarmNeed::Submit, FarmAccess::kSubmitJob},
    {ZT_MSG_SUBMIT_FLAGGED, FarmNeed::Submit, FarmAccess::kSubmitJob},
    {ZT_MSG_SUBMIT_OBJECT, FarmNeed::Submit, FarmAccess::kSubmitJob},
    {ZT_MSG_SUBMIT_CALLBACK, FarmNeed::Callbacks, FarmAccess::kSubmitCallback},
    {ZT_COMMAND_REMOVE_CALLBACK, FarmNeed::CallbackRemoval, FarmAccess::kRemove},
    {ZT_MSG_REQUEST_WORK, FarmNeed::JobProcess, 0},
    {ZT_MSG_REPORT_WORK, FarmNeed::JobProcess, 0},
    {ZT_MSG_REPORT_JOB, FarmNeed::JobProcess, 0},
    {ZT_MSG_GET_VARIABLE, FarmNeed::Variable, 0},
    {ZT_MSG_SET_VARIABLE, FarmNeed::Variable, 0},
    {ZT_MSG_DELETE_VARIABLE, FarmNeed::Variable, 0},
    {ZT_MSG_PERMISSIONS, FarmNeed::Admin, 0},
    {ZT_COMMAND_REMOVE_JOB, FarmNeed::JobCommand, FarmAccess::kRemove},
    {ZT_COMMAND_KILL_JOB, FarmNeed::JobCommand, FarmAccess::kKill},
    {ZT_COMMAND_INTERRUPT_JOB, FarmNeed::JobCommand, FarmAccess::kInterrupt},
    {ZT_COMMAND_PREEMPT_JOB, FarmNeed::JobCommand, FarmAccess::kPreempt},
    {ZT_COMMAND_BLOCK_JOB, FarmNeed::JobCommand, FarmAccess::kBlock},
    {ZT_COMMAND_MODIFY_JOB, FarmNeed::JobCommand, FarmAccess::kModify},
    {ZT_COMMAND_UNBLOCK_JOB, FarmNeed::JobCommand, FarmAccess::kUnblock},
    {ZT_COMMAND_SUSPEND_JOB, FarmNeed::JobCommand, FarmAccess::kSuspend},
    {ZT_COMMAND_RESUME_JOB, FarmNeed::JobCommand, FarmAccess::kResume},
    {ZT_COMMAND_REQUEUE_JOB, FarmNeed::JobCommand, FarmAccess::kRequeue},
    {ZT_COMMAND_RETRY_JOB, FarmNeed::JobCommand, FarmAccess::kRetry},
    // A job submitted again is a new job of the same user.
    {ZT_COMMAND_RESUBMIT_JOB, FarmNeed::JobCommand, FarmAccess::kImpersonate},
    {ZT_COMMAND_BUMP_JOB, FarmNeed::JobCommand, FarmAccess::kBump},
    {ZT_COMMAND_MIGRATE_JOB, FarmNeed::JobCommand, FarmAccess::kMigrate},
    {ZT_COMMAND_SHOVE_JOB, FarmNeed::JobCommand, FarmAccess::kShove},
    {ZT_COMMAND_FAIL_JOB, FarmNeed::JobCommand, FarmAccess::kFail},
    {ZT_COMMAND_RETIRE_JOB, FarmNeed::JobCommand, FarmAccess::kRetire},
    {ZT_COMMAND_RESET_JOB, FarmNeed::JobCommand, FarmAccess::kReset},
    {ZT_COMMAND_RETRY_WORK, FarmNeed::JobCommand, FarmAccess::kRetry},
    {ZT_COMMAND_KILL_WORK, FarmNeed::JobCommand, FarmAccess::kKill},
    {ZT_COMMAND_INTERRUPT_WORK, FarmNeed::JobCommand, FarmAccess::kInterrupt},
    {ZT_COMMAND_PREEMPT_WORK, FarmNeed::JobCommand, FarmAccess::kPreempt},
    {ZT_COMMAND_BLOCK_WORK, FarmNeed::JobCommand, FarmAccess::kBlock},
    {ZT_COMMAND_MODIFY_WORK, FarmNeed::JobCommand, FarmAccess::kModify},
    {ZT_COMMAND_UNBLOCK_WORK, FarmNeed::JobCommand, FarmAccess::kUnblock},
    {ZT_COMMAND_SUSPEND_WORK, FarmNeed::JobCommand, FarmAccess::kSuspend},
    {ZT_COMMAND_RESUME_WORK, FarmNeed::JobCommand, FarmAccess::kResume},
    {ZT_COMMAND_REQUEUE_WORK, FarmNeed::JobCommand, FarmAccess::kRequeue},
    {ZT_COMMAND_COMPLETE_WORK, FarmNeed::JobCommand, FarmAccess::kComplete},
    {ZT_COMMAND_RETIRE_WORK, FarmNeed::JobCommand, FarmAccess::kRetire},
};

const FarmDoorRow* farmDoorRow(int tag) {
  for (const FarmDoorRow& r : kFarmDoor)
    if (r.tag == tag) return &r;
  return nullptr;
}

}  // namespace

FarmDoor::FarmDoor(JobTable& table, const FarmCallbacks& callbacks, CommandJobs commandJobs)
    : m_table(table), m_callbacks(callbacks), m_commandJobs(std::move(commandJobs)),
      m_access(std::make_unique<FarmAccess>(geteuid())) {
  m_caller.proof = ZtCaller::Proof::PeerSocket;
  m_caller.uid = geteuid();
  m_caller.user = m_access->farmUser();
}

FarmDoor::~FarmDoor() = default;

void FarmDoor::load(FarmStore& store) { m_access->load(store); }

bool FarmDoor::admitted(int tag, ZtMessage& request, ZtMessage& answer) {
  const ZtCaller& caller = m_caller;
  const FarmAccess& rights = *m_access;
  std::string refused;  // what was refused, for the caller and the log
  const FarmDoorRow* row = farmDoorRow(tag);
  const ZtMessageTagRow* named = zt_message_tag(tag);
  const std::string what = named ? named->name : "tag " + std::to_string(tag);
  const std::string who = caller.known() ? (caller.user.empty() ? "uid " + std::to_string(caller.uid) : caller.user)
                                         : "a caller not known";
  auto ownerOf = [&](int id, std::string& owner) {
    auto it = m_table.jobs().find(id);
    if (it == m_table.jobs().end()) return false;
    owner = it->second->user();
    return true;
  };
  // Every job of ids the caller may act on with bit (the first that it may
  // not goes into refused).
  auto onJobs = [&](const std::vector<int>& ids, int bit) {
    for (int id : ids) {
      std::string owner;
      if (!ownerOf(id, owner)) continue;
      auto job = [&]() -> const ZtJob* {
        const FarmJob* found = m_table.find(id);
        return found ? &found->view() : nullptr;
      };
      if (!rights.mayActOn(caller, bit, owner, job)) {
        refused = what + " of job " + std::to_string(id) + " of " + owner;
        return false;
      }
    }
    return true;
  };
  auto asOwner = [&](int id) {
    std::string owner;
    if (!ownerOf(id, owner) || owner == caller.user || rights.isAdmin(caller)) return true;
    refused = what + " for job " + std::to_string(id) + " of " + owner;
    return false;
  };
  // A record naming a user other than the caller needs impersonate.
  auto asUser = [&](const ZtString& user) {
    if (user.length() == 0 || user.str() == caller.user || rights.holds(caller, FarmAccess::kImpersonate))
      return true;
    refused = what + " in the name of " + user.str() + " (impersonate)";
    return false;
  };

  bool ok = rights.serves(caller);
  if (!ok) refused = what + ": this ztfarm does not serve " + who;
  if (ok && !row) {
    ok = false;
    refused = what + ": no right is named for it";
  }
  if (ok) {
    switch (row->need) {
      case FarmNeed::Served:
        break;
      case FarmNeed::Admin:
        ok = rights.isAdmin(caller);
        if (!ok) refused = what + " (admin)";
        break;
      case FarmNeed::Submit: {
        ok = rights.holds(caller, row->bit);
        if (!ok) refused = what + " (submit_job)";
        if (const ZtJobList* jobs = contentAs<ZtJobList>(request))
          for (int i = 0; ok && i < jobs->length(); ++i)
            if (const ZtJob* j = jobs->get(i)) ok = asUser(j->user());
        if (const ZtPostList* posts = contentAs<ZtPostList>(request))
          for (int i = 0; ok && i < posts->length(); ++i)
            if (const ZtPost* p = posts->get(i)) ok = asUser(p->callback().user());
        break;
      }
      case FarmNeed::Callbacks: {
        const ZtCallbackList* list = contentAs<ZtCallbackList>(request);
        for (int i = 0; ok && list && i < list->length(); ++i) {
          const ZtCallback* cb = list->get(i);
          if (!cb) continue;
          ok = asUser(cb->user());
          if (ok && !rights.holds(caller, row->bit)) {
            ok = false;
            refused = what + " (submit_callback)";
          }
          // A callback on a job is its owner's to add (or sudo_admin's).
          if (ok && cb->pid() > 0) ok = onJobs({cb->pid()}, 0);
          if (ok && cb->pid() <= 0 && !rights.holds(caller, FarmAccess::kSubmitGlobalCallback)) {
            ok = false;
            refused = what + " (submit_global_callback)";
          }
        }
        break;
      }
      case FarmNeed::JobRead:
        if (const ZtJobId* id = contentAs<ZtJobId>(request)) ok = asOwner(id->id());
        break;
      case FarmNeed::JobPrivate:
      case FarmNeed::JobCommand: {
        const ZtCommand* cmd = contentAs<ZtCommand>(request);
        if (!cmd) break;  // refused by the handler as it always was
        std::vector<int> ids;
        for (int i = 0; i < cmd->workids().length(); ++i)
          if (const ZtWorkId* w = cmd->workids().get(i)) ids.push_back(w->id());
        if (row->need == FarmNeed::JobPrivate) {
          for (int i = 0; i < cmd->jobids().length(); ++i)
            if (const ZtJobId* j = cmd->jobids().get(i)) ids.push_back(j->id());
        } else {
          std::string error;
          const std::vector<int> named = m_commandJobs(*cmd, error);
          ids.insert(ids.end(), named.begin(), named.end());
        }
        ok = onJobs(ids, row->bit);
        break;
      }
      case FarmNeed::JobProcess:
        if (const ZtJobId* id = contentAs<ZtJobId>(request)) ok = asOwner(id->id());
        if (const ZtWork* w = contentAs<ZtWork>(request)) ok = asOwner(w->pid());
        if (const ZtSubjob* s = contentAs<ZtSubjob>(request)) ok = asOwner(s->pid());
        break;
      case FarmNeed::Variable: {
        int job = 0;
        if (const ZtVariable* v = contentAs<ZtVariable>(request)) job = v->pid();
        if (const ZtVariableId* v = contentAs<ZtVariableId>(request)) job = v->pid();
        if (tag != ZT_MSG_GET_VARIABLE && job > 0) ok = asOwner(job);
        break;
      }
      case FarmNeed::CallbackRemoval: {
        const ZtCommand* cmd = contentAs<ZtCommand>(request);
        for (int i = 0; ok && cmd && i < cmd->callbackids().length(); ++i) {
          const ZtCallbackId* id = cmd->callbackids().get(i);
          if (!id) continue;
          if (id->id() > 0) {
            ok = onJobs({id->id()}, row->bit);
            continue;
          }
          for (int k = 0; ok && k < m_callbacks.global().length(); ++k) {
            const ZtCallback* cb = m_callbacks.global().get(k);
            if (!cb || (id->callid() >= 0 && cb->id() != id->callid())) continue;
            ok = rights.mayActOn(caller, row->bit, cb->user().str());
            if (!ok) refused = what + " of callback " + std::to_string(cb->id()) + " of " + cb->user().str();
          }
        }
        break;
      }
    }
  }
  if (ok) {
    // Whoever the envelope says it is from, the handlers act for the
    // caller: what they record as submitted or done "by" names it.
    request.user(ZtString(caller.user));
    return true;
  }
  logLine("refused: " + who + ": " + refused);
  answer.clear();
  answer.tag(ZT_MSG_NAK);
  auto e = std::make_unique<ZtError>(ZtErr::Text);
  e->set(ZtString("ERROR"), ZtString("access denied: " + refused));
  answer.content(std::move(e));
  return false;
}

bool FarmDoor::readsSecretsOf(const FarmJob& job) const {
  return m_access->mayActOn(m_caller, 0, job.user(), [&job] { return &job.view(); });
}

void FarmDoor::users(ZtMessage&, ZtMessage& answer) { m_access->list(m_caller, *newContent<ZtAccessList>(answer)); }

// zt web: the farm hands the request to its web monitor: with the code a
// browser shows, that browser's session opens as the caller the door
// admitted.  The code is never logged.
void FarmDoor::webLoginRequest(ZtMessage& request, ZtMessage& answer) {
  if (!m_webLogin) return farm::answerError(answer, "this ztfarm runs no web monitor (it was started with --web off)");
  const ZtStringList* asked = contentAs<ZtStringList>(request);
  const ZtString* code = asked && asked->length() > 0 ? asked->get(0) : nullptr;
  std::string text, why;
  if (!m_webLogin(m_caller, code ? code->str() : std::string(), text, why)) return farm::answerError(answer, why);
  newContent<ZtStringList>(answer)->push(std::make_unique<ZtString>(text));
}

void FarmDoor::isAdmin(ZtMessage& request, ZtMessage& answer) {
  const ZtStringList* names = contentAs<ZtStringList>(request);
  const ZtString* name = names && names->length() > 0 ? names->get(0) : nullptr;
  const bool admin = name ? m_access->isAdmin(name->str()) : m_access->isAdmin(m_caller);
  answer.content(std::make_unique<ZtValue>(ZtString(admin ? "1" : "0")));
}

void FarmDoor::permissions(ZtMessage& request, ZtMessage& answer) {
  const ZtAdminOrder* order = contentAs<ZtAdminOrder>(request);
  if (!order || (order->action() != 3 && order->action() != 4))
    return farm::answerError(answer, "a permission change carries an administrative request of action 3 or 4");
  std::vector<std::string> users;
  for (int i = 0; i < order->userlist().length(); ++i)
    if (const ZtString* u = order->userlist().get(i))
      if (u->length() > 0) users.push_back(u->str());
  if (users.empty()) return farm::answerError(answer, "a permission change names its users");
  const std::string group = order->action() == 4 ? order->group().str() : std::string();
  if (order->action() == 4 && group.empty()) return farm::answerError(answer, "a group permission change names its group");
  // The users' sudo filters, when the order carries them: a filter of the
  // order named as the record's member, its first field the text (none or
  // an empty one clears it).
  std::string filterText[2];
  const std::string* filters[2] = {nullptr, nullptr};
  for (int i = 0; i < order->filters().length(); ++i) {
    const ZtFilter* f = order->filters().get(i);
    if (!f) continue;
    const int which = f->name().str() == "sudo_job_filter" ? 0 : f->name().str() == "sudo_user_filter" ? 1 : -1;
    if (which < 0) return farm::answerError(answer, "a permission change carries no filter named " + f->name().str());
    const ZtField* first = f->fields().length() > 0 ? f->fields().get(0) : nullptr;
    // A field keeps a leading sign character of its text apart.
    filterText[which] = first ? std::string(first->sign() ? 1 : 0, first->sign()) + first->value().str() : std::string();
    filters[which] = &filterText[which];
  }
  if (!group.empty() && (filters[0] || filters[1]))
    return farm::answerError(answer, "the sudo filters are an account's, not a group's grant");
  std::string why;
  JobTable::Transaction change(m_table);
  const bool done = m_access->change(m_table.store(), order->method().str(), order->value(), group, users, why,
                                     filters[0], filters[1]);
  if (!done || !change.commit()) {
    // Memory follows the store: what was not kept is read back.
    m_access->load(m_table.store());
    return farm::answerError(answer, done ? "ztfarm did not keep the change: " + change.error() : why);
  }
  std::string names;
  for (const std::string& u : users) names += (names.empty() ? "" : ", ") + u;
  m_table.outcome("rights of " + names + ": " + order->method().str() + " " +
                   zt_permission_flag_string(order->value()).str() +
                   (group.empty() ? "" : " through group " + group) +
                   (filters[0] ? ", sudo job filter \"" + *filters[0] + "\"" : "") +
                   (filters[1] ? ", sudo user filter \"" + *filters[1] + "\"" : "") + " (by " + m_caller.user + ")");
}
