// The door every request of ztfarm passes: who is asking (the request's
// caller, learned where the connection was accepted) against what its
// row needs, and the rights calls (users, permission changes, the
// administrator test).
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "FarmDoor.h"
#include "FarmRequest.h"
#include "FarmRouter.h"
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

using farm::answerRefusal;
using farm::contentAs;
using farm::logLine;
using farm::newContent;

namespace {

// The name of a request's tag, for the log and the caller.
std::string tagName(int tag) {
  const ZtMessageTagRow* named = zt_message_tag(tag);
  return named ? named->name : "tag " + std::to_string(tag);
}

}  // namespace

FarmDoor::FarmDoor(JobTable& table, const FarmCallbacks& callbacks, uid_t farmUid)
    : m_table(table), m_callbacks(callbacks), m_access(std::make_unique<FarmAccess>(farmUid)) {}

FarmDoor::~FarmDoor() = default;

void FarmDoor::load(FarmStore& store) { m_access->load(store); }

void FarmDoor::routes(FarmRouter& router) {
  using Row = FarmRouter::Row;
  auto row = [&](int tag, FarmNeed need, void (FarmDoor::*handler)(FarmRequest&)) {
    Row r;
    r.tag = tag;
    r.need = need;
    r.handler = [this, handler](FarmRequest& request) { (this->*handler)(request); };
    router.add(std::move(r));
  };
  row(ZT_MSG_IS_ADMIN, FarmNeed::Served, &FarmDoor::isAdminRequest);
  row(ZT_MSG_USERS, FarmNeed::Served, &FarmDoor::users);
  row(ZT_MSG_PERMISSIONS, FarmNeed::Admin, &FarmDoor::permissions);
  // Opens a browser session as the caller: anyone served, as themselves.
  row(ZT_MSG_WEB_LOGIN, FarmNeed::Served, &FarmDoor::webLoginRequest);
}

std::string FarmDoor::who(const ZtCaller& caller) {
  if (!caller.known())
    return "a caller not known" + (caller.seen.empty() ? std::string() : " (" + caller.seen + ")");
  return caller.user.empty() ? "uid " + std::to_string(caller.uid) : caller.user;
}

bool FarmDoor::isAdmin(const ZtCaller& caller) const { return m_access->isAdmin(caller); }

void FarmDoor::refuse(FarmRequest& request, const std::string& what) {
  logLine("refused: " + who(request.caller) + ": " + what);
  answerRefusal(request.answer, what);
}

bool FarmDoor::serves(FarmRequest& request) {
  const ZtCaller& caller = request.caller;
  if (m_access->serves(caller)) return true;
  // The log says what was seen of a caller not known (refuse()); the
  // caller is told as much as it is.
  refuse(request, tagName(request.tag) + ": this ztfarm does not serve " +
                      (caller.known() ? who(caller) : std::string("a caller it does not know")));
  return false;
}

bool FarmDoor::admits(FarmRequest& request, FarmNeed need, int bit) {
  const ZtCaller& caller = request.caller;
  const FarmAccess& rights = *m_access;
  ZtMessage& message = request.message;
  std::string refused;  // what was refused, for the caller and the log
  const std::string what = tagName(request.tag);
  auto ownerOf = [&](int id, std::string& owner) {
    const FarmJob* job = m_table.find(id);
    if (!job) return false;
    owner = job->user();
    return true;
  };
  // Every job of ids the caller may act on with bit (0: read what is the
  // owner's alone); the first that it may not goes into refused.
  auto onJobs = [&](const std::vector<int>& ids, int need) {
    for (int id : ids) {
      std::string owner;
      if (!ownerOf(id, owner)) continue;
      auto job = [&]() -> const ZtJob* {
        const FarmJob* found = m_table.find(id);
        return found ? &found->view() : nullptr;
      };
      if (!rights.mayActOn(caller, need, owner, job)) {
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
  auto holds = [&](int need, const char* name) {
    if (rights.holds(caller, need)) return true;
    refused = what + " (" + name + ")";
    return false;
  };
  // A callback (or a post) on a job takes rights on that job; one of no
  // job, submit_global_callback.
  auto onJobOrGlobal = [&](int job) {
    return job > 0 ? onJobs({job}, 0) : holds(FarmAccess::kSubmitGlobalCallback, "submit_global_callback");
  };

  // The router asked serves() first: a caller not served is refused there.
  bool ok = rights.serves(caller) || need == FarmNeed::Anyone;
  if (!ok) refused = what + ": this ztfarm does not serve " + who(caller);
  if (ok) {
    switch (need) {
      case FarmNeed::Anyone:
      case FarmNeed::Served:
        break;
      case FarmNeed::Admin:
        ok = rights.isAdmin(caller);
        if (!ok) refused = what + " (admin)";
        break;
      case FarmNeed::Submit: {
        ok = holds(bit, "submit_job");
        if (const ZtJobList* jobs = contentAs<ZtJobList>(message))
          for (int i = 0; ok && i < jobs->length(); ++i)
            if (const ZtJob* j = jobs->get(i)) ok = asUser(j->user());
        break;
      }
      case FarmNeed::Callbacks: {
        const ZtCallbackList* list = contentAs<ZtCallbackList>(message);
        for (int i = 0; ok && list && i < list->length(); ++i) {
          const ZtCallback* cb = list->get(i);
          if (!cb) continue;
          ok = asUser(cb->user()) && holds(bit, "submit_callback") && onJobOrGlobal(cb->pid());
        }
        break;
      }
      case FarmNeed::Posts: {
        const ZtPostList* posts = contentAs<ZtPostList>(message);
        for (int i = 0; ok && posts && i < posts->length(); ++i) {
          const ZtPost* p = posts->get(i);
          if (!p) continue;
          ok = holds(bit, "submit_callback") && onJobOrGlobal(p->pid());
        }
        break;
      }
      case FarmNeed::JobRead:
        if (const ZtJobId* id = contentAs<ZtJobId>(message)) ok = asOwner(id->id());
        break;
      case FarmNeed::JobPrivate:
      case FarmNeed::JobCommand:
        ok = onJobs(request.jobs, bit);
        break;
      case FarmNeed::JobProcess:
        if (const ZtJobId* id = contentAs<ZtJobId>(message)) ok = asOwner(id->id());
        if (const ZtWork* w = contentAs<ZtWork>(message)) ok = asOwner(w->pid());
        if (const ZtSubjob* s = contentAs<ZtSubjob>(message)) ok = asOwner(s->pid());
        break;
      case FarmNeed::Variable: {
        int cls = 0, job = 0;
        if (const ZtVariable* v = contentAs<ZtVariable>(message)) cls = v->cls(), job = v->pid();
        if (const ZtVariableId* v = contentAs<ZtVariableId>(message)) cls = v->cls(), job = v->pid();
        if (cls == ZT_VARIABLE_JOB || cls == ZT_VARIABLE_SCOPED) {
          // A job's variables are its owner's (and administrators'), to
          // read as well as to change.
          ok = onJobs({job}, 0);
        } else if ((cls == ZT_VARIABLE_GLOBAL || cls == ZT_VARIABLE_HOST) && request.tag != ZT_MSG_GET_VARIABLE) {
          // Every job and client reads them: an administrator's to change.
          ok = rights.isAdmin(caller);
          if (!ok) refused = what + " of a " + (cls == ZT_VARIABLE_GLOBAL ? "global" : "host") + " variable (admin)";
        }
        break;
      }
      case FarmNeed::CallbackRemoval: {
        const ZtCommand* cmd = contentAs<ZtCommand>(message);
        for (int i = 0; ok && cmd && i < cmd->callbackids().length(); ++i) {
          const ZtCallbackId* id = cmd->callbackids().get(i);
          if (!id) continue;
          if (id->id() > 0) {
            ok = onJobs({id->id()}, bit);
            continue;
          }
          for (int k = 0; ok && k < m_callbacks.global().length(); ++k) {
            const ZtCallback* cb = m_callbacks.global().get(k);
            if (!cb || (id->callid() >= 0 && cb->id() != id->callid())) continue;
            ok = rights.mayActOn(caller, bit, cb->user().str());
            if (!ok) refused = what + " of callback " + std::to_string(cb->id()) + " of " + cb->user().str();
          }
        }
        break;
      }
    }
  }
  if (ok) return true;
  refuse(request, refused);
  return false;
}

bool FarmDoor::readsSecretsOf(const ZtCaller& caller, const FarmJob& job) const {
  return m_access->mayActOn(caller, 0, job.user(), [&job] { return &job.view(); });
}

void FarmDoor::users(FarmRequest& request) {
  m_access->list(request.caller, *newContent<ZtAccessList>(request.answer));
}

// zt web: the farm hands the request to its web monitor: with the code a
// browser shows, that browser's session opens as the caller the door
// admitted.  The code is never logged.
void FarmDoor::webLoginRequest(FarmRequest& request) {
  if (!m_webLogin)
    return farm::answerError(request.answer, "this ztfarm runs no web monitor (it was started with --web off)");
  const ZtStringList* asked = contentAs<ZtStringList>(request.message);
  const ZtString* code = asked && asked->length() > 0 ? asked->get(0) : nullptr;
  std::string text, why;
  if (!m_webLogin(request.caller, code ? code->str() : std::string(), text, why))
    return farm::answerError(request.answer, why);
  newContent<ZtStringList>(request.answer)->push(std::make_unique<ZtString>(text));
}

void FarmDoor::isAdminRequest(FarmRequest& request) {
  const ZtStringList* names = contentAs<ZtStringList>(request.message);
  const ZtString* name = names && names->length() > 0 ? names->get(0) : nullptr;
  const bool admin = name ? m_access->isAdmin(name->str()) : m_access->isAdmin(request.caller);
  request.answer.content(std::make_unique<ZtValue>(ZtString(admin ? "1" : "0")));
}

void FarmDoor::permissions(FarmRequest& request) {
  ZtMessage& answer = request.answer;
  const std::string by = who(request.caller);
  // A change not made is told in the log as well, with who asked for it.
  auto notMade = [&](const std::string& why) {
    logLine("rights not changed (asked by " + by + "): " + why);
    farm::answerError(answer, why);
  };
  const ZtAdminOrder* order = contentAs<ZtAdminOrder>(request.message);
  if (!order || (order->action() != 3 && order->action() != 4))
    return notMade("a permission change carries an administrative request of action 3 or 4");
  std::vector<std::string> users;
  for (int i = 0; i < order->userlist().length(); ++i)
    if (const ZtString* u = order->userlist().get(i))
      if (u->length() > 0) users.push_back(u->str());
  if (users.empty()) return notMade("a permission change names its users");
  const std::string group = order->action() == 4 ? order->group().str() : std::string();
  if (order->action() == 4 && group.empty()) return notMade("a group permission change names its group");
  // The users' sudo filters, when the order carries them: a filter of the
  // order named as the record's member, its first field the text (none or
  // an empty one clears it).
  std::string filterText[2];
  const std::string* filters[2] = {nullptr, nullptr};
  for (int i = 0; i < order->filters().length(); ++i) {
    const ZtFilter* f = order->filters().get(i);
    if (!f) continue;
    const int which = f->name().str() == "sudo_job_filter" ? 0 : f->name().str() == "sudo_user_filter" ? 1 : -1;
    if (which < 0) return notMade("a permission change carries no filter named " + f->name().str());
    const ZtField* first = f->fields().length() > 0 ? f->fields().get(0) : nullptr;
    // A field keeps a leading sign character of its text apart.
    filterText[which] = first ? std::string(first->sign() ? 1 : 0, first->sign()) + first->value().str() : std::string();
    filters[which] = &filterText[which];
  }
  if (!group.empty() && (filters[0] || filters[1]))
    return notMade("the sudo filters are an account's, not a group's grant");
  std::string why;
  JobTable::Transaction change(m_table);
  const bool done = m_access->change(m_table.store(), order->method().str(), order->value(), group, users, why,
                                     filters[0], filters[1]);
  if (done) {
    // Written once the change is kept, never when it is undone.
    std::string names;
    for (const std::string& u : users) names += (names.empty() ? "" : ", ") + u;
    m_table.outcome("rights of " + names + ": " + order->method().str() + " " +
                    zt_permission_flag_string(order->value()).str() +
                    (group.empty() ? "" : " through group " + group) +
                    (filters[0] ? ", sudo job filter \"" + *filters[0] + "\"" : "") +
                    (filters[1] ? ", sudo user filter \"" + *filters[1] + "\"" : "") + " (by " + by + ")");
  }
  if (!done || !change.commit()) {
    // Memory follows the store: what was not kept is read back.
    m_access->load(m_table.store());
    return notMade(done ? "ztfarm did not keep the change: " + change.error() : why);
  }
}
