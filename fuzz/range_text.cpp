// Frame range texts and name patterns.  Property: the compact text of a
// parsed range parses to the same set of frames.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "utils/text/ZtRange.h"
#include "utils/record/ZtStringList.h"

namespace {

std::vector<int> frames(const ZtRange& r) {
  std::vector<int> v;
  for (int i = 0; i < r.length(); ++i) v.push_back(r.get(i));
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Name patterns expand to one string per value: keep the expansions small.
bool smallNumbers(const uint8_t* d, size_t n) {
  int run = 0;
  for (size_t i = 0; i < n; ++i) {
    run = (d[i] >= '0' && d[i] <= '9') ? run + 1 : 0;
    if (run > 4) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;
  ZtString text(reinterpret_cast<const char*>(data), static_cast<int>(size));

  ZtRange r(text);
  (void)ZtRange::isrange(text);
  int start, end, step;
  ZtRange::patternsplit(text, start, end, step);

  // A short text may expand to millions of frames (up to kMaxValues):
  // sorting those under the fuzzer's instrumentation takes longer than the
  // time limit, so the property is checked on smaller expansions only.
  if (r.length() <= 100000) {
    const std::vector<int> parsed = frames(r);
    ZtRange copy(text);
    ZtRange back(copy.value());
    if (frames(back) != parsed) abort();
    ZtStringList pieces;
    copy.chunk(1 + size % 7, pieces);
    copy.partition(1 + size % 5, pieces);
    if (r.length() <= 1000) {
      r.binary();
      if (frames(r) != parsed) abort();
    }
  }
  if (smallNumbers(data, size)) {
    ZtStringList names;
    ZtRange::patternsplit(static_cast<int>(size % 6), text, names);
  }
  return 0;
}
