#include "common/farm/ZtLogList.h"

#include <climits>

#include "common/job/ZtCommand.h"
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

// The value of the last filter of that name with a field: its first
// field's value read as a decimal integer; fallback when there is none.
int filterValue(const ZtFilterList& filters, const char* name, int fallback) {
  int value = fallback;
  const ZtString wanted(name);
  for (int i = 0; i < filters.length(); ++i) {
    const ZtFilter* f = filters.get(i);
    if (f == nullptr || f->name() != wanted) continue;
    const ZtField* first = f->fields().get(0);
    if (first != nullptr) value = first->value().integervalue();
  }
  return value;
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
    push(std::make_unique<ZtLog>(dir, jobid, sub, type, 0, -1));
  }
}

void ZtLogList::load(const ZtString& dir, ZtCommand& command, ZtString note, int maxlen, int type) {
  const int pos = filterValue(command.filters(), "pos", 0);
  int len = filterValue(command.filters(), "len", -1);
  // One more than the limit tells whether the text was cut.
  if (maxlen > 0 && (len < 0 || len > maxlen)) len = maxlen < INT_MAX ? maxlen + 1 : INT_MAX;
  auto add = [&](ZtLog* log) {
    if (maxlen > 0 && log->data().length() > maxlen) {
      ZtString tail("\n");
      tail += note;
      tail += '\n';
      log->append(tail);
    }
    push(log);
  };
  const ZtWorkIdList& works = command.workids();
  for (int i = 0; i < works.length(); ++i) {
    const ZtWorkId* w = works.get(i);
    if (w == nullptr || w->name().length() == 0) continue;
    add(new ZtLog(dir, w->id(), w->name(), type, pos, len));
  }
  const ZtJobIdList& jobs = command.jobids();
  for (int i = 0; i < jobs.length(); ++i) {
    const ZtJobId* j = jobs.get(i);
    if (j == nullptr) continue;
    add(new ZtLog(dir, j->id(), j->subid(), type, pos, len));
  }
}

void ZtLogList::load(const ZtString& dir, ZtCommand& command, int type) {
  load(dir, command, ZtString(), -1, type);
}
