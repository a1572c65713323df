/*
 * Parses range text into a vector of ints and turns that vector back into compact text or into
 * lists of names. RangeReader is the cursor every parser here uses. addFirst is the one expansion
 * routine behind add, count and expandFor; it counts each item before storing it, so limits hold
 * without expanding whole ranges. markRuns finds the equally spaced runs that value and chunk
 * write as start-end pieces. patternsplit sends a plain range text to expandFor directly, and a
 * bracketed pattern item to expandFor on its bracket's range token.
 */
#include "utils/text/ZtRange.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>
#include <utility>

#include "utils/text/ZtSplit.h"

namespace {

// Cursor over range text.  Values are carried in 64 bits so that a number
// or a step at the edge of the 32-bit integers cannot overflow.
class RangeReader {
 public:
  // m_i starts at 0 and only moves forward; accept and number skip leading white space themselves,
  // atEnd does not.
  explicit RangeReader(const ZtString& text)
      : m_p(text.value()), m_n(text.length()) {}

  // Space, tab and LF; a CR is not white space in range text.
  void skipWhite() {
    while (m_i < m_n && (m_p[m_i] == ' ' || m_p[m_i] == '\t' || m_p[m_i] == '\n')) ++m_i;
  }

  bool atEnd() const { return m_i >= m_n; }

  // Skips white space, then consumes c when it is next.
  bool accept(char c) {
    skipWhite();
    if (m_i < m_n && m_p[m_i] == c) {
      ++m_i;
      return true;
    }
    return false;
  }

  // Reads an optional minus sign and the digits after it.  Answers false
  // when no digit follows or when the value does not fit in 32 bits.
  // digits receives the number of digits read.
  bool number(int64_t& v, int& digits) {
    skipWhite();
    bool negative = false;
    // A minus with no digit after it is still consumed, and the call then answers false.
    if (m_i < m_n && m_p[m_i] == '-') {
      negative = true;
      ++m_i;
    }
    const int first = m_i;
    int64_t magnitude = 0;
    bool tooBig = false;
    for (; m_i < m_n && m_p[m_i] >= '0' && m_p[m_i] <= '9'; ++m_i) {
      // Once past the 32-bit limits the remaining digits are only passed.
      if (!tooBig) {
        magnitude = magnitude * 10 + (m_p[m_i] - '0');
        // The cap is 2147483648 rather than INT32_MAX so that "-2147483648" still fits;
        // "2147483648" alone fails the upper bound after the loop. Accumulation stops once past
        // the cap, so magnitude stays far below the 64-bit limit.
        tooBig = magnitude > INT64_C(2147483648);
      }
    }
    // The digit count is set even for a value that is too big; it is 0 only when no digit was
    // read.
    digits = m_i - first;
    if (digits == 0) return false;
    v = negative ? -magnitude : magnitude;
    return !tooBig && v >= INT32_MIN && v <= INT32_MAX;
  }

  bool number(int64_t& v) {
    int digits = 0;
    return number(v, digits);
  }

 private:
  const char* m_p;
  int m_n;
  int m_i = 0;
};

// Per-index role in a run, filled by markRuns; readers find a run's end by scanning forward from a
// kStart to the next kEnd.
enum RunMark : char { kNone, kStart, kInside, kEnd };

// Difference between a value and its predecessor, in 64 bits.
int64_t spacing(const std::vector<int>& v, size_t i) {
  // For example, -2147483648 and 2147483647 are 4294967295 apart, which does not fit an int.
  return static_cast<int64_t>(v[i]) - v[i - 1];
}

// Marks runs of at least three equally spaced values.  Overlapping marks
// lengthen a run; the end of one run never starts another.
std::vector<RunMark> markRuns(const std::vector<int>& v) {
  std::vector<RunMark> marks(v.size(), kNone);
  for (size_t i = 0; i + 2 < v.size(); ++i) {
    // Worked: 1,2,3,5,7 marks 1 start, 2 inside, 3 end; at index 2 the kEnd test keeps 3,5,7 from
    // forming a second run, giving "1-3,5,7". For 1,2,3,4 the pass at index 1 rewrites the marks
    // to start, start, inside, end, and the scan from index 0 then reaches 4.
    if (marks[i] != kEnd && spacing(v, i + 1) == spacing(v, i + 2)) {
      marks[i] = kStart;
      marks[i + 1] = kInside;
      marks[i + 2] = kEnd;
    }
  }
  return marks;
}

size_t runEnd(const std::vector<RunMark>& marks, size_t start) {
  // markRuns writes a kEnd two or more places after each kStart, so from a kStart this scan stops
  // inside the vector.
  size_t j = start + 1;
  while (marks[j] != kEnd) ++j;
  return j;
}

// first-last, with x and the spacing when it is above 1; one value alone
// when first equals last.
ZtString* piece(int first, int last, int64_t step) {
  // Answers a newly allocated string; when first equals last the step is not written.
  ZtString* s = new ZtString(first);
  if (first != last) {
    *s += '-';
    *s += last;
    if (step > 1) {
      *s += 'x';
      *s += static_cast<long long>(step);
    }
  }
  return s;
}

bool isLoneBracket(const ZtString* token) {
  return token->length() == 1 && token->get(0) == '[';
}

}  // namespace

ZtRange::ZtRange() = default;

ZtRange::ZtRange(const ZtString& text) { parse(text); }

ZtRange::~ZtRange() = default;

void ZtRange::parse(const ZtString& text) {
  clear();
  add(text);
}

void ZtRange::add(const ZtString& text) { addFirst(text, INT64_MAX); }

int64_t ZtRange::count(const ZtString& text) {
  ZtRange empty;
  return empty.addFirst(text, 0);
}

int64_t ZtRange::addFirst(const ZtString& text, int64_t limit) {
  RangeReader r(text);
  r.skipWhite();
  // A blank text returns here, before the padding is touched.
  if (r.atEnd()) return 0;
  // Values the whole text appends so far, and the room left for keeping them.
  int64_t counted = 0;
  int64_t room = limit;
  const int64_t before = length();

  bool firstNumber = true;
  for (;;) {
    int64_t start = 0;
    int digits = 0;
    const bool haveStart = r.number(start, digits);
    if (firstNumber) {
      // Set from the first number attempt even when it fails: a text starting "abc" reads no digit
      // and sets the padding to 0.
      m_padding = digits;
      firstNumber = false;
    }
    if (!haveStart) return counted;

    int64_t end = start;
    bool isRange = false;
    if (r.accept('-')) {
      if (!r.number(end)) return counted;
      isRange = true;
    }
    int64_t step = 1;
    bool skipForm = false;
    bool haveStep = false;
    if (r.accept('x')) {
      haveStep = true;
    } else if (r.accept('X')) {
      haveStep = true;
      skipForm = true;
    }
    if (haveStep) {
      if (!r.number(step)) return counted;
      if (step < 0) step = -step;
      if (step == 0) step = 1;
    }

    if (!isRange) {
      // The total counts values already in the range plus those counted from earlier items of this
      // text.
      if (before + counted >= kMaxValues) return counted;
      ++counted;
      if (room > 0) {
        add(static_cast<int>(start));
        --room;
      }
    } else {
      // Count what the item adds before expanding it, so that a text such
      // as 0-2147483647 stops here instead of exhausting memory.
      const int64_t span = (end >= start ? end - start : start - end) + 1;
      // Worked: 1-10x3 has span 10 and keeps (10 - 1) / 3 + 1 = 4 values (1, 4, 7, 10); 1-10X3
      // adds the other 6. 5--2 reads the end as -2, a span of 8 counting down.
      const int64_t kept = (span - 1) / step + 1;
      const int64_t adds = skipForm ? span - kept : kept;
      // Written as a subtraction so that the comparison cannot overflow; an item that would pass
      // kMaxValues is dropped whole, not cut.
      if (adds > kMaxValues - (before + counted)) return counted;
      counted += adds;
      // counted already includes the whole item, so count() and expandFor see the full total even
      // when room holds only part of it.
      const int64_t keep = std::min(adds, room);
      if (keep > 0) {
        room -= keep;
        // Room for the whole item at once, growing at least twofold so that
        // many items in a row still copy each value only a few times.
        const size_t need = m_values.size() + static_cast<size_t>(keep);
        if (need > m_values.capacity())
          m_values.reserve(std::max(need, 2 * m_values.capacity()));
        const int64_t dir = end >= start ? 1 : -1;
        const int64_t stride = skipForm ? 1 : step;
        int64_t left = keep;
        // v is 64-bit, so stepping past the end cannot overflow: 2147483640-2147483647x5 visits
        // 2147483640, 2147483645, then 2147483650 fails the test. left ends the loop as soon as
        // keep values are stored, mid-item if need be.
        for (int64_t v = start; left > 0 && (dir > 0 ? v <= end : v >= end); v += dir * stride) {
          const int64_t distance = (v - start) * dir;
          // In the X form every integer is visited, and those at a multiple of step from start
          // (the ones x would keep) are skipped.
          if (!skipForm || distance % step != 0) {
            add(static_cast<int>(v));
            --left;
          }
        }
      }
    }

    // Only a comma continues; anything else after a complete item ends parsing with that item
    // kept.
    if (!r.accept(',')) return counted;
  }
}

void ZtRange::add(int v) { m_values.push_back(v); }

void ZtRange::clear() { m_values.clear(); }

int ZtRange::length() const { return static_cast<int>(m_values.size()); }

int ZtRange::get(int i) const {
  if (i < 0 || i >= length()) return 0;
  return m_values[static_cast<size_t>(i)];
}

bool ZtRange::has(int v) const {
  return std::find(m_values.begin(), m_values.end(), v) != m_values.end();
}

bool ZtRange::has(const ZtString& text) const {
  // Sorts a copy so that each wanted value costs a binary search instead of a scan, and the list
  // keeps its own order.
  ZtRange wanted(text);
  std::vector<int> sorted(m_values);
  std::sort(sorted.begin(), sorted.end());
  for (int v : wanted.m_values) {
    if (!std::binary_search(sorted.begin(), sorted.end(), v)) return false;
  }
  return true;
}

int ZtRange::padding() const { return m_padding; }

void ZtRange::sort() { std::sort(m_values.begin(), m_values.end()); }

void ZtRange::reverse() { std::reverse(m_values.begin(), m_values.end()); }

void ZtRange::binary() {
  const size_t n = m_values.size();
  // For one value, front and back are the same element and would be written twice; two and three
  // values are left as they are as well.
  if (n < 4) return;
  std::vector<int> order;
  order.reserve(n);
  order.push_back(m_values.front());
  order.push_back(m_values.back());
  // Neighbouring intervals share an end index that is already written, so each index is written
  // once. Worked with 4 values: indices 0 and 3, then the middle 1 of (0,3); (0,1) is skipped and
  // (1,3) gives 2, for the order 0,3,1,2.
  std::deque<std::pair<size_t, size_t>> intervals{{0, n - 1}};
  while (!intervals.empty()) {
    const auto [s, e] = intervals.front();
    intervals.pop_front();
    if (e - s <= 1) continue;
    const size_t m = s + (e - s) / 2;
    order.push_back(m_values[m]);
    intervals.emplace_back(s, m);
    intervals.emplace_back(m, e);
  }
  m_values.swap(order);
}

void ZtRange::unique() {
  sort();
  m_values.erase(std::unique(m_values.begin(), m_values.end()), m_values.end());
}

ZtString ZtRange::value() {
  unique();
  const std::vector<int>& v = m_values;
  ZtString out;
  if (v.empty()) return out;
  // Two values or fewer can hold no run, so they are written plainly.
  if (v.size() <= 2) {
    out += v[0];
    if (v.size() == 2) {
      out += ',';
      out += v[1];
    }
    return out;
  }
  const std::vector<RunMark> marks = markRuns(v);
  for (size_t k = 0; k < v.size();) {
    if (k > 0) out += ',';
    if (marks[k] == kStart) {
      const size_t j = runEnd(marks, k);
      // Only the start of a run is padded; plain values and run ends are written unpadded.
      out.integervalue(v[k], m_padding);
      out += '-';
      out += v[j];
      // All gaps in a run are equal, so the last gap gives the spacing. It is appended as long
      // long because it may exceed the int range.
      const int64_t t = spacing(v, j);
      if (t > 1) {
        out += 'x';
        out += static_cast<long long>(t);
      }
      // Continues after the run's last value; kStart marks inside a lengthened run are passed over
      // this way.
      k = j + 1;
    } else {
      out += v[k];
      ++k;
    }
  }
  return out;
}

void ZtRange::chunk(int n, ZtStringList& out) {
  if (n < 1 || m_values.empty()) return;
  unique();
  const std::vector<int>& v = m_values;
  if (v.size() == 1) {
    out.push(std::make_unique<ZtString>(v[0]));
    return;
  }
  if (v.size() == 2) {
    if (n == 1) {
      out.push(std::make_unique<ZtString>(v[0]));
      out.push(std::make_unique<ZtString>(v[1]));
    } else {
      // Two values with n of 2 or more make one piece: 3 and 7 give "3-7x4".
      out.push(piece(v[0], v[1], spacing(v, 1)));
    }
    return;
  }
  const std::vector<RunMark> marks = markRuns(v);
  const size_t size = static_cast<size_t>(n);
  for (size_t k = 0; k < v.size();) {
    if (marks[k] != kStart) {
      out.push(std::make_unique<ZtString>(v[k]));
      ++k;
      continue;
    }
    const size_t j = runEnd(marks, k);
    const int64_t t = spacing(v, j);
    // A run is cut into pieces of at most n values: 1..10 with n = 4 gives 1-4, 5-8, 9-10, and a
    // piece of one value prints alone.
    for (size_t first = k; first <= j; first += size) {
      const size_t last = std::min(j, first + size - 1);
      out.push(piece(v[first], v[last], t));
      if (last == j) break;
    }
    k = j + 1;
  }
}

void ZtRange::partition(int parts, ZtStringList& out) {
  if (parts < 1) return;
  const int64_t len = length();
  // Rounds up: 10 values in 3 parts gives n = 4, while an empty list gives n = 0, which chunk
  // ignores.
  const int64_t n = (len + parts - 1) / parts;
  chunk(static_cast<int>(n), out);
}

bool ZtRange::isrange(const ZtString& text) {
  const char* p = text.value();
  const int n = text.length();
  // Only the very first byte is tested for x, X or comma, before any white space. The loop tests
  // only the set of bytes, so "1--" passes and parsing of it then stops early.
  if (n <= 0 || p[0] == 'x' || p[0] == 'X' || p[0] == ',') return false;
  bool solid = false;
  for (int i = 0; i < n; ++i) {
    const char c = p[i];
    if (c == ' ' || c == '\t' || c == '\n') continue;
    if (c != ',' && c != '-' && c != 'x' && c != 'X' && !(c >= '0' && c <= '9')) {
      return false;
    }
    solid = true;
  }
  return solid;
}

void ZtRange::patternsplit(const ZtString& text, int& start, int& end,
                           int& step) {
  start = end = step = 1;
  RangeReader r(text);
  int64_t v = 0;
  // The casts are exact, because number() answers true only for values inside 32 bits.
  if (!r.number(v)) return;
  start = end = static_cast<int>(v);
  if (r.accept('-')) {
    if (!r.number(v)) return;
    end = static_cast<int>(v);
  }
  // Unlike addFirst, this step is neither made positive nor raised from 0.
  if (r.accept('x') || r.accept('X')) {
    if (!r.number(v)) return;
    step = static_cast<int>(v);
  }
}

void ZtRange::reorder(int mode) {
  switch (mode) {
    case 1:
      sort();
      binary();
      break;
    case 2:
      sort();
      break;
    case 3:
      sort();
      reverse();
      break;
    case 4:
      binary();
      break;
    case 5:
      reverse();
      break;
    default:
      break;
  }
}

void ZtRange::patternsplit(int mode, const ZtString& text, ZtStringList& out) {
  patternsplit(mode, text, out, INT_MAX);
}

int64_t ZtRange::expandFor(int mode, const ZtString& text, int64_t limit) {
  clear();
  // A reordering needs every value; the text's order needs only the first.
  const bool keepsOrder = mode < 1 || mode > 5;
  const int64_t all = addFirst(text, keepsOrder ? limit : INT64_MAX);
  reorder(mode);
  // The clamp makes a negative limit empty the list instead of passing a huge size.
  if (length() > limit) m_values.resize(static_cast<size_t>(std::max<int64_t>(limit, 0)));
  return all;
}

bool ZtRange::patternsplit(int mode, const ZtString& text, ZtStringList& out, int limit) {
  int room = limit;
  if (isrange(text)) {
    ZtRange range;
    const int64_t all = range.expandFor(mode, text, room);
    for (int v : range.m_values) out.push(std::make_unique<ZtString>(v));
    // True when nothing was left out; room is clamped at 0, so a negative limit is compared as 0.
    return all <= std::max(room, 0);
  }
  ZtStringList items;
  ZtSplit::splitcomma(text, items);
  for (int i = 0; i < items.length(); ++i) {
    const ZtString* item = items.get(i);
    ZtStringList tokens;
    ZtSplit::rangetokenize(*item, tokens);
    const int count = tokens.length();
    int bracket = 0;
    while (bracket < count && !isLoneBracket(tokens.get(bracket))) ++bracket;
    // Only a token that is exactly "[" counts; a "[" as the last token, or none at all, leaves the
    // item as it is.
    if (bracket + 1 >= count) {
      // Each unchanged item uses one unit of room; when none is left, the item is not appended and
      // false is answered.
      if (room-- <= 0) return false;
      out.push(std::make_unique<ZtString>(*item));
      continue;
    }
    ZtRange range;
    // Only the token right after "[" is expanded; if it yields no values, the item adds no strings
    // at all.
    const int64_t all = range.expandFor(mode, *tokens.get(bracket + 1), room);
    for (int v : range.m_values) {
      ZtString* name = new ZtString;
      for (int t = 0; t < count; ++t) {
        // The "[" and the token after the range are dropped; every other token, including those
        // before the "[", is copied in order.
        if (t == bracket || t == bracket + 2) continue;
        if (t == bracket + 1) {
          // The padding comes from the range token's first number, so "1-3" writes 1, 2, 3 but
          // "08-10" writes 08, 09, 10.
          name->integervalue(v, range.m_padding);
        } else {
          *name += *tokens.get(t);
        }
      }
      out.push(name);
    }
    // room still holds the allowance from before this item, which is at most how many strings
    // expandFor kept.
    if (all > std::max(room, 0)) return false;
    room -= static_cast<int>(all);
  }
  return true;
}
