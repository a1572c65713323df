#ifndef ZT_RANGE_H
#define ZT_RANGE_H

#include <cstdint>
#include <vector>

#include "utils/base/ZtBase.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtStringList.h"

// An ordered list of integers read from range text such as "1-10x2,15".
//
// Range text: items separated by commas; an item is a number, optionally
// followed by "-" and an end number, optionally followed by "x" or "X" and
// a step number.  A number is an optional minus sign directly followed by
// decimal digits.  Space, tab and LF may stand before every element.
//
//   a        the number a
//   a-b      every integer from a to b inclusive, counting down when b < a
//   a-bxs    a, then a plus or minus s (towards b) while not past b
//   a-bXs    the integers from a to b that a-bxs skips
//
// A negative step counts as its absolute value, a step of 0 as 1.  Parsing
// stops at the first element it cannot read; the values of the items before
// it remain and an item cut short adds nothing.  A number whose value does
// not fit in a signed 32-bit integer (below -2147483648 or above 2147483647)
// counts as a number that is not there: its digits are passed over and
// parsing stops at it.  Expansion counts in 64 bits, so ranges that end at
// either limit of the 32-bit integers expand exactly and end.
//
// One range holds at most kMaxValues values: an item that would take it
// past that adds nothing and parsing stops there, as for an unreadable item.
//
// Values may repeat and keep the order the text gives them until a
// reordering operation runs.  Nothing is reported: a text that cannot be
// parsed gives the values read before the fault, lookups outside the list
// give 0.
class ZtRange : public ZtBase {
 public:
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Fuzz builds: the same limit logic at a size an input can reach quickly.
  static constexpr int kMaxValues = 1 << 10;
#else
  static constexpr int kMaxValues = 1 << 24;
#endif

  ZtRange();
  // parse(text).
  explicit ZtRange(const ZtString& text);
  ~ZtRange() override;

  int type() const override { return 89; }

  // clear(), then add(text).
  void parse(const ZtString& text);

  // Appends the values of a range text.  The first number of the text sets
  // the padding to its count of digits (a minus sign not counted); a text
  // whose first non-blank byte is no digit or minus sign sets it to 0; an
  // empty or blank text leaves it unchanged.
  void add(const ZtString& text);
  // Appends one value.
  void add(int v);
  // The number of values parse(text) gives, found without expanding them:
  // a short text may name millions.
  static int64_t count(const ZtString& text);

  // Removes every value; the padding stays.
  void clear();

  int length() const;
  // The value at index i; 0 when i is outside 0 to length() - 1.
  int get(int i) const;
  // True when v is in the list.
  bool has(int v) const;
  // True when every value of the range text is in the list (also when the
  // text has no values).
  bool has(const ZtString& text) const;
  // Digits of the first number of the text last parsed; 0 after
  // construction.
  int padding() const;

  // Ascending order.
  void sort();
  void reverse();
  // Binary subdivision order: first, last, then the middles of the index
  // intervals, breadth first (1..10 becomes 1 10 5 3 7 2 4 6 8 9).  Lists
  // of 3 values or fewer stay as they are.
  void binary();

  // Sorts and removes duplicates, then answers the compact text: runs of
  // three or more equally spaced values as start-end (with "x" and the
  // spacing when it is above 1), the start zero-padded to padding(); other
  // values as plain decimals; all joined by commas.  An empty list answers
  // an undefined string.
  ZtString value();

  // Sorts and removes duplicates, then appends range texts of at most n
  // values each to out (runs as for value(), without padding); nothing
  // when n < 1 or the list is empty.
  void chunk(int n, ZtStringList& out);
  // chunk() with n = length() / parts rounded up, length counted before
  // duplicates are removed; nothing when parts < 1.
  void partition(int parts, ZtStringList& out);

  // True when every byte of text is a space, tab, LF, comma, minus sign,
  // digit, x or X, at least one is not white space and the first is not
  // x, X or a comma.  The empty text is false.
  static bool isrange(const ZtString& text);

  // Reads one item start[-end[xstep]].  start, end and step are set to 1;
  // when there is no start number (or it does not fit in 32 bits) all three
  // stay 1.  Otherwise end is set to start, an end number after "-"
  // replaces it, and a step number after "x" or "X" (which may follow the
  // start directly) replaces step, sign and all (a step of 0 stays 0).
  // Reading stops at the first missing part.
  static void patternsplit(const ZtString& text, int& start, int& end,
                           int& step);

  // Expands a range text or a comma list of name patterns into strings
  // appended to out.  mode reorders each expanded range: 1 sort then
  // binary, 2 sort, 3 sort then reverse, 4 binary, 5 reverse, any other
  // value keeps the text's order.
  //  - A plain range text (isrange) gives the decimal text of each value.
  //  - Otherwise each item of splitcomma(text) is cut by rangetokenize; when
  //    a "[" token has a token after it, that token is parsed as a range and
  //    each of its values gives one string: the item's tokens in order
  //    without the first "[", the range token replaced by the value
  //    zero-padded to the range's padding, and the token after the range
  //    token (normally "]") left out.  "node[01-03]" gives node01, node02,
  //    node03.  Any other item is appended unchanged.
  static void patternsplit(int mode, const ZtString& text, ZtStringList& out);
  // As above, but appends at most limit strings: expansion stops at the
  // limit.  Answers false when strings were left out.
  static bool patternsplit(int mode, const ZtString& text, ZtStringList& out, int limit);

 private:
  // add(text), keeping only the first limit of the values it appends (in
  // the text's order): an item is counted before it is expanded, so a short
  // text that names millions of values costs no more than limit of them.
  // Answers the number add(text) would have appended.
  int64_t addFirst(const ZtString& text, int64_t limit);
  // The values patternsplit takes from one range text: all of them, in the
  // order mode gives, or the first limit in the text's order when mode keeps
  // that order.  Answers their number before any was left out.
  int64_t expandFor(int mode, const ZtString& text, int64_t limit);
  void unique();
  void reorder(int mode);

  std::vector<int> m_values;
  int m_padding = 0;
};

#endif
