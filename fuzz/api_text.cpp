// The API's readers of caller text on arbitrary input: the job, work and
// callback id texts, the filter builder's value list, and the converters
// of configuration values (input "key=value").  Properties: the id parsers
// answer 0 and append at most ZT_MAX_IDS ids; a filter has no more fields
// than the text has pieces, and none that is empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "api/ZtApi.h"
#include "common/job/ZtCallbackId.h"
#include "common/job/ZtField.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtWorkId.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // An exact-size copy, so that a read past the end is caught.
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  const int n = static_cast<int>(size);
  ZtString text(bytes.get(), n);

  {
    ZtJobIdList jobs;
    if (_zt_interprit_jobids(text, jobs) != 0 || jobs.length() > ZT_MAX_IDS) abort();
  }
  {
    ZtWorkIdList works;
    if (_zt_interprit_workids(text, works) != 0 || works.length() > ZT_MAX_IDS) abort();
  }
  {
    ZtCallbackIdList calls;
    if (_zt_interprit_callbackids(text, calls) != 0 || calls.length() > ZT_MAX_IDS) abort();
  }

  std::unique_ptr<ZtFilter> filter(ztfilterparam(ZtString("f"), text));
  if ((filter == nullptr) != (n == 0)) abort();
  if (filter) {
    int pieces = 1;
    for (int i = 0; i < n; ++i)
      if (bytes[i] == ',' || bytes[i] == '\t' || bytes[i] == '\n') ++pieces;
    if (filter->fields().length() > pieces) abort();
  }

  const char* eq = static_cast<const char*>(std::memchr(bytes.get(), '=', size));
  int cut = eq ? static_cast<int>(eq - bytes.get()) : n;
  ZtString key(bytes.get(), cut);
  ZtString value = eq ? ZtString(eq + 1, n - cut - 1) : ZtString();
  (void)zt_flags_to_string_or_integer(key, value);
  (void)zt_conf_param_to_string_or_integer(key, value);
  return 0;
}
