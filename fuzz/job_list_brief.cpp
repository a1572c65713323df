// The listing reader of a job list (ZtJobBriefList) on arbitrary bytes
// taken as a packed job list.  Property: it hands on exactly the jobs a
// full ZtJobList decoding of the same bytes keeps, in order, with the same
// id, priority, user, name, status and work item statuses; it keeps none.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzParts.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobBriefList.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtWork.h"

namespace {

std::string shown(const ZtJob& j) {
  std::string s = std::to_string(j.id()) + '|' + std::to_string(j.priority()) + '|' + j.user().str() + '|' +
                  j.name().str() + '|' + std::to_string(j.status().integervalue()) + '|';
  for (int i = 0; i < j.agenda().length(); ++i) {
    const ZtWork* w = j.agenda().get(i);
    s += w ? std::to_string(w->status().integervalue()) + ',' : std::string("null,");
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  ZtJobList full;
  full.unpack(bytes, static_cast<int>(size));
  std::vector<std::string> read;
  ZtJobBriefList brief([&](const ZtJob& j) { read.push_back(shown(j)); });
  brief.unpack(bytes, static_cast<int>(size));
  FUZZ_CHECK(brief.length() == 0);
  FUZZ_CHECK(brief.count() == static_cast<int>(read.size()));
  FUZZ_CHECK(full.length() == static_cast<int>(read.size()));
  for (int i = 0; i < full.length(); ++i) FUZZ_CHECK(full.get(i) && shown(*full.get(i)) == read[static_cast<size_t>(i)]);
  return 0;
}
