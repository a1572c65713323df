/*
 * Exercises the C API of the zt_package tree and the text forms it reads and writes. A node has an
 * optional name, an optional value and a list of children. It can be written in a parenthesised
 * compact form with backslash escapes, or in an XML form with hash, array and scalar elements, and
 * either form can be read back. The two writers return one shared text buffer that each call
 * rebuilds. Further tests cover archiving to a file and recovering from one, the nesting bound
 * ZT_PACKAGE_MAX_DEPTH in both readers, and the growth counter _zt_package_growths. Every tree is
 * held in Tree, so zt_package_destroy runs when a test ends, even after a failed assertion.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/FilesTestFolder.h"
#include "package/zt_package.h"

// Apart from the other test files compiled in the same batch.
namespace package_functions_test {

namespace {

// Frees a tree when the test leaves.
struct Tree {
  _zt_package_pack* p;
  explicit Tree(_zt_package_pack* n) : p(n) {}
  // Only the root is destroyed here. The nodes pushed under it are never freed on their own by
  // these tests, so they go with it.
  ~Tree() { zt_package_destroy(p); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  _zt_package_pack* operator->() const { return p; }
};

std::string text(const char* s) { return s ? s : "<null>"; }

// name=value, then the children in braces, separated by ";"; a null name
// or value shows as "~".
std::string show(const _zt_package_pack* n) {
  if (n == nullptr) return "<null>";
  // A null field shows as "~", which tells it apart from an empty string: a fresh node is "~=~",
  // while "(=)" read in shows the same way.
  std::string out = (n->name ? n->name : "~") + std::string("=") + (n->value ? n->value : "~");
  if (n->list_len == 0) return out;
  out += "{";
  for (int i = 0; i < n->list_len; ++i) out += (i ? ";" : "") + show(n->list[i]);
  return out + "}";
}

_zt_package_pack* node(const char* name, const char* value) {
  _zt_package_pack* n = zt_package_new();
  // A null argument leaves the field unset rather than empty.
  if (name) zt_package_set_name(n, name);
  if (value) zt_package_set_value(n, value);
  return n;
}

_zt_package_pack* jobTree() {
  _zt_package_pack* job = node("job", "1");
  zt_package_list_push(job, node("frames", "1-10"));
  zt_package_list_push(job, node("mode", "fast"));
  return job;
}

int depth(const _zt_package_pack* n) {
  int d = 1;
  // Only the first child is followed at each level, so only the leftmost branch is measured. A
  // lone node has depth 1.
  for (; n->list_len > 0; n = n->list[0]) ++d;
  return d;
}

// The text in a heap block of exactly its size, so a read past its end
// is caught.
std::unique_ptr<char[]> exact(const std::string& s) {
  std::unique_ptr<char[]> b(new char[s.size() + 1]);
  memcpy(b.get(), s.c_str(), s.size() + 1);
  return b;
}

TEST(PackageFunctions, NodesAndTheirFields) {
  Tree n(zt_package_new());
  EXPECT_EQ(show(n.p), "~=~");
  EXPECT_EQ(zt_package_get_name(n.p), nullptr);
  EXPECT_EQ(zt_package_list_len(n.p), 0);

  EXPECT_EQ(zt_package_set_name(n.p, "name"), 1);
  // The node's own name is passed back in, which checks that setting a field from text the node
  // already holds keeps that text intact.
  EXPECT_EQ(zt_package_set_name(n.p, n->name), 1);  // its own text
  EXPECT_EQ(zt_package_set_value(n.p, ""), 1);
  EXPECT_EQ(text(zt_package_get_name(n.p)), "name");
  EXPECT_EQ(zt_package_name_len(n.p), 4);
  EXPECT_EQ(text(zt_package_get_value(n.p)), "");
  EXPECT_EQ(zt_package_value_len(n.p), 0);
  // A rejected call returns 0 and leaves the old name in place, as the next check shows.
  EXPECT_EQ(zt_package_set_name(n.p, nullptr), 0);
  EXPECT_EQ(zt_package_set_value(nullptr, "x"), 0);
  EXPECT_EQ(text(zt_package_get_name(n.p)), "name");

  EXPECT_EQ(zt_package_get_name(nullptr), nullptr);
  EXPECT_EQ(zt_package_get_value(nullptr), nullptr);
  EXPECT_EQ(zt_package_name_len(nullptr), 0);
  EXPECT_EQ(zt_package_value_len(nullptr), 0);
  EXPECT_EQ(zt_package_list_len(nullptr), 0);
  EXPECT_EQ(zt_package_list_get(nullptr, 0), nullptr);
  EXPECT_EQ(zt_package_destroy(nullptr), 0);

  EXPECT_EQ(zt_package_list_push(n.p, node("a", "1")), 1);
  EXPECT_EQ(zt_package_list_push(n.p, node("b", "2")), 1);
  EXPECT_EQ(zt_package_list_push(n.p, nullptr), 0);
  _zt_package_pack* spare = zt_package_new();
  // The push fails, so the node is not taken and the test frees it itself.
  EXPECT_EQ(zt_package_list_push(nullptr, spare), 0);
  zt_package_destroy(spare);
  EXPECT_EQ(zt_package_list_len(n.p), 2);
  EXPECT_EQ(show(zt_package_list_get(n.p, 1)), "b=2");
  EXPECT_EQ(zt_package_list_get(n.p, 2), nullptr);
  EXPECT_EQ(zt_package_list_get(n.p, -1), nullptr);
  EXPECT_EQ(show(n.p), "name={a=1;b=2}");
}

TEST(PackageFunctions, CompactTextIsWrittenByTheFormRules) {
  Tree job(jobTree());
  Tree empty(zt_package_new());
  Tree array(zt_package_new());
  // Here a null name and an empty name both become an empty name field in the output.
  zt_package_list_push(array.p, node(nullptr, "a"));
  zt_package_list_push(array.p, node("", "b"));
  Tree escaped(node("a(b", "x=y"));
  // Every one of '(', ')', '=' and '\' gains a backslash. For example, the name "()=\" becomes
  // "\(\)\=\\" and the value "\=)(" becomes "\\\=\)\(".
  Tree all(node("()=\\", "\\=)("));

  struct Case { const char* row; const _zt_package_pack* tree; const char* text; };
  const Case kCases[] = {
      {"new node", empty.p, "(=)"},
      {"hash", job.p, "(job=1(frames=1-10)(mode=fast))"},
      {"array", array.p, "(=(=a)(=b))"},
      {"escapes", escaped.p, "(a\\(b=x\\=y)"},
      {"every escaped byte", all.p, "(\\(\\)\\=\\\\=\\\\\\=\\)\\()"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(text(zt_package_compact(c.tree)), c.text);
  }

  // A null node leaves the shared text as it was.
  const char* shared = zt_package_compact(job.p);
  EXPECT_EQ(zt_package_compact(nullptr), nullptr);
  EXPECT_EQ(zt_package_xml_compact(nullptr), nullptr);
  EXPECT_EQ(text(shared), "(job=1(frames=1-10)(mode=fast))");
}

TEST(PackageFunctions, ExpandReadsHandWrittenTexts) {
  struct Case { const char* text; const char* tree; };
  // The reader makes the best of bad input. "abc" without a '(' gives an empty node. A name runs
  // to the first unescaped '=', so "(a)" gives the name "a)". Text after the value and before the
  // first child joins the value. Text between children is dropped. Anything after the top node
  // closes is ignored. A cut-off text keeps what was read, and a trailing lone backslash is
  // dropped.
  const Case kCases[] = {
      {"abc", "~=~"},
      {"(=)", "~=~"},
      {"(=x)", "~=x"},
      {"(a=1(b=2)(c=3))", "a=1{b=2;c=3}"},
      {"(=(=x)(=y))", "~=~{~=x;~=y}"},
      {"(a)", "a)=~"},
      {"(a=1 junk(b=2))", "a=1 junk{b=2}"},
      {"(a=1(b=2) junk (c=3))", "a=1{b=2;c=3}"},
      {"(a=1)(b=2)", "a=1"},
      {"(a=1(b=2", "a=1{b=2}"},
      {"(a\\=b=c\\)d)", "a=b=c)d"},
      {"(a=b\\", "a=b"},
      {"(a=1(b=2)(c\\(d=3))", "a=1{b=2;c(d=3}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Tree t(zt_package_expand(c.text));
    EXPECT_EQ(show(t.p), c.tree);
  }
  EXPECT_EQ(zt_package_expand(""), nullptr);
  EXPECT_EQ(zt_package_expand(nullptr), nullptr);

  // An empty name in the text leaves the name null, not an empty string, so name_len is 0.
  Tree t(zt_package_expand("(=x)"));
  EXPECT_EQ(zt_package_get_name(t.p), nullptr);
  EXPECT_EQ(zt_package_name_len(t.p), 0);
  EXPECT_EQ(zt_package_value_len(t.p), 1);
}

TEST(PackageFunctions, CompactReadsBackAndPrefixesStayInside) {
  std::string bytes;
  // Bytes 1 to 255 cover every escaped byte and every other byte. Byte 0 would end the C string.
  for (int b = 1; b < 256; ++b) bytes += static_cast<char>(b);
  Tree root(node(("r(" + bytes).c_str(), "=)\\"));
  _zt_package_pack* mid = node(bytes.c_str(), nullptr);
  zt_package_list_push(mid, node(nullptr, "\\"));
  zt_package_list_push(root.p, mid);
  zt_package_list_push(root.p, node(nullptr, (bytes + "(").c_str()));

  const std::string written = text(zt_package_compact(root.p));
  Tree back(zt_package_expand(written.c_str()));
  EXPECT_EQ(show(back.p), show(root.p));
  EXPECT_EQ(text(zt_package_compact(back.p)), written);

  const std::string given = "(a=1(b=2)(c\\(d=3))";
  Tree again(zt_package_expand(given.c_str()));
  EXPECT_EQ(text(zt_package_compact(again.p)), given);

  // Every prefix from one byte up to one short of the whole text must still give a tree. Each
  // prefix sits in an exact-size block, so a read past its end is caught.
  for (size_t k = 1; k < written.size(); ++k) {
    auto part = exact(written.substr(0, k));
    Tree t(zt_package_expand(part.get()));
    ASSERT_NE(t.p, nullptr) << k;
  }
}

TEST(PackageFunctions, XmlFormIsWrittenByTheFormRules) {
  Tree empty(zt_package_new());
  Tree array(zt_package_expand("(=(=a)(=b))"));
  Tree job(jobTree());
  Tree nested(zt_package_expand("(top=(list=(=x=1)(=y))(s\\(=))"));

  struct Case { const char* row; const _zt_package_pack* tree; const char* xml; };
  // In these rows a node with children becomes array when its children have no names and hash when
  // they have names, and a node without children becomes scalar. A hash's own value is not
  // written, so "job=1" comes back as "job=~". Each level is indented by one more tab. Values keep
  // the compact escapes: "x=1" is written as "x\=1".
  const Case kCases[] = {
      {"scalar", empty.p, "<scalar></scalar>\n"},
      {"array", array.p, "<array>\n\t<scalar>a</scalar>\n\t<scalar>b</scalar>\n</array>\n"},
      {"hash", job.p,
       "<hash name = \"job\">\n\t<scalar name = \"frames\">1-10</scalar>\n"
       "\t<scalar name = \"mode\">fast</scalar>\n</hash>\n"},
      {"nested", nested.p,
       "<hash name = \"top\">\n"
       "\t<array name = \"list\">\n"
       "\t\t<scalar>x\\=1</scalar>\n"
       "\t\t<scalar>y</scalar>\n"
       "\t</array>\n"
       "\t<scalar name = \"s\\(\"></scalar>\n"
       "</hash>\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(text(zt_package_xml_compact(c.tree)), c.xml);
  }
}

TEST(PackageFunctions, XmlExpandReadsHandWrittenTexts) {
  struct Case { const char* text; const char* tree; };
  // The XML reader accepts name values in single quotes, double quotes or with no quotes. It
  // ignores other attributes and allows whitespace inside tags. An unknown element such as <item>
  // becomes an empty node, and backslashes in text are kept as they are. A cut-off text keeps what
  // was read; "<bad" adds an empty child. Text without any known start tag gives an empty node.
  const Case kCases[] = {
      {"<hash name = \"job\">\n\t<scalar name = \"frames\">1-10</scalar>\n"
       "\t<scalar name = \"mode\">fast</scalar>\n</hash>\n",
       "job=~{frames=1-10;mode=fast}"},
      {"<scalar name='x'>v</scalar>", "x=v"},
      {"<scalar name = \"x\"></scalar>", "x="},
      {"<scalar name=x other='y z'>v w </scalar>", "x=v w "},
      {"<scalar name>v</scalar>", "=v"},
      {"< scalar\tname\n=\n\"a b\" >\n v</ scalar junk>", "a b=v"},
      {"<scalar>a\\=b</scalar>", "~=a\\=b"},
      {"<array><item>1</item></array>", "~=~{~=~}"},
      {"<array><scalar>1</scalar><scalar>2</scalar></array>", "~=~{~=1;~=2}"},
      {"<hash><array><scalar>1</scalar></array><bad", "~=~{~=~{~=1};~=~}"},
      {"<scalar>v<", "~=v"},
      {"<scalar>v", "~=v"},
      {"hello", "~=~"},
      {"</scalar>", "~=~"},
      {"<other>", "~=~"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Tree t(zt_package_xml_expand(c.text));
    EXPECT_EQ(show(t.p), c.tree);
  }
  EXPECT_EQ(zt_package_xml_expand(""), nullptr);
  EXPECT_EQ(zt_package_xml_expand(nullptr), nullptr);

  // A value holding "=" comes back with the writer's backslash.
  Tree job(zt_package_expand("(job=1(a=x\\=y)(b=2))"));
  // The XML reader does not undo the backslash the writer added, so "x=y" comes back as "x\=y".
  Tree back(zt_package_xml_expand(zt_package_xml_compact(job.p)));
  EXPECT_EQ(show(back.p), "job=~{a=x\\=y;b=2}");

  // A long token outgrows the token buffer several times.
  std::string longValue(5000, 'v');
  Tree big(zt_package_xml_expand(("<scalar name=\"n\">" + longValue + "</scalar>").c_str()));
  EXPECT_EQ(text(zt_package_get_value(big.p)), longValue);
}

TEST(PackageFunctions, XmlPrefixesStayInside) {
  // The tree nests a named array inside a hash, so the prefixes cut through every kind of element.
  Tree job(zt_package_expand("(job=1(list=(=a)(=b))(mode=fast))"));
  const std::string xml = text(zt_package_xml_compact(job.p));
  for (size_t k = 1; k < xml.size(); ++k) {
    auto part = exact(xml.substr(0, k));
    Tree t(zt_package_xml_expand(part.get()));
    ASSERT_NE(t.p, nullptr) << k;
  }
}

TEST(PackageFunctions, SharedTextLifetime) {
  Tree job(jobTree());
  // Readers may free the shared text; handing it to them directly is safe.
  Tree fromCompact(zt_package_expand(zt_package_compact(job.p)));
  EXPECT_EQ(show(fromCompact.p), "job=1{frames=1-10;mode=fast}");
  Tree fromXml(zt_package_xml_expand(zt_package_xml_compact(job.p)));
  EXPECT_EQ(show(fromXml.p), "job=~{frames=1-10;mode=fast}");

  // Each writer call rebuilds the one shared text.
  std::string first = text(zt_package_compact(job.p));
  const char* second = zt_package_xml_compact(fromCompact.p);
  EXPECT_EQ(first, "(job=1(frames=1-10)(mode=fast))");
  EXPECT_EQ(text(second).substr(0, 18), "<hash name = \"job\"");
}

TEST(PackageFunctions, ArchiveAndRecover) {
  FilesTestFolder dir;
  Tree job(zt_package_expand("(job=1(frames=1-10)(mo\\(de=fa\\)st))"));
  const std::string path = dir / "pkg";
  // The old content is longer than the package text, so the exact match below shows that archiving
  // replaces the whole file and does not just write over its start.
  dir.write("pkg", "old content that is longer than the package text");
  EXPECT_EQ(zt_package_archive(job.p, path.c_str()), 1);
  EXPECT_EQ(FilesTestFolder::read(path), "(job=1(frames=1-10)(mo\\(de=fa\\)st))");
  // The archive holds exactly the compact form.
  EXPECT_EQ(text(zt_package_compact(job.p)), FilesTestFolder::read(path));

  Tree back(zt_package_recover(path.c_str()));
  EXPECT_EQ(show(back.p), "job=1{frames=1-10;mo(de=fa)st}");

  EXPECT_EQ(zt_package_archive(nullptr, path.c_str()), 0);
  EXPECT_EQ(zt_package_archive(job.p, nullptr), 0);
  EXPECT_EQ(zt_package_archive(job.p, (dir / "missing/pkg").c_str()), 0);
  // A directory, a missing parent folder, a null tree or a null path each make the archive call
  // return 0.
  EXPECT_EQ(zt_package_archive(job.p, dir.path().c_str()), 0);
  // A real write failure: the device is full.
  EXPECT_EQ(zt_package_archive(job.p, "/dev/full"), 0);

  EXPECT_EQ(zt_package_recover(nullptr), nullptr);
  EXPECT_EQ(zt_package_recover((dir / "missing").c_str()), nullptr);
  EXPECT_EQ(zt_package_recover(dir.write("empty", "").c_str()), nullptr);
  EXPECT_EQ(zt_package_recover(dir.path().c_str()), nullptr);
  // Non-empty text that is not a package gives an empty node, not null, the same as
  // zt_package_expand("abc").
  Tree junk(zt_package_recover(dir.write("junk", "not a package").c_str()));
  EXPECT_EQ(show(junk.p), "~=~");

  // A file past the first read buffers: 128 bytes, doubled as it fills.
  Tree wide(zt_package_new());
  // 300 children of the form "(k=<i>)" take at least 6 bytes each, over 1800 bytes in all, which
  // takes the reader past its first buffers.
  for (int i = 0; i < 300; ++i) zt_package_list_push(wide.p, node("k", std::to_string(i).c_str()));
  ASSERT_EQ(zt_package_archive(wide.p, path.c_str()), 1);
  const std::string written = FilesTestFolder::read(path);
  EXPECT_GT(written.size(), 1024u);
  Tree wideBack(zt_package_recover(path.c_str()));
  EXPECT_EQ(text(zt_package_compact(wideBack.p)), written);
}

TEST(PackageFunctions, NestingIsBoundedInBothReaders) {
  const int n = 200000;
  std::string deep;
  for (int i = 0; i < n; ++i) deep += "(=";
  deep += std::string(n, ')');
  // 200000 levels of nesting would be too deep for the reader if it recursed level by level. The
  // test expects the reader to stop at ZT_PACKAGE_MAX_DEPTH and still return a tree.
  Tree compact(zt_package_expand(deep.c_str()));
  EXPECT_EQ(depth(compact.p), ZT_PACKAGE_MAX_DEPTH);

  std::string deepXml;
  for (int i = 0; i < n; ++i) deepXml += "<array>";
  for (int i = 0; i < n; ++i) deepXml += "</array>";
  // The text ends where the too-deep element starts, so, as in a cut-off
  // text, no end tag is found and every element below the top one fails.
  Tree xml(zt_package_xml_expand(deepXml.c_str()));
  EXPECT_EQ(show(xml.p), "~=~");

  // Right at the bound both forms read in full.
  std::string chain = "(=x)";
  std::string xmlChain = "<scalar>x</scalar>";
  // Each loop pass adds one level, so both chains end up ZT_PACKAGE_MAX_DEPTH levels deep,
  // counting the innermost x.
  for (int i = 1; i < ZT_PACKAGE_MAX_DEPTH; ++i) {
    chain = "(=" + chain + ")";
    xmlChain = "<array>" + xmlChain + "</array>";
  }
  // substr(2, size - 3) strips the outer "(=" and ")". The chain is then rebuilt with a second
  // child "(=y)" after it, which checks that reading continues after a branch that reaches the
  // bound.
  Tree atBound(zt_package_expand(("(=" + chain.substr(2, chain.size() - 3) + "(=y))").c_str()));
  EXPECT_EQ(depth(atBound.p), ZT_PACKAGE_MAX_DEPTH);
  EXPECT_EQ(zt_package_list_len(atBound.p), 2);
  Tree xmlAtBound(zt_package_xml_expand(xmlChain.c_str()));
  EXPECT_EQ(depth(xmlAtBound.p), ZT_PACKAGE_MAX_DEPTH);
  // One more <array> level than the bound allows makes every element below the top one fail,
  // leaving only "~=~".
  Tree xmlPast(zt_package_xml_expand(("<array>" + xmlChain + "</array>").c_str()));
  EXPECT_EQ(show(xmlPast.p), "~=~");
}

TEST(PackageFunctions, StorageGrowsGeometrically) {
  const int n = 100000;
  // The counter is read before and after each step, because the growths of earlier tests are still
  // in it.
  long before = _zt_package_growths();
  Tree wide(zt_package_new());
  for (int i = 0; i < n; ++i) ASSERT_EQ(zt_package_list_push(wide.p, zt_package_new()), 1);
  EXPECT_EQ(zt_package_list_len(wide.p), n);
  // Doubling needs about log2(100000), about 17, growths, so 20 leaves room for the starting size.
  EXPECT_LE(_zt_package_growths() - before, 20);  // about log2(n)

  before = _zt_package_growths();
  const char* compact = zt_package_compact(wide.p);
  // The root "(=", then 100000 times "(=)", then ")" make 3 + 3n bytes.
  EXPECT_EQ(strlen(compact), 3u + 3u * n + 1u - 1u);
  EXPECT_LE(_zt_package_growths() - before, 20);

  before = _zt_package_growths();
  const char* xml = zt_package_xml_compact(wide.p);
  // "<array>\n" is 8 bytes, each "\t<scalar></scalar>\n" is 19, and "</array>\n" is 9.
  EXPECT_EQ(strlen(xml), 8u + 19u * n + 9u);
  EXPECT_LE(_zt_package_growths() - before, 25);

  // Reading a wide text back grows the child list the same way.
  std::string wideText = "(=" ;
  for (int i = 0; i < n; ++i) wideText += "(=)";
  wideText += ")";
  before = _zt_package_growths();
  Tree back(zt_package_expand(wideText.c_str()));
  EXPECT_EQ(zt_package_list_len(back.p), n);
  EXPECT_LE(_zt_package_growths() - before, 20);
}

}  // namespace

}  // namespace package_functions_test
