#ifndef FARM_JOBS_H
#define FARM_JOBS_H

// Jobs for the suites that drive a real ztfarm through the library's API,
// and the waits they share.  Every wait is bounded: it gives up after its
// time, however the farm behaves.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "api/ZtApi.h"
#include "api/ZtApiSubmit.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtWork.h"
#include "utils/config/ZtPackage.h"

namespace farm_jobs {

// Whether pred() came true within ms milliseconds, asked every stepMs.
inline bool waitUntil(const std::function<bool()>& pred, int ms, int stepMs = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
}

// A cmdline job running command for each of its items, named 1 to items.
inline ZtJob* cmdlineJob(const std::string& name, const std::string& command, int items) {
  ZtJob* job = new ZtJob;
  job->name(ZtString(name.c_str()));
  job->prototype(ZtString("cmdline"));
  ZtPackage package;
  package.set(ZtString("cmdline"), ZtString(command.c_str()));
  job->package(package);
  for (int i = 1; i <= items; ++i) {
    ZtWork* w = new ZtWork;
    w->name(ZtString(i));
    job->agenda().push(w);
  }
  return job;
}

// Submits one job (the list takes it); its id, or 0.
inline int submitOne(ZtJob* job) {
  ZtJobList jobs, submitted;
  jobs.push(job);
  if (!ztsubmit(jobs, submitted, 0) || submitted.length() != 1 || !submitted.get(0)) return 0;
  return submitted.get(0)->id();
}

// The job as the farm lists it, or null.
inline std::unique_ptr<ZtJob> jobInfo(int id) {
  ZtQuery query;
  query.filters().push(ztfilterparam(ZtString("id"), ZtString(id)));
  ZtJobList found;
  if (!ztjobinfo(query, found) || found.length() != 1 || !found.get(0)) return nullptr;
  return std::make_unique<ZtJob>(*found.get(0));
}

}  // namespace farm_jobs

#endif
