// The API calls of _zeft: each runs the library's zt... call through
// call() (zeft_module.h), on a session of its own with the GIL released,
// with the supervisor and time-out of a Target (a zeft.Client's).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/ZtApi.h"
#include "api/ZtApiJob.h"
#include "api/ZtApiSubmit.h"
#include "api/ZtApiAdmin.h"
#include "common/farm/ZtAccess.h"
#include "common/settings/zt_flags.h"
#include "utils/diag/ZtErrorNumbers.h"
#include "utils/record/ZtStringList.h"
#include "common/farm/ZtHistory.h"
#include "common/farm/ZtHost.h"
#include "common/farm/ZtItemLog.h"
#include "common/farm/ZtLog.h"
#include "common/farm/ZtLogList.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtVariable.h"
#include "common/job/ZtVariableId.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkId.h"
#include "common/messaging/ZtMessageTags.h"
#include "common/values/ZtTime.h"
#include "zeft_module.h"

namespace zeft {
namespace {

std::vector<int> jobIds(const ZtJobIdList& l) {
  std::vector<int> out;
  for (int i = 0; i < l.length(); ++i)
    if (l.get(i)) out.push_back(l.get(i)->id());
  return out;
}

ZtCommand commandFor(const std::vector<int>& ids) {
  ZtCommand cmd;
  for (int id : ids) cmd.jobids().push(std::make_unique<ZtJobId>(id));
  return cmd;
}

}  // namespace

void registerCalls(py::module_& m) {
  m.def("_version", []() { return std::string(ztversion().value()); });

  py::class_<Target>(m, "_Target")
      .def(py::init<>())
      .def_readwrite("supervisor", &Target::supervisor)
      .def_readwrite("timeout", &Target::timeout);

  m.def("_ping", [](const Target& t) {
    ZtString out;
    call(t, "ping", [&] { return ztping(out) != 0; });
  });
  m.def("_time", [](const Target& t) {
    int now = 0;
    call(t, "time", [&] {
      // The offset to the supervisor's clock is the process's, settled by
      // each synchronisation: one at a time.
      static std::mutex clock;
      std::lock_guard<std::mutex> hold(clock);
      now = ztcurrenttime();
      return true;
    });
    ZtTime when(now);
    return when.unixvalue();
  });
  // The standard session's supervisor: zeft never sets it.
  m.def("_supervisor", []() { return std::string(ZtSession::standard().supervisorHost().value()); });
  m.def("_submit", [](const Target& t, const std::vector<ZtJob>& jobs) {
    ZtJobList list, submitted;
    for (const ZtJob& j : jobs) list.push(std::make_unique<ZtJob>(j));
    call(t, "submit", [&] { return ztsubmit(list, submitted) != 0; });
    return moveOut<ZtJob>(submitted);
  });
  // The farm's accounts and their rights, as (user, rights) pairs.
  m.def("_users", [](const Target& t) {
    ZtAccessList users;
    call(t, "users", [&] { return ztusers(users) != 0; });
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < users.length(); ++i)
      if (const ZtAccess* a = users.get(i)) out.emplace_back(a->name().str(), zt_permission_flag_string(a->access()).str());
    return out;
  });
  // A permission change ("grant" or "revoke") of one account.  The farm
  // tells no reason for a refusal: whether the caller may change rights
  // at all is asked of it, and a no is "access denied".
  m.def("_permissions", [](const Target& t, const std::string& method, const std::string& user, int bits) {
    call(t, method.c_str(), [&] {
      ZtStringList users;
      users.push(new ZtString(user.c_str()));
      if (ztadminuserperm(ZtString(method.c_str()), bits, users)) return true;
      if (!ztisadmin(ztcurrentuser())) zterror().value(ZtErr::AccessDenied);
      return false;
    });
  });
  m.def("_permission_bits", [](const std::string& names) { return zt_permission_flag_int(ZtString(names.c_str())); });
  // The user the library sends requests as (the jobs "your own" are).
  m.def("_current_user", [] { return ztcurrentuser().str(); });
  m.def("_jobs", [](const Target& t, const std::vector<std::pair<std::string, std::string>>& filters) {
    ZtQuery query;
    for (const auto& f : filters)
      query.filters().push(ztfilterparam(ZtString(f.first.c_str()), ZtString(f.second.c_str())));
    ZtJobList found;
    call(t, "jobs", [&] { return ztjobinfo(query, found) != 0; });
    return moveOut<ZtJob>(found);
  });
  m.def("_hosts", [](const Target& t) {
    ZtQuery query;
    ZtHostList found;
    call(t, "hosts", [&] { return zthostinfo(query, found) != 0; });
    return moveOut<ZtHost>(found);
  });
  m.def("_history", [](const Target& t, const std::vector<int>& ids) {
    ZtCommand cmd = commandFor(ids);
    ZtHistoryList found;
    call(t, "history", [&] { return zthist(cmd, found) != 0; });
    return moveOut<ZtHistory>(found);
  });
  m.def("_logs", [](const Target& t, int id, bool err) {
    ZtCommand cmd = commandFor({id});
    ZtLogList found;
    call(t, err ? "log (stderr)" : "log", [&] { return (err ? ztstderr(cmd, found) : ztstdout(cmd, found)) != 0; });
    return moveOut<ZtLog>(found);
  });
  // One work item's own output, as zt log ID:ITEM shows it: its part of
  // the log with the library's lines around the command's output cut off
  // by the library's reader.  (found, text): found false when the job has
  // no such item; None for a job that is not there.
  m.def("_item_log", [](const Target& t, int id, const py::str& item, bool err) -> py::object {
    ZtQuery query;
    query.filters().push(ztfilterparam(ZtString("id"), ZtString(std::to_string(id).c_str())));
    ZtJobList jobs;
    call(t, "log", [&] { return ztjobinfo(query, jobs) != 0; });
    const ZtJob* job = nullptr;
    for (int i = 0; i < jobs.length() && !job; ++i)
      if (jobs.get(i) && jobs.get(i)->id() == id) job = jobs.get(i);
    if (!job) return py::none();
    const ZtString name = fromPy(item);
    bool known = false;
    for (int i = 0; i < job->agenda().length() && !known; ++i)
      known = job->agenda().get(i) && job->agenda().get(i)->name() == name;
    if (!known) return py::make_tuple(false, py::str(""));
    ZtCommand cmd;
    cmd.workids().push(std::make_unique<ZtWorkId>(id, name));
    ZtLogList found;
    call(t, err ? "log (stderr)" : "log", [&] { return (err ? ztstderr(cmd, found) : ztstdout(cmd, found)) != 0; });
    std::string part;
    for (int i = 0; i < found.length(); ++i)
      if (const ZtLog* l = found.get(i)) part.append(l->data().value(), static_cast<size_t>(l->data().length()));
    const std::string out = zt_item_output(part, zt_job_command(*job), err, true);
    return py::make_tuple(true, toPy(ZtString(out.data(), static_cast<int>(out.size()))));
  });
  // The commands that zeft offers: (tag, targets, call, answer, python
  // name, help) for each command row with a Python name, in row order;
  // targets "jobs" or "work", call "ids", "modify" or "bump", answer
  // "acted on" or "new jobs".  zeft/__init__.py makes a method of each.
  py::list rows;
  for (const ZtCommandRow& r : kZtCommands) {
    if (!r.python || r.targets == ZtCommandTargets::Callbacks) continue;
    const char* call = r.call == ZtCommandCall::Modify ? "modify" : r.call == ZtCommandCall::Bump ? "bump" : "ids";
    rows.append(py::make_tuple(r.tag, r.targets == ZtCommandTargets::Jobs ? "jobs" : "work", call,
                               r.answer == ZtCommandAnswer::NewJobs ? "new jobs" : "acted on", r.python, r.help));
  }
  m.attr("_command_rows") = rows;
  // A job command's row sent for the ids; the ids of the result.
  m.def("_command", [](const Target& t, int tag, const std::vector<int>& ids) {
    const ZtCommandRow* row = zt_command(tag);
    if (!row || row->targets != ZtCommandTargets::Jobs || row->call == ZtCommandCall::Modify)
      throw py::value_error("no job command of tag " + std::to_string(tag));
    ZtCommand cmd = commandFor(ids);
    ZtJobIdList done;
    call(t, row->python ? row->python : row->name, [&] { return ztcommand(tag, cmd, done) != 0; });
    return jobIds(done);
  });
  // The modify command for the jobs: their new priority.
  m.def("_set_priority", [](const Target& t, const std::vector<int>& ids, int priority) {
    ZtJobIdList done;
    call(t, zt_command(ZT_COMMAND_MODIFY_JOB)->python, [&] { return ztsetpriority(ids, priority, done) != 0; });
    return jobIds(done);
  });
  // A work command's row sent for the job's items by name; the names of
  // the items acted on.
  m.def("_command_work", [](const Target& t, int tag, int job, const std::vector<py::str>& items) {
    const ZtCommandRow* row = zt_command(tag);
    if (!row || row->targets != ZtCommandTargets::Work)
      throw py::value_error("no work command of tag " + std::to_string(tag));
    ZtCommand cmd;
    for (const py::str& item : items) cmd.workids().push(std::make_unique<ZtWorkId>(job, fromPy(item)));
    ZtWorkIdList done;
    call(t, row->python ? row->python : row->name, [&] { return ztcommandwork(tag, cmd, done) != 0; });
    py::list names;
    for (int i = 0; i < done.length(); ++i)
      if (const ZtWorkId* w = done.get(i)) names.append(toPy(w->name()));
    return names;
  });
  m.def("_set_variable", [](const Target& t, const ZtVariable& v) {
    ZtVariable copy(v);
    call(t, "set variable", [&] { return ztsetvariable(copy) != 0; });
  });
  // None when the supervisor answers without the variable.
  m.def("_get_variable", [](const Target& t, int pid, int cls, const py::str& name) -> py::object {
    ZtVariableId id(pid, fromPy(name));
    id.cls(cls);
    ZtVariable got;
    bool found = false;
    call(t, "get variable", [&] {
      found = ztgetvariable(id, got) != 0;
      if (found) return true;
      // The call answers 0 both for a reply without a variable and for no
      // reply at all: a ping tells the two apart.
      ZtString out;
      return ztping(out) != 0;
    });
    if (!found) return py::none();
    return py::cast(got);
  });
  m.def("_delete_variable", [](const Target& t, int pid, int cls, const py::str& name) {
    ZtVariableId id(pid, fromPy(name));
    id.cls(cls);
    call(t, "delete variable", [&] { return ztdeletevariable(id) != 0; });
  });
}

}  // namespace zeft
