/*
 * Builds one table of registry rows by expanding ZT_RECORD_TYPES, each row carrying a factory that
 * default-builds its class, and answers lookups by type number with a linear scan.
 */
#include "common/ZtRecordRegistry.h"

#include "common/ZtRecordClasses.h"

namespace {

template <class R>
ZtPack* make() {
  return new R();
}

#define ZT_RECORD_ROW_(Name, number, xml, Class, Use) \
  ZtRecordRow{number, xml, #Class, ZtRecordUse::Use, &make<Class>},
const ZtRecordRow kRows[] = {ZT_RECORD_TYPES(ZT_RECORD_ROW_)};
#undef ZT_RECORD_ROW_

constexpr int kRowCount = static_cast<int>(sizeof kRows / sizeof kRows[0]);

}  // namespace

ZtRecordRows zt_record_rows() { return ZtRecordRows{kRows, kRowCount}; }

const ZtRecordRow* zt_record_row(int type) {
  const ZtRecordRow* found = nullptr;
  for (const ZtRecordRow& r : kRows) {
    if (r.type != type) continue;
    // A Content row wins at once; otherwise the first row with the number is kept, so duplicates
    // resolve to the Content one.
    if (r.use == ZtRecordUse::Content) return &r;
    if (!found) found = &r;
  }
  return found;
}

ZtPack* zt_record_make(int type) {
  const ZtRecordRow* r = zt_record_row(type);
  return r ? r->make() : nullptr;
}
