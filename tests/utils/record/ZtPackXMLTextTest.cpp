// The XML form never writes what a reader cannot give back: texts that XML
// carries are written (a carriage return as &#13;) and read back byte for
// byte; texts it cannot carry (control characters, NUL, bytes that are not
// UTF-8) fail the whole form with an error naming the field, while the
// binary form keeps them and showXML writes them as \xHH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/FilesTestFolder.h"
#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"
#include "utils/diag/ZtError.h"
#include "utils/diag/ZtErrorNumbers.h"
#include "utils/files/ZtArchive.h"
#include "utils/record/ZtPack.h"

// Apart from the other test files compiled in the same batch.
namespace zt_pack_xml_text_test {

using namespace packtest;

namespace {

ZtString zs(const std::string& s) { return ZtString(s.data(), static_cast<int>(s.size())); }

// The text of an Inner record as packXML writes it, field line by hand.
std::string innerXML(const std::string& line) {
  return "<version>1</version>\n<object type = 'inner'>\n" + line + "</object>";
}

struct TextCase {
  const char* name;
  std::string value;
  // The element line written, or empty when the XML form refuses the text.
  std::string line;
  // What showXML writes for the element.
  std::string shown;
};

// Every case is a text field of an Inner record.
const TextCase kTextCases[] = {
    // Valid texts are written exactly as before.
    {"plain", "plain text", "\t<text>plain text</text>\n", "\t<text>plain text</text>\n"},
    {"tab and line feed", "a\tb\nc", "\t<text>a\tb\nc</text>\n", "\t<text>a\tb\nc</text>\n"},
    {"entities and apostrophe", "&<>\"'", "\t<text>&amp;&lt;&gt;&quot;'</text>\n",
     "\t<text>&amp;&lt;&gt;&quot;'</text>\n"},
    {"two-, three- and four-byte UTF-8", "\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80",
     "\t<text>\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80</text>\n",
     "\t<text>\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80</text>\n"},
    {"edges of the allowed ranges", "\x7F \xC2\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBD \xF4\x8F\xBF\xBF",
     "\t<text>\x7F \xC2\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBD \xF4\x8F\xBF\xBF</text>\n",
     "\t<text>\x7F \xC2\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBD \xF4\x8F\xBF\xBF</text>\n"},
    // A carriage return is a character reference: readers keep it.
    {"CR LF", "a\r\nb", "\t<text>a&#13;\nb</text>\n", "\t<text>a&#13;\nb</text>\n"},
    {"lone CRs", "\r\r", "\t<text>&#13;&#13;</text>\n", "\t<text>&#13;&#13;</text>\n"},
    // Texts XML cannot carry.
    {"control characters", "ctl\x01\x02\x1f end", "", "\t<text>ctl\\x01\\x02\\x1f end</text>\n"},
    {"NUL", std::string("a\0b", 3), "", "\t<text>a\\x00b</text>\n"},
    {"escape", "\x1B[0m", "", "\t<text>\\x1b[0m</text>\n"},
    {"Latin-1 bytes", "latin1 \xE9\xFF", "", "\t<text>latin1 \\xe9\\xff</text>\n"},
    {"lone continuation byte", "\x80", "", "\t<text>\\x80</text>\n"},
    {"overlong NUL", "\xC0\x80", "", "\t<text>\\xc0\\x80</text>\n"},
    {"overlong slash", "\xE0\x80\xAF", "", "\t<text>\\xe0\\x80\\xaf</text>\n"},
    {"surrogate", "\xED\xA0\x80", "", "\t<text>\\xed\\xa0\\x80</text>\n"},
    {"U+FFFE", "\xEF\xBF\xBE", "", "\t<text>\\xef\\xbf\\xbe</text>\n"},
    {"U+FFFF", "\xEF\xBF\xBF", "", "\t<text>\\xef\\xbf\\xbf</text>\n"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", "", "\t<text>\\xf4\\x90\\x80\\x80</text>\n"},
    {"sequence cut at the end", "ok\xE2\x82", "", "\t<text>ok\\xe2\\x82</text>\n"},
    {"sequence cut by ASCII", "\xE2\x82x\xC3\xA9", "", "\t<text>\\xe2\\x82x\xC3\xA9</text>\n"},
};

TEST(ZtPackXMLText, WrittenExactlyReadBackOrRefused) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(c.name);
    Inner r;
    r.text = zs(c.value);
    const std::string written = xml(r);
    if (!c.line.empty()) {
      EXPECT_EQ(written, innerXML(c.line));
      EXPECT_EQ(ZtPack::xmlError().integervalue(), -1);
      Inner back;
      ASSERT_EQ(unpackXML(back, written), 0);
      EXPECT_EQ(text(back.text), c.value);
    } else {
      EXPECT_EQ(written, "");
      EXPECT_EQ(r.packSize(), 0);
      ZtError e = ZtPack::xmlError();
      EXPECT_EQ(e.integervalue(), ZtErr::XmlText);
      EXPECT_EQ(text(e.value()),
                "couldn't write text of inner as xml - text holds a control character or invalid utf-8");
    }
    // The binary form carries every text as it is.
    Inner fromBinary;
    ASSERT_EQ(unpackExact(fromBinary, packed(r)), 0);
    EXPECT_EQ(text(fromBinary.text), c.value);

    testing::internal::CaptureStdout();
    r.showXML();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), innerXML(c.shown) + "\n");
  }
}

TEST(ZtPackXMLText, CharFieldsFollowTheSameRule) {
  struct Case {
    char c;
    const char* element;  // empty when refused
  };
  const Case kCases[] = {
      {'q', "\t<c>q</c>\n"},      {'\t', "\t<c>\t</c>\n"}, {'\r', "\t<c>&#13;</c>\n"},
      {'\x01', ""},               {'\x1F', ""},            {'\xE9', ""},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(k.c)));
    AllKinds a;
    a.c = k.c;
    const std::string written = xml(a);
    if (*k.element) {
      EXPECT_NE(written.find(k.element), std::string::npos) << written;
      AllKinds back;
      ASSERT_EQ(unpackXML(back, written), 0);
      EXPECT_EQ(back.c, k.c);
    } else {
      EXPECT_EQ(written, "");
      ZtError e = ZtPack::xmlError();
      EXPECT_EQ(e.integervalue(), ZtErr::XmlText);
      EXPECT_NE(text(e.value()).find("couldn't write c of all_kinds"), std::string::npos);
    }
  }
}

TEST(ZtPackXMLText, ANestedTextRefusesTheWholeFormAndNamesItsField) {
  Example e;
  e.text = "fine";
  e.inner.text = "bad\x07";
  // A buffer that held an earlier text does not keep it.
  Example earlier;
  earlier.text = "x";
  ASSERT_FALSE(xml(earlier).empty());
  EXPECT_EQ(xml(e), "");
  ZtError error = ZtPack::xmlError();
  EXPECT_EQ(error.integervalue(), ZtErr::XmlText);
  EXPECT_EQ(text(error.value()),
            "couldn't write text of inner as xml - text holds a control character or invalid utf-8");

  // The next packXML that writes its text clears the error.
  e.inner.text = "good";
  EXPECT_EQ(xml(e),
            "<version>1</version>\n"
            "<object type = 'example'>\n"
            "\t<number>0</number>\n"
            "\t<text>fine</text>\n"
            "\t<inner>\n"
            "\t\t<object type = 'inner'>\n"
            "\t\t\t<text>good</text>\n"
            "\t\t</object>\n"
            "\t</inner>\n"
            "</object>");
  EXPECT_EQ(ZtPack::xmlError().integervalue(), -1);
}

TEST(ZtPackXMLText, ArchiveWritesNothingAndKeepsAnExistingFile) {
  FilesTestFolder t;
  Inner bad;
  bad.text = "ctl\x01";
  const std::string kept = t.write("kept.xml", "earlier archive");
  EXPECT_EQ(bad.archiveXML(zs(kept)), 0);
  EXPECT_EQ(FilesTestFolder::read(kept), "earlier archive");
  EXPECT_EQ(ZtPack::xmlError().integervalue(), ZtErr::XmlText);
  EXPECT_EQ(bad.packSize(), 0);

  const std::string absent = t / "absent.xml";
  EXPECT_EQ(ZtArchive::archiveXML(bad, zs(absent)), 0);
  struct stat st;
  EXPECT_NE(stat(absent.c_str(), &st), 0);

  // The binary archive carries the text.
  const std::string bin = t / "bad.bin";
  EXPECT_GT(bad.archive(zs(bin)), 0);
  Inner back;
  EXPECT_GT(back.recover(zs(bin)), 0);
  EXPECT_EQ(text(back.text), "ctl\x01");

  // A carriage return goes into the file as a reference and comes back.
  Inner cr;
  cr.text = "a\r\nb";
  const std::string crPath = t / "cr.xml";
  EXPECT_GT(cr.archiveXML(zs(crPath)), 0);
  EXPECT_EQ(FilesTestFolder::read(crPath), innerXML("\t<text>a&#13;\nb</text>\n"));
  Inner crBack;
  EXPECT_GT(crBack.recoverXML(zs(crPath)), 0);
  EXPECT_EQ(text(crBack.text), "a\r\nb");
}

// A record whose encodings ask for more than a buffer may hold: both fail
// before any byte is read from the (small) source.
class TooLarge : public ZtPack {
 public:
  int type() const override { return 907; }
  const char* typeXML() const override { return "too_large"; }
  void encode() override { _store(m_byte, 0x7FFFFFFF); }
  void decode() override {}
  void encodeXML() override { _storeXML(m_byte, 0x7FFFFFFF); }
  void decodeXML() override {}

 private:
  char m_byte[1] = {'x'};
};

TEST(ZtPackXMLText, ARecordThatCannotBeEncodedLeavesAnExistingArchive) {
  FilesTestFolder t;
  TooLarge r;
  const std::string bin = t.write("kept.bin", "earlier binary");
  const std::string text = t.write("kept.xml", "earlier text");
  EXPECT_EQ(r.archive(zs(bin)), 0);
  EXPECT_EQ(r.archiveXML(zs(text)), 0);
  EXPECT_EQ(FilesTestFolder::read(bin), "earlier binary");
  EXPECT_EQ(FilesTestFolder::read(text), "earlier text");
  // A size refusal names no field.
  EXPECT_EQ(ZtPack::xmlError().integervalue(), -1);
}

}  // namespace

}  // namespace zt_pack_xml_text_test
