#include "common/settings/ZtFlagTable.h"

#include <climits>
#include <cstring>

#include "utils/expression/ZtExpression.h"
#include "utils/record/ZtStringList.h"

namespace {

// Texts beyond the 32-bit range are read in 64 bits (which saturates) and
// clamped, so an oversized number never wraps into unrelated bits.
int clampedInteger(const ZtString& text) {
  long long v = text.longlongvalue();
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

ZtString ZtFlagTable::names(int flags) const {
  ZtString out;
  bool any = false;
  for (int i = 0; i < m_count; ++i) {
    const Row& r = m_rows[i];
    if (r.readOnly || (flags & r.bit) == 0) continue;
    if (any) out += ",";
    out += r.name;
    any = true;
  }
  if (!any) out = "0";
  return out;
}

int ZtFlagTable::bits(const ZtString& text) const {
  if (text.isinteger()) return clampedInteger(text);
  ZtStringList items;
  ZtExpression::split(text, items);
  int result = 0;
  // A number inside a list names nothing: only names contribute.
  for (int i = 0; i < items.length(); ++i) result |= lookup(*items.get(i));
  return result;
}

bool ZtFlagTable::valid(const ZtString& text) const {
  if (text.isinteger()) return true;
  ZtStringList items;
  ZtExpression::split(text, items);
  for (int i = 0; i < items.length(); ++i) {
    if (itemValue(*items.get(i)) == 0) return false;
  }
  return true;
}

int ZtFlagTable::itemValue(const ZtString& item) const {
  // An item is already trimmed and holds no comma outside quotes or braces,
  // and no name holds a quote or brace, so splitting it again would give
  // back the item itself: a direct lookup reads it the same way.
  if (item.isinteger()) return clampedInteger(item);
  return lookup(item);
}

int ZtFlagTable::lookup(const ZtString& item) const {
  const int n = item.length();
  for (int i = 0; i < m_count; ++i) {
    const Row& r = m_rows[i];
    if (std::strlen(r.name) == static_cast<std::size_t>(n) &&
        std::memcmp(r.name, item.value(), static_cast<std::size_t>(n)) == 0) {
      return r.bit;
    }
  }
  return 0;
}
