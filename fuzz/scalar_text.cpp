// Scalar and value-kind texts on arbitrary input: ZtScalar operators on
// arbitrary operand texts, parsevalue, and the week calendar's timetable
// and summaries.  Properties: an integer scalar's text reads back as the
// same integer; a timetable of plain texts reads back from its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "utils/scalar/ZtScalar.h"
#include "common/values/ZtValue.h"
#include "common/values/ZtWeekCalendar.h"

namespace {

const char* const kOperators[] = {
    "/",  "div", "%",  "mod", "*",  "mul", "^",  "xor", "+",  "add", "-",  "sub", "&",
    "|",  "&&",  "and", "||", "or", "<<",  "ls", ">>",  "rs", "=",   "==", "eq",  "!=",
    "ne", "<>",  "<",  "lt",  ">",  "gt",  "<=", "le",  ">=", "ge",  "in", "has", "max",
    "min", "!",  "not", "--", ""};
constexpr int kOperatorCount = sizeof(kOperators) / sizeof(kOperators[0]);

// Letters, digits, "_" and "," only: texts the timetable carries as they are.
bool plain(const ZtString& s) {
  for (int i = 0; i < s.length(); ++i) {
    char c = s.get(i);
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == ',';
    if (!ok) return false;
  }
  return true;
}

void checkScalar(ZtScalar& s) {
  if (s.kind() == ZtScalar::ZT_SCALAR_INTEGER) {
    int v = s.integervalue();
    ZtScalar back(s.stringvalue());
    if (back.kind() != ZtScalar::ZT_SCALAR_INTEGER || back.integervalue() != v) abort();
  }
  (void)s.floatvalue();
  (void)s.stringvalue();
}

void checkCalendar(const ZtString& text) {
  ZtWeekCalendar cal;
  cal.parse(text);
  bool allPlain = true;
  for (int d = 0; d < ZtWeekCalendar::kDays; ++d)
    for (int h = 0; h < ZtWeekCalendar::kHours; ++h) allPlain = allPlain && plain(cal.get(d, h));
  ZtString table = cal.compose();
  if (allPlain) {
    ZtWeekCalendar back;
    back.parse(table);
    for (int d = 0; d < ZtWeekCalendar::kDays; ++d)
      for (int h = 0; h < ZtWeekCalendar::kHours; ++h)
        if (!(back.get(d, h) == cal.get(d, h))) abort();
  }
  (void)cal.parse_lock();
  for (int d = -1; d <= ZtWeekCalendar::kDays; ++d)
    for (int h = -1; h <= ZtWeekCalendar::kHours; ++h) (void)cal.parse_calendar(d, h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  // Exact-size copies, so that a read past the end is caught.
  std::unique_ptr<char[]> bytes(new char[size]);
  std::memcpy(bytes.get(), data, size);
  const char* p = bytes.get();
  const int n = static_cast<int>(size);
  ZtString whole(p, n);

  // The first byte picks the operator; the rest is "a\nb" (a without b
  // when there is no line break); a pick beyond the table takes a as the
  // operator text itself.
  const int pick = static_cast<unsigned char>(p[0]);
  int split = 1;
  while (split < n && p[split] != '\n') ++split;
  ZtString a(p + 1, split - 1);
  ZtString b = split < n ? ZtString(p + split + 1, n - split - 1) : ZtString();
  ZtString op = pick < kOperatorCount ? ZtString(kOperators[pick]) : a;

  ZtScalar x(a), y(b), r;
  checkScalar(x);
  checkScalar(y);
  ZtScalar::eval(op, x, y, r);
  checkScalar(r);
  ZtScalar::eval(op, x, r);
  checkScalar(r);
  // The result may be an operand itself.
  ZtScalar::eval(op, x, y, x);
  ZtScalar::eval(op, y, y);
  checkScalar(x);
  checkScalar(y);

  std::unique_ptr<ZtValue> v(parsevalue(whole));
  if (v) {
    (void)v->compose();
    (void)v->cls();
    v->parse(b);
  }
  checkCalendar(whole);
  checkCalendar(b);
  (void)ZtWeekCalendar::parse_hour(pick - 1);
  return 0;
}
