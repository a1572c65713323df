// The sectioned configuration reader: tokens, statements, parents and
// references.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/FilesTestFolder.h"
#include "utils/config/ZtConfigFile.h"

// Apart from the other test files compiled in the same batch.
namespace zt_config_file_test {

namespace {

// Copies exactly length() bytes from value(), so a NUL byte inside the text and the bytes after it
// are kept, unlike a C-string conversion.
std::string text(const ZtString& s) { return std::string(s.value(), s.length()); }

// LF and CR written as \n and \r, so that a rendering stays on one line.
std::string visible(const ZtString& s) {
  std::string out;
  for (char c : text(s)) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string joined(const ZtStringList& l) {
  std::string out;
  // A bar goes before every item but the first, so an empty list gives "" and an empty item shows
  // as two bars in a row: the items ", empty and " join to "||".
  for (int i = 0; i < l.length(); ++i) out += (i ? "|" : "") + visible(*l.get(i));
  return out;
}

// Every section, by name, as "[name] key=value key=value", options in their
// order, sections sorted by name and separated by blanks.
std::string render(const ZtConfigFile& f) {
  // keys() adds to the list it is given; names starts empty, so it holds only the section names.
  ZtStringList names;
  f.keys(names);
  std::vector<std::string> sorted;
  for (int i = 0; i < names.length(); ++i) sorted.push_back(text(*names.get(i)));
  // Sorting makes the rendering independent of the order keys() yields the names, so tests can
  // compare whole strings.
  std::sort(sorted.begin(), sorted.end());
  std::string out;
  for (const std::string& name : sorted) {
    // Every name came from keys(), so the lookup is expected to succeed and c is used without a
    // null check.
    const ZtConfig* c = f.config(ZtString(name.c_str()));
    if (!out.empty()) out += " ";
    out += "[" + name + "]";
    ZtStringList order;
    // labels() gives the option order, which is why a key set again later keeps its first place,
    // as in "known key keeps its place".
    c->labels(order);
    for (int i = 0; i < order.length(); ++i)
      out += " " + visible(*order.get(i)) + "=" + visible(c->option(*order.get(i)));
  }
  return out;
}

// With lower nonzero the text is written to a file in a test folder and read by the file
// constructor, the only shown way to pass the lowercase flag; otherwise parse() reads the string
// directly.
std::string parsed(const char* input, unsigned char lower = 0) {
  ZtConfigFile f;
  if (lower) {
    FilesTestFolder dir;
    // dir lives until this branch returns, so the file still exists while the constructor reads it
    // and while g is rendered.
    ZtConfigFile g(ZtString(dir.write("c.conf", input).c_str()), lower);
    return render(g);
  }
  f.parse(ZtString(input));
  return render(f);
}

TEST(ZtConfigFile, StatementTokens) {
  struct Case {
    const char* text;
    const char* tokens;
  };
  // Per the cases: blanks separate tokens, and a trailing run of blanks gives one empty token. A
  // comment runs to the line end and is dropped, but CR and LF stay as tokens. A brace group is
  // one token, with \} unescaped and other escapes kept. Quote marks are tokens of their own
  // around the unescaped content, and an open quote is closed at the line end. ":" splits a URL
  // but "/" does not, and bytes outside printable ASCII vanish.
  const Case kCases[] = {
      {"a = b", "a|=|b"},
      {"a:b[c]d=e}f\\g", "a|:|b|[|c|]|d|=|e|}|f|\\|g"},
      {"x # comment\ny", "x|\\n|y"},
      {"x#c\r\ny", "x|\\r|\\n|y"},
      {"w  ", "w|"},
      {"w", "w"},
      {"{two words\n\\} and \\x}rest", "two words\\n} and \\x|rest"},
      {"p{unclosed", "p|unclosed"},
      {"\"x\\\"y\\\\z\\q\"", "\"|x\"y\\z\\q|\""},
      {"\"open\nz", "\"|open|\"|z"},
      {"\"\"", "\"||\""},
      {"http://h:80/a,b-$c.d", "http|:|//h|:|80/a,b-$c.d"},
      {"k\xC3\xA9y\x01", "ky"},
      {"\x01\x02" "a\x7f =\x1f\x1f b\x80", "a|=|b"},
      {"\x01\x02 \xff", ""},  // the blank at the end alone
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtStringList out;
    // The preset item shows that tokenize() appends to the list rather than clearing it, so every
    // expectation starts with "kept|".
    out.push(std::make_unique<ZtString>("kept"));
    ZtConfigFile::tokenize(ZtString(c.text), out);
    EXPECT_EQ(joined(out), std::string("kept|") + c.tokens);
  }
}

TEST(ZtConfigFile, ValueTokensJoinBackToTheText) {
  struct Case {
    const char* text;
    const char* tokens;
  };
  // Values split at "$", braces, ".", "\", CR and runs of blanks or tabs, each kept as its own
  // token; LF stays inside a word, and an empty text gives no tokens.
  const Case kCases[] = {
      {"${a.b} c\t\td$", "$|{|a|.|b|}| |c|\t\t|d|$"},
      {"x\ny\r\\z", "x\\ny|\\r|\\|z"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtStringList out;
    ZtConfigFile::stringtokenize(ZtString(c.text), out);
    EXPECT_EQ(joined(out), c.tokens);
    // Joining with no separator must rebuild the input, which proves that no byte, blanks and tabs
    // included, is dropped by this tokenizer.
    EXPECT_EQ(text(out.join("")), c.text);
  }
}

TEST(ZtConfigFile, SelfExpansion) {
  // "${self..." and "$this" take the section name: "${self.port}" becomes "${web.port}" and
  // "$this" becomes "$web". A bare "self", and "self" after "$ " with a blank, stay as they are.
  EXPECT_EQ(text(ZtConfigFile::_localvalue("web", "${self.port} $this ${that} self $ self")),
            "${web.port} $web ${that} self $ self");
  // A name put in is read on as the text it is.
  EXPECT_EQ(text(ZtConfigFile::_localvalue("$", "$self{self $this")), "$${$ $$");
  // An empty name removes self and this, leaving "$" and "${}" behind.
  EXPECT_EQ(text(ZtConfigFile::_localvalue("", "a$self.b${this}")), "a$.b${}");
}

TEST(ZtConfigFile, Grammar) {
  struct Case {
    const char* name;
    const char* text;
    const char* sections;
  };
  // Traces worth knowing: unquoted words in a value are joined with no blank, so "two words" gives
  // "twowords". A parent's options are copied when the child's header is read, so z, added to base
  // later, is absent from child. A word with no "=" stops the whole parse, so b = 2 is lost. A
  // reference that leads back into a section still being resolved comes out empty. "$a/x" unquoted
  // reads "a/x" as the name and finds nothing.
  const Case kCases[] = {
      {"no header", "a = 1\nb = 2\n", "[default] a=1 b=2"},
      {"no keys, no section", "# only a comment\n\n[]\n", ""},
      {"comment after value", "a = 1 # note\n", "[default] a=1"},
      {"blanks at the end", "a = 1   ", "[default] a=1"},
      {"list header", "[a,b]\nk = v\n", "[a] k=v [b] k=v"},
      {"range header", "[n[1-3]]\nk = v\n", "[n1] k=v [n2] k=v [n3] k=v"},
      {"assignment after header", "[s] a = 1\n", "[s] a=1"},
      {"keys keep case", "[Web]\nPort = 1\n", "[Web] Port=1"},
      {"known key keeps its place", "[s]\na = 1\nb = 2\n[s]\na = 3\n", "[s] a=3 b=2"},
      {"parent copied as it stands",
       "[base]\nx = 1\n[child] : base\ny = 2\n[base]\nz = 3\n", "[base] x=1 z=3 [child] x=1 y=2"},
      {"two parents, later wins", "[p]\nx = 1\n[q]\nx = 2\n[c] : p q\n", "[c] x=2 [p] x=1 [q] x=2"},
      {"word without = ends the parse", "a = 1\nlonely\nb = 2\n", "[default] a=1"},
      {"point inside a word", "a.b = 1\n", "[default] a.b=1"},
      {"point alone names a section", "a . b = 1\n", "[a] b=1"},
      {"point at the very end", "a = 1\nb .", "[default] a=1"},
      {"= at the very end", "a = 1\nb =", "[default] a=1"},
      {"= and blanks at the very end", "a = 1\nb =  ", "[default] a=1 b="},
      {"drive letter key ends the parse", "P:/x = 1\nb = 2\n", ""},
      {"quoted key", "\"my key\" = 1\n", "[default] my key=1"},
      {"words joined", "k = two words\n", "[default] k=twowords"},
      {"quoted value keeps blanks", "k = \"two words\"\n", "[default] k=two words"},
      {"braced value keeps blanks", "k = {two words}\n", "[default] k=two words"},
      {"escaped brace", "k = {x\\}y}\n", "[default] k=x}y"},
      {"url", "u = http://host:80/x?a=b\n", "[default] u=http://host:80/x?a=b"},
      {"empty value", "a =\nb = 2\n", "[default] a= b=2"},
      {"braced single line end is empty", "a = {\n}\nb = 2\n", "[default] a= b=2"},
      {"open quote ends at line end", "a = \"open\nb = 2\n", "[default] a=open b=2"},
      {"escaped quote alone", "a = \"\\\"\"\nb = 2\n", "[default] a="},
      {"high bytes vanish", "k\xC3\xA9y = v\xE2\x82\xAC" "1\n", "[default] ky=v1"},
      {"CR LF with braced CR",
       "[s]\r\na = {l1\r\nl2}\r\nb = 2\r\n", "[s] a=l1\\r\\nl2 b=2"},
      {"self name", "[web]\nn = ${self._}\n", "[web] n=web"},
      {"scope and self names", "[base]\nn = ${_}\nm = ${self._}\n[child] : base\n",
       "[base] n=base m=base [child] n=child m=base"},
      {"plain references keep blanks", "[s]\na = 1\nb = 2\nc = \"$a $b\"\n",
       "[s] a=1 b=2 c=1 2"},
      {"braces end a name", "[s]\na = 1\nb = $a/x\nc = \"${a}/x\"\n", "[s] a=1 b= c=1/x"},
      {"braces outside quotes are dropped", "[s]\na = 1\nc = ${a}/x\n", "[s] a=1 c="},
      {"dollar at the end", "a = x$\n", "[default] a=x"},
      {"dotted reference", "[web]\nport = 80\n[site]\nurl = \"http://h:${web.port}/\"\n",
       "[site] url=http://h:80/ [web] port=80"},
      {"reference into a named section", "web . port = 8080\nurl = ${web.port}\n",
       "[default] url=8080 [web] port=8080"},
      {"missing section", "a = \"<${nosuch.key}>\"\n", "[default] a=<>"},
      {"absent option", "a = \"<${nosuch}>\"\n", "[default] a=<>"},
      {"name runs to a separator", "a = \"<$nosuch>\"\n", "[default] a=<"},
      {"plain reference reads the scope",
       "[base]\nv = base\nw = $v\n[child]\nv = child\nq = ${base.w}\n",
       "[base] v=base w=base [child] v=child q=child"},
      {"chain through sections", "[a]\nx = \"${b.x}!\"\n[b]\nx = \"${c.x}?\"\n[c]\nx = 1\n",
       "[a] x=1?! [b] x=1? [c] x=1"},
      {"cycle between sections", "[a]\nx = \"p${b.x}\"\n[b]\nx = \"q${a.x}\"\nok = 1\n",
       "[a] x=p [b] x= ok=1"},
      {"cycle on itself", "x = ${self.x}\ny = 2\n", "[default] x= y=2"},
      {"section name by a dotted _", "[web]\nport = 1\n[site]\nn = \"${web._}\"\n",
       "[site] n=web [web] port=1"},
      {"plain reference takes the stored form", "[s]\nc = \"<${b}>\"\nb = \"$a\"\na = 1\n",
       "[s] c=<$a> b=1 a=1"},
      {"last created section resolved first", "[a]\nx = \"${b.y}\"\n[b]\ny = \"$z\"\nz = 1\n",
       "[a] x=1 [b] y=1 z=1"},
      {"named assignment leaves the current sections", "[s]\nt . k = 1\nm = 2\n",
       "[s] m=2 [t] k=1"},
      // Values without "$" come out as read, separators and all.
      {"value without references", "[s]\nk = {a.b\\c{d}\nm = self.this\n",
       "[s] k=a.b\\c{d m=self.this"},
      {"dropped byte before a dollar", "a = x\x01$\nb = \x02y\n", "[default] a=x b=y"},
  };
  // Each case parses a new configuration from the string, so no section carries over between
  // cases.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parsed(c.text), c.sections);
  }
}

TEST(ZtConfigFile, ManyReferencesFanningOutStopQuickly) {
  // Each value names the next one twice: resolving the first would take
  // 2^30 steps without a bound.
  std::string t = "[s]\n";
  // v0 names v1 twice, v1 names v2 twice, and so on down to v29, which names v30 twice; v30 is
  // plain text.
  for (int i = 0; i < 30; ++i)
    t += "v" + std::to_string(i) + " = ${s.v" + std::to_string(i + 1) + "}${s.v" +
         std::to_string(i + 1) + "}\n";
  t += "v30 = x\n";
  ZtConfigFile f;
  f.parse(ZtString(t.c_str()));
  // v0 comes out empty because resolution is cut off rather than allowed to double thirty times;
  // v29 is one step from v30 and gives two copies of "x".
  EXPECT_EQ(text(f.config("s")->option("v0")), "");
  EXPECT_EQ(text(f.config("s")->option("v29")), "xx");
}

// A chain of sections s0 -> s1 -> ... -> sN, each value naming the next
// section's, written deepest section first: s0, created last, is resolved
// first and finds every link still unresolved, so it nests N deep.  Up to
// ZT_CONFIG_FILE_MAX_NESTING links resolve; one more yields the empty text.
TEST(ZtConfigFile, ReferenceChainAtTheNestingLimit) {
  // Pinning the constant keeps the 31, 32 and 33 link cases on either side of the limit.
  ASSERT_EQ(ZT_CONFIG_FILE_MAX_NESTING, 32);
  struct Case {
    int links;
    const char* head;
  };
  const Case kCases[] = {{31, "end"}, {32, "end"}, {33, ""}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.links) + " links");
    // The deepest section is written first and holds the text; s0 is written last, so it is the
    // last one created.
    std::string t = "[s" + std::to_string(c.links) + "]\nx = end\n";
    for (int i = c.links - 1; i >= 0; --i)
      t += "[s" + std::to_string(i) + "]\nx = \"${s" + std::to_string(i + 1) + ".x}\"\n";
    ZtConfigFile f;
    f.parse(ZtString(t.c_str()));
    EXPECT_EQ(text(f.config("s0")->option("x")), c.head);
    // s1 is one link shorter than s0, at most 32 links in every case, so it always reaches "end".
    EXPECT_EQ(text(f.config("s1")->option("x")), "end");
  }
}

// An 18-byte text whose header asks for a million sections: the headers
// of one text name at most ZT_CONFIG_FILE_MAX_SECTIONS (10,000), and the
// debug stream says so.
TEST(ZtConfigFile, AMillionSectionsAskedGiveTheLimit) {
  ASSERT_EQ(ZT_CONFIG_FILE_MAX_SECTIONS, 10000);
  ASSERT_EQ(ZT_CONFIG_FILE_MAX_SETTINGS, 100000);
  testing::internal::CaptureStdout();
  ZtConfigFile f;
  // 14 header bytes, a newline and "x=1" make the 18 bytes; the header alone would expand to a
  // million names.
  f.parse(ZtString("[n[1-1000000]]\nx=1"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("WARNING: configuration headers name more than 10000 sections; the rest "
                     "are not expanded.\n"),
            std::string::npos)
      << out;
  ZtStringList names;
  f.keys(names);
  // Exactly n1 to n10000 are created; the 10000 settings of x stay under the 100000 limit, so each
  // section still gets x = 1.
  EXPECT_EQ(names.length(), 10000);
  ASSERT_NE(f.config("n10000"), nullptr);
  EXPECT_EQ(text(f.config("n10000")->option("x")), "1");
  EXPECT_EQ(f.config("n10001"), nullptr);
}

// The limits at work, made small: header names (counted also when their
// sections exist) and option settings (an assignment counts once per
// current section).
TEST(ZtConfigFile, SectionAndSettingLimits) {
  const char kNames[] = "WARNING: configuration headers name more than 10 sections; the rest are "
                        "not expanded.\n";
  const char kSettings[] = "WARNING: configuration text sets more than 30 options; the rest is not "
                           "read.\n";
  struct Case {
    const char* name;
    const char* text;
    const char* sections;
    const char* warning;
  };
  const Case kCases[] = {
      {"a range past the limit", "[n[1-20]]\n",
       "[n1] [n10] [n2] [n3] [n4] [n5] [n6] [n7] [n8] [n9]", kNames},
      {"names counted across headers; a header past the limit selects none",
       "[a[1-4]]\nx=1\n[a[1-4],b[1-4],c]\ny=2\n[d]\nz=3\nd . w = 4\n",
       "[a1] x=1 y=2 [a2] x=1 y=2 [a3] x=1 y=2 [a4] x=1 y=2 [b1] y=2 [b2] y=2 [d] w=4", kNames},
      {"exactly the limit; the default section is no header name",
       "v=0\n[a[1-5]]\nx=1\n[a[1-5]]\ny=2\n",
       "[a1] x=1 y=2 [a2] x=1 y=2 [a3] x=1 y=2 [a4] x=1 y=2 [a5] x=1 y=2 [default] v=0", ""},
      {"settings past the limit end the reading",
       "[a[1-10]]\nx=1\ny=2\nz=3\nw=4\n",
       "[a1] x=1 y=2 z=3 [a10] x=1 y=2 z=3 [a2] x=1 y=2 z=3 [a3] x=1 y=2 z=3 [a4] x=1 y=2 z=3 "
       "[a5] x=1 y=2 z=3 [a6] x=1 y=2 z=3 [a7] x=1 y=2 z=3 [a8] x=1 y=2 z=3 [a9] x=1 y=2 z=3",
       kSettings},
      {"named settings count too", "[a]\nx=1\n" "b . x = 1\nb . y = 1\n", "[a] x=1 [b] x=1 y=1",
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    ZtConfigFile f;
    // With 10 names and 30 settings allowed: in the second case a1 to a4 count 4, the second
    // header counts them again (8), then b1 and b2 reach 10; b3 and c are not expanded, [d]
    // selects no section so z=3 is lost, and "d . w" still creates d. In the fourth case 10
    // sections times 3 options is 30, so w would be the 31st setting.
    f._limits(10, 30);
    f.parse(ZtString(c.text));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(render(f), c.sections);
    // Once, after the mark.
    if (*c.warning) {
      EXPECT_NE(out.find(c.warning), std::string::npos) << out;
      // The first and last match being at the same place means the warning is printed once, even
      // though more names or settings follow.
      EXPECT_EQ(out.find(c.warning), out.rfind(c.warning)) << out;
    } else {
      // Below the limits nothing at all goes to stdout.
      EXPECT_EQ(out, "");
    }
  }
}

TEST(ZtConfigFile, LowerCaseFlagLowersHeadersAndParentsOnly) {
  // BASE finds base after lowering, but option keys and the section named in "Other . K" keep
  // their case.
  EXPECT_EQ(parsed("[Base]\nX = 1\n[Web] : BASE\nPort = 2\nOther . K = 3\n", 1),
            "[Other] K=3 [base] X=1 [web] X=1 Port=2");
}

TEST(ZtConfigFile, MissingParentIsReportedAndSkipped) {
  struct Case {
    const char* text;
    unsigned char lower;
    const char* sections;
    const char* warning;
  };
  const Case kCases[] = {
      {"[child] : base other\nk = 1\n[base]\nx = 1\n", 0, "[base] x=1 [child] k=1",
       "WARNING: child missing parent base... skipping.\n"
       "WARNING: child missing parent other... skipping.\n"},
      {"[Child] : Base\n", 1, "[child]", "WARNING: child missing parent Base... skipping.\n"},
      {"[a,b] : a\nk = 1\n", 0, "[a] k=1 [b] k=1", ""},
      {"[a,b] : x\nk = 1\n", 0, "[a] k=1 [b] k=1", "WARNING: a,b missing parent x... skipping.\n"},
      {"[n[1-2]] : P\n", 1, "[n1] [n2]", "WARNING: n[1-2] missing parent P... skipping.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Each missing parent gives its own warning on stderr, naming the header as written ("a,b",
    // "n[1-2]") and the parent in its written case even when the section name is lowered. In
    // "[a,b] : a" the parent a, listed in the same header, is found.
    testing::internal::CaptureStderr();
    std::string sections = parsed(c.text, c.lower);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    EXPECT_EQ(sections, c.sections);
  }
}

TEST(ZtConfigFile, DefaultSectionName) {
  ZtConfigFile f;
  EXPECT_EQ(text(f.default_section_name()), "default");
  // The name must be set before parse(); statements before any header then go into "direct".
  f.default_section_name("direct");
  f.parse("a = 1\n[other]\nb = 2\n");
  EXPECT_EQ(render(f), "[direct] a=1 [other] b=2");
}

TEST(ZtConfigFile, ParsingAgainAddsToSections) {
  ZtConfigFile f;
  f.parse("[s]\na = 1\n");
  // The second parse adds to the existing s; $b in t looks only in t, which has no b, so c comes
  // out empty.
  f.parse("[s]\nb = 2\n[t]\nc = $b\n");
  EXPECT_EQ(render(f), "[s] a=1 b=2 [t] c=");
  EXPECT_EQ(f.type(), 80);
  ZtStringList names;
  // keys() appends after the preset item: "kept", s and t make 3.
  names.push(std::make_unique<ZtString>("kept"));
  f.keys(names);
  EXPECT_EQ(names.length(), 3);
  EXPECT_EQ(text(*names.get(0)), "kept");
}

TEST(ZtConfigFile, MissingFileReadsAsEmpty) {
  FilesTestFolder dir;
  // Neither a missing file nor a folder raises an error here; both leave the configuration without
  // sections.
  ZtConfigFile missing(ZtString((dir / "none.conf").c_str()), 0);
  EXPECT_EQ(render(missing), "");
  ZtConfigFile folder(ZtString(dir.path().c_str()), 0);
  EXPECT_EQ(render(folder), "");
}

TEST(ZtConfigFile, ExportReleaseAndDisplay) {
  ZtConfigFile f;
  f.parse("[s]\na = 1\nb = \"x y\"\n");
  // The exported hash is a separate copy that the caller deletes; changing it leaves f's "a" at
  // "1".
  ZtConfigHash* copy = f.export_hash();
  copy->get("s")->option("a", "changed");
  EXPECT_EQ(text(f.config("s")->option("a")), "1");
  delete copy;

  testing::internal::CaptureStdout();
  f.display();
  // display() prints each section header, then every option as "key = 'value'" in option order.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[s]\na = '1'\nb = 'x y'\n");

  ZtConfig* s = f.config("s");
  // After release() f no longer finds s, yet the set stays usable and the test, now its owner,
  // deletes it.
  EXPECT_EQ(f.release().length(), 0);
  EXPECT_EQ(f.config("s"), nullptr);
  EXPECT_EQ(text(s->name()), "s");
  delete s;
}

}  // namespace

}  // namespace zt_config_file_test
