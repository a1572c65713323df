// The XML record form: the text byte for byte, parse nodes and their
// numbering, reading back, result codes, entities and nesting limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include <expat.h>

#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtPackObj.h"
#include "utils/record/ZtPackObjList.h"

// Apart from the other test files compiled in the same batch.
namespace zt_pack_xml_test {

using namespace packtest;

namespace {

// Two strings, as a file record's name and source.
class FileLike : public ZtPack {
 public:
  // Type word 105 and XML name "file". The name appears in the object element's type attribute.
  int type() const override { return 105; }
  const char* typeXML() const override { return "file"; }
  ZtString name;
  ZtString source;
  ZT_PACK_FIELDS(FileLike, ZtPack)
};

// Table order makes name the first element and source the second when written.
const ZtFieldTable<FileLike>& FileLike::fields() {
  static const ZtFieldTable<FileLike> t{
      {1, "name", &FileLike::name},
      {2, "source", &FileLike::source},
  };
  return t;
}

// Passes the exact length of s, so the text needs no terminator.
int unpackText(ZtPack& p, const std::string& s) {
  return p.unpackXML(s.data(), static_cast<int>(s.size()));
}

TEST(ZtPackXML, RecordWithoutFieldsIsThreeLines) {
  Raw r;
  // With no rows there is only the version line and an empty object element named by typeXML, and
  // no trailing newline.
  EXPECT_EQ(xml(r), "<version>1</version>\n<object type = 'pack'>\n</object>");
  // The trailing zero is kept after the text, not counted.
  EXPECT_EQ(r.packContents()[r.packSize()], '\0');
}

TEST(ZtPackXML, ScalarsAreEscapedAndIndented) {
  FileLike f;
  f.name = "a<b";
  EXPECT_EQ(xml(f),
            "<version>1</version>\n"
            "<object type = 'file'>\n"
            "\t<name>a&lt;b</name>\n"
            "\t<source></source>\n"
            "</object>");
}

TEST(ZtPackXML, NestedRecordsGoOneLevelDeeper) {
  Example e;
  e.number = -3;
  e.text = "t";
  e.inner.text = "&\"'>";
  EXPECT_EQ(xml(e),
            "<version>1</version>\n"
            "<object type = 'example'>\n"
            "\t<number>-3</number>\n"
            "\t<text>t</text>\n"
            "\t<inner>\n"
            "\t\t<object type = 'inner'>\n"
            "\t\t\t<text>&amp;&quot;'&gt;</text>\n"
            "\t\t</object>\n"
            "\t</inner>\n"
            "</object>");
}

TEST(ZtPackXML, ValueTextsPerKind) {
  struct Case {
    const char* name;
    std::function<void(AllKinds&)> set;
    const char* element;  // the line of the changed field
  };
  // Floats print with six decimals. A zero char prints as an empty element. The byte field prints
  // as a flag, 0 or 1. & is escaped before the other characters, so "&lt;" turns into "&amp;lt;".
  // Apostrophes, tabs and UTF-8 pass through, and a carriage return becomes &#13;.
  const Case kCases[] = {
      {"int", [](AllKinds& a) { a.i = -42; }, "\t<i>-42</i>\n"},
      {"char letter", [](AllKinds& a) { a.c = 'q'; }, "\t<c>q</c>\n"},
      {"char less-than", [](AllKinds& a) { a.c = '<'; }, "\t<c>&lt;</c>\n"},
      {"zero char", [](AllKinds&) {}, "\t<c></c>\n"},
      {"float", [](AllKinds& a) { a.f = 1.5f; }, "\t<f>1.500000</f>\n"},
      {"flag", [](AllKinds& a) { a.u = 7; }, "\t<u>1</u>\n"},
      {"flag 0", [](AllKinds&) {}, "\t<u>0</u>\n"},
      {"long long", [](AllKinds& a) { a.l = -2; }, "\t<l>-2</l>\n"},
      {"int min", [](AllKinds& a) { a.i = -2147483647 - 1; }, "\t<i>-2147483648</i>\n"},
      {"long long min", [](AllKinds& a) { a.l = -9223372036854775807LL - 1; },
       "\t<l>-9223372036854775808</l>\n"},
      {"negative float", [](AllKinds& a) { a.f = -0.25f; }, "\t<f>-0.250000</f>\n"},
      {"char quote", [](AllKinds& a) { a.c = '"'; }, "\t<c>&quot;</c>\n"},
      {"empty string", [](AllKinds&) {}, "\t<s></s>\n"},
      {"ampersand first", [](AllKinds& a) { a.s = "&lt;"; }, "\t<s>&amp;lt;</s>\n"},
      {"all four", [](AllKinds& a) { a.s = "<a href=\"x\">&"; },
       "\t<s>&lt;a href=&quot;x&quot;&gt;&amp;</s>\n"},
      {"apostrophe, tab and UTF-8 pass",
       [](AllKinds& a) { a.s = "'\t\xC3\xA9"; }, "\t<s>'\t\xC3\xA9</s>\n"},
      {"carriage return", [](AllKinds& a) { a.s = "a\r\n"; }, "\t<s>a&#13;\n</s>\n"},
      {"nested record", [](AllKinds& a) { a.o.text = "n"; },
       "\t<o>\n\t\t<object type = 'inner'>\n\t\t\t<text>n</text>\n\t\t</object>\n\t</o>\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AllKinds a;
    c.set(a);
    std::string text = xml(a);
    // Only the changed field's line is searched, so the other lines may hold anything.
    EXPECT_NE(text.find(c.element), std::string::npos) << text;
  }
}

TEST(ZtPackXML, RoundTripOfEveryKind) {
  AllKinds a;
  a.i = -7;
  a.c = '<';
  a.s = "& < > \" ' end";
  a.o.text = "in";
  a.f = 0.25f;
  a.u = 9;  // a flag reads back as 1
  a.l = -123456789012LL;
  AllKinds b;
  ASSERT_EQ(readBack(a, b), 0);
  // c=60 is '<' after unescaping, and u=9 came back as flag 1.
  EXPECT_EQ(b.show(), "i=-7 c=60 s=& < > \" ' end o=in f=0.25 u=1 l=-123456789012");
}

// Each row's element, inside the object of an AllKinds that held
// i=1 c=107 s=keep o=in f=0.5 u=9 l=2.
TEST(ZtPackXML, ValueTextsReadBack) {
  struct Case {
    const char* element;
    const char* result;
  };
  // An empty int element sets 0, while an empty char element keeps the old char. A char takes the
  // first character of its text ('x', 120). Any nonzero flag text reads as 1. Unknown elements are
  // ignored. A nested element is read whatever its object's type attribute says.
  const Case kCases[] = {
      {"<i>-12</i>", "i=-12 c=107 s=keep o=in f=0.5 u=9 l=2"},
      {"<i></i>", "i=0 c=107 s=keep o=in f=0.5 u=9 l=2"},
      {"<c>xyz</c>", "i=1 c=120 s=keep o=in f=0.5 u=9 l=2"},
      {"<c>&lt;</c>", "i=1 c=60 s=keep o=in f=0.5 u=9 l=2"},
      {"<c></c>", "i=1 c=107 s=keep o=in f=0.5 u=9 l=2"},
      {"<s>a&amp;b&lt;&gt;&quot;&apos;&#65;</s>", "i=1 c=107 s=a&b<>\"'A o=in f=0.5 u=9 l=2"},
      {"<s></s>", "i=1 c=107 s= o=in f=0.5 u=9 l=2"},
      {"<f>-2.5</f>", "i=1 c=107 s=keep o=in f=-2.5 u=9 l=2"},
      {"<u>5</u>", "i=1 c=107 s=keep o=in f=0.5 u=1 l=2"},
      {"<u>0</u>", "i=1 c=107 s=keep o=in f=0.5 u=0 l=2"},
      {"<l>-9000000000</l>", "i=1 c=107 s=keep o=in f=0.5 u=9 l=-9000000000"},
      // The type attribute is not compared with the record's XML name.
      {"<o><object type = 'other'><text>q</text></object></o>",
       "i=1 c=107 s=keep o=q f=0.5 u=9 l=2"},
      {"<o>text only</o>", "i=1 c=107 s=keep o=in f=0.5 u=9 l=2"},
      {"<unknown>3</unknown>", "i=1 c=107 s=keep o=in f=0.5 u=9 l=2"},
      // A repeated element is numbered: only the first is read.
      {"<i>4</i><i>5</i>", "i=4 c=107 s=keep o=in f=0.5 u=9 l=2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.element);
    AllKinds a;
    a.i = 1;
    a.c = 'k';
    a.s = "keep";
    a.o.text = "in";
    a.f = 0.5f;
    a.u = 9;
    a.l = 2;
    std::string doc = std::string("<d><version>1</version><object type = 'all_kinds'>") +
                      c.element + "</object></d>";
    EXPECT_EQ(unpackText(a, doc), 0);
    EXPECT_EQ(a.show(), c.result);
  }
}

TEST(ZtPackXML, TwoNestedRecordsReadBackFromTheirOwnNames) {
  Shared s;
  s.inner.text = "q";
  s.other.number = 4;
  s.count = 8;
  s.name = "nm";
  s.last = 1;
  EXPECT_EQ(xml(s),
            "<version>1</version>\n"
            "<object type = 'shared'>\n"
            "\t<inner>\n\t\t<object type = 'inner'>\n\t\t\t<text>q</text>\n\t\t</object>\n\t</inner>\n"
            "\t<other>\n\t\t<object type = 'other'>\n\t\t\t<number>4</number>\n\t\t</object>\n\t</other>\n"
            "\t<count>8</count>\n"
            "\t<name>nm</name>\n"
            "\t<last>1</last>\n"
            "</object>");
  Shared back;
  // inner and other are found by their element names, not by type, so both come back.
  ASSERT_EQ(readBack(s, back), 0);
  EXPECT_EQ(back.show(), "inner=q other=4 count=8 name=nm last=1");
}

TEST(ZtPackXML, EveryPrefixIsRefusedWithinItsBytes) {
  Example e;
  e.number = 12;
  e.text = "a&b";
  e.inner.text = "in";
  const std::string doc = "<doc>" + xml(e) + "</doc>";
  for (size_t n = 0; n < doc.size(); ++n) {
    SCOPED_TRACE(n);
    // At least one byte is allocated so n = 0 still gets a valid pointer. Every prefix, the empty
    // one included, is malformed and must give 4 without reading past n bytes.
    std::unique_ptr<char[]> prefix(new char[n ? n : 1]);
    std::memcpy(prefix.get(), doc.data(), n);
    Example x;
    EXPECT_EQ(x.unpackXML(prefix.get(), static_cast<int>(n)), 4);
  }
}

TEST(ZtPackXML, CarriageReturnsReadBackUnchanged) {
  FileLike f;
  f.name = "a\rb\r\nc";
  FileLike back;
  ASSERT_EQ(readBack(f, back), 0);
  // Written out as &#13;, each carriage return survives the parser's line-end handling.
  EXPECT_EQ(text(back.name), "a\rb\r\nc");
  // A raw one in a text from elsewhere is line-end handling's: a line feed.
  EXPECT_EQ(unpackText(back, "<d><version>1</version><object type = 'file'>"
                             "<name>x\r\ny\rz</name></object></d>"),
            0);
  // Raw carriage returns, alone or before a line feed, become single line feeds under XML line-end
  // rules.
  EXPECT_EQ(text(back.name), "x\ny\nz");
}

TEST(ZtPackXML, MissingElementsLeaveFieldsAndEmptyCharKeepsIt) {
  AllKinds a;
  a.i = 5;
  a.c = 'k';
  a.s = "keep";
  EXPECT_EQ(unpackText(a, "<d><version>1</version><object type = 'all_kinds'><c></c>"
                          "<s></s></object></d>"),
            0);
  // No <i> element, so i keeps 5; the empty <c> keeps 'k'.
  EXPECT_EQ(a.i, 5);
  EXPECT_EQ(a.c, 'k');
  // An element that is present sets the text, also to empty.
  EXPECT_EQ(text(a.s), "");
}

TEST(ZtPackXML, UnpackCodes) {
  struct Case {
    const char* name;
    const char* text;
    int code;
  };
  // Unlike the binary form, version only gives 0. A version missing at top level gives 1, a
  // version other than 1 gives 3, and any text the parser rejects gives 4. That includes two
  // top-level elements, since a document has one root, and control characters.
  const Case kCases[] = {
      {"enclosed", "<d><version>1</version><object type = 'x'><number>4</number></object></d>", 0},
      {"version only", "<d><version>1</version></d>", 0},
      {"no version", "<d><object type = 'x'><number>4</number></object></d>", 1},
      {"version inside the object", "<d><object><version>1</version><number>4</number></object></d>",
       1},
      {"version 2", "<d><version>2</version><object><number>4</number></object></d>", 3},
      {"unbalanced", "<d><version>1</version><object><number>4</object></d>", 4},
      {"two top-level elements", "<version>1</version>\n<object type = 'x'>\n</object>", 4},
      {"empty", "", 4},
      {"control character", "<d><version>1</version><object><text>\x01</text></object></d>", 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Example e;
    e.number = -9;
    EXPECT_EQ(unpackText(e, c.text), c.code);
    // number changes only in the case that is well formed and carries an object with a number.
    EXPECT_EQ(e.number, c.code == 0 && std::string(c.name) == "enclosed" ? 4 : -9);
  }
  Example e;
  // A null buffer is reported as malformed text, 4, not as too short.
  EXPECT_EQ(e.unpackXML(nullptr, 10), 4);
}

TEST(ZtPackXML, NamesThatMatchNothingDecodeNothing) {
  // A list's text decoded into a single record: no element names match.
  Example e;
  e.text = "same";
  EXPECT_EQ(unpackText(e, "<d><version>1</version><object type = 'string_list'>"
                          "<item>a</item><item>b</item></object></d>"),
            0);
  // None of the element names matches a row, so decoding succeeds and touches no field.
  EXPECT_EQ(text(e.text), "same");
}

// The node tree of a text, built by the reader's own callbacks.
struct Parsed {
  // The bottom node is the root; ZtPackStartElement and ZtPackEndElement push and pop nodes on
  // this stack through the parser's user data.
  ZtPackObjList stack;
  ZtPackObj* root;
  explicit Parsed(const std::string& text) {
    stack.push(std::make_unique<ZtPackObj>());
    root = stack.get(0);
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &stack);
    XML_SetElementHandler(p, ZtPackStartElement, ZtPackEndElement);
    XML_SetCharacterDataHandler(p, ZtPackData);
    // XML_TRUE marks this as the final chunk, so the whole text is parsed in one call.
    EXPECT_EQ(XML_Parse(p, text.data(), static_cast<int>(text.size()), XML_TRUE), XML_STATUS_OK);
    XML_ParserFree(p);
  }
  std::string variable(const char* name) {
    const ZtString* v = root->variables().get(name);
    return v ? packtest::text(*v) : "<none>";
  }
};

TEST(ZtPackObj, RepeatedNamesAreNumberedInDocumentOrder) {
  // A repeated name gets the first free numbered suffix. Since item1 exists literally, the later
  // items become item2 and item3. Two x elements give x and x1, and no x2.
  Parsed d("<d><item>a</item><item1>b</item1><item>c</item><item>d</item>"
           "<x><object/></x><x><object/></x></d>");
  // item1 was taken by a literal element, so the second repeat is item2.
  EXPECT_EQ(d.variable("item"), "a");
  EXPECT_EQ(d.variable("item1"), "b");
  EXPECT_EQ(d.variable("item2"), "c");
  EXPECT_EQ(d.variable("item3"), "d");
  EXPECT_NE(d.root->elements().get("x"), nullptr);
  EXPECT_NE(d.root->elements().get("x1"), nullptr);
  EXPECT_EQ(d.root->elements().get("x2"), nullptr);
  EXPECT_EQ(d.root->type(), 156);
}

TEST(ZtPackObj, TopLevelObjectLandsUnderUndefObj) {
  Parsed d("<d><version>1</version><object type='t'><n>1</n></object></d>");
  EXPECT_EQ(d.variable("version"), "1");
  // An object directly inside the document element is stored under "undef_obj".
  ZtPackObj* top = d.root->elements().get("undef_obj");
  ASSERT_NE(top, nullptr);
  const ZtString* n = top->variables().get("n");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(text(*n), "1");
}

TEST(ZtPackObj, AFieldEnclosingAnObjectKeepsItsWhitespaceAndName) {
  Parsed d("<d><x>\n\t<object><n>1</n> </object>\n</x><y>2</y></d>");
  // The object lands under the field's name; the text around it stays as
  // a variable of the same name.
  ASSERT_NE(d.root->elements().get("x"), nullptr);
  // The whitespace around the nested object remains as the x variable, and the object's own
  // variables sit in the x element node.
  EXPECT_EQ(d.variable("x"), "\n\t\n");
  EXPECT_EQ(d.variable("y"), "2");
  ZtPackObj* x = d.root->elements().get("x");
  EXPECT_EQ(text(*x->variables().get("n")), "1");
  // After a closing element the node's name is "undef_obj".
  EXPECT_EQ(text(x->name()), "undef_obj");
  EXPECT_EQ(text(d.root->name()), "undef_obj");
}

TEST(ZtPackObj, CopyLeavesTheTargetUnchanged) {
  ZtPackObj a, b;
  // Ownership of the new ZtString is handed to the variables table.
  a.variables().set(new ZtString("v"), ZtString("k"));
  b = a;
  // Assignment leaves b's variables empty rather than copying a's.
  EXPECT_EQ(b.variables().length(), 0);
}

TEST(ZtPackXML, ExternalEntitiesAreNotRead) {
  char dir[] = "/tmp/ztpackxmlXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/secret.txt";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("SECRET", f);
  std::fclose(f);
  // The document declares an external entity pointing at the temporary file and uses it inside the
  // text.
  std::string doc = "<!DOCTYPE d [<!ENTITY ext SYSTEM \"file://" + path +
                    "\">]><d><version>1</version><object><text>x&ext;y</text></object></d>";
  Example e;
  int code = unpackText(e, doc);
  // Either refusing the document or reading it without the entity is accepted; in neither case may
  // the file's contents appear in the text.
  EXPECT_TRUE(code == 0 || code == 4) << code;
  EXPECT_EQ(text(e.text).find("SECRET"), std::string::npos);
  std::remove(path.c_str());
  rmdir(dir);
}

TEST(ZtPackXML, ObjectsNestedDeeperThanTheLimitAreRefused) {
  // The top object, then `levels` objects each inside the one before.
  auto nested = [](int levels) {
    std::string open = "<d><version>1</version><object>", close = "</object></d>";
    for (int i = 0; i < levels; ++i) {
      open += "<c><object>";
      close = "</object></c>" + close;
    }
    return open + close;
  };
  Raw r;
  // 64 objects below the top one are accepted, and one more is refused with 4.
  EXPECT_EQ(unpackText(r, nested(64)), 0);
  EXPECT_EQ(unpackText(r, nested(65)), 4);

  // A record containing itself through lists: each tree's list is one
  // level below it, even when empty, so k trees reach level 2k - 1.
  auto chain = [](int trees) {
    Tree* root = new Tree;
    Tree* t = root;
    for (int k = 1; k < trees; ++k) {
      Tree* child = new Tree;
      child->value = k;
      t->children.push(child);
      t = child;
    }
    return root;
  };
  Tree* ok = chain(32);
  Tree back;
  EXPECT_EQ(readBack(*ok, back), 0);
  int n = 0;
  for (const Tree* t = &back; t; t = t->children.get(0)) ++n;
  // With k trees reaching level 2k - 1, 32 trees reach 63, within the limit.
  EXPECT_EQ(n, 32);
  Tree* deep = chain(33);
  Tree refused;
  // 33 trees reach 65: the whole text is refused, and the record is left with no children.
  EXPECT_EQ(readBack(*deep, refused), 4);
  EXPECT_EQ(refused.children.length(), 0);
  delete ok;
  delete deep;
}

TEST(ZtPackXML, DerivedRecordWritesItsBaseFirstAndDerivesAfterDecoding) {
  Derived d;
  d.number = 2;
  d.extra = 3;
  d.note = "local";
  std::string text = xml(d);
  // Base fields are written before the derived field, and note, which has no row, is not written
  // at all.
  EXPECT_LT(text.find("<number>"), text.find("<extra>"));
  EXPECT_EQ(text.find("local"), std::string::npos);
  Derived back;
  ASSERT_EQ(readBack(d, back), 0);
  // sum is derived from number 2 and extra 3 after reading back.
  EXPECT_EQ(back.sum, 5);
}

TEST(ZtPackXML, HookedFieldWritesAndReadsItsOwnElement) {
  Holder h;
  h.tag = 2;
  // With content null, the hook writes no element.
  EXPECT_EQ(xml(h), "<version>1</version>\n<object type = 'holder'>\n\t<tag>2</tag>\n</object>");
  h.content = new Inner;
  h.content->text = "c";
  Holder back;
  ASSERT_EQ(readBack(h, back), 0);
  EXPECT_EQ(back.tag, 2);
  ASSERT_NE(back.content, nullptr);
  EXPECT_EQ(text(back.content->text), "c");
}

TEST(ZtPackXML, ShowWritesTheTextAndALineEnd) {
  FileLike f;
  f.name = "n";
  testing::internal::CaptureStdout();
  f.showXML();
  // showXML prints the packed XML text and then one newline.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), xml(f) + "\n");
}

}  // namespace

}  // namespace zt_pack_xml_test
