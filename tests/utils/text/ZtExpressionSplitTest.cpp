/*
 * Table-driven tests check how each ZtExpression splitter cuts a text into pieces. Every case's
 * text goes through text() into a ZtString of exact byte length, the splitter fills a
 * ZtStringList, and pieces() turns that list back into std::strings to compare with the expected
 * vector. runTable shares this path for every function of the Splitter signature. splitchar,
 * splitperiod, splitequal and splitbecomes take other arguments, so they have their own loops. The
 * last two tests check that only the given length is read and that several calls into one list
 * append.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/expression/ZtExpression.h"
#include "utils/record/ZtStringHash.h"
#include "utils/record/ZtStringList.h"

// Apart from the other test files compiled in the same batch.
namespace zt_expression_split_test {

namespace {

using Pieces = std::vector<std::string>;

// Each piece is copied with its stored length rather than up to a NUL, so the expected pieces
// holding a zero byte compare in full.
Pieces pieces(const ZtStringList& l) {
  Pieces out;
  for (int i = 0; i < l.length(); ++i) {
    out.emplace_back(l.get(i)->value(), static_cast<size_t>(l.get(i)->length()));
  }
  return out;
}

// Built from data and size together, so zero bytes inside a case's std::string reach the splitter
// as ordinary bytes.
ZtString text(const std::string& s) {
  return ZtString(s.data(), static_cast<int>(s.size()));
}

// name labels failures through SCOPED_TRACE; out lists the expected pieces in order.
struct Case {
  const char* name;
  std::string in;
  Pieces out;
};

using Splitter = void (*)(const ZtString&, ZtStringList&);

// Each case gets a fresh list, because the splitters append (see PiecesOfSeveralCallsAccumulate)
// and a shared list would carry pieces into the next case.
void runTable(Splitter f, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZtStringList out;
    f(text(c.in), out);
    EXPECT_EQ(pieces(out), c.out);
  }
}

// Expected rules: operator pairs such as >=, ==, !=, &&, ||, <<, => and <> are one token and are
// taken greedily from the left, so "!==" gives "!=" then "=" and "<<<" gives "<<" then "<". Quotes
// are dropped along with their backslash escapes, and a quote ends a word. Commas and periods stay
// inside words, and a leading minus is its own token.
TEST(ZtExpressionSplit, Tokenize) {
  runTable(ZtExpression::tokenize, {
      {"logic", "a>=b&&!c", {"a", ">=", "b", "&&", "!", "c"}},
      {"equality", "x==5", {"x", "==", "5"}},
      {"call with comma word", "f(1,2)", {"f", "(", "1,2", ")"}},
      {"escaped quotes", "\"say \\\"hi\\\"\"", {"say \"hi\""}},
      {"empty quotes", "''", {""}},
      {"single quote keeps double", "'a\"b'", {"a\"b"}},
      {"unterminated quote", "'abc", {"abc"}},
      {"backslash last byte", "\"ab\\", {"ab\\"}},
      {"negative number", "-5", {"-", "5"}},
      {"decimal word", "1.5 + x", {"1.5", "+", "x"}},
      {"bang equals", "a!=b", {"a", "!=", "b"}},
      {"bang twice", "!!a", {"!", "!", "a"}},
      {"single amp and bar", "a&b|c", {"a", "&", "b", "|", "c"}},
      {"double bar", "a||b", {"a", "||", "b"}},
      {"relation pairs", "<<< => <>", {"<<", "<", "=>", "<>"}},
      {"bang then double equals", "!==", {"!=", "="}},
      {"one-byte tokens", "(a)*b/c?d:e", {"(", "a", ")", "*", "b", "/", "c", "?", "d", ":", "e"}},
      {"quote ends a word", "ab'cd'", {"ab", "cd"}},
      {"white space of four kinds", " \t\r\na \n", {"a"}},
      {"zero byte is a word byte", std::string("a\0b c", 5), {std::string("a\0b", 3), "c"}},
      {"zero byte starts a word", std::string("\0+", 2), {std::string("\0", 1), "+"}},
      {"empty", "", {}},
      {"blank only", "  \t", {}},
  });
}

// Only parentheses, quotes and white space separate here, so operator bytes and commas stay inside
// one word.
TEST(ZtExpressionSplit, CallbackTokenize) {
  runTable(ZtExpression::callbacktokenize, {
      {"triggers", "complete(job1) and failed(job2)",
       {"complete", "(", "job1", ")", "and", "failed", "(", "job2", ")"}},
      {"quoted", "done('a b' \"c\\\"d\")", {"done", "(", "a b", "c\"d", ")"}},
      {"operators are word bytes", "a==b,c", {"a==b,c"}},
      {"empty", "", {}},
  });
}

// Braces group with nesting and no escapes, so in "{a\}b}" the first } closes the group, giving
// "a\" and then the word "b}". An unterminated brace takes the rest of the text. A brace met
// inside a word does not group.
TEST(ZtExpressionSplit, ValueTokenize) {
  runTable(ZtExpression::valuetokenize, {
      {"brace comma quote", "{mon 9-17} , 'x y'", {"mon 9-17", ",", "x y"}},
      {"call", "abc(1)", {"abc", "(", "1", ")"}},
      {"nested braces", "{a{b}c}", {"a{b}c"}},
      {"no escapes in braces", "{a\\}b}", {"a\\", "b}"}},
      {"unterminated brace", "{a {b}", {"a {b}"}},
      {"empty braces", "{}", {""}},
      {"comma inside word", "1,2 ,3", {"1,2", ",", "3"}},
      {"brace inside word", "a{b c}", {"a{b", "c}"}},
      {"quote ends word", "ab\"c\"", {"ab", "c"}},
      {"quotes and parens plain in braces", "{f('x)}", {"f('x)"}},
  });
}

// Brackets and the hyphen are tokens of their own, and blanks only separate.
TEST(ZtExpressionSplit, RangeTokenize) {
  runTable(ZtExpression::rangetokenize, {
      {"pattern", "frame[1-10]", {"frame", "[", "1-10", "]"}},
      {"blanks", " a [ 1 - 2 ]b", {"a", "[", "1", "-", "2", "]", "b"}},
      {"brackets alone", "[]]", {"[", "]", "]"}},
      {"empty", "", {}},
  });
}

// Pieces keep their blanks and quotes. Runs of upper-case letters and underscores, parentheses,
// and other text form separate pieces, as "echo FOO_BAR(x)" shows. A quote protects its contents
// only when it starts a piece: in "a 'b (c' d" the parenthesis still splits.
TEST(ZtExpressionSplit, CommandTokenize) {
  runTable(ZtExpression::commandtokenize, {
      {"macro call", "echo FOO_BAR(x)", {"echo ", "FOO_BAR", "(", "x", ")"}},
      {"quote kept whole", "'b (c' d", {"'b (c'", " d"}},
      {"quote inside a run", "a 'b (c' d", {"a 'b ", "(", "c' d"}},
      {"leading quote", "\"x\\\"y\"z", {"\"x\\\"y\"", "z"}},
      {"unterminated quote", "'ab(", {"'ab("}},
      {"underscore starts upper run", "_A_b", {"_A_", "b"}},
      {"upper ends lower run", "ab_1 9Cd", {"ab_1 9", "C", "d"}},
      {"leading blanks kept", "  x", {"  x"}},
      {"empty", "", {}},
  });
}

// Top-level commas split. Items are trimmed of blanks, CR and LF, while quotes and nested braces
// hide commas and stay in the item. An unterminated quote or brace gets its closers appended, e.g.
// "{a,{b}}". A final comma adds an empty item only when blanks follow it. Empty text gives no
// item, but "," or blanks alone give one empty item.
TEST(ZtExpressionSplit, Split) {
  runTable(ZtExpression::split, {
      {"trimmed", "a, b ,c", {"a", "b", "c"}},
      {"empty middle", "a,,b", {"a", "", "b"}},
      {"final comma", "a,", {"a"}},
      {"blank after final comma", "a, ", {"a", ""}},
      {"quoted and braced", "\"x,y\",{p,q}", {"\"x,y\"", "{p,q}"}},
      {"empty text", "", {}},
      {"comma only", ",", {""}},
      {"blank only", " \t", {""}},
      {"escape kept", "'a\\'b,c',d", {"'a\\'b,c'", "d"}},
      {"quote continues item", " k = 'a, b' x ,y", {"k = 'a, b' x", "y"}},
      {"brace continues item", "k={a,{b,c}}d,e", {"k={a,{b,c}}d", "e"}},
      {"unterminated quote closed", "a,'b,c", {"a", "'b,c'"}},
      {"unterminated brace closed", "{a,{b", {"{a,{b}}"}},
      {"backslash last byte in quote", "'a\\", {"'a\\'"}},
      {"stray closing brace", "a},b", {"a}", "b"}},
      {"CR and LF trimmed", "\r\na\n,b\r", {"a", "b"}},
      {"brace inside quote is plain", "'{',x", {"'{'", "x"}},
      {"other quote kind inside quote", "\"a'b,c\",d", {"\"a'b,c\"", "d"}},
      {"quote inside braces is plain", "{a',b},c", {"{a',b}", "c"}},
  });
}

// The hash form keeps one entry per key and keeps entries already present, so z plus a, b, a, c
// gives 4 keys, each holding its own text as value.
TEST(ZtExpressionSplit, SplitIntoHashCollapsesDuplicates) {
  ZtStringHash h;
  h.set(new ZtString("z"), ZtString("z"));  // kept: the hash is not cleared
  ZtExpression::split(ZtString("a, b,a ,c"), h);
  EXPECT_EQ(h.length(), 4);
  for (const char* k : {"a", "b", "c", "z"}) {
    SCOPED_TRACE(k);
    const ZtString* v = h.get(ZtString(k));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v->value()), k);
  }
}

// White space is removed everywhere except inside the first bracket pair, so "1-10 x2" becomes
// "1-10x2". A second bracket pair is ordinary, so its comma splits.
TEST(ZtExpressionSplit, SplitComma) {
  runTable(ZtExpression::splitcomma, {
      {"ranges", "1-10 x2, [1,2], 7", {"1-10x2", "[1,2]", "7"}},
      {"leading comma", ",5", {"", "5"}},
      {"empty middle", "a,,b", {"a", "", "b"}},
      {"final comma", "a,", {"a"}},
      {"blanks kept in brackets", "n[1, 2 ]x", {"n[1, 2 ]x"}},
      {"unterminated bracket", "a[1,2", {"a[1,2"}},
      {"second bracket is ordinary", "[1][2, 3]", {"[1][2", "3]"}},
      {"CR is white space", "a\r,b", {"a", "b"}},
      {"empty", "", {}},
  });
}

// A leading separator yields an empty first piece, but a trailing one adds nothing, so ".1." gives
// "" and "1". A NUL byte works as a separator too.
TEST(ZtExpressionSplit, SplitChar) {
  struct CharCase {
    const char* name;
    std::string in;
    char sep;
    Pieces out;
  };
  const CharCase cases[] = {
      {"periods", "1.2.3", '.', {"1", "2", "3"}},
      {"leading and trailing", ".1.", '.', {"", "1"}},
      {"doubled", "a..b", '.', {"a", "", "b"}},
      {"no separator", "abc", '.', {"abc"}},
      {"separator only", ".", '.', {""}},
      {"empty", "", '.', {}},
      {"NUL separator", std::string("a\0b", 3), '\0', {"a", "b"}},
  };
  for (const CharCase& c : cases) {
    SCOPED_TRACE(c.name);
    ZtStringList out;
    ZtExpression::splitchar(text(c.in), c.sep, out);
    EXPECT_EQ(pieces(out), c.out);
  }
  // splittab and splitslash follow the same trailing-separator rule as splitchar.
  runTable(ZtExpression::splittab, {
      {"tab, trailing tab dropped", "a\tb\t\tc\t", {"a", "b", "", "c"}},
      {"blank is no tab", "a b", {"a b"}},
  });
  runTable(ZtExpression::splitslash, {
      {"path", "/usr//lib/", {"", "usr", "", "lib"}},
  });
}

// Runs of blanks, tabs, CR and LF count as one separator, and no empty piece is produced.
TEST(ZtExpressionSplit, SplitSpace) {
  runTable(ZtExpression::splitspace, {
      {"runs", " a\tb\r\n c  ", {"a", "b", "c"}},
      {"blank only", " \t", {}},
      {"empty", "", {}},
  });
}

// The outputs start as "<" and ">" and are expected with those prefixes, so these tests require
// the two-part splitters to append to their outputs rather than replace them.
struct TwoPartCase {
  const char* name;
  std::string in;
  bool result;
  std::string left;
  std::string right;
};

// Only the first period splits; with none, the whole text goes left. The return value is not
// checked here.
TEST(ZtExpressionSplit, SplitPeriod) {
  const TwoPartCase cases[] = {
      {"class and name", "host.memory", true, "host", "memory"},
      {"no period", "memory", true, "memory", ""},
      {"first period only", "a.b.c", true, "a", "b.c"},
      {"leading period", ".x", true, "", "x"},
      {"empty", "", true, "", ""},
  };
  for (const TwoPartCase& c : cases) {
    SCOPED_TRACE(c.name);
    ZtString left("<");
    ZtString right(">");
    ZtExpression::splitperiod(text(c.in), left, right);
    EXPECT_EQ(std::string(left.value()), "<" + c.left);
    EXPECT_EQ(std::string(right.value()), ">" + c.right);
  }
}

// Blanks are removed throughout the key but only from the start of the value. Without an '=', the
// result is false, yet the key still receives the text with its blanks removed.
TEST(ZtExpressionSplit, SplitEqual) {
  const TwoPartCase cases[] = {
      {"blanks dropped from key, kept at value end", "my key = some value ", true, "mykey",
       "some value "},
      {"no equals sign", "no value", false, "novalue", ""},
      {"first equals sign", "a=b=c", true, "a", "b=c"},
      {"empty value", "a = \t", true, "a", ""},
      {"empty key", "=v", true, "", "v"},
      {"empty", "", false, "", ""},
  };
  for (const TwoPartCase& c : cases) {
    SCOPED_TRACE(c.name);
    ZtString key("<");
    ZtString value(">");
    EXPECT_EQ(ZtExpression::splitequal(text(c.in), key, value), c.result);
    EXPECT_EQ(std::string(key.value()), "<" + c.left);
    EXPECT_EQ(std::string(value.value()), ">" + c.right);
  }
}

// A colon splits only when it comes before any '=' and is not the last byte. "a: " succeeds with
// an empty right side because a blank follows the colon. Otherwise the result is false, and left
// gets the whole text without blanks.
TEST(ZtExpressionSplit, SplitBecomes) {
  const TwoPartCase cases[] = {
      {"colon", "a b : c d", true, "ab", "c d"},
      {"equals first", "a=b:c", false, "a", ""},
      {"colon before equals", "a:b=c", true, "a", "b=c"},
      {"no separator", "a b", false, "ab", ""},
      {"colon in last byte", "ab:", false, "ab:", ""},
      {"lone colon", ":", false, ":", ""},
      {"colon before last byte", "a:b", true, "a", "b"},
      {"colon then blank", "a: ", true, "a", ""},
      {"empty", "", false, "", ""},
  };
  for (const TwoPartCase& c : cases) {
    SCOPED_TRACE(c.name);
    ZtString left("<");
    ZtString right(">");
    EXPECT_EQ(ZtExpression::splitbecomes(text(c.in), left, right), c.result);
    EXPECT_EQ(std::string(left.value()), "<" + c.left);
    EXPECT_EQ(std::string(right.value()), ">" + c.right);
  }
}

// Length 3 exposes only "a,b" of the five bytes.
TEST(ZtExpressionSplit, OnlyTheGivenLengthIsRead) {
  // The bytes after the length are never part of a piece.
  const ZtString t("a,b,c", 3);
  ZtStringList out;
  ZtExpression::split(t, out);
  EXPECT_EQ(pieces(out), (Pieces{"a", "b"}));
}

// Each splitter is called twice on one list, so every piece of the first call must survive the
// second.
TEST(ZtExpressionSplit, PiecesOfSeveralCallsAccumulate) {
  const Splitter splitters[] = {
      ZtExpression::tokenize,       ZtExpression::callbacktokenize,
      ZtExpression::valuetokenize,  ZtExpression::rangetokenize,
      ZtExpression::commandtokenize, ZtExpression::split,
      ZtExpression::splitcomma,     ZtExpression::splittab,
      ZtExpression::splitslash,     ZtExpression::splitspace,
  };
  for (Splitter f : splitters) {
    ZtStringList out;
    f(ZtString("a"), out);
    f(ZtString("b"), out);
    EXPECT_EQ(pieces(out), (Pieces{"a", "b"}));
  }
}

}  // namespace

}  // namespace zt_expression_split_test
