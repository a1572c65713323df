/*
 * Tests writing ZtFile and ZtFileList records to archive files and reading them back, in binary
 * and XML forms. A record is built by reading a fresh file in a FilesTestFolder, which fills name,
 * source and data. archive or archiveXML then writes the packed form and answers its byte count,
 * and recover or recoverXML fills a record from such a file. Expected binary bytes are assembled
 * with be32 and stringItem, and the failure cases check that both sides answer 0.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "support/FilesTestFolder.h"
#include "utils/files/ZtArchive.h"
#include "utils/files/ZtFile.h"
#include "utils/files/ZtFileList.h"

// Apart from the other test files compiled in the same batch.
namespace zt_archive_test {

namespace {

// Both helpers carry the length explicitly so NUL and 0xFF bytes survive the conversion.
std::string str(const ZtString& s) { return std::string(s.value(), static_cast<size_t>(s.length())); }
ZtString zs(const std::string& s) { return ZtString(s.data(), static_cast<int>(s.size())); }

// Big-endian 32-bit word, high byte first: be32(1) gives three zero bytes then 1.
std::string be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
}
// A string item written out by the binary form's rules.
std::string stringItem(int tag, const std::string& text) {
  // Head bytes 0, tag, 0, 3, then the text length as a big-endian word, then the text;
  // stringItem(0, "in") is eight bytes before in.
  return std::string{0, static_cast<char>(tag), 0, 3} + be32(static_cast<uint32_t>(text.size())) + text;
}

// A file record read from a fresh file holding content.
std::unique_ptr<ZtFile> fileRecord(const FilesTestFolder& t, const std::string& name,
                                   const std::string& content) {
  // t.write creates the file and returns its full path, which the ZtFile constructor reads into
  // the record.
  return std::make_unique<ZtFile>(zs(t.write(name, content)));
}

TEST(ZtArchive, BinaryArchiveHoldsExactlyThePackedBytes) {
  FilesTestFolder t;
  const std::string content("\0bin\xff", 5);
  auto f = fileRecord(t, "in", content);
  const std::string path = t / "arch.bin";
  // Version word 1, then name, source and data items in that order, the source being the full
  // path.
  const std::string expected = be32(1) + stringItem(0, "in") + stringItem(2, t / "in") +
                               stringItem(1, content);
  EXPECT_EQ(f->archive(zs(path)), static_cast<int>(expected.size()));
  EXPECT_EQ(FilesTestFolder::read(path), expected);
  EXPECT_EQ(f->packSize(), 0);  // buffer released

  ZtFile back;
  // recover answers the bytes it read, equal to the archive size.
  EXPECT_EQ(back.recover(zs(path)), static_cast<int>(expected.size()));
  EXPECT_EQ(str(back.name()), "in");
  EXPECT_EQ(str(back.source()), t / "in");
  EXPECT_EQ(str(back.data()), content);
}

TEST(ZtArchive, XmlArchiveHoldsExactlyTheXmlText) {
  FilesTestFolder t;
  auto f = fileRecord(t, "a<b", "x&y\"z'<>");
  const std::string path = t / "arch.xml";
  // <, &, " and > are escaped, while the apostrophe is written as is.
  const std::string expected = "<version>1</version>\n<object type = 'file'>\n"
                               "\t<name>a&lt;b</name>\n"
                               "\t<source>" + t.path() + "/a&lt;b</source>\n"
                               "\t<data>x&amp;y&quot;z'&lt;&gt;</data>\n"
                               "</object>";
  EXPECT_EQ(f->archiveXML(zs(path)), static_cast<int>(expected.size()));
  EXPECT_EQ(FilesTestFolder::read(path), expected);

  ZtFile back;
  EXPECT_EQ(back.recoverXML(zs(path)), static_cast<int>(expected.size()) + 15);
  EXPECT_EQ(str(back.name()), "a<b");
  EXPECT_EQ(str(back.data()), "x&y\"z'<>");
}

TEST(ZtArchive, ListsRoundTripInBothForms) {
  FilesTestFolder t;
  ZtFileList list;
  list.push(fileRecord(t, "one", "first").release());
  // Text only: bytes that are not UTF-8 make the XML form unreadable.
  const std::string second = std::string(3000, 'z') + "\ttab & <amp>";
  list.push(fileRecord(t, "two", second).release());
  // Each writer answers a positive byte count on success.
  ASSERT_GT(list.archive(zs(t / "l.bin")), 0);
  ASSERT_GT(list.archiveXML(zs(t / "l.xml")), 0);
  for (const char* name : {"l.bin", "l.xml"}) {
    SCOPED_TRACE(name);
    ZtFileList back;
    bool xml = std::string(name) == "l.xml";
    // Both forms must give back the two files in order, their data intact.
    EXPECT_GT(xml ? back.recoverXML(zs(t / name)) : back.recover(zs(t / name)), 0);
    ASSERT_EQ(back.length(), 2);
    EXPECT_EQ(str(back.get(0)->name()), "one");
    EXPECT_EQ(str(back.get(0)->data()), "first");
    EXPECT_EQ(str(back.get(1)->name()), "two");
    EXPECT_EQ(str(back.get(1)->data()), second);
  }
}

TEST(ZtArchive, WritersAnswerZeroOnFailure) {
  FilesTestFolder t;
  auto f = fileRecord(t, "in", "content");
  // A missing parent directory, a directory as target, and /dev/full all make the writers answer
  // 0.
  EXPECT_EQ(f->archive(zs(t / "missing/dir/a")), 0);
  EXPECT_EQ(f->archiveXML(zs(t / "missing/dir/a")), 0);
  EXPECT_EQ(f->archive(zs(t.path())), 0);
  // /dev/full opens and then fails the write.
  EXPECT_EQ(f->archive("/dev/full"), 0);
  EXPECT_EQ(f->archiveXML("/dev/full"), 0);
  // Even after failed writes no packed buffer is left behind.
  EXPECT_EQ(f->packSize(), 0);
}

TEST(ZtArchive, ReadersAnswerZeroOnBadFiles) {
  FilesTestFolder t;
  mkdir((t / "dir").c_str(), 0755);
  struct Case {
    const char* name;
    bool create;
    std::string bytes;
  };
  // Each bad file must answer 0 from both readers and leave the name empty.
  const Case cases[] = {
      {"missing", false, ""},
      {"dir", false, ""},
      {"empty", true, ""},
      {"three bytes", true, std::string("\0\0\0", 3)},
      {"version word only", true, be32(1)},
      {"version two", true, be32(2) + stringItem(0, "x")},
      {"not xml", true, "<<<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases without create use the path as is: the missing name, or the directory made above.
    std::string p = c.create ? t.write(c.name, c.bytes) : t / c.name;
    ZtFile f;
    EXPECT_EQ(f.recover(zs(p)), 0);
    EXPECT_EQ(f.recoverXML(zs(p)), 0);
    EXPECT_EQ(f.name().length(), 0);
  }
}

TEST(ZtArchive, DamagedBinaryArchiveKeepsWhatWasRead) {
  FilesTestFolder t;
  // name read, then a data item that claims more bytes than remain.
  const std::string bytes = be32(1) + stringItem(0, "kept") +
                            std::string{0, 1, 0, 3} + be32(1000) + "short";
  ZtFile f;
  // recover still answers the whole file size and keeps the name it read, while the short data
  // item is dropped.
  EXPECT_EQ(f.recover(zs(t.write("damaged", bytes))), static_cast<int>(bytes.size()));
  EXPECT_EQ(str(f.name()), "kept");
  EXPECT_EQ(f.data().length(), 0);
}

// A file_list archive read into a single file record answers a byte count but leaves every field
// as it was.
TEST(ZtArchive, XmlOfAnotherRecordChangesNothing) {
  FilesTestFolder t;
  ZtFileList list;
  list.push(fileRecord(t, "one", "first").release());
  ASSERT_GT(list.archiveXML(zs(t / "l.xml")), 0);
  auto f = fileRecord(t, "mine", "own");
  EXPECT_GT(f->recoverXML(zs(t / "l.xml")), 0);
  EXPECT_EQ(str(f->name()), "mine");
  EXPECT_EQ(str(f->data()), "own");
}

}  // namespace

}  // namespace zt_archive_test
