/*
 * Checks ZtPackage, a tree whose nodes each carry a name, a value and ordered children, through
 * its text form and its editing calls. compact() writes a node as "(name=value" followed by each
 * child's text and ")", escaping "(", ")", "=" and backslash with a backslash; expand() reads that
 * form back into the node it is called on. The helpers str, zs and show turn ZtString into
 * std::string and a tree into a one-line view, and every expectation compares against that view.
 * Further tests cover replacing children by name or index, who owns displaced and released
 * children, deep copies, the indented display, pre-order collection and the nesting bound
 * maxDepth.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "utils/config/ZtPackage.h"
#include "utils/record/ZtStringList.h"

// Apart from the other test files compiled in the same batch.
namespace zt_package_test {

namespace {

// Compilation fails here if moving a ZtPackageList, by construction or by assignment, can throw.
static_assert(std::is_nothrow_move_constructible<ZtPackageList>::value &&
                  std::is_nothrow_move_assignable<ZtPackageList>::value,
              "containers move");

// Both conversions pass the length explicitly, so embedded NUL bytes survive them, as the
// zero-byte and all-256-bytes cases need.
std::string str(const ZtString& s) { return std::string(s.value(), static_cast<size_t>(s.length())); }
ZtString zs(const std::string& s) { return ZtString(s.data(), static_cast<int>(s.size())); }

// name=value, then the children in braces, separated by ";".
std::string show(const ZtPackage& p) {
  std::string out = str(p.name()) + "=" + str(p.value());
  // A leaf shows without braces, so a new node or one read from "(=)" shows as "=".
  if (p.length() == 0) return out;
  out += "{";
  // Children are joined by ";" inside braces, so the tree read from "(a=1(b=2)(c=3))" shows as
  // "a=1{b=2;c=3}".
  for (int i = 0; i < p.length(); ++i) out += (i ? ";" : "") + show(*p.get(i));
  return out + "}";
}

std::string expanded(const std::string& text) {
  ZtPackage p;
  p.expand(zs(text));
  return show(p);
}

// Only the first child of each level is followed: a leaf has depth 1, and "(=(=(=deep)))" has
// depth 3.
int depth(const ZtPackage& p) {
  int d = 1;
  for (const ZtPackage* n = &p; n->length() > 0; n = n->get(0)) ++d;
  return d;
}

// The node is returned as a raw pointer so that push() and set() can take it; the tests delete
// such a node only after it has been released, displaced or refused.
ZtPackage* node(const std::string& name, const std::string& value) {
  return new ZtPackage(zs(name), zs(value));
}

TEST(ZtPackage, CompactTextIsWrittenByTheFormRules) {
  ZtPackage empty;
  ZtPackage job(zs("job"), zs("1"));
  job.push(node("frames", "1-10"));
  job.push(node("mode", "fast"));
  ZtPackage array;
  array.push(zs("a"));
  array.push(zs("b"));
  ZtPackage escaped(zs("a(b"), zs("x=y"));
  ZtPackage all(zs("()=\\"), zs("\\=)("));
  ZtPackage withNul(zs(std::string("a\0b", 3)), zs(""));

  struct Case { const char* row; const ZtPackage* tree; std::string text; };
  const Case kCases[] = {
      {"new node", &empty, "(=)"},
      {"hash", &job, "(job=1(frames=1-10)(mode=fast))"},
      {"array", &array, "(=(=a)(=b))"},
      {"escapes", &escaped, "(a\\(b=x\\=y)"},
      {"every escaped byte", &all, "(\\(\\)\\=\\\\=\\\\\\=\\)\\()"},
      {"zero byte", &withNul, std::string("(a\0b=)", 6)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(str(c.tree->compact()), c.text);
  }
  // As these checks and the later ones show, objtype() is 4 for a node without children, 1 after
  // named children and 2 after unnamed pushed values.
  EXPECT_EQ(empty.type(), 167);
  EXPECT_EQ(empty.objtype(), 4);
  EXPECT_EQ(job.objtype(), 1);
  EXPECT_EQ(array.objtype(), 2);
}

// Only "=" ends a name, so "(a)" keeps ")" in the name. Reading stops after the first complete
// node, and text not starting with "(" gives an untouched node.
TEST(ZtPackage, ExpandReadsHandWrittenTexts) {
  struct Case { const char* text; const char* tree; };
  const Case kCases[] = {
      {"(=)", "="},
      {"(a=1(b=2)(c=3))", "a=1{b=2;c=3}"},
      {"(=(=x)(=y))", "={=x;=y}"},
      {"(a)", "a)="},                           // ")" does not end a name
      {"(a=1 x(b=2))", "a=1 x{b=2}"},
      {"(a=1 junk(b=2))", "a=1 junk{b=2}"},
      {"(a=1(b=2) junk (c=3))", "a=1{b=2;c=3}"},  // bytes between children stepped over
      {"(a=1)(b=2)", "a=1"},
      {"(a=1(b=2", "a=1{b=2}"},                 // unclosed
      {"(a\\=b=c\\)d)", "a=b=c)d"},
      {"(a=b\\", "a=b"},                        // a final backslash is dropped
      {"(a=x=y)", "a=x=y"},                     // "=" is ordinary in a value
      {"(\\\\=\\()", "\\=("},
      {"(=(=(=deep)))", "={={=deep}}"},
      {"", "="},
      {"x(a=1)", "="},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(expanded(c.text), c.tree);
  }
}

TEST(ZtPackage, ExpandKindsAndAppending) {
  ZtPackage hash;
  hash.expand(zs("(a=1(b=2)(c=3))"));
  EXPECT_EQ(hash.objtype(), 1);
  ZtPackage array;
  array.expand(zs("(=(=x)(=y))"));
  EXPECT_EQ(array.objtype(), 2);
  EXPECT_EQ(array.get(0)->objtype(), 4);

  // A text that does not start with "(" leaves the node as it was.
  ZtPackage kept(zs("n"), zs("v"));
  kept.push(zs("c"));
  kept.expand(zs("x(a=1)"));
  EXPECT_EQ(show(kept), "n=v{=c}");
  // Otherwise name and value are appended to and children added after.
  kept.expand(zs("(m=w(d=e))"));
  // Reading appends: the name "n" gains "m", the value "v" gains "w", and child d=e follows the
  // existing child c.
  EXPECT_EQ(show(kept), "nm=vw{=c;d=e}");
}

TEST(ZtPackage, CompactReadsBackForAnyBytes) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  // The names and values hold every byte value plus each escaped character, so the round trip must
  // escape and unescape all of them.
  ZtPackage root(zs("root(" + bytes), zs("=)\\"));
  ZtPackage* mid = node(bytes, "");
  mid->push(zs("\\"));
  mid->push(zs(""));
  root.push(mid);
  root.push(node("", bytes + "("));
  root.push(node("last)", "\\\\"));

  ZtString text = root.compact();
  ZtPackage back;
  back.expand(text);
  EXPECT_EQ(show(back), show(root));
  EXPECT_EQ(str(back.compact()), str(text));

  // Every proper prefix reads without trouble and gives a tree whose text
  // is no longer than the full one.
  for (int k = 0; k < text.length(); ++k) {
    ZtPackage part;
    part.expand(text.substr(0, k));
    // The bound is the full text's length plus two, so an empty prefix, which compacts to the
    // three bytes "(=)", also passes.
    EXPECT_LE(part.compact().length(), text.length() + 2) << k;
  }
}

TEST(ZtPackage, SetReplacesByNameOrAppends) {
  ZtPackage job(zs("job"), zs("1"));
  job.push(node("frames", "1-10"));
  ZtPackage* mode = node("mode", "fast");
  mode->push(zs("kid"));
  job.push(mode);

  // Setting by an existing name puts a new leaf in that position; the old child's own child does
  // not carry over.
  EXPECT_TRUE(job.set(zs("mode"), zs("slow")));
  EXPECT_EQ(show(job), "job=1{frames=1-10;mode=slow}");
  // The displaced child is still usable by whoever took it.
  EXPECT_EQ(show(*mode), "mode=fast{=kid}");
  EXPECT_TRUE(job.set(zs("new"), zs("x")));
  EXPECT_EQ(show(job), "job=1{frames=1-10;mode=slow;new=x}");

  // set(node) matches on the node's own name, while set(name, node) renames the node, so "ignored"
  // becomes "other".
  EXPECT_TRUE(job.set(node("frames", "5")));
  EXPECT_TRUE(job.set(zs("other"), node("ignored", "y")));
  EXPECT_EQ(show(job), "job=1{frames=5;mode=slow;new=x;other=y}");
  EXPECT_FALSE(job.set(nullptr));
  EXPECT_FALSE(job.push(nullptr));

  ZtPackage scalar;
  scalar.push(zs("x"));
  EXPECT_EQ(scalar.objtype(), 2);
  ZtPackage scalar2;
  scalar2.set(zs("k"), zs("v"));
  EXPECT_EQ(scalar2.objtype(), 1);
}

TEST(ZtPackage, SetByIndexGetAndRelease) {
  ZtPackage p;
  p.push(node("a", "1"));
  p.push(node("b", "2"));
  EXPECT_EQ(p.get(2), nullptr);
  EXPECT_EQ(p.get(-1), nullptr);

  ZtPackage* spare = node("c", "3");
  // Out-of-range indices and null are refused and the list is left as it was; spare stays with the
  // caller and is deleted here.
  EXPECT_FALSE(p.set(2, spare));
  EXPECT_FALSE(p.set(-1, spare));
  EXPECT_FALSE(p.set(0, nullptr));
  EXPECT_EQ(show(p), "={a=1;b=2}");
  delete spare;

  // Swapping two children through their positions keeps both alive once.
  ZtPackage* a = p.get(0);
  ZtPackage* b = p.get(1);
  // After the first set, b occupies both positions; the second set restores two distinct children.
  EXPECT_TRUE(p.set(0, b));
  EXPECT_TRUE(p.set(1, a));
  EXPECT_EQ(show(p), "={b=2;a=1}");
  EXPECT_TRUE(p.set(1, a));  // the same child again: nothing changes
  EXPECT_EQ(p.length(), 2);

  // release() empties the list without destroying the children, so a and b are deleted by the
  // test, and objtype() returns to 4.
  p.release();
  EXPECT_EQ(p.length(), 0);
  EXPECT_EQ(p.objtype(), 4);
  delete a;
  delete b;
}

TEST(ZtPackage, DisplacedChildrenAreDestroyedOnceWithTheNode) {
  ZtPackage p;
  p.push(node("a", "1"));
  p.push(node("b", "2"));
  ZtPackage* a = p.get(0);
  // The first pass appends "mode" and later passes replace it. Each pass swaps positions 0 and 1,
  // and 10000 passes is an even number, so a and b end in their starting order.
  for (int i = 0; i < 10000; ++i) {  // replacing and swapping, many times
    p.set(zs("mode"), ZtString(i));
    ZtPackage* x = p.get(0);
    ZtPackage* y = p.get(1);
    p.set(0, y);
    p.set(1, x);
  }
  EXPECT_EQ(show(p), "={a=1;b=2;mode=9999}");
  EXPECT_EQ(str(a->value()), "1");

  // Put back after being displaced: a child again, destroyed once.
  ZtPackage* b = p.get(1);
  p.set(node("b", "new"));
  EXPECT_EQ(str(b->value()), "2");
  // push() does not merge by name, so the displaced b returns as a second child named b.
  p.push(b);
  EXPECT_EQ(show(p), "={a=1;b=new;mode=9999;b=2}");

  // Released children belong to the caller, also one that was displaced.
  ZtPackage q;
  ZtPackage* c = node("c", "1");
  q.push(c);
  q.set(zs("c"), zs("2"));
  ZtPackage* c2 = q.get(0);
  q.push(c);
  // release() hands back both the displaced c2 and the re-pushed c, so each is deleted exactly
  // once.
  q.release();
  delete c;
  delete c2;
}

TEST(ZtPackage, CopyIsDeep) {
  ZtPackage src(zs("s"), zs("v"));
  src.push(node("a", "1"));
  src.get(0)->push(zs("x"));

  ZtPackage byCtor(src);
  ZtPackage byAssign;
  byAssign.push(zs("old"));
  byAssign = src;
  ZtPackage byCopy;
  byCopy.copy(src);
  // Changing the source after the three copies shows that none of them shares the source's
  // children.
  src.get(0)->value(zs("changed"));
  for (const ZtPackage* c : {&byCtor, &byAssign, &byCopy}) EXPECT_EQ(show(*c), "s=v{a=1{=x}}");

  // A node may copy a node of its own subtree.
  byCopy.copy(*byCopy.get(0));
  EXPECT_EQ(show(byCopy), "a=1{=x}");
  byCopy.copy(byCopy);
  EXPECT_EQ(show(byCopy), "a=1{=x}");
  byCopy.clear();
  EXPECT_EQ(byCopy.length(), 0);
}

TEST(ZtPackage, DisplayWritesTheIndentedView) {
  struct Case { const char* text; const char* view; };
  const Case kCases[] = {
      {"(job=1(frames=1-10))", " job => \n 1\n{\n  frames => \n  1-10\n}\n"},
      {"(=(=a)(=b))", "(\n  a\n  b\n)\n"},
      {"(=)", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtPackage p;
    p.expand(zs(c.text));
    testing::internal::CaptureStdout();
    // A hash prints " name => " and the value, then its children in braces; an array prints its
    // items in parentheses, indented two spaces; an empty node prints nothing.
    p._display(0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.view);
  }
  testing::internal::CaptureStdout();
  _zt_space(3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "   ");
}

TEST(ZtPackage, CollectTakesNonEmptyNamesAndValuesInPreOrder) {
  ZtPackage p;
  p.expand(zs("(job=1(frames=1-10(=x))(=)(mode=))"));
  ZtStringList list;
  list.push(std::make_unique<ZtString>("kept"));
  // Collection appends after the existing "kept" and skips empty names and values, such as the
  // "(=)" child and mode's empty value.
  p._collect(list);
  EXPECT_EQ(str(list.join(zs("|"))), "kept|job|1|frames|1-10|x|mode");
}

TEST(ZtPackage, NestingIsBoundedAndDeeperTextEndsTheInput) {
  const int n = 200000;
  std::string deep;
  for (int i = 0; i < n; ++i) deep += "(=";
  deep += std::string(n, ')');
  ZtPackage p;
  // The 200000 levels far exceed maxDepth; reading stops at the bound, so the tree is exactly
  // maxDepth deep.
  p.expand(zs(deep));
  EXPECT_EQ(depth(p), ZtPackage::maxDepth);

  // Exactly at the bound everything is read, the sibling after it too.
  auto chain = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "(=";
    return s + std::string(levels, ')');
  };
  ZtPackage atBound;
  // The root plus maxDepth-1 nested levels reaches the bound exactly, so the sibling (s=t) is
  // still read, giving two children.
  atBound.expand(zs("(r=" + chain(ZtPackage::maxDepth - 1) + "(s=t))"));
  EXPECT_EQ(depth(atBound), ZtPackage::maxDepth);
  EXPECT_EQ(atBound.length(), 2);

  // One level more: the text ends where the too-deep node starts.
  ZtPackage past;
  // One more level crosses the bound, and reading ends there, so the sibling after it is never
  // reached.
  past.expand(zs("(r=" + chain(ZtPackage::maxDepth) + "(s=t))"));
  EXPECT_EQ(depth(past), ZtPackage::maxDepth);
  EXPECT_EQ(past.length(), 1);
}

}  // namespace

}  // namespace zt_package_test
