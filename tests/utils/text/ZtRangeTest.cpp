/*
 * Tests of ZtRange, which parses comma lists of numbers and start-end items with a step into a
 * list of ints, and of its static helpers count, isrange and patternsplit. With x the step keeps
 * every step-th value from the start; with X it drops exactly those values. Parse cases also run
 * through count, so counting without expansion must agree with the constructor, including at the
 * 32-bit limits and the kMaxValues bound. Further tests cover value(), which writes the sorted
 * list back as compact text; chunk and partition, which cut it into text pieces; and patternsplit,
 * which expands name[range] patterns in several orders, optionally up to a limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/text/ZtRange.h"
#include "utils/record/ZtStringList.h"

// Apart from the other test files compiled in the same batch.
namespace zt_range_test {

namespace {

using Values = std::vector<int>;
using Pieces = std::vector<std::string>;

// Reads through get(i) for every index below length().
Values values(const ZtRange& r) {
  Values out;
  for (int i = 0; i < r.length(); ++i) out.push_back(r.get(i));
  return out;
}

Pieces pieces(const ZtStringList& l) {
  Pieces out;
  // Uses value() as a C string, which is enough because range pieces hold no zero bytes.
  for (int i = 0; i < l.length(); ++i) out.emplace_back(l.get(i)->value());
  return out;
}

struct ParseCase {
  const char* text;
  Values values;
};

// An empty range has no padding and the fixed type code 89, and get on it returns 0 rather than
// failing.
TEST(ZtRange, NewRangeIsEmpty) {
  ZtRange r;
  EXPECT_EQ(r.length(), 0);
  EXPECT_EQ(r.padding(), 0);
  EXPECT_EQ(r.type(), 89);
  EXPECT_EQ(r.get(0), 0);
}

// Expected rules: a start above the end counts down, a step of zero or less acts as 1, and a lone
// number with a step yields itself. Duplicates and text order are kept. Blanks, tabs and LF may
// surround numbers, but CR may not. Parsing stops at the first unreadable item, keeping earlier
// values, and the failing item adds nothing, so "1-5x" gives no value. Example: "1-10X3" drops 1,
// 4, 7 and 10, leaving 2, 3, 5, 6, 8, 9.
TEST(ZtRange, Parse) {
  const ParseCase cases[] = {
      {"1-5", {1, 2, 3, 4, 5}},
      {"5-1", {5, 4, 3, 2, 1}},
      {"1 - 5 x 2", {1, 3, 5}},
      {"10-1x3", {10, 7, 4, 1}},
      {"1-10X3", {2, 3, 5, 6, 8, 9}},
      {"10-1X3", {9, 8, 6, 5, 3, 2}},
      {"1-10x0", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"1-10x-1", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"1-5X1", {}},
      {"-3--1", {-3, -2, -1}},
      {"1-1", {1}},
      {"1-2x5", {1}},
      {"7", {7}},
      {"5x2", {5}},
      {"1,2-4x2,9", {1, 2, 4, 9}},
      {"\t1 ,\n2", {1, 2}},
      {"3,1,3", {3, 1, 3}},
      // Parsing stops at the first element it cannot read.
      {"1,5-,7", {1}},
      {"1,abc", {1}},
      {"1 2", {1}},
      {"1-5x", {}},
      {"1,,2", {1}},
      {"- 5", {}},
      {"1\r,2", {1}},
      {"", {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(values(ZtRange(ZtString(c.text))), c.values);
    // count must give the length the constructor would expand, without building the list.
    EXPECT_EQ(ZtRange::count(ZtString(c.text)), static_cast<int64_t>(c.values.size()));
  }
}

// Expansion near the 32-bit limits must end and must not wrap; numbers that
// do not fit in 32 bits stop parsing as a missing number does.
TEST(ZtRange, ParseAtTheLimitsOfInt) {
  // A step that would pass the end stops the walk instead of wrapping. For
  // "2147483640-2147483647x5", the next value after 2147483645 would be 2147483650, which is past
  // INT_MAX, so only two values come out. Leading zeros of any length are accepted.
  const ParseCase cases[] = {
      {"2147483646-2147483647", {2147483646, 2147483647}},
      {"2147483640-2147483647x5", {2147483640, 2147483645}},
      {"2147483647-2147483640x5", {2147483647, 2147483642}},
      {"2147483644-2147483647X2", {2147483645, 2147483647}},
      {"-2147483647--2147483648", {-2147483647, INT_MIN}},
      {"-2147483648--2147483641x5", {INT_MIN, -2147483643}},
      {"0-2147483647x2147483647", {0, 2147483647}},
      {"-2147483648-2147483647x2147483647", {INT_MIN, -1, 2147483646}},
      {"1-3x-2147483648", {1}},
      {"2147483647", {2147483647}},
      {"2147483648", {}},
      {"-2147483649", {}},
      {"1,2147483648,3", {1}},
      {"1-99999999999999999999", {}},
      {"1-5x4294967297", {}},
      {"00000000000000000000001", {1}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(values(ZtRange(ZtString(c.text))), c.values);
    EXPECT_EQ(ZtRange::count(ZtString(c.text)), static_cast<int64_t>(c.values.size()));
  }
}

// Texts that would expand past kMaxValues stop at that item instead of
// exhausting memory; the skip form with step 1 adds nothing without looping.
TEST(ZtRange, ExpansionIsBounded) {
  // An item that would exceed the bound is dropped, and so is everything after it.
  // "1-2147483647X1" adds nothing, so parsing continues to 4.
  const ParseCase cases[] = {
      {"5,0-2147483647,7", {5}},
      {"1-2147483647X1,4", {4}},
      {"2,-2147483648-2147483647X2,8", {2}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(values(ZtRange(ZtString(c.text))), c.values);
    EXPECT_EQ(ZtRange::count(ZtString(c.text)), static_cast<int64_t>(c.values.size()));
  }
  // A range of exactly kMaxValues fills to the bound, after which add of another value leaves the
  // length unchanged.
  const std::string limit = "1-" + std::to_string(ZtRange::kMaxValues);
  ZtRange full{ZtString(limit.c_str())};
  EXPECT_EQ(full.length(), ZtRange::kMaxValues);
  full.add(ZtString("9"));
  EXPECT_EQ(full.length(), ZtRange::kMaxValues);
  // Counting gives the same numbers without expanding.
  EXPECT_EQ(ZtRange::count(ZtString(limit.c_str())), ZtRange::kMaxValues);
  EXPECT_EQ(ZtRange::count(ZtString((limit + ",9").c_str())), ZtRange::kMaxValues);
  // The oversized second item is not counted, so only the 9 remains.
  EXPECT_EQ(ZtRange::count(ZtString("9,1-2147483647")), 1);
}

// add appends either parsed text or a single int, while parse drops the old values first.
TEST(ZtRange, AddAppendsAndParseReplaces) {
  ZtRange r(ZtString("1-2"));
  r.add(ZtString("5"));
  r.add(9);
  EXPECT_EQ(values(r), (Values{1, 2, 5, 9}));
  r.parse(ZtString("3"));
  EXPECT_EQ(values(r), (Values{3}));
}

// Padding is the width of the first number as written: "007-010" gives 3, and "1,0002" gives 1
// from "1". Empty or blank text keeps the earlier padding. Text that fails to parse resets it to
// 0, and clear() leaves it unchanged.
TEST(ZtRange, Padding) {
  struct Case {
    const char* before;
    const char* text;
    int padding;
  };
  const Case cases[] = {
      {"", "007-010", 3},
      {"", " 7", 1},
      {"", "-05", 2},
      {"007", "", 3},
      {"007", " \t", 3},
      {"007", "x1", 0},
      {"007", "-", 0},
      {"007", "1,0002", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " then " + c.text);
    ZtRange r(ZtString(c.before));
    r.parse(ZtString(c.text));
    EXPECT_EQ(r.padding(), c.padding);
  }
  ZtRange r(ZtString("007"));
  r.clear();
  EXPECT_EQ(r.padding(), 3);
}

// Outside indexes return 0, which cannot be told apart from a stored 0.
TEST(ZtRange, GetOutsideTheListIsZero) {
  ZtRange r(ZtString("4-6"));
  EXPECT_EQ(r.get(-1), 0);
  EXPECT_EQ(r.get(r.length()), 0);
  EXPECT_EQ(r.get(2), 6);
}

// has(text) is true when every value the text names is in the range, so text naming no value,
// empty or unreadable, gives true.
TEST(ZtRange, Has) {
  ZtRange r(ZtString("1-5"));
  EXPECT_TRUE(r.has(5));
  EXPECT_FALSE(r.has(6));
  EXPECT_TRUE(r.has(ZtString("2-4")));
  EXPECT_TRUE(r.has(ZtString("")));
  EXPECT_TRUE(r.has(ZtString("abc")));
  EXPECT_TRUE(r.has(ZtString("5,1,3")));
  EXPECT_FALSE(ZtRange(ZtString("1-3")).has(ZtString("2-4")));
}

// Binary order works on positions, not values: first, last, then midpoints level by level. For
// "1-10" that gives 1, 10, then 5, then 3 and 7, then the rest. So "3,1,2" stays 3, 1, 2.
TEST(ZtRange, Reorder) {
  struct Case {
    const char* name;
    const char* text;
    void (ZtRange::*op)();
    Values values;
  };
  const Case cases[] = {
      {"binary of ten", "1-10", &ZtRange::binary, {1, 10, 5, 3, 7, 2, 4, 6, 8, 9}},
      {"binary of four", "1-4", &ZtRange::binary, {1, 4, 2, 3}},
      {"binary of five", "1-5", &ZtRange::binary, {1, 5, 3, 2, 4}},
      {"binary of three", "3,1,2", &ZtRange::binary, {3, 1, 2}},
      {"binary keeps values", "9,7,7,1", &ZtRange::binary, {9, 1, 7, 7}},
      {"sort", "3,1,2,1", &ZtRange::sort, {1, 1, 2, 3}},
      {"reverse", "3,1,2", &ZtRange::reverse, {2, 1, 3}},
      {"sort empty", "", &ZtRange::sort, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZtRange r(ZtString(c.text));
    (r.*c.op)();
    EXPECT_EQ(values(r), c.values);
  }
}

// Values are sorted, duplicates dropped, and runs of three or more with an equal step become
// start-end or start-endxstep, while shorter runs stay listed. A run's last value never starts the
// next run. The first number is zero-padded to the padding width: "10-1" has padding 2 and prints
// "01-10". Between INT_MIN and 2147483647 the step would not fit in an int, so that list stays
// written out.
TEST(ZtRange, CompactValue) {
  struct Case {
    const char* text;
    const char* value;
  };
  const Case cases[] = {
      {"3,1,3", "1,3"},
      {"5", "5"},
      {"5,1", "1,5"},
      {"001-005", "001-5"},
      {"007,8,9,20", "007-9,20"},
      {"1,2,3,10,20,30", "1-3,10-30x10"},
      {"1,2,3,5,7", "1-3,5,7"},
      // The end of one run never starts another.
      {"1,2,3,4,6,8", "1-4,6,8"},
      {"1,3,5,6,7", "1-5x2,6,7"},
      {"1-10x2", "1-9x2"},
      {"10-1", "01-10"},
      {"-05--3", "-5--3"},
      {"1,2,4,8", "1,2,4,8"},
      {"2147483645-2147483647", "2147483645-2147483647"},
      {"-2147483647,0,2147483647", "-2147483647-2147483647x2147483647"},
      {"-2147483648,0,2147483647", "-2147483648,0,2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZtRange r(ZtString(c.text));
    EXPECT_EQ(std::string(r.value().value()), c.value);
  }
}

// value() also rewrites the stored list sorted and unique, and an empty range gives an undefined
// string.
TEST(ZtRange, ValueSortsAndRemovesDuplicatesInPlace) {
  ZtRange r(ZtString("3,1,3"));
  r.value();
  EXPECT_EQ(values(r), (Values{1, 3}));
  EXPECT_TRUE(ZtRange().value().isundef());
}

struct ChunkCase {
  int n;
  const char* text;
  Pieces pieces;
};

// Values are taken sorted and unique, in groups of at most n, and each group is written compactly
// without padding. The cases show a group can break further where steps differ: 1,2,4,8 by 2 gives
// four single pieces. An n of zero or less gives nothing.
TEST(ZtRange, Chunk) {
  const ChunkCase cases[] = {
      {3, "1-10", {"1-3", "4-6", "7-9", "10"}},
      {3, "1-9", {"1-3", "4-6", "7-9"}},
      {1, "1-3", {"1", "2", "3"}},
      {10, "1-10", {"1-10"}},
      {2, "1-9x2", {"1-3x2", "5-7x2", "9"}},
      {2, "5", {"5"}},
      {1, "1,5", {"1", "5"}},
      {2, "1,5", {"1-5x4"}},
      {2, "1,2", {"1-2"}},
      {2, "1,2,3,10", {"1-2", "3", "10"}},
      {2, "1,2,4,8", {"1", "2", "4", "8"}},
      {2, "3,1,3", {"1-3x2"}},
      {2, "001-004", {"1-2", "3-4"}},
      {2, "2147483644-2147483647", {"2147483644-2147483645", "2147483646-2147483647"}},
      {0, "1-5", {}},
      {-1, "1-5", {}},
      {3, "", {}},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " of " + c.text);
    ZtRange r(ZtString(c.text));
    ZtStringList out;
    r.chunk(c.n, out);
    EXPECT_EQ(pieces(out), c.pieces);
  }
}

// The part size is the length divided by n, rounded up: 10 values in 3 parts gives groups of 4, 4
// and 2. More parts than values gives one piece per value.
TEST(ZtRange, Partition) {
  const ChunkCase cases[] = {
      {2, "1-10", {"1-5", "6-10"}},
      {3, "1-10", {"1-4", "5-8", "9-10"}},
      {5, "1-2", {"1", "2"}},
      // Length is counted before duplicates go: 4 values in 2 parts.
      {2, "1,1,2,3", {"1-2", "3"}},
      {0, "1-10", {}},
      {1, "", {}},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " of " + c.text);
    ZtRange r(ZtString(c.text));
    ZtStringList out;
    r.partition(c.n, out);
    EXPECT_EQ(pieces(out), c.pieces);
  }
}

// chunk appends after the existing "kept" entry instead of clearing the list.
TEST(ZtRange, ChunkAppendsToTheList) {
  ZtStringList out;
  out.push(std::make_unique<ZtString>("kept"));
  ZtRange(ZtString("1-2")).chunk(5, out);
  EXPECT_EQ(pieces(out), (Pieces{"kept", "1-2"}));
}

// Only digits, '-', 'x', 'X', commas and blanks, tabs or LF are accepted, with a digit, a blank or
// '-' first. A CR, a NUL, a bracket or a semicolon fails the check, as does text that is empty or
// all blank.
TEST(ZtRange, IsRange) {
  struct Case {
    std::string text;
    bool result;
  };
  const Case cases[] = {
      {"1-10x2, 15", true}, {"7", true},       {"1-5X2", true},
      {" 1", true},         {"-1", true},      {"\t1\n", true},
      {"x5", false},        {"X5", false},     {",1", false},
      {"node[1-2]", false}, {"", false},       {"1\r", false},
      {" \t\n", false},     {"1;2", false},    {std::string("1\0", 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZtRange::isrange(ZtString(c.text.data(), static_cast<int>(c.text.size()))),
              c.result);
  }
}

// Unreadable text gives 1, 1, 1. A missing or oversized end gives end equal to start and step 1,
// and an oversized step becomes 1, while a zero or negative step is returned as written.
TEST(ZtRange, PatternSplitOneItem) {
  struct Case {
    const char* text;
    int start, end, step;
  };
  const Case cases[] = {
      {"5-9x2", 5, 9, 2},
      {"7", 7, 7, 1},
      {"", 1, 1, 1},
      {"shot_a", 1, 1, 1},
      {"10-1", 10, 1, 1},
      {"1-100X5", 1, 100, 5},
      {"1-10x-2", 1, 10, -2},
      {"1-10x0", 1, 10, 0},
      {"5x3", 5, 5, 3},
      {"5-x3", 5, 5, 1},
      {" 3 - 4 x 2", 3, 4, 2},
      {"-2147483648-2147483647", INT_MIN, INT_MAX, 1},
      {"2147483648-5", 1, 1, 1},
      {"5-2147483648", 5, 5, 1},
      {"5-6x2147483648", 5, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Zero starts show that all three outputs are assigned in each case.
    int start = 0, end = 0, step = 0;
    ZtRange::patternsplit(ZtString(c.text), start, end, step);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(step, c.step);
  }
}

// In these cases mode 0 keeps text order, 1 sorts and then orders binary, 2 sorts, 3 and 5
// reverse, 4 orders binary without sorting, and 7 keeps order. When the whole text is a plain
// range it expands as numbers without padding. Otherwise comma items are expanded one by one, only
// the first bracket of an item is expanded, an unclosed bracket still expands, "n[abc]" gives
// nothing, and empty items stay.
TEST(ZtRange, PatternSplitExpands) {
  struct Case {
    int mode;
    const char* text;
    Pieces out;
  };
  const Case cases[] = {
      {0, "node[01-03]", {"node01", "node02", "node03"}},
      {0, "a[8-10]b,c", {"a8b", "a9b", "a10b", "c"}},
      {0, "1-5x2", {"1", "3", "5"}},
      {0, "007", {"7"}},
      {0, "3,1", {"3", "1"}},
      {3, "1-4", {"4", "3", "2", "1"}},
      {1, "1-5", {"1", "5", "3", "2", "4"}},
      {1, "5,4,3,2,1", {"1", "5", "3", "2", "4"}},
      {2, "3,1,2", {"1", "2", "3"}},
      {4, "4,3,2,1", {"4", "1", "3", "2"}},
      {5, "1-3", {"3", "2", "1"}},
      {7, "3,1", {"3", "1"}},
      {3, "n[1-3]", {"n3", "n2", "n1"}},
      {0, "n[1-2], m[ 3 ]x", {"n1", "n2", "m3x"}},
      {0, "n[1-2]x[5]", {"n1x[5]", "n2x[5]"}},
      {0, "h[8-10]", {"h8", "h9", "h10"}},
      {0, "h[2147483646-2147483647]", {"h2147483646", "h2147483647"}},
      {0, "plain", {"plain"}},
      // Once the whole text is no plain range, a range item stays as it is.
      {0, "1-3,n[1-2]", {"1-3", "n1", "n2"}},
      {0, "n[1-2", {"n1", "n2"}},
      {0, "n[", {"n["}},
      {0, "n[abc]", {}},
      {0, "a,,b", {"a", "", "b"}},
      {0, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + c.text);
    ZtStringList out;
    ZtRange::patternsplit(c.mode, ZtString(c.text), out);
    EXPECT_EQ(pieces(out), c.out);
  }
}

// The bounded form gives the first limit strings of the whole expansion and
// answers whether nothing was left out, for every order; a range item is
// counted before it is expanded, so an item past the bound costs nothing.
TEST(ZtRange, PatternSplitWithALimitGivesTheStartOfTheWholeExpansion) {
  const char* const texts[] = {
      "1-6",        "6-1x2",      "1-9X3",    "4,2,9,1",   "node[01-05]",
      "a[1-3]b,c,d[7-8]",       "x,n[3-1],y", "n[abc],m",  "a,,b",     "",
      "n[1-3]x[5]", "1-3,n[1-2]", "5,0-2147483647,7",       "n[5,0-2147483647,7],m",
  };
  for (const char* text : texts) {
    for (int mode = 0; mode <= 6; ++mode) {
      ZtStringList whole;
      ZtRange::patternsplit(mode, ZtString(text), whole);
      const Pieces all = pieces(whole);
      const int n = static_cast<int>(all.size());
      // The limits surround n, so cutting before, at and past the full expansion, and negative
      // limits acting as 0, are all covered.
      for (int limit : {-1, 0, 1, 2, n - 1, n, n + 1, 1000}) {
        SCOPED_TRACE(std::string(text) + " mode " + std::to_string(mode) + " limit " +
                     std::to_string(limit));
        ZtStringList out;
        out.push(std::make_unique<ZtString>("kept"));
        const bool complete = ZtRange::patternsplit(mode, ZtString(text), out, limit);
        Pieces expected{"kept"};
        expected.insert(expected.end(), all.begin(), all.begin() + std::max(0, std::min(limit, n)));
        EXPECT_EQ(pieces(out), expected);
        // Completeness means that nothing was left out: n must fit within the limit, with a
        // negative limit taken as 0.
        EXPECT_EQ(complete, n <= std::max(limit, 0));
      }
    }
  }
}

// Ranges that name as many values as one range may hold, or more, under a
// small bound: the first strings, or none when the item names too many.
TEST(ZtRange, PatternSplitBoundsLargeRanges) {
  // max and over are kMaxValues and kMaxValues + 1 as text, built at run time so the cases follow
  // the constant.
  const std::string max = std::to_string(ZtRange::kMaxValues);
  const std::string over = std::to_string(ZtRange::kMaxValues + 1);
  struct Case {
    int mode;
    std::string text;
    int limit;
    Pieces out;
    bool complete;
  };
  // An item naming more than kMaxValues adds nothing and does not count as left out, so the result
  // stays true. "1,2,1-max" is one plain range whose total passes the bound, so its last item is
  // dropped, as in ExpansionIsBounded.
  const Case cases[] = {
      {0, "1-" + max, 3, {"1", "2", "3"}, false},
      {0, "n[1-" + max + "]", 2, {"n1", "n2"}, false},
      {0, "n[" + max + "-1]", 2, {"n" + max, "n" + std::to_string(ZtRange::kMaxValues - 1)}, false},
      {0, "n[1-" + max + "X2]", 2, {"n2", "n4"}, false},
      {3, "1-" + max, 2, {max, std::to_string(ZtRange::kMaxValues - 1)}, false},
      {2, max + "-1", 2, {"1", "2"}, false},
      {1, "1-" + max, 2, {"1", max}, false},
      // One value more than a range holds: the item adds nothing.
      {0, "1-" + over, 3, {}, true},
      {0, "n[1-" + over + "],m", 3, {"m"}, true},
      {0, "1,2,1-" + max, 5, {"1", "2"}, true},
      {0, "a[1-" + max + "],b[1-" + max + "]", 3, {"a1", "a2", "a3"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + c.text + " limit " + std::to_string(c.limit));
    ZtStringList out;
    EXPECT_EQ(ZtRange::patternsplit(c.mode, ZtString(c.text.c_str()), out, c.limit), c.complete);
    EXPECT_EQ(pieces(out), c.out);
  }
}

}  // namespace

}  // namespace zt_range_test
