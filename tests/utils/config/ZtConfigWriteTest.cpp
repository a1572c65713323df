// Writing option sets back as text: the value forms, refusal of what no
// form carries, and the template rewriter.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/ConfigTestText.h"
#include "support/FilesTestFolder.h"
#include "utils/config/ZtConfig.h"
#include "utils/files/ZtFile.h"

// Apart from the other test files compiled in the same batch.
namespace zt_config_write_test {

using namespace configtest;

namespace {

// usetemplate writes this line before the options the template gave no place to. A template line
// equal to it is dropped, so repeated rewrites do not stack markers.
const char kMarker[] = "# these are not included in the template\n";

// Options are stored in the order listed, and a repeated name takes the later value.
ZtConfig setOf(std::initializer_list<std::pair<std::string, std::string>> options) {
  ZtConfig c;
  for (const auto& o : options) c.option(zs(o.first), zs(o.second));
  return c;
}

// Exactly one option of that name and value when the line is read.
bool readsBackAs(const std::string& line, const std::string& name, const std::string& value) {
  ZtConfig c;
  c.parse(zs(line));
  return render(c) == render(setOf({{name, value}}));
}

// writeline tries a bare value, then double quotes, then single quotes, then braces, and refuses
// when none of them reads back exactly. So "two words" gets double quotes, an inner double quote
// switches to single quotes, and both quotes or a line feed need braces. A CR is refused because
// the reader drops it in every form. Names with a blank, =, # or line feed, or starting with [,
// are refused too.
TEST(ZtConfigWrite, ValueForms) {
  struct Case {
    const char* name;
    std::string option;
    std::string value;
    std::string line;  // empty: refused (every written line ends in LF)
  };
  const Case kCases[] = {
      {"empty", "a", "", "a = \n"},
      {"plain", "a", "plain", "a = plain\n"},
      {"URL", "url", "http://h:80/p?q=1&r", "url = http://h:80/p?q=1&r\n"},
      {"NUL byte", "a", std::string("x\0y", 3), std::string("a = x\0y\n", 8)},
      {"blank inside", "a", "two words", "a = \"two words\"\n"},
      {"leading blank", "a", " x", "a = \" x\"\n"},
      {"trailing tab", "a", "x\t", "a = \"x\t\"\n"},
      {"#", "a", "x#y", "a = \"x#y\"\n"},
      {"high bytes", "a", "caf\xC3\xA9", "a = \"caf\xC3\xA9\"\n"},
      {"leading single quote", "a", "'x'", "a = \"'x'\"\n"},
      {"leading brace", "a", "{x}", "a = \"{x}\"\n"},
      {"brace inside", "a", "a{b", "a = a{b\n"},
      {"double quote", "a", "say \"hi\"", "a = 'say \"hi\"'\n"},
      {"leading double quote", "a", "\"x", "a = '\"x'\n"},
      {"both quotes", "a", "\"hi\" it's", "a = {\"hi\" it's}\n"},
      {"line feed", "a", "one\ntwo", "a = {one\ntwo}\n"},
      {"line feed and nested braces", "a", "{a\n{b}}", "a = {{a\n{b}}}\n"},
      {"closing brace in quotes", "a", "a}{b", "a = a}{b\n"},
      {"closing brace, line feed (injection)", "a", "x}\nevil = 1", ""},
      {"opening brace, line feed", "a", "x{\ny", ""},
      {"closing brace first, line feed", "a", "}{\n", ""},
      {"carriage return", "a", "x\ry", ""},
      {"CR LF", "a", "x\r\ny", ""},
      {"both quotes and a line feed with unbalanced braces", "a", "'\"\n}", ""},
      {"empty name", "", "v", " = v\n"},
      {"high bytes in the name", "\xC3\xA9t\xC3\xA9", "1", "\xC3\xA9t\xC3\xA9 = 1\n"},
      {"quotes and brackets inside the name", "a'b[c]", "1", "a'b[c] = 1\n"},
      {"blank in the name", "a b", "1", ""},
      {"leading blank in the name", " a", "1", ""},
      {"= in the name", "a=b", "1", ""},
      {"# in the name", "a#", "1", ""},
      {"line feed in the name", "x\ny", "1", ""},
      {"name opening a header", "[s]a", "1", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The line starts as "unchanged" so that a refused write can be seen to leave it alone.
    ZtString line("unchanged");
    bool ok = ZtConfig::writeline(zs(c.option), zs(c.value), line);
    if (c.line.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(str(line), "unchanged");
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(visible(str(line)), visible(c.line));
    // Besides matching the expected text, the written line must read back as exactly this one
    // option.
    EXPECT_TRUE(readsBackAs(str(line), c.option, c.value));
  }
}

// Random names and values over the bytes that matter to the grammar: the
// writer takes the first of the four forms that the reader gives back
// exactly, and refuses exactly when none does.
TEST(ZtConfigWrite, FirstFormThatReadsBack) {
  // The alphabet holds the bytes the grammar treats specially, plus two plain letters, a high byte
  // and NUL.
  const char alphabet[] = {'a', 'b', ' ', '\t', '"', '\'', '{', '}', '\n', '\r', '#', '=', '[', '\xC3', '\0'};
  // A fixed seed makes every run draw the same cases, so a failure repeats.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> len(0, 6), pick(0, sizeof alphabet - 1), namePick(0, 3);
  // The names "a b" and "x=y" never read back under their own names, so rounds that draw them must
  // be refused whatever the value.
  const char* names[] = {"k", "", "a b", "x=y"};
  int written = 0, refused = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string name = names[namePick(rng)];
    std::string value;
    for (int i = len(rng); i > 0; --i) value += alphabet[pick(rng)];
    SCOPED_TRACE(visible(name) + " = " + visible(value));
    std::string head = name + " = ";
    // These are the four forms in the order the writer tries them. expected stays empty when none
    // of them reads back.
    const std::string forms[] = {head + value + "\n", head + "\"" + value + "\"\n",
                                 head + "'" + value + "'\n", head + "{" + value + "}\n"};
    std::string expected;
    for (const std::string& f : forms) {
      if (readsBackAs(f, name, value)) {
        expected = f;
        break;
      }
    }
    ZtString line;
    bool ok = ZtConfig::writeline(zs(name), zs(value), line);
    // The writer must agree with that search both on whether it writes and on which form it uses.
    ASSERT_EQ(ok, !expected.empty());
    if (ok) {
      ASSERT_EQ(visible(str(line)), visible(expected));
      ++written;
    } else {
      ++refused;
    }
  }
  // Both counts must be large, so the draw exercises writing and refusing alike rather than mostly
  // one of them.
  EXPECT_GT(written, 500);
  EXPECT_GT(refused, 500);
}

// convert writes one line per option in stored order, in the same forms writeline chooses, and the
// text reads back as the same set. An empty set gives an empty text, which replaces what the
// output held.
TEST(ZtConfigWrite, ConvertWritesEveryOptionInOrder) {
  ZtConfig c = setOf({{"port", "80"}, {"title", "a b"}, {"script", "x\ny"}, {"empty", ""}});
  ZtString out;
  ASSERT_TRUE(c.convert(out));
  EXPECT_EQ(str(out), "port = 80\ntitle = \"a b\"\nscript = {x\ny}\nempty = \n");
  ZtConfig back;
  back.parse(out);
  EXPECT_EQ(render(back), render(c));

  ZtString none("unchanged");
  ASSERT_TRUE(ZtConfig().convert(none));
  EXPECT_EQ(str(none), "");
}

// A single value that no form can carry makes convert and usetemplate fail as a whole, leaving the
// output exactly as it was.
TEST(ZtConfigWrite, ConvertRefusesAValueThatWouldAddOptions) {
  ZtConfig c = setOf({{"a", "1"}, {"b", "x}\nevil = 1"}});
  ZtString out("unchanged");
  EXPECT_FALSE(c.convert(out));
  EXPECT_EQ(str(out), "unchanged");
  EXPECT_FALSE(c.usetemplate("a = 0\nb = 0\n", out));
  EXPECT_EQ(str(out), "unchanged");
}

// --- template rewriting

TEST(ZtConfigWrite, Templates) {
  // The first template line that names an option of the set, live or commented with # in column 0,
  // becomes the set's line; later ones are dropped. A live line for an option the set lacks gets #
  // in front, while a commented one stays. Names match from their first lower-case letter with
  // blanks removed. A name followed by a point is copied as is. A brace, even in a comment, joins
  // lines until it closes.
  struct Case {
    const char* name;
    std::string tmpl;
    std::string result;
  };
  // The set: port, dir, timeout, title (in this order).
  const Case kCases[] = {
      {"empty template", "",
       std::string(kMarker) + "port = 5000\ndir = /opt\ntimeout = 30\ntitle = \"a b\"\n\n"},
      {"commented default becomes live, comments kept",
       "# Example configuration\n#\n# port = 80\n\n# the title:\n#title=x\ndir = /x\ntimeout = 1\n",
       "# Example configuration\n#\nport = 5000\n\n# the title:\ntitle = \"a b\"\ndir = /opt\n"
       "timeout = 30\n"},
      {"live option the set lacks is commented out", "host = example\nport = 1\n",
       std::string("#host = example\nport = 5000\n") + kMarker +
           "dir = /opt\ntimeout = 30\ntitle = \"a b\"\n\n"},
      {"commented option the set lacks stays", "# host = example\nport = 1\ndir = 1\ntimeout = 1\ntitle = 1",
       "# host = example\nport = 5000\ndir = /opt\ntimeout = 30\ntitle = \"a b\"\n"},
      {"upper-case start matched from the first lower-case letter",
       "ZT_dir = /x\nPort = 1\nport = 2\ntimeout = 3\ntitle = 4\n",
       "dir = /opt\n#Port = 1\nport = 5000\ntimeout = 30\ntitle = \"a b\"\n"},
      {"name followed by a point is copied", "port.sub = 1\ntimeout.x\n[section]\n",
       std::string("port.sub = 1\ntimeout.x\n[section]\n") + kMarker +
           "port = 5000\ndir = /opt\ntimeout = 30\ntitle = \"a b\"\n\n"},
      {"second occurrence dropped", "port = 1\n# port = 2\nport = 3\ndir = 1\ntimeout = 1\ntitle = 1\n",
       "port = 5000\ndir = /opt\ntimeout = 30\ntitle = \"a b\"\n"},
      {"braced value spans lines", "dir = {a\nb}\nother = {c\nd}\nport=1\ntimeout=1\ntitle=1\n",
       "dir = /opt\n#other = {c\nd}\nport = 5000\ntimeout = 30\ntitle = \"a b\"\n"},
      {"marker line dropped", std::string("port = 1\n") + kMarker + "dir = 1\ntimeout = 1\ntitle = 1\n",
       "port = 5000\ndir = /opt\ntimeout = 30\ntitle = \"a b\"\n"},
      {"CR LF lines", "port = 1\r\n\r\n# note\r\n",
       std::string("port = 5000\n\r\n# note\r\n") + kMarker + "dir = /opt\ntimeout = 30\ntitle = \"a b\"\n\n"},
      {"line without a lower-case letter copied", "[SECTION]\nPORT_2 = 1\n123 = 4\n",
       std::string("[SECTION]\nPORT_2 = 1\n123 = 4\n") + kMarker +
           "port = 5000\ndir = /opt\ntimeout = 30\ntitle = \"a b\"\n\n"},
      {"blanks inside a key dropped", "po rt = 1\ndi\tr = 2\ntimeout = 3\ntitle = 4\n",
       "port = 5000\ndir = /opt\ntimeout = 30\ntitle = \"a b\"\n"},
      {"brace in a comment joins the next lines", "# example {\nport = 1\n}\ndir = 1\ntimeout = 1\ntitle = 1\n",
       std::string("# example {\nport = 1\n}\ndir = /opt\ntimeout = 30\ntitle = \"a b\"\n") + kMarker +
           "port = 5000\n\n"},
      {"indented # is no comment line", "  # host = x\n  # port = 1\ndir = 1\ntimeout = 1\ntitle = 1\n",
       "#  # host = x\nport = 5000\ndir = /opt\ntimeout = 30\ntitle = \"a b\"\n"},
      {"marker with more text kept",
       "# these are not included in the template \nport = 1\ndir = 1\ntimeout = 1\ntitle = 1\n",
       "# these are not included in the template \nport = 5000\ndir = /opt\ntimeout = 30\ntitle = \"a b\"\n"},
  };
  // Options that no line took are written after kMarker, followed by one empty line. A template
  // line that differs from the marker only by a trailing blank is kept as ordinary text.
  ZtConfig set = setOf({{"port", "5000"}, {"dir", "/opt"}, {"timeout", "30"}, {"title", "a b"}});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtString out("unchanged");
    // An indented # does not start a comment, so such a line is read as a live option line and is
    // either commented out or replaced.
    ASSERT_TRUE(set.usetemplate(zs(c.tmpl), out));
    EXPECT_EQ(visible(str(out)), visible(c.result));
  }
}

// Matching starts at the first lower-case letter, so Port in the template never meets the option
// Port. Its line is commented out as unknown, and the option lands after the marker.
TEST(ZtConfigWrite, OptionNotStartingLowerCaseAlwaysLandsInTheMarkerSection) {
  ZtConfig set = setOf({{"Port", "1"}});
  ZtString out;
  ASSERT_TRUE(set.usetemplate("Port = 2\n", out));
  EXPECT_EQ(str(out), std::string("#Port = 2\n") + kMarker + "Port = 1\n\n");
}

// The first rewrite adds a marker section. Feeding that output back drops the marker and keeps the
// options where they now stand, so the third rewrite equals the second, and the text still reads
// back as the set.
TEST(ZtConfigWrite, RewritingKeepsOneMarkerSectionAndTheValues) {
  ZtConfig set = setOf({{"port", "5000"}, {"script", "a\n{b}"}, {"quote", "it's \"x\""}});
  ZtString first, second, third;
  ASSERT_TRUE(set.usetemplate("# Sample\n# port = 80\nhost = x\n", first));
  EXPECT_EQ(str(first), std::string("# Sample\nport = 5000\n#host = x\n") + kMarker +
                            "script = {a\n{b}}\nquote = {it's \"x\"}\n\n");
  ASSERT_TRUE(set.usetemplate(first, second));
  EXPECT_EQ(str(second), "# Sample\nport = 5000\n#host = x\nscript = {a\n{b}}\nquote = {it's \"x\"}\n\n");
  ASSERT_TRUE(set.usetemplate(second, third));
  EXPECT_EQ(str(third), str(second));
  ZtConfig back;
  back.parse(third);
  EXPECT_EQ(render(back), render(set));
}

// loadtemplate uses the file's content as the template, and a missing file acts as an empty one,
// giving only the marker section. Saving and reloading shows that the commented-out old is no
// longer an option.
TEST(ZtConfigWrite, LoadTemplateAndSaveRoundTrip) {
  FilesTestFolder t;
  std::string path = t.write("zt.conf", "# comment kept\nport = 1\nold = x\n");
  ZtConfig set{ZtString(path.c_str())};
  ASSERT_TRUE(set.valid());
  set.option("port", "2");
  set.option("title", "a b");
  set.remove("old");
  ZtString out;
  ASSERT_TRUE(set.loadtemplate(path.c_str(), out));
  EXPECT_EQ(str(out), std::string("# comment kept\nport = 2\n#old = x\n") + kMarker + "title = \"a b\"\n\n");
  ASSERT_TRUE(ZtFile::save(path.c_str(), out));
  ZtConfig back{ZtString(path.c_str())};
  EXPECT_EQ(render(back), "port=[2] title=[a b]");

  ZtString fromMissing;
  ASSERT_TRUE(set.loadtemplate((t / "missing.conf").c_str(), fromMissing));
  EXPECT_EQ(str(fromMissing), std::string(kMarker) + "port = 2\ntitle = \"a b\"\n\n");
}

}  // namespace

}  // namespace zt_config_write_test
