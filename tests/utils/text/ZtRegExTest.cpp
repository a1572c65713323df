/*
 * Checks that ZtRegEx searches byte text (zero bytes and bytes above 127 included), appends
 * captured groups to a ZtStringList, caps groups at 33, and keeps the compiler's message for a
 * pattern that fails. It also checks the caseless option, copies, a fixed set of edge-case
 * answers, and very long subjects. A pcre2_compile_8 defined here counts compilations and forwards
 * each one to the library's definition. The counter lets the last tests check that one compiled
 * pattern serves many matches and is rebuilt only when the options change or compiling failed.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
// pcre2.h needs the code unit width set before it is included; 8 selects the byte-wide API, whose
// compile function is the one counted below.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>
#include <vector>

#include "utils/text/ZtRegEx.h"

// Apart from the other test files compiled in the same batch.
namespace zt_reg_ex_test {

namespace {

// Copies each entry by its stored length rather than as a C string, so captured zero bytes and
// high bytes compare exactly.
std::vector<std::string> texts(const ZtStringList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.length(); ++i)
    out.emplace_back(list.get(i)->value(), static_cast<size_t>(list.get(i)->length()));
  return out;
}

// Builds the ZtString from pointer and size so zero bytes inside the text survive; building it
// from a C string would cut the text at the first zero.
ZtString bytes(const std::string& s) { return ZtString(s.data(), static_cast<int>(s.size())); }

TEST(ZtRegEx, MatchesAnywhereInTheText) {
  struct Case {
    const char* pattern;
    std::string text;
    bool matches;
  };
  // Unanchored patterns match anywhere in the text, case counts by default, and the empty pattern
  // matches even empty text.
  const Case cases[] = {
      {"b+", "abbbc", true},
      {"^b", "abc", false},
      {"c$", "abc", true},
      {"x", "", false},
      {"", "", true},
      {"\\d{3}", "ab12cd345", true},
      {"ABC", "abc", false},
      {"a\\x00b", std::string("a\0b", 3), true},   // zero bytes are data
      {"\\xff$", std::string("ok\xff", 3), true},
      {"end", std::string("\0\0end", 5), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    ZtRegEx re(c.pattern);
    EXPECT_EQ(re.match(bytes(c.text)), c.matches);
    // A pattern that compiles leaves the error text empty, whether or not it matched.
    EXPECT_EQ(re.error().length(), 0);
  }
}

TEST(ZtRegEx, AppendsGroupsWithoutTheWholeMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
    std::vector<std::string> groups;
  };
  // Groups start at group 1, so the whole match is never listed. An unset group before a set one
  // comes back empty, as in "a(b)?(c)" on "ac" giving {"", "c"}.
  const Case cases[] = {
      {"got work:\\s*\\d+:(.+)\\s+-", "got work: 12:frame_0001 -", true, {"frame_0001"}},
      {"a(b)?(c)", "ac", true, {"", "c"}},
      {"(x)(y)?", "x", true, {"x"}},  // a trailing unset group is not reported
      {"abc", "abc", true, {}},
      {"(a)(b)", "zz", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    ZtRegEx re(c.pattern);
    ZtStringList groups;
    EXPECT_EQ(re.match(c.text, groups), c.matches);
    EXPECT_EQ(texts(groups), c.groups);
  }
}

TEST(ZtRegEx, GroupsAreAppendedToWhatTheListHolds) {
  ZtRegEx re("(\\w+)=(\\w+)");
  ZtStringList groups;
  // The entry already in the list stays first; the match only appends, giving {"kept", "key",
  // "value"}.
  groups.push(std::make_unique<ZtString>("kept"));
  EXPECT_TRUE(re.match("key=value", groups));
  EXPECT_EQ(texts(groups), (std::vector<std::string>{"kept", "key", "value"}));
}

TEST(ZtRegEx, ThirtyThreeGroupsFitAndMoreAreNotAppended) {
  std::string p33, t33;
  for (int i = 0; i < 33; ++i) {
    p33 += "(.)";
    // Letters cycle through a to z, so character 32 is 'a' + 32 % 26 = 'g', the value group 33
    // must hold.
    t33 += static_cast<char>('a' + i % 26);
  }
  ZtRegEx fits(p33.c_str());
  ZtStringList groups;
  EXPECT_TRUE(fits.match(t33.c_str(), groups));
  EXPECT_EQ(groups.length(), 33);
  EXPECT_EQ(std::string(groups.get(32)->value()), std::string(1, t33[32]));

  // With 34 groups the match still succeeds, but nothing at all is appended, not even the first
  // 33.
  ZtRegEx tooMany((p33 + "(.)").c_str());
  ZtStringList none;
  EXPECT_TRUE(tooMany.match((t33 + "z").c_str(), none));
  EXPECT_EQ(none.length(), 0);
}

TEST(ZtRegEx, BadPatternNeverMatchesAndKeepsTheMessage) {
  ZtRegEx re("a(b");
  ZtStringList groups;
  // Matching three times shows that a failed compile neither clears its message nor starts to
  // match.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(re.match("a(b"));
    EXPECT_GT(re.error().length(), 0);
    EXPECT_FALSE(re.match("ab", groups));
    EXPECT_GT(re.error().length(), 0);
  }
  EXPECT_EQ(groups.length(), 0);
  // The message is PCRE's compile error text, kept word for word.
  EXPECT_EQ(std::string(re.error().value()), "missing )");  // PCRE's own text
  ZtRegEx good("b");
  EXPECT_TRUE(good.match("ab"));
  EXPECT_EQ(good.error().length(), 0);
}

TEST(ZtRegEx, CaselessTakesEffectAtTheNextMatch) {
  ZtRegEx re("abc");
  EXPECT_FALSE(re.match("xABCx"));
  // Switching the option between matches takes effect at once; switching it back restores
  // case-sensitive matching.
  re.caseless(1);
  EXPECT_TRUE(re.match("xABCx"));
  EXPECT_TRUE(re.match("xAbCx"));
  re.caseless(0);
  EXPECT_FALSE(re.match("xABCx"));
  EXPECT_TRUE(re.match("xabcx"));
}

TEST(ZtRegEx, CaselessFileNameFilter) {
  // The flight checks skip ".", ".." and ".txt" in any letter case.
  ZtRegEx re("^(\\.|\\.\\.|\\.txt)$");
  re.caseless(1);
  struct Case {
    const char* name;
    bool skipped;
  };
  const Case cases[] = {{".", true},         {"..", true},       {".txt", true}, {".TXT", true},
                        {"readme.txt", false}, {"...", false}, {"run.sh", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(re.match(c.name), c.skipped);
  }
}

TEST(ZtRegEx, CopiesMatchOnTheirOwn) {
  ZtRegEx a("^k(\\d)$");
  a.caseless(1);
  EXPECT_TRUE(a.match("K1"));
  // The copy and the assigned object keep the caseless setting and match on their own. Both append
  // to one list, and the original still matches afterwards.
  ZtRegEx b(a);
  ZtRegEx c("never");
  c = a;
  ZtStringList groups;
  EXPECT_TRUE(b.match("K2", groups));
  EXPECT_TRUE(c.match("k3", groups));
  EXPECT_EQ(texts(groups), (std::vector<std::string>{"2", "3"}));
  EXPECT_TRUE(a.match("k4"));
}

// Cases where regular-expression libraries tend to part ways.  The answers
// were taken from the library the class was first built on and are kept as
// its contract: a match or not, the captured groups, and the compiler's
// message for a pattern that does not compile.
TEST(ZtRegEx, EdgeCasesKeepTheirAnswers) {
  struct Case {
    const char* what;
    std::string pattern;
    std::string text;
    bool caseless;
    bool matches;
    std::vector<std::string> groups;
    const char* error;
  };
  // Nine bytes: "caf", a high byte, a space, another high byte, 't' and a third high byte, so the
  // cases can probe bytes above 127.
  const std::string high("caf\xe9 \xc9t\xe9", 9);
  const Case cases[] = {
      // Empty matches.
      {"empty pattern", "", "abc", false, true, {}, ""},
      {"empty star", "x*", "abc", false, true, {}, ""},
      {"empty group", "(x*)", "abc", false, true, {""}, ""},
      {"empty text anchors", "^$", "", false, true, {}, ""},
      {"empty optional", "(a?)b", "b", false, true, {""}, ""},
      {"empty alternative", "(|a)(b)", "b", false, true, {"", "b"}, ""},
      {"nothing before end", "(\\d*)$", "ab", false, true, {""}, ""},
      // \C is one byte.
      {"\\C one byte", "a\\Cc", std::string("a\xff" "c", 3), false, true, {}, ""},
      {"\\C captures a high byte", "(\\C)$", std::string("ok\xff", 3), false, true, {"\xff"}, ""},
      {"\\C three bytes", "^\\C{3}$", std::string("a\xe9" "b", 3), false, true, {}, ""},
      {"\\C needs a byte", "a\\C", "a", false, false, {}, ""},
      // Bytes above 127: plain bytes, no letters, no case.
      {"high byte literal", "\xe9", high, false, true, {}, ""},
      {"high byte escape", "(\\xc9)", high, false, true, {"\xc9"}, ""},
      {"high range", "([\\x80-\\xff]+)", high, false, true, {"\xe9"}, ""},
      {"high byte no case", "^caf\xc9", high, true, false, {}, ""},
      {"high byte not a word", "^caf\\w", high, false, false, {}, ""},
      {"high byte not a space", "caf\\s", high, false, false, {}, ""},
      {"dot takes a high byte", "caf(.) ", high, false, true, {"\xe9"}, ""},
      {"ASCII case only", "CAF(.)", high, true, true, {"\xe9"}, ""},
      // The pattern ends at its first zero byte.
      {"pattern cut at zero", std::string("a\0zzz", 5), "xa", false, true, {}, ""},
      // Patterns that do not compile, with the compiler's message.
      {"missing )", "a(b", "a(b", false, false, {}, "missing )"},
      {"unmatched )", "a)", "a)", false, false, {}, "unmatched parentheses"},
      {"open class", "[a", "[a", false, false, {}, "missing terminating ] for character class"},
      {"class range", "[z-a]", "z", false, false, {}, "range out of order in character class"},
      {"nothing to repeat", "*a", "a", false, false, {}, "nothing to repeat"},
      {"quantifier order", "a{3,2}", "aaa", false, false, {}, "numbers out of order in {} quantifier"},
      {"quantifier size", "a{70000}", "a", false, false, {}, "number too big in {} quantifier"},
      {"trailing backslash", "ab\\", "ab", false, false, {}, "\\ at end of pattern"},
      {"trailing \\c", "ab\\c", "ab", false, false, {}, "\\c at end of pattern"},
      {"lookbehind length", "(?<=a+)b", "ab", false, false, {}, "lookbehind assertion is not fixed length"},
      {"lookbehind choice", "(?<=a|bc)d", "ad", false, true, {}, ""},
      {"missing group", "(a)\\2", "aa", false, false, {}, "reference to non-existent subpattern"},
      {"bad option", "(?z)a", "a", false, false, {}, "unrecognized character after (? or (?-"},
      {"POSIX class outside", "[:alpha:]", "a", false, false, {}, "POSIX named classes are supported only within a class"},
      {"unknown POSIX class", "[[:nope:]]", "a", false, false, {}, "unknown POSIX class name"},
      {"same name twice", "(?<n>a)(?<n>b)", "ab", false, false, {}, "two named subpatterns have the same name"},
      {"open comment", "a(?#b", "a", false, false, {}, "missing ) after comment"},
      {"octal too large", "\\400", "a", false, false, {}, "octal value is greater than \\377 in 8-bit non-UTF-8 mode"},
      {"case escapes", "\\Ua", "a", false, false, {}, "PCRE does not support \\L, \\l, \\N{name}, \\U, or \\u"},
      {"bad verb", "(*NOPE)a", "a", false, false, {}, "(*VERB) not recognized or malformed"},
      {"callout number", "(?C256)a", "a", false, false, {}, "number after (?C is > 255"},
      {"DEFINE branches", "(?(DEFINE)a|b)", "a", false, false, {}, "DEFINE group contains more than one branch"},
      {"condition branches", "(a)(?(1)a|b|c)", "a", false, false, {}, "conditional group contains more than two branches"},
      {"hex without brace", "\\x{41", "A", false, false, {}, "non-hex character in \\x{} (closing brace missing?)"},
  };
  // Each case runs twice, without and with a group list, and the error text must be the same both
  // times; the caseless option is set before the first match.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZtRegEx re(bytes(c.pattern));
    re.caseless(c.caseless ? 1 : 0);
    EXPECT_EQ(re.match(bytes(c.text)), c.matches);
    EXPECT_EQ(std::string(re.error().value()), c.error);
    ZtStringList groups;
    EXPECT_EQ(re.match(bytes(c.text), groups), c.matches);
    EXPECT_EQ(texts(groups), c.groups);
    EXPECT_EQ(std::string(re.error().value()), c.error);
  }
}

TEST(ZtRegEx, VeryLongSubject) {
  // A 4 MiB line: the search walks it whole.
  std::string line(4 << 20, 'a');
  line += "x";
  ZtRegEx end("a(x)$");
  ZtStringList groups;
  EXPECT_TRUE(end.match(bytes(line), groups));
  EXPECT_EQ(texts(groups), (std::vector<std::string>{"x"}));
  ZtRegEx absent("ab");
  EXPECT_FALSE(absent.match(bytes(line)));
  EXPECT_EQ(absent.error().length(), 0);
}

TEST(ZtRegEx, RepeatedGroupOverALongSubject) {
  // Each repetition of a group is one step of backtracking state; tens of
  // thousands of them are answered, not a crash on a full stack.
  std::string line(50000, 'a');
  line += "b";
  ZtRegEx re("^(a|b)*$");
  ZtStringList groups;
  EXPECT_TRUE(re.match(bytes(line), groups));
  // A repeated group keeps only its last repetition, here the final "b".
  EXPECT_EQ(texts(groups), (std::vector<std::string>{"b"}));
  ZtRegEx none("^(a|b)*c");
  EXPECT_FALSE(none.match(bytes(line)));
}

}  // namespace

// Counts the compilations: this definition stands in front of the library's
// own and passes each call on to it.
namespace {
// Reset by the test that reads it, since other tests in the process also compile patterns.
int g_compilations = 0;
}  // namespace

// extern "C" gives it the library's unmangled name, so ZtRegEx's compile calls reach this
// definition.
extern "C" pcre2_code_8* pcre2_compile_8(PCRE2_SPTR8 pattern, PCRE2_SIZE length, uint32_t options, int* error,
                                         PCRE2_SIZE* offset, pcre2_compile_context_8* context) {
  using Compile = pcre2_code_8* (*)(PCRE2_SPTR8, PCRE2_SIZE, uint32_t, int*, PCRE2_SIZE*, pcre2_compile_context_8*);
  // Looked up once, on the first call; RTLD_NEXT finds the next definition of the name after this
  // object, which is the library's.
  static const Compile next = reinterpret_cast<Compile>(dlsym(RTLD_NEXT, "pcre2_compile_8"));
  ++g_compilations;
  // All arguments pass through unchanged, so the compiled code and error reporting are exactly the
  // library's.
  return next(pattern, length, options, error, offset, context);
}

namespace {

TEST(ZtRegEx, CompilesOnceForManyMatches) {
  g_compilations = 0;
  ZtRegEx re("work:\\s*(\\d+)");
  ZtStringList groups;
  for (int i = 0; i < 500; ++i) {
    re.match("got work: 7");
    re.match("got work: 8", groups);
  }
  // A thousand matches, with and without groups, cost a single compilation.
  EXPECT_EQ(g_compilations, 1);
  re.caseless(1);  // new options: compiled once more
  // After the option change, 500 more matches add just one compilation, giving 2.
  for (int i = 0; i < 500; ++i) re.match("GOT WORK: 9");
  EXPECT_EQ(g_compilations, 2);
  EXPECT_EQ(groups.length(), 500);
  ZtRegEx bad("a(b");  // a pattern that does not compile is tried at every match
  bad.match("ab");
  bad.match("ab");
  // The count goes from 2 to 4 over two matches of the bad pattern, one failed compile each.
  EXPECT_EQ(g_compilations, 4);
}

TEST(ZtRegEx, ManyLinesThroughOneExpression) {
  // A job log is matched line by line with one expression.
  ZtRegEx re("got work:\\s*\\d+:(.+)\\s+-");
  ZtStringList groups;
  int matched = 0;
  for (int i = 0; i < 20000; ++i) {
    ZtString line("got work: ");
    // Appends i as decimal digits, as the expected "frame_19999" shows.
    line += i;
    line += ":frame_";
    line += i;
    line += " -";
    if (re.match(line, groups)) ++matched;
  }
  EXPECT_EQ(matched, 20000);
  EXPECT_EQ(groups.length(), 20000);
  // (.+) is greedy but must leave room for \s+-, so it ends right before " -" and captures
  // "frame_19999".
  EXPECT_EQ(std::string(groups.get(19999)->value()), "frame_19999");
}

}  // namespace

}  // namespace zt_reg_ex_test
