// Access, group-access and password records and their lists: their binary
// form against bytes written out by hand (the access record's two tag-8
// items above all), their XML element names, the group-access text form,
// and the handling of the passwords they hold.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <string>
#include <vector>

#include "common/farm/ZtAccess.h"
#include "common/farm/ZtGroupAccess.h"
#include "common/farm/ZtPassword.h"
#include "support/FilesTestFolder.h"
#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"

// Apart from the other test files compiled in the same batch.
namespace zt_access_test {

using packtest::bytes;
using packtest::expectElementsInOrder;
using packtest::forEachPrefix;
using packtest::packed;
using packtest::packedOf;
using packtest::text;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {


// A time item's body: nested type 0x21, a size of 8, then one int item under tag 1 whose last byte
// is v. A time up to 255 fits in one hex pair, so TIME("64") is time 100 and TIME("07") is time 7.
#define TIME(v) "00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 " v

// --- group access ------------------------------------------------------------

std::string show(const ZtGroupAccess& g) {
  // Joins every group-access field with "|" in encode order, with the time as its raw value, so
  // one string comparison checks the whole record.
  return text(g.user()) + "|" + text(g.name()) + "|" + std::to_string(g.access()) + "|" +
         std::to_string(g.valid()) + "|" + std::to_string(g.lastupdate().value());
}

// Sets each field away from its default so that a decode which drops a field shows up in show().
// valid starts at 1, as the default form shows.
void fillGroupAccess(ZtGroupAccess& g) {
  g.user(ZtString("u"));
  g.name(ZtString("render"));
  g.access(5);
  g.valid(1);
  g.lastupdate(ZtTime(7));
}

// The filled items under tags 5, 1, 2, 3 and 4 in that order come to 59 bytes (9 + 14 + 8 + 8 +
// 20). The access record's nested entry gives this same size.
#define GROUP_ACCESS_ITEMS                          \
  "00 05 00 03 00 00 00 01 75"                      \
  " 00 01 00 03 00 00 00 06 72 65 6e 64 65 72"      \
  " 00 02 00 01 00 00 00 05"                        \
  " 00 03 00 01 00 00 00 01"                        \
  " 00 04 00 04 " TIME("07")

// Checks the default form, then the filled binary and XML forms, then that copy() and assignment
// carry every field.
TEST(ZtGroupAccess, DefaultsAndBothForms) {
  ZtGroupAccess g;
  EXPECT_EQ(g.type(), 101);
  EXPECT_STREQ(g.typeXML(), "group_access");
  EXPECT_EQ(show(g), "||0|1|0");
  // Even a default record writes all five items, with empty strings as a zero length. valid is 1
  // here, unlike in the access record.
  EXPECT_EQ(packed(g), packedOf("00 05 00 03 00 00 00 00"
                                "00 01 00 03 00 00 00 00"
                                "00 02 00 01 00 00 00 00"
                                "00 03 00 01 00 00 00 01"
                                "00 04 00 04 " TIME("00")));
  fillGroupAccess(g);
  const std::string b = packedOf(GROUP_ACCESS_ITEMS);
  EXPECT_EQ(packed(g), b);
  ZtGroupAccess back;
  ASSERT_EQ(unpackExact(back, b), 0);
  EXPECT_EQ(show(back), "u|render|5|1|7");
  forEachPrefix<ZtGroupAccess>(b);

  const std::string x = xml(g);
  // The XML elements follow the binary items' order.
  expectElementsInOrder(x, {"user", "name", "access", "valid", "lastupdate"});
  ZtGroupAccess fromXML;
  ASSERT_EQ(unpackXML(fromXML, x), 0);
  EXPECT_EQ(show(fromXML), "u|render|5|1|7");

  ZtGroupAccess c;
  c.copy(g);
  EXPECT_EQ(show(c), "u|render|5|1|7");
  ZtGroupAccess a;
  a = g;
  EXPECT_EQ(show(a), "u|render|5|1|7");
}

// fullname() writes "access:name", and fullname(text) reads that form back into access and name.
TEST(ZtGroupAccess, TextForm) {
  struct Write {
    int access;
    const char* name;
    const char* text;
  };
  // The name is written as it is, colon included, and access prints in decimal, so 0x40000041 is
  // 1073741889.
  const Write kWrites[] = {
      {5, "render", "5:render"},
      {0, "", "0:"},
      {-1, "all", "-1:all"},
      {0x40000041, "a:b", "1073741889:a:b"},
  };
  for (const Write& w : kWrites) {
    SCOPED_TRACE(w.text);
    ZtGroupAccess g;
    g.access(w.access);
    g.name(ZtString(w.name));
    EXPECT_EQ(text(g.fullname()), w.text);
  }

  struct Read {
    const char* text;
    int access;
    const char* name;
  };
  // The leading number may have blanks and a sign, stops at the first non-digit and is clamped to
  // the int range. The name is everything after the first colon, or empty without one. Text with
  // no number gives access 0, so "abc:g" reads as 0 and "g", and "x:12" as 0 and "12".
  const Read kReads[] = {
      {"5:render", 5, "render"},
      {"7:a:b", 7, "a:b"},
      {"12", 12, ""},
      {":x", 0, "x"},
      {"", 0, ""},
      {"3:", 3, ""},
      {"-4:neg", -4, "neg"},
      {"  +9:sp", 9, "sp"},
      {"12abc:g", 12, "g"},
      {"abc:g", 0, "g"},
      {"abc", 0, ""},
      {"x:12", 0, "12"},
      {"99999999999:big", INT_MAX, "big"},
      {"-99999999999:small", INT_MIN, "small"},
  };
  for (const Read& r : kReads) {
    SCOPED_TRACE(r.text);
    ZtGroupAccess g;
    fillGroupAccess(g);
    // Each read starts from a filled record, so that fields the text does not name can be checked
    // as left alone.
    g.fullname(ZtString(r.text));
    EXPECT_EQ(g.access(), r.access);
    EXPECT_EQ(text(g.name()), r.name);
    // The other fields are never touched.
    EXPECT_EQ(text(g.user()), "u");
    EXPECT_EQ(g.valid(), 1);
    EXPECT_EQ(g.lastupdate().value(), 7);
  }

  // Bytes after a NUL belong to the name; the number stops at it.
  ZtGroupAccess n;
  // The literal is split after "\0" so that the "2" is not taken into an octal escape. The seven
  // bytes are '4', NUL, '2', ':', 'a', NUL, 'b', and the colon is found past the first NUL.
  n.fullname(ZtString("4\0" "2:a\0b", 7));
  EXPECT_EQ(n.access(), 4);
  EXPECT_EQ(text(n.name()), std::string("a\0b", 3));
  // Reading the record's own name.
  ZtGroupAccess self;
  // Reading the record's own name must still parse fully while that name is being replaced:
  // "8:grp:x" gives 8 and "grp:x".
  self.name(ZtString("8:grp:x"));
  self.fullname(self.name());
  EXPECT_EQ(self.access(), 8);
  EXPECT_EQ(text(self.name()), "grp:x");
}

// --- access ------------------------------------------------------------------

std::string show(const ZtAccess& a) {
  // Ends with each group-access entry's fullname() and a space, so the count and order of entries
  // show too.
  std::string out = text(a.name()) + "|" + text(a.groups()) + "|" + text(a.sudojobfilter()) +
                    "|" + text(a.sudouserfilter()) + "|" + std::to_string(a.access()) + "|" +
                    std::to_string(a.valid()) + "|" + std::to_string(a.lastupdate().value()) + "|";
  for (int i = 0; i < a.groupaccess().length(); ++i)
    out += text(a.groupaccess().get(i)->fullname()) + " ";
  return out;
}

// These items are not in tag order, and tag 8 appears twice: as a string (job filter) and as an
// int (valid). The group-access item is an empty list of nested type 0x66, holding only its 8-byte
// count item.
const char kAccessDefaultItems[] =
    "00 05 00 03 00 00 00 00"                                            // groups
    "00 08 00 03 00 00 00 00"                                            // job filter
    "00 06 00 03 00 00 00 00"                                            // user filter
    "00 01 00 03 00 00 00 00"                                            // name
    "00 02 00 01 00 00 00 00"                                            // access
    "00 07 00 04 00 00 00 66 00 00 00 08 00 01 00 01 00 00 00 00"        // group access
    "00 09 00 04 " TIME("00")                                            // lastupdate
    "00 08 00 01 00 00 00 00";                                           // valid

// The group-access list's size 0x4f is 79 bytes. That is its count item (8), plus one entry head
// under tag 10 with nested type 0x65 (12), plus the entry's 59 bytes.
#define ACCESS_FILLED_ITEMS                                           \
  "00 05 00 03 00 00 00 01 67"                                        \
  " 00 08 00 03 00 00 00 02 6a 66"                                    \
  " 00 06 00 03 00 00 00 02 75 66"                                    \
  " 00 01 00 03 00 00 00 01 75"                                       \
  " 00 02 00 01 00 00 00 41"                                          \
  " 00 07 00 04 00 00 00 66 00 00 00 4f 00 01 00 01 00 00 00 01"      \
  " 00 0a 00 04 00 00 00 65 00 00 00 3b " GROUP_ACCESS_ITEMS          \
  " 00 09 00 04 " TIME("64")                                          \
  " 00 08 00 01 00 00 00 01"

// access 0x41 prints as 65, lastupdate as 100, and the single entry as "5:render ".
const char kAccessFilled[] = "u|g|jf|uf|65|1|100|5:render ";

void fillAccess(ZtAccess& a) {
  a.name(ZtString("u"));
  a.groups(ZtString("g"));
  a.sudojobfilter(ZtString("jf"));
  a.sudouserfilter(ZtString("uf"));
  a.access(0x41);
  a.valid(1);
  a.lastupdate(ZtTime(100));
  ZtGroupAccess* g = new ZtGroupAccess;
  fillGroupAccess(*g);
  a.groupaccess().push(g);
}

// Packing must give the hand-written items exactly, and decoding the filled form must restore
// show().
TEST(ZtAccess, ItemsInTheirOwnOrderWithTag8Twice) {
  ZtAccess a;
  EXPECT_EQ(a.type(), 95);
  EXPECT_STREQ(a.typeXML(), "access");
  EXPECT_EQ(show(a), "||||0|0|0|");
  EXPECT_EQ(packed(a), packedOf(kAccessDefaultItems));

  fillAccess(a);
  EXPECT_EQ(show(a), kAccessFilled);
  const std::string b = packedOf(ACCESS_FILLED_ITEMS);
  EXPECT_EQ(packed(a), b);
  ZtAccess back;
  ASSERT_EQ(unpackExact(back, b), 0);
  EXPECT_EQ(show(back), kAccessFilled);
  forEachPrefix<ZtAccess>(b);
}

// Decoding onto a filled record changes only the fields whose items appear. Each case shows where
// a tag-8 item lands: a string sets the job filter and an int sets valid.
TEST(ZtAccess, Tag8ItemsGoByTheirKind) {
  struct Case {
    const char* row;
    const char* items;
    const char* shown;
  };
  const Case kCases[] = {
      {"string only", "00 08 00 03 00 00 00 03 6a 6f 62", "u|g|job|uf|65|1|100|5:render "},
      {"int only", "00 08 00 01 00 00 00 00", "u|g|jf|uf|65|0|100|5:render "},
      {"int before string",
       "00 08 00 01 00 00 00 02 00 08 00 03 00 00 00 01 6b", "u|g|k|uf|65|2|100|5:render "},
      // An empty string item leaves the filter as it is.
      {"empty string", "00 08 00 03 00 00 00 00", kAccessFilled},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.row);
    ZtAccess a;
    fillAccess(a);
    ASSERT_EQ(unpackExact(a, packedOf(c.items)), 0);
    EXPECT_EQ(show(a), c.shown);
  }
}

// The two filters share tag 8 in the binary form but have distinct element names in XML.
TEST(ZtAccess, XMLFormKeepsTheFiltersApart) {
  ZtAccess a;
  fillAccess(a);
  const std::string x = xml(a);
  expectElementsInOrder(x, {"groups", "sudo_job_filter", "sudo_user_filter", "name", "access",
                            "group_access", "lastupdate", "valid"});
  EXPECT_NE(x.find("\t<sudo_job_filter>jf</sudo_job_filter>\n"), std::string::npos);
  EXPECT_NE(x.find("\t<sudo_user_filter>uf</sudo_user_filter>\n"), std::string::npos);
  ZtAccess back;
  ASSERT_EQ(unpackXML(back, x), 0);
  EXPECT_EQ(show(back), kAccessFilled);
}

// The password is marked secure, yet both encoded forms equal those of a record without one.
TEST(ZtAccess, PasswordStaysInTheProcess) {
  ZtAccess plain;
  fillAccess(plain);
  ZtAccess a;
  fillAccess(a);
  a.password(ZtString("s3cret"));
  EXPECT_EQ(text(a.password()), "s3cret");
  EXPECT_TRUE(a.password().secure());
  // Neither form carries it.
  EXPECT_EQ(packed(a), packed(plain));
  EXPECT_EQ(xml(a), xml(plain));

  // Copying and decoding leave the target's password as it was.
  ZtAccess target;
  target.password(ZtString("mine"));
  target.copy(a);
  EXPECT_EQ(text(target.password()), "mine");
  target = plain;
  EXPECT_EQ(text(target.password()), "mine");
  ASSERT_EQ(unpackExact(target, packed(plain)), 0);
  ASSERT_EQ(unpackXML(target, xml(plain)), 0);
  EXPECT_EQ(text(target.password()), "mine");
  EXPECT_TRUE(target.password().secure());
}

// copy() drops the target's three old entries and gives it copies of the source's.
TEST(ZtAccess, CopyReplacesTheGroupAccessEntries) {
  ZtAccess source;
  fillAccess(source);
  ZtAccess target;
  for (int i = 0; i < 3; ++i) {
    ZtGroupAccess* g = new ZtGroupAccess;
    g->fullname(ZtString("1:old"));
    target.groupaccess().push(g);
  }
  target.copy(source);
  EXPECT_EQ(show(target), kAccessFilled);
  // Distinct pointers show the entries are copies, not shared objects.
  EXPECT_NE(target.groupaccess().get(0), source.groupaccess().get(0));

  ZtAccessList list;
  EXPECT_EQ(list.type(), 96);
  EXPECT_STREQ(list.typeXML(), "access_list");
  ZtAccess* e = new ZtAccess;
  e->copy(source);
  list.push(e);
  ZtAccessList back;
  ASSERT_EQ(unpackExact(back, packed(list)), 0);
  ASSERT_EQ(back.length(), 1);
  EXPECT_EQ(show(*back.get(0)), kAccessFilled);
  ZtAccessList copied;
  copied.copy(back);
  ASSERT_EQ(copied.length(), 1);
  EXPECT_EQ(show(*copied.get(0)), kAccessFilled);
  // The user query moves the records into the caller's list.
  ZtAccessList caller;
  while (ZtAccess* r = back.shift()) caller.push(r);
  // The loop ends when shift() returns null, leaving the caller with the one record and the source
  // list empty.
  EXPECT_EQ(caller.length(), 1);
  EXPECT_EQ(back.length(), 0);

  // Type 102 is the nested type (0x66) of the access record's group-access item.
  ZtGroupAccessList groups;
  EXPECT_EQ(groups.type(), 102);
  EXPECT_STREQ(groups.typeXML(), "group_access_list");
}

// --- password ----------------------------------------------------------------

std::string show(const ZtPassword& p) {
  // Shows the password in plain so decodes can be checked against it.
  return text(p.user()) + "|" + text(p.domain()) + "|" + text(p.password()) + "|" +
         std::to_string(p.verified()) + "|" + std::to_string(p.valid()) + "|" +
         std::to_string(p.lastupdate().value());
}

void fillPassword(ZtPassword& p) {
  p.user(ZtString("u"));
  p.domain(ZtString("d"));
  p.password(ZtString("s3cret"));
  p.verified(1);
  p.valid(1);
  p.lastupdate(ZtTime(9));
}

// The password goes under tag 3 with its six bytes in plain. verified and valid are int items, and
// lastupdate is TIME("09").
const char kPasswordFilledItems[] =
    "00 01 00 03 00 00 00 01 75"
    "00 02 00 03 00 00 00 01 64"
    "00 03 00 03 00 00 00 06 73 33 63 72 65 74"
    "00 04 00 01 00 00 00 01"
    "00 05 00 01 00 00 00 01"
    "00 06 00 04 " TIME("09");

// Unlike the access record, a password record carries its password in both forms, and every copy
// or decode keeps it marked secure.
TEST(ZtPassword, DefaultsAndBothForms) {
  ZtPassword p;
  EXPECT_EQ(p.type(), 182);
  EXPECT_STREQ(p.typeXML(), "password");
  EXPECT_EQ(show(p), "|||0|0|0");
  EXPECT_EQ(packed(p), packedOf("00 01 00 03 00 00 00 00"
                                "00 02 00 03 00 00 00 00"
                                "00 03 00 03 00 00 00 00"
                                "00 04 00 01 00 00 00 00"
                                "00 05 00 01 00 00 00 00"
                                "00 06 00 04 " TIME("00")));
  fillPassword(p);
  // The password text travels as it is.
  const std::string b = packedOf(kPasswordFilledItems);
  EXPECT_EQ(packed(p), b);
  ZtPassword back;
  ASSERT_EQ(unpackExact(back, b), 0);
  EXPECT_EQ(show(back), "u|d|s3cret|1|1|9");
  EXPECT_TRUE(back.password().secure());
  forEachPrefix<ZtPassword>(b);

  const std::string x = xml(p);
  expectElementsInOrder(x, {"user", "domain", "password", "verified", "valid", "lastupdate"});
  EXPECT_NE(x.find("\t<password>s3cret</password>\n"), std::string::npos);
  ZtPassword fromXML;
  ASSERT_EQ(unpackXML(fromXML, x), 0);
  EXPECT_EQ(show(fromXML), "u|d|s3cret|1|1|9");
  EXPECT_TRUE(fromXML.password().secure());

  ZtPassword c;
  c.copy(p);
  EXPECT_EQ(show(c), "u|d|s3cret|1|1|9");
  EXPECT_TRUE(c.password().secure());
  ZtPassword a;
  a = p;
  EXPECT_EQ(show(a), "u|d|s3cret|1|1|9");
  EXPECT_TRUE(a.password().secure());
}

// The released pack buffers, as they were at release.
std::vector<std::string>* g_released = nullptr;
// Stores the whole buffer, all capacity bytes and not just the used part. It does nothing while
// g_released is null.
void recordRelease(const char* buffer, int capacity) {
  if (g_released) g_released->push_back(std::string(buffer, static_cast<size_t>(capacity)));
}

// A password list masks secrets in its dumps, zeroes the buffers it used, and writes archives with
// owner-only permissions.
TEST(ZtPassword, SecretsAreMaskedWipedAndArchivedPrivately) {
  ZtPasswordList list;
  EXPECT_EQ(list.type(), 183);
  EXPECT_STREQ(list.typeXML(), "password_list");
  ZtPassword* p = new ZtPassword;
  fillPassword(*p);
  // The record itself reports secure once it holds a password.
  EXPECT_TRUE(p->secure());
  list.push(p);
  ZtPasswordList copied;
  copied.copy(list);
  ASSERT_EQ(copied.length(), 1);
  EXPECT_TRUE(copied.get(0)->password().secure());

  // Dumps of the list show a mask in place of the password.
  list.pack();
  // The dump spaces characters apart, so the plain password is searched for as spaced letters and
  // the mask as spaced stars.
  testing::internal::CaptureStdout();
  list._debug_print();
  std::string dump = testing::internal::GetCapturedStdout();
  EXPECT_EQ(dump.find("s 3 c r e t"), std::string::npos);
  EXPECT_NE(dump.find("* * * *"), std::string::npos);
  testing::internal::CaptureStdout();
  list.showXML();
  dump = testing::internal::GetCapturedStdout();
  EXPECT_EQ(dump.find("s3cret"), std::string::npos);
  EXPECT_NE(dump.find("<password>****</password>"), std::string::npos);

  // The buffers that held it are zeroed before release.
  std::vector<std::string> released;
  g_released = &released;
  // The hook is set only for the block below and the old one is put back after, so other tests see
  // the usual release.
  ZtPack::ReleaseHook old = ZtPack::_setReleaseHook(recordRelease);
  {
    // The copy packs in both forms and is destroyed at the closing brace, which releases the
    // buffers the hook records.
    ZtPasswordList l;
    l.copy(list);
    l.pack();
    l.packXML();
  }
  ZtPack::_setReleaseHook(old);
  g_released = nullptr;
  ASSERT_FALSE(released.empty());
  // find_first_not_of('\0') giving npos means every byte, over the whole capacity, is zero.
  for (const std::string& b : released) EXPECT_EQ(b.find_first_not_of('\0'), std::string::npos);

  // Archives holding passwords are readable by the owner only.
  FilesTestFolder dir;
  // With umask 0 the mode bits come from the archive code alone, so the 0600 check tests what that
  // code asks for. The old mask is restored right after.
  mode_t oldMask = umask(0);
  const std::string binary = dir / "passwords.bin";
  const std::string xmlPath = dir / "passwords.xml";
  EXPECT_GT(list.archive(ZtString(binary.c_str())), 0);
  EXPECT_GT(list.archiveXML(ZtString(xmlPath.c_str())), 0);
  umask(oldMask);
  for (const std::string& path : {binary, xmlPath}) {
    SCOPED_TRACE(path);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only permission bits are compared: read and write for the owner, nothing for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  ZtPasswordList recovered;
  // Recovering the binary archive restores the password in plain and marks it secure.
  EXPECT_GT(recovered.recover(ZtString(binary.c_str())), 0);
  ASSERT_EQ(recovered.length(), 1);
  EXPECT_EQ(show(*recovered.get(0)), "u|d|s3cret|1|1|9");
  EXPECT_TRUE(recovered.get(0)->password().secure());
}

}  // namespace

}  // namespace zt_access_test

#undef TIME
#undef GROUP_ACCESS_ITEMS
#undef ACCESS_FILLED_ITEMS
