// zt kill, pause, resume, remove, retry: requests on jobs and work items.
#include "Cli.h"

#include <algorithm>
#include <memory>

#include <CLI/CLI.hpp>

#include "api/ZtApi.h"
#include "api/ZtApiJob.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkId.h"
#include "utils/base/ZtString.h"
#include "utils/diag/ZtError.h"

namespace zt_cli {

namespace {

int cmdControl(const Options& o, const std::string& verb, const std::vector<std::string>& ids) {
  ZtCommand cmd;
  ZtCommand work;  // retry of work items
  for (const auto& text : ids) {
    int job = 0;
    std::vector<std::string> items;
    if (verb == "retry" && text.find(':') != std::string::npos) {
      if (!workIds(text, job, items)) return usageError("retry: not ID:ITEM[,ITEM...]: " + text);
      for (const auto& item : items) work.workids().push(new ZtWorkId(job, ZtString(item.c_str())));
      continue;
    }
    ZtJobId id;
    if (!jobId(text, id) || text.find(':') != std::string::npos)
      return usageError(verb + ": not a job id: " + text);
    cmd.jobids().push(new ZtJobId(id.id()));
  }
  json list = json::array();
  json items = json::array();
  bool missing = false;
  if (cmd.jobids().length() > 0) {
    ZtJobIdList done;
    clearError();
    unsigned char ok = 0;
    if (verb == "kill") ok = ztkill(cmd, done);
    else if (verb == "pause") ok = ztsuspend(cmd, done);
    else if (verb == "resume") ok = ztresume(cmd, done);
    else if (verb == "retry") ok = ztretry(cmd, done);
    else if (verb == "remove") ok = ztremove(cmd, done);
    if (!ok) return fail(verb);
    for (int i = 0; i < done.length(); ++i)
      if (done.get(i)) list.push_back(done.get(i)->id());
    // A job the farm did not act on: one that is not there is an error, one
    // whose state the request does not apply to is not.
    for (int i = 0; i < cmd.jobids().length(); ++i) {
      const int id = cmd.jobids().get(i)->id();
      if (std::find(list.begin(), list.end(), json(id)) != list.end()) continue;
      ZtJob job;
      if (!getJob(verb, id, job)) missing = true;
    }
  }
  if (work.workids().length() > 0) {
    ZtWorkIdList done;
    clearError();
    if (!ztretrywork(work, done)) return fail(verb);
    for (int i = 0; i < done.length(); ++i)
      if (const ZtWorkId* w = done.get(i)) items.push_back({{"id", w->id()}, {"item", str(w->name())}});
    // Items the farm did not run again: those of a job that is not there,
    // or that the job does not have, are errors (a slip would look like
    // success); those that had not failed are not.
    for (int i = 0; i < work.workids().length(); ++i) {
      const ZtWorkId* w = work.workids().get(i);
      const json asked = {{"id", w->id()}, {"item", str(w->name())}};
      if (std::find(items.begin(), items.end(), asked) != items.end()) continue;
      ZtJob job;
      if (!getJob(verb, w->id(), job)) {
        missing = true;
        continue;
      }
      bool known = false;
      for (int a = 0; a < job.agenda().length() && !known; ++a)
        known = job.agenda().get(a) && job.agenda().get(a)->name() == w->name();
      if (!known) {
        usageError(verb + ": job " + std::to_string(w->id()) + " has no item " + str(w->name()));
        missing = true;
      }
    }
  }
  if (o.json) {
    json doc = {{verb, list}};
    if (work.workids().length() > 0) doc["items"] = items;
    std::fprintf(g_out, "%s\n", doc.dump().c_str());
  } else {
    for (const auto& id : list) std::fprintf(g_out, "%s %d\n", verb.c_str(), id.get<int>());
    for (const auto& w : items)
      std::fprintf(g_out, "%s %d:%s\n", verb.c_str(), w["id"].get<int>(), w["item"].get<std::string>().c_str());
  }
  return missing ? 1 : 0;
}


}  // namespace

void registerControl(CLI::App& app, const Options& o, std::vector<Registered>& out) {
  for (const char* verb : {"kill", "pause", "resume", "remove"}) {
    auto ids = std::make_shared<std::vector<std::string>>();
    auto* s = app.add_subcommand(verb, std::string(verb) + " jobs\n  example: zt " + verb + " 12");
    s->add_option("ID", *ids, "job ids")->required();
    out.push_back({s, [&o, ids, verb] { return cmdControl(o, verb, *ids); }});
  }
  auto ids = std::make_shared<std::vector<std::string>>();
  auto* retry = app.add_subcommand("retry", "run failed or killed work again: of whole jobs, or the items named\n  example: zt retry 12; zt retry 12:3,5");
  retry->add_option("ID", *ids, "job ids, or ID:ITEM[,ITEM...]")->required();
  out.push_back({retry, [&o, ids] { return cmdControl(o, "retry", *ids); }});
}

}  // namespace zt_cli
