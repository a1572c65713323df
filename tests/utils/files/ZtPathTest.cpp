/*
 * Checks ZtPath's static helpers and instance methods against tables of texts: sorting a text into
 * a numbered path type, making relative paths absolute under a root, dropping trailing components,
 * splitting, counting matching components, stripping and swapping separators. Type numbers read as
 * FullPathsAndTypeNames shows: 1 is "unc", 2 "dos", 3 "unix", 4 "nfs" and 0 "unknown". Each
 * table-driven test wraps every case in SCOPED_TRACE so a failure names its input. Two helpers
 * turn ZtStringList and ZtString into standard types so gtest can compare and print them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/files/ZtPath.h"

// Apart from the other test files compiled in the same batch.
namespace zt_path_test {

namespace {

// Copies each entry's value, read through get(i) for i from 0 to length()-1, so EXPECT_EQ compares
// whole lists and prints both on failure.
std::vector<std::string> texts(const ZtStringList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.length(); ++i) out.emplace_back(list.get(i)->value());
  return out;
}

// Builds from pointer and length rather than from the pointer alone, so the comparison keeps
// embedded NULs and does not rely on a terminator.
std::string str(const ZtString& s) { return std::string(s.value(), static_cast<size_t>(s.length())); }

TEST(ZtPath, AnalyseClassifiesTexts) {
  struct Case {
    const char* text;
    int type;
  };
  // Order of the rules: any backslash decides first, then a leading slash, then a colon before any
  // slash means NFS; "C:" with nothing after stays 0, while "C:/" is DOS.
  const Case cases[] = {
      {"", 0},
      {"\\\\server\\share", 1},
      {"\\\\", 2},            // two backslashes alone are not long enough for UNC
      {"\\\\x", 1},
      {"a\\b", 2},
      {"C:\\dir", 2},
      {"/with\\backslash", 2},  // any backslash decides before the leading slash
      {"C:/dir", 2},
      {"c:/", 2},
      {"/usr", 3},
      {"/", 3},
      {"host:/export", 4},
      {"host:", 4},
      {"a/b:c", 0},
      {"ab", 0},
      {"C:", 0},
      {"1:/x", 4},            // a digit is no drive letter; ":" before "/" is NFS
      {"relative/path", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The static analyse and the type stored by the constructor must agree, and construction must
    // keep the text unchanged.
    EXPECT_EQ(ZtPath::analyse(c.text), c.type);
    ZtPath p(c.text);
    EXPECT_EQ(p.pathtype(), c.type);
    EXPECT_EQ(str(p.value()), c.text);
  }
}

TEST(ZtPath, FullPathsAndTypeNames) {
  struct Case {
    const char* text;
    bool full;
    const char* name;
  };
  const Case cases[] = {
      {"C:\\dir", true, "dos"},  {"C:/dir", true, "dos"},          {"dir\\sub", false, "dos"},
      {"/usr", true, "unix"},    {"\\\\srv\\share", true, "unc"},  {"host:/x", true, "nfs"},
      {"rel/file", false, "unknown"}, {"", false, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZtPath p(c.text);
    EXPECT_EQ(p.isFullPath(), c.full);
    EXPECT_EQ(str(p.pathtypestring()), c.name);
  }
  // A default-constructed path reports "unknown", as an empty text does.
  EXPECT_EQ(str(ZtPath().pathtypestring()), "unknown");
}

TEST(ZtPath, RootMakesRelativePathsAbsolute) {
  struct Case {
    const char* value;
    const char* rootdir;
    const char* result;
    int type;
  };
  // The root is prefixed only when the path is not full, with exactly one slash between root and
  // value; "dir\\f" has no drive letter, so it counts as relative and is rooted, yet keeps type 2
  // because its backslash still decides.
  const Case cases[] = {
      {"rel/file", "/base", "/base/rel/file", 3},
      {"rel/file", "/base/", "/base/rel/file", 3},
      {"/abs", "/base", "/abs", 3},
      {"C:\\x", "/base", "C:\\x", 2},
      {"host:/e", "/base", "host:/e", 4},
      {"dir\\f", "/base", "/base/dir\\f", 2},  // relative DOS text: root applied
      {"f", "", "/f", 3},                       // an empty root counts as no slash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " under " + c.rootdir);
    ZtPath p(c.value);
    p.root(c.rootdir);
    EXPECT_EQ(str(p.value()), c.result);
    EXPECT_EQ(p.pathtype(), c.type);
  }
}

TEST(ZtPath, ChompDropsTrailingComponents) {
  struct Case {
    const char* path;
    int count;
    const char* result;
  };
  // Results always end in a slash, and empty components are skipped: "/a//b//" with 1 drops "b"
  // and leaves "/a/". A count of 0 only appends the slash, and a count past the components, or a
  // relative text with nothing left, gives "/".
  const Case cases[] = {
      {"/a/b/c", 1, "/a/b/"},  {"/a/b/c/", 1, "/a/b/"}, {"/a/b/c", 2, "/a/"},
      {"/a/b/c/", 2, "/a/"},   {"/a/b/c", 3, "/"},      {"/a/b/c", 9, "/"},
      {"a", 1, "/"},           {"a/b", 1, "a/"},        {"/a//b//", 1, "/a/"},
      {"", 1, "/"},            {"/", 1, "/"},           {"/a/b", 0, "/a/b/"},
      {"/Applications/brm/zeft", 1, "/Applications/brm/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " x" + std::to_string(c.count));
    EXPECT_EQ(str(ZtPath::chomp(c.path, c.count)), c.result);
  }
  // With no count given, one component is dropped.
  EXPECT_EQ(str(ZtPath::chomp("/a/b/c")), "/a/b/");
}

TEST(ZtPath, SplitDropsEmptyComponents) {
  struct Case {
    const char* path;
    std::vector<std::string> parts;
  };
  // Both separators split, empty pieces never appear (so all-separator text gives an empty list),
  // and a drive letter stays a component of its own.
  const Case cases[] = {
      {"/a//b\\c/", {"a", "b", "c"}},
      {"a\\b\\c", {"a", "b", "c"}},
      {"\\\\srv\\share\\x", {"srv", "share", "x"}},
      {"C:\\dir", {"C:", "dir"}},
      {"///", {}},
      {"", {}},
      {"single", {"single"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ZtStringList list;
    ZtPath::split(c.path, list);
    EXPECT_EQ(texts(list), c.parts);
  }
  // split appends to the list it is given rather than clearing it.
  ZtStringList list;
  list.push(std::make_unique<ZtString>("kept"));
  ZtPath::split("/x/y", list);
  EXPECT_EQ(texts(list), (std::vector<std::string>{"kept", "x", "y"}));
}

TEST(ZtPath, MatchCountsEqualPositions) {
  struct Case {
    const char* pattern;
    const char* text;
    int equal;
  };
  // Components are compared index by index over the pattern's length and every equal pair is
  // counted, with no stop at the first difference; a text shorter than the pattern gives 0. Case
  // matters, but the separator kind does not.
  const Case cases[] = {
      {"/a/b", "/x/b/c", 1},    // the second components agree
      {"/a/b", "/a", 0},        // text shorter than pattern
      {"/a/b", "/a/b", 2},
      {"/a/b", "/a/b/c/d", 2},
      {"/a/x/c", "/a/y/c/d", 2},  // counted wherever they stand
      {"/a/b", "\\a\\b", 2},
      {"", "/a", 0},
      {"/A", "/a", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.text);
    EXPECT_EQ(ZtPath::match(c.pattern, c.text), c.equal);
  }
}

TEST(ZtPath, StripRemovesMatchedComponents) {
  struct Case {
    const char* value;
    const char* pattern;
    int style;
    const char* result;
  };
  // strip removes as many leading components as match() counts and joins the rest with the style's
  // separator: "/" for 0, 3 and 4, "\\" for 1 and 2, and none for 9. For "/a/b/c" against "/x/b"
  // one position is equal, so only "a" goes, leaving "/b/c".
  const Case cases[] = {
      {"/mnt/share/proj/shot", "/mnt/share", 0, "/proj/shot"},
      {"/mnt/share/proj/shot", "/mnt/share", 3, "/proj/shot"},
      {"/mnt/share/proj/shot", "/mnt/share", 4, "/proj/shot"},
      {"/mnt/share/proj/shot", "/mnt/share", 1, "\\proj\\shot"},
      {"/mnt/share/proj/shot", "/mnt/share", 2, "\\proj\\shot"},
      {"/mnt/share/proj/shot", "/mnt/share", 9, "projshot"},
      {"/mnt/share/proj", "/other/path", 0, "/mnt/share/proj"},  // nothing matches
      {"/mnt/share", "/mnt/share", 0, ""},
      // The count of equal positions, not a leading run, is what goes.
      {"/a/b/c", "/x/b", 0, "/b/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " style " + std::to_string(c.style));
    EXPECT_EQ(str(ZtPath(c.value).strip(c.pattern, c.style)), c.result);
  }
}

// Only the separators change; a doubled backslash becomes a doubled slash.
TEST(ZtPath, NormalizeTurnsBackslashesIntoSlashes) {
  EXPECT_EQ(str(ZtPath::normalize("a\\b\\c")), "a/b/c");
  EXPECT_EQ(str(ZtPath::normalize("\\\\srv/x")), "//srv/x");
  EXPECT_EQ(str(ZtPath::normalize("")), "");
}

// A default path reports type number 77.
TEST(ZtPath, TypeNumber) { EXPECT_EQ(ZtPath().type(), 77); }

}  // namespace

}  // namespace zt_path_test
