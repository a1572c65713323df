// Frame range texts and name patterns.  Property: the compact text of a
// parsed range parses to the same set of frames; a bounded name expansion
// stops exactly at its bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "utils/text/ZtRange.h"
#include "utils/record/ZtStringList.h"

namespace {

// Below the values one range may hold, so that one item can reach it.
constexpr int kMaxNames = ZtRange::kMaxValues / 2;

std::vector<int> frames(const ZtRange& r) {
  std::vector<int> v;
  for (int i = 0; i < r.length(); ++i) v.push_back(r.get(i));
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;
  ZtString text(reinterpret_cast<const char*>(data), static_cast<int>(size));

  ZtRange r(text);
  (void)ZtRange::isrange(text);
  int start, end, step;
  ZtRange::patternsplit(text, start, end, step);

  // A short text may expand to many frames (up to kMaxValues, which fuzz
  // builds make small): the property is checked on smaller expansions only.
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
  // Name patterns expand to one string per value, item after item: the
  // bounded form (which the unbounded one calls) keeps a text of many
  // items from building millions of names.
  ZtStringList names;
  const bool whole = ZtRange::patternsplit(static_cast<int>(size % 6), text, names, kMaxNames);
  if (names.length() > kMaxNames || (!whole && names.length() != kMaxNames)) abort();
  return 0;
}
