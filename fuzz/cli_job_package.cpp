// zt's job files in the package text form.  Property: a text that reads
// makes at least one job, each with a command; a text that does not read
// adds no job and says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "JobFile.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "utils/config/ZtPackage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ZtJobList jobs;
  std::string error;
  if (!readJobPackage(text, jobs, error)) {
    if (error.empty() || jobs.length() != 0) std::abort();
    return 0;
  }
  if (jobs.length() == 0) std::abort();
  for (int i = 0; i < jobs.length(); ++i) {
    std::unique_ptr<ZtPackage> p(jobs.get(i)->package());
    if (!p || p->length() != 1) std::abort();
  }
  return 0;
}
