// The flat option set: its reader, its options, loading and copying.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/ConfigTestText.h"
#include "support/FilesTestFolder.h"
#include "utils/config/ZtConfig.h"

// Apart from the other test files compiled in the same batch.
namespace zt_config_test {

using namespace configtest;

namespace {

// Parses the text into a fresh set. A false return from parse is recorded as a failure, but the
// set is still returned, so the caller's comparison also runs and shows what was read.
ZtConfig parsed(const std::string& text) {
  ZtConfig c;
  EXPECT_TRUE(c.parse(zs(text)));
  return c;
}

// Each case is read into a fresh set and rendered as name=[value] pairs in stored order, with
// escapes such as \n, \0 and \xC3 standing for those bytes. Note the pairs: "a =" as the very last
// bytes gives no option, but "a =" followed by blanks gives an empty one. An unclosed brace takes
// the rest of the text, line feed included, while an unclosed quote stops at the line end.
TEST(ZtConfig, Grammar) {
  struct Case {
    const char* name;
    std::string text;
    const char* options;
  };
  // The NUL case builds its std::string with an explicit length of 13, so the byte after x stays
  // in the text instead of ending the literal.
  const Case kCases[] = {
      {"bare value", "a = b\n", "a=[b]"},
      {"bare value keeps its first word", "a = b c\n", "a=[b]"},
      {"single quotes keep the blank", "a = 'b c'\n", "a=[b c]"},
      {"double quotes keep the blank", "a = \"b c\"\n", "a=[b c]"},
      {"braces keep the blank", "a = {b c}\n", "a=[b c]"},
      {"no blanks around =", "a=b", "a=[b]"},
      {"tabs around =", "a\t=\tb", "a=[b]"},
      {"= then line end", "a =   \nb = 1\n", "a=[] b=[1]"},
      {"= then comment", "a = # note\nb = 1", "a=[] b=[1]"},
      {"= and blanks at the end", "a =  \t", "a=[]"},
      {"= as last byte", "a =", ""},
      {"empty quotes", "a = \"\"", "a=[]"},
      {"empty braces", "a = {}", "a=[]"},
      {"braces over CR LF lines", "a = {one\r\ntwo}\r\nb = 2\r\n", "a=[one\\ntwo] b=[2]"},
      {"nested braces", "a = {x {y} z}", "a=[x {y} z]"},
      {"text after closing brace", "a = {x}} y\nb = 2", "a=[x] b=[2]"},
      {"unclosed brace runs to the end", "a = {open\nb = 2", "a=[open\\nb = 2]"},
      {"unclosed quote ends at the line end", "a = 'open\nb = 2", "a=[open] b=[2]"},
      {"CR dropped inside quotes", "a = 'x\ry'", "a=[xy]"},
      {"other quote inside quotes", "a = \"it's\"", "a=[it's]"},
      {"text after closing quote", "a = 'x' more # c\nb = 2", "a=[x] b=[2]"},
      {"bare value ends at #", "a=b#c\nd=e", "a=[b] d=[e]"},
      {"bare value ends at CR", "a = x\r\nb = y\r\n", "a=[x] b=[y]"},
      {"bare value cut before a high byte", "a = ab\xC3\xA9" "cd more\nb = 1", "a=[ab] b=[1]"},
      {"NUL byte in a bare value", std::string("a = x\0y\nb = 1", 13), "a=[x\\0y] b=[1]"},
      {"two-word name joined", "my name = v", "myname=[v]"},
      {"empty name", "= v", "=[v]"},
      {"high bytes in a name", "\xC3\xA9t\xC3\xA9 = 1", "\\xC3\\xA9t\\xC3\\xA9=[1]"},
      {"quotes and brackets in a name", "a'b[c] = 1", "a'b[c]=[1]"},
      {"# before = drops the word", "word # b = 2\n", "b=[2]"},
      {"line end before = drops the word", "word\na = 1", "a=[1]"},
      {"word at the end", "a = 1\nword", "a=[1]"},
      {"comment line", "# a = 1\nb = 2", "b=[2]"},
      {"indented comment", "  \t# a = 1\nb = 2", "b=[2]"},
      {"header skipped", "[section]\na = 1\n", "a=[1]"},
      {"option after header on its line", "[s] a = 1\n", "a=[1]"},
      {"unclosed header runs to the end", "[open\na = 1", ""},
      {"later value wins, first place kept", "a = 1\nb = 3\na = 2", "a=[2] b=[3]"},
      {"dollar text is plain", "a = ${b}\nb = $a", "a=[${b}] b=[$a]"},
      {"empty text", "", ""},
      {"bare value ends at a tab", "a = b\tc\nd = 1", "a=[b] d=[1]"},
      {"tab and CR inside a name dropped", "a\tb\rc = 1", "abc=[1]"},
      {"= then CR LF", "a =\r\nb = 1\r\n", "a=[] b=[1]"},
      {"CR before the value skipped", "a = \t\r b", "a=[b]"},
      {"# inside quotes kept", "a = 'x # y'\nb = \"p#q\"", "a=[x # y] b=[p#q]"},
      {"quotes and # inside braces kept", "a = {x # 'y' \"z\"}", "a=[x # 'y' \"z\"]"},
      {"header ends at its first ]", "[a]b]c = 1", "b]c=[1]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(parsed(c.text)), c.options);
  }
}

// revert gets a second text while options are already held. a keeps its first place and takes 4, c
// is appended, b is untouched, and the set is valid afterwards.
TEST(ZtConfig, ParseAddsToTheOptionsHeld) {
  ZtConfig c;
  c.parse("a = 1\nb = 2\n");
  c.revert("c = 3\na = 4\n");
  EXPECT_EQ(render(c), "a=[4] b=[2] c=[3]");
  EXPECT_TRUE(c.valid());
}

// The text parsed is the value of the option named text, which this same parse replaces. The
// expected result shows the whole text was still read: text keeps its first place with 2, and x is
// appended.
TEST(ZtConfig, ParsingItsOwnOption) {
  ZtConfig c;
  c.option("text", "x = 1\ntext = 2\n");
  c.parse(c.option("text"));
  EXPECT_EQ(render(c), "text=[2] x=[1]");
}

// A fresh set is not valid, and a missing option reads as empty. An empty name is a real option,
// and setting b again changes its value without moving it.
TEST(ZtConfig, Options) {
  ZtConfig c;
  EXPECT_FALSE(c.valid());
  EXPECT_TRUE(c.address().blank());
  EXPECT_EQ(str(c.option("missing")), "");
  EXPECT_FALSE(c.exists("missing"));
  c.option("b", "1");
  c.option("a", "2");
  c.option("b", "3");
  c.option("", "empty name");
  EXPECT_EQ(render(c), "b=[3] a=[2] =[empty name]");
  EXPECT_TRUE(c.exists("a"));
  EXPECT_TRUE(c.exists(""));
  // Storing a set's own option under its own name.
  c.option(c.option("a"), c.option("a"));
  EXPECT_EQ(render(c), "b=[3] a=[2] =[empty name] 2=[2]");

  // remove returns true only when the option was there, so a second call on the same name returns
  // false.
  EXPECT_TRUE(c.remove("a"));
  EXPECT_FALSE(c.remove("a"));
  EXPECT_FALSE(c.exists("a"));
  EXPECT_EQ(render(c), "b=[3] =[empty name] 2=[2]");
  // A name set again after its removal goes to the end, not back to its old place.
  c.option("a", "again");
  EXPECT_EQ(render(c), "b=[3] =[empty name] 2=[2] a=[again]");

  ZtStringList names = c.optionlist();
  EXPECT_EQ(str(names.join(",")), "b,,2,a");
  // into starts with an entry "old" that is absent from the result, so labels replaces the list's
  // content rather than adding to it.
  ZtStringList into;
  into.push(std::make_unique<ZtString>("old"));
  c.labels(into);
  EXPECT_EQ(str(into.join(",")), "b,,2,a");

  c.name("web");
  EXPECT_EQ(str(c.name()), "web");
}

// The match holds when every option of the other set has the same value here. An empty other set
// matches, an option absent here counts as empty, and names compare with case.
TEST(ZtConfig, MatchSubset) {
  ZtConfig here = parsed("a = 1\nb = 2\nc = \"\"\n");
  struct Case {
    const char* other;
    bool match;
  };
  const Case kCases[] = {
      {"", true},
      {"a = 1", true},
      {"a = 1\nb = 2\nc = ''", true},
      {"a = 2", false},
      {"d = x", false},
      {"d = ''", true},  // absent here reads as empty
      {"A = 1", false},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.other);
    EXPECT_EQ(here.matchsubset(parsed(k.other)), k.match);
  }
}

// inherit overwrites the values both sets hold (y becomes 4) and appends the other set's new
// options in its order. Inheriting from the set itself leaves it as it was.
TEST(ZtConfig, Inherit) {
  ZtConfig c = parsed("x = 1\ny = 2");
  c.inherit(parsed("z = 3\ny = 4\nw = 5"));
  EXPECT_EQ(render(c), "x=[1] y=[4] z=[3] w=[5]");
  c.inherit(c);
  EXPECT_EQ(render(c), "x=[1] y=[4] z=[3] w=[5]");
}

// With nothing left to read, get and peek both return 0 and eof is true. This holds whether the
// set is fresh or a parse has used up its text.
TEST(ZtConfig, CursorOperations) {
  ZtConfig c;
  EXPECT_TRUE(c.eof());
  EXPECT_EQ(c.get(), 0);
  EXPECT_EQ(c.peek(), 0);
  c.parse("ab");
  // The parse left the cursor at the end of the text.
  EXPECT_TRUE(c.eof());
  EXPECT_EQ(c.peek(), 0);
  EXPECT_EQ(c.get(), 0);
}

// display prints a count line, then one line per option as index: name=value. The quotes from the
// source are already gone from "two words".
TEST(ZtConfig, Display) {
  ZtConfig c = parsed("a = 1\nb = 'two words'");
  testing::internal::CaptureStdout();
  c.display();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "items: 2\n0: a=1\n1: b=two words\n");
}

// The buffer is zeroed and one byte less than its size is passed, so it stays NUL-terminated even
// if the host name is cut.
TEST(ZtConfig, HostIsTheSystemHostName) {
  char buf[1024] = {0};
  ASSERT_EQ(gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(str(ZtConfig::host()), buf);
}

// Both functions return exactly -1, 0 or 1, not just a sign, and the empty string orders before
// "a".
TEST(ZtConfig, SortFunctions) {
  ZtString a("a"), b("b"), empty("");
  for (auto f : {zt_config_sort_func, _zt_config_cmp}) {
    EXPECT_EQ(f(&a, &b), -1);
    EXPECT_EQ(f(&b, &a), 1);
    EXPECT_EQ(f(&a, &a), 0);
    EXPECT_EQ(f(&empty, &a), -1);
  }
}

// --- loading from files

TEST(ZtConfig, LoadReadsAndMergesFiles) {
  // The constructor that takes a path loads that file. The second load merges into the held
  // options: host is replaced in place, and extra is appended with its braced value keeping the
  // line feed.
  FilesTestFolder t;
  std::string first = t.write("first.conf", "# first\r\nport = 5\r\nhost = 'a b'\r\n");
  std::string second = t.write("second.conf", "host = c\nextra = {x\ny}\n");
  ZtConfig c{ZtString(first.c_str())};
  EXPECT_TRUE(c.valid());
  EXPECT_EQ(render(c), "port=[5] host=[a b]");
  c.load(second.c_str());
  EXPECT_TRUE(c.valid());
  EXPECT_EQ(render(c), "port=[5] host=[c] extra=[x\\ny]");
}

TEST(ZtConfig, LoadReadsLargeFilesToTheirEnd) {
  FilesTestFolder t;
  // Options on both sides of every block edge, and a NUL byte far in.
  std::string text;
  // The loop stops once the text passes 200000 bytes, with n counting the key lines. Each keyK
  // holds value(K+1), so the last key, key(n-1), holds value n.
  int n = 0;
  for (; text.size() < 200000; ++n)
    text += "key" + std::to_string(n) + " = value" + std::to_string(n + 1) + "\n";
  text += std::string("nul = a\0b\n", 10);
  // No line feed follows, so last appears only if reading runs to the file's final byte.
  text += "last = end";
  ZtConfig c{ZtString(t.write("big.conf", text).c_str())};
  ASSERT_TRUE(c.valid());
  ZtStringList names;
  c.labels(names);
  // n key lines, plus nul and last.
  EXPECT_EQ(names.length(), n + 2);
  EXPECT_EQ(str(c.option("key0")), "value1");
  EXPECT_EQ(str(c.option(zs("key" + std::to_string(n - 1)))), "value" + std::to_string(n));
  // The expected value is built with an explicit length, so the NUL byte inside it is compared
  // too.
  EXPECT_EQ(str(c.option("nul")), std::string("a\0b", 3));
  EXPECT_EQ(str(c.option("last")), "end");
}

// A failed load clears the valid flag and keeps the options already held. Constructing from the
// same path gives an empty, invalid set. Cut at its NUL byte, the last path would name good.conf,
// so its failure shows that the full bytes are used.
TEST(ZtConfig, UnreadablePathsClearValidAndChangeNothingElse) {
  FilesTestFolder t;
  mkdir((t / "dir").c_str(), 0755);
  std::string good = t.write("good.conf", "a = 1\n");
  struct Case {
    const char* name;
    std::string path;
  };
  const Case kCases[] = {
      {"missing file", t / "missing.conf"},
      {"directory", t / "dir"},
      {"empty path", ""},
      {"path with a NUL byte", good + std::string("\0x", 2)},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    // Each case starts from a set loaded from good.conf, so any change made by the failed load
    // would show.
    ZtConfig c{ZtString(good.c_str())};
    ASSERT_TRUE(c.valid());
    c.load(zs(k.path));
    EXPECT_FALSE(c.valid());
    EXPECT_EQ(render(c), "a=[1]");
    ZtConfig fresh{zs(k.path)};
    EXPECT_FALSE(fresh.valid());
    EXPECT_EQ(render(fresh), "");
  }
}

// --- copying

TEST(ZtConfig, CopyTakesNameAndOptionsButNotTheTextOrValidFlag) {
  // The copy constructor takes the name, address and options but starts invalid. Assigning over a
  // valid target leaves that target valid.
  ZtConfig src = parsed("b = 1\na = 2");
  src.name("web");
  src.address(ZtAddress(ZtString("10.1.2.3")));
  ZtConfig copied(src);
  EXPECT_EQ(str(copied.address().stringvalue()), "10.1.2.3");
  EXPECT_FALSE(copied.address().blank());
  EXPECT_FALSE(copied.valid());
  EXPECT_EQ(render(copied), "b=[1] a=[2]");
  EXPECT_EQ(str(copied.name()), "web");

  ZtConfig target = parsed("z = 9");
  ASSERT_TRUE(target.valid());
  target = src;
  EXPECT_TRUE(target.valid());
  EXPECT_EQ(render(target), "b=[1] a=[2]");
  // Deep: changing the copy leaves the source.
  target.option("a", "changed");
  EXPECT_EQ(str(src.option("a")), "2");
}

// Assigning or copying a set onto itself must keep its options, its name and its valid flag.
TEST(ZtConfig, SelfAssignmentKeepsEverything) {
  ZtConfig c = parsed("b = 1\na = 2");
  c.name("web");
  ZtConfig& same = c;
  c = same;
  c.copy(same);
  EXPECT_TRUE(c.valid());
  EXPECT_EQ(render(c), "b=[1] a=[2]");
  EXPECT_EQ(str(c.name()), "web");
}

}  // namespace

}  // namespace zt_config_test
