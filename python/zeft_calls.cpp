// The API calls of _zeft: each runs the library's zt... call through
// call() (zeft_module.h), under the one API lock with the GIL released,
// with the supervisor and time-out of a Target (a zeft.Client's).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/ZtApi.h"
#include "api/ZtApiJob.h"
#include "api/ZtApiSubmit.h"
#include "common/farm/ZtHistory.h"
#include "common/farm/ZtHost.h"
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
  for (int id : ids) cmd.jobids().push(new ZtJobId(id));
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
      now = ztcurrenttime();
      return true;
    });
    ZtTime when(now);
    return when.unixvalue();
  });
  m.def("_supervisor", []() {
    std::lock_guard<std::mutex> lock(apiLock());
    return std::string(ztgetsupervisor().value());
  });
  m.def("_submit", [](const Target& t, const std::vector<ZtJob>& jobs) {
    ZtJobList list, submitted;
    for (const ZtJob& j : jobs) list.push(new ZtJob(j));
    call(t, "submit", [&] { return ztsubmit(list, submitted) != 0; });
    return moveOut<ZtJob>(submitted);
  });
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
  m.def("_command", [](const Target& t, const std::string& verb, const std::vector<int>& ids) {
    ZtCommand cmd = commandFor(ids);
    ZtJobIdList done;
    unsigned char (*f)(ZtCommand&, ZtJobIdList&) = nullptr;
    if (verb == "kill") f = ztkill;
    else if (verb == "pause") f = ztsuspend;
    else if (verb == "resume") f = ztresume;
    else if (verb == "retry") f = ztretry;
    else if (verb == "remove") f = ztremove;
    else throw py::value_error("no command " + verb);
    call(t, verb.c_str(), [&] { return f(cmd, done) != 0; });
    return jobIds(done);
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
