#include "common/farm/ZtLogList.h"

#include <climits>

#include "utils/files/ZtDir.h"

namespace {

// Reads one or more decimal digits at p; false when there is none.  The
// value saturates at INT_MAX.
bool digits(const char*& p, const char* end, int& value) {
  const char* s = p;
  long long v = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    if (v > INT_MAX) v = INT_MAX;
    ++p;
  }
  value = static_cast<int>(v);
  return p > s;
}

}  // namespace

ZtLogList::ZtLogList() = default;

ZtLogList::ZtLogList(const ZtLogList& o) : ZtList<ZtLog>(o) {}

ZtLogList& ZtLogList::operator=(const ZtLogList& o) {
  ZtList<ZtLog>::operator=(o);
  return *this;
}

ZtLogList::~ZtLogList() = default;

void ZtLogList::load(const ZtString& dir, int jobid, int type) {
  const ZtString ext = ZtLog::logext(type);
  if (ext.length() == 0) return;
  ZtDir folder(ZtLog::joblogdir(dir, jobid));
  for (int i = 0; i < folder.length(); ++i) {
    const ZtString* name = folder.get(i);
    if (name == nullptr) continue;
    const char* p = name->value();
    const char* end = p + name->length();
    int job = 0, sub = 0;
    if (!digits(p, end, job) || job != jobid || p == end) continue;
    ++p;
    if (!digits(p, end, sub) || p == end) continue;
    ++p;
    if (ZtString(p, static_cast<int>(end - p)) != ext) continue;
    push(new ZtLog(dir, jobid, sub, type, 0, -1));
  }
}
