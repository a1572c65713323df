/*
 * Tests ZtError, which turns an error number into a message by expanding that number's template
 * with named values held in a ZtMacro, together with ZtMacro's own $-expansion rules and the
 * single-text records ZtOldError and ZtIntro. Copying or renumbering a ZtError keeps its values,
 * and the template is expanded with whatever values are set when value() is read. The encoding
 * tests compare binary and XML forms with hand-written bytes and texts, read them back, and check
 * that every truncated binary input decodes into a usable record. The last test checks that
 * FATALERROR writes a one-line message and exits with status 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/PackTestHelpers.h"
#include "utils/diag/ZtError.h"
#include "utils/diag/ZtIntro.h"
#include "utils/text/ZtMacro.h"
#include "utils/diag/ZtOldError.h"

// Apart from the other test files compiled in the same batch.
namespace zt_error_test {

using packtest::forEachPrefix;
using packtest::packed;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {

// The explicit length keeps embedded NUL bytes, which TextWithNulBytesIsScannedWhole relies on.
std::string str(const ZtString& s) { return std::string(s.value(), s.length()); }

TEST(ZtError, MessagesOfTheVocabulary) {
  struct Case {
    int number;
    const char* text;
  };
  // No values are set, so each $NAME reference expands to nothing: 2 becomes "openssl error: " and
  // 100000, whose template is only $ERROR, becomes empty.
  const Case kCases[] = {
      {-1, "none"},
      {1, "unable to establish key exchange"},
      {2, "openssl error: "},
      {18, "tcp comm version doesn't match - version: "},
      {26, "no data in comm"},
      {28, "udp receive socket timed out"},
      {30, "blank message"},
      {39, "couldn't locate entry for udp protocol."},
      {40, "couldn't locate entry for tcp protocol."},
      {1039, "select fail: "},
      {1046, "unable to obtain socket info - "},
      {1051, "connection rejected - too many connections"},
      {2051, "unspecifed error"},
      {2052, "ERROR: data returned blank"},
      {2054, "access denied"},
      {3056, "no jobs specifed to submit."},
      {3063, "couldn't find jobs(s)."},
      {3065, "log file too large > bytes and has been truncated. please refer to job log "
             "directory located on the supervisor for the entire file."},
      {3067, "job query requesting for subjob/work details is required to explicitly provide "
             "job IDs"},
      {4062, "Unable to launch job."},
      {4066, "Worker no cpus available."},
      {4070, "Unable to login to windows."},
      {4072, "Worker received duplicate job."},
      {100000, ""},
      {100001, "general error"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(str(ZtError(c.number).value()), c.text);
  }
}

// The whole vocabulary, every template with each of its values set: ERROR
// to "E!", VERSION to "7" and SIZE to "99".
TEST(ZtError, EveryTemplateWithItsValuesSet) {
  struct Case {
    int number;
    const char* text;
  };
  // Covers every listed number except the rows with a null template (29, 41), which the next test
  // reads as general errors.
  const Case kCases[] = {
      {-1, "none"},
      {1, "unable to establish key exchange"},
      {2, "openssl error: E!"},
      {3, "couldn't use nonactive connection"},
      {4, "unable to compress input data"},
      {5, "tcp send socket timed out"},
      {6, "couldn't imprint connection"},
      {7, "couldn't write compressed length to header"},
      {8, "couldn't write length to header"},
      {9, "raw tcp send socket timed out"},
      {10, "couldn't open udp socket"},
      {11, "udp bind fail: E!"},
      {12, "unable to resolve host name"},
      {13, "udp send fail: E!"},
      {14, "unable to allocate memory for network connection"},
      {15, "tcp receive socket timed out"},
      {16, "blank message"},
      {17, "tcp receive fail: E!"},
      {18, "tcp comm version doesn't match - version: 7"},
      {19, "couldn't read tcp comm length: E!"},
      {20, "no data in comm"},
      {21, "unable to uncompress data"},
      {22, "openssl tcp send socket timed out"},
      {23, "openssl tcp receive fail: E!"},
      {24, "openssl tcp comm version doesn't match - version: 7"},
      {25, "couldn't read openssl tcp comm length: E!"},
      {26, "no data in comm"},
      {27, "couldn't allocate enough memory for udp buffer"},
      {28, "udp receive socket timed out"},
      {30, "blank message"},
      {31, "udp comm version doesn't match - version: 7"},
      {32, "host name unspecified"},
      {33, "unable to set send socket timeout"},
      {34, "unable to set receive socket timeout"},
      {35, "unable to connect to host"},
      {37, "unable to connect to host: E!"},
      {38, "couldn't open tcp socket"},
      {39, "couldn't locate entry for udp protocol."},
      {40, "couldn't locate entry for tcp protocol."},
      {1039, "select fail: E!"},
      {1040, "problem accepting connection"},
      {1041, "couldn't open udp socket"},
      {1042, "unable to determine local host name"},
      {1043, "couldn't open tcp socket"},
      {1044, "unable to set send socket timeout"},
      {1045, "unable to set receive socket timeout"},
      {1046, "unable to obtain socket info - E!"},
      {1047, "unable to listen on socket"},
      {1048, "udp bind fail: E!"},
      {1049, "openssl tcp bind fail: E!"},
      {1050, "tcp bind fail: E!"},
      {1051, "connection rejected - too many connections"},
      {2051, "unspecifed error"},
      {2052, "ERROR: data returned blank"},
      {2054, "access denied"},
      {3055, "message invalid"},
      {3056, "no jobs specifed to submit."},
      {3057, "supervisor not accepting jobs."},
      {3058, "job submission denied - no authorization."},
      {3059, "job submission denied - no password."},
      {3060, "job submission denied - E!"},
      {3061, "couldn't find host(s)."},
      {3063, "couldn't find jobs(s)."},
      {3064, "job submission denied - must be administrator to use elite job flag."},
      {3065, "log file too large >99 bytes and has been truncated. please refer to job log "
             "directory located on the supervisor for the entire file."},
      {3066, "job submission denied - must be administrator to submit high priority jobs."},
      {3067, "job query requesting for subjob/work details is required to explicitly provide "
             "job IDs"},
      {4062, "Unable to launch job."},
      {4063, "Job data corrupt."},
      {4064, "Worker auto-mount disabled."},
      {4065, "Worker unable to satisfy requirements."},
      {4066, "Worker no cpus available."},
      {4067, "Account doesn't exist."},
      {4068, "Worker already processing new job."},
      {4069, "job not assigned."},
      {4070, "Unable to login to windows."},
      {4071, "Drive is already mounted on this host."},
      {4072, "Worker received duplicate job."},
      {100000, "E!"},
      {100001, "general error"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.number);
    ZtError e(c.number);
    // Setting all three names on every record is harmless: a template ignores values it does not
    // reference, e.g. 3065 uses only SIZE and gives ">99 bytes".
    e.set("ERROR", "E!");
    e.set("VERSION", "7");
    e.set("SIZE", "99");
    EXPECT_EQ(str(e.value()), c.text);
  }
}

TEST(ZtError, UnlistedNumbersAreTheGeneralError) {
  // Covers gaps inside the blocks (36, 3062), numbers just past each block's ends (1038, 1052,
  // 4073, 99999, 100003), 0 and -2 around the None row, and listed rows with no text (29, 41,
  // 2053).
  for (int n : {0, 29, 36, 41, 1038, 1052, 2053, 3062, 4073, 99999, -2, 100003}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(str(ZtError(n).value()), "general error");
  }
}

// A default record holds -1, the None row, whose text is "none"; type 175 and tag "err" are pinned
// as written.
TEST(ZtError, NewRecordHasNoError) {
  ZtError e;
  EXPECT_EQ(e.integervalue(), -1);
  EXPECT_EQ(str(e.value()), "none");
  EXPECT_EQ(e.type(), 175);
  EXPECT_STREQ(e.typeXML(), "err");
}

TEST(ZtError, TemplatesTakeTheirValues) {
  struct Case {
    int number;
    const char* name;
    const char* value;
    const char* text;
  };
  // The first case shows a value is not expanded again: $VERSION inside the ERROR value stays
  // literal. The last shows that setting a name the template lacks changes nothing, while the
  // unset VERSION still expands to empty.
  const Case kCases[] = {
      {100000, "ERROR", "disk on fire $VERSION", "disk on fire $VERSION"},
      {18, "VERSION", "3", "tcp comm version doesn't match - version: 3"},
      {3065, "SIZE", "1048576",
       "log file too large >1048576 bytes and has been truncated. please refer to job log "
       "directory located on the supervisor for the entire file."},
      {18, "ERROR", "unused", "tcp comm version doesn't match - version: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.number);
    ZtError e(c.number);
    e.set(c.name, c.value);
    EXPECT_EQ(str(e.value()), c.text);
  }
}

TEST(ZtError, NewNumberKeepsTheValues) {
  ZtError e(2);
  e.set("ERROR", "refused");
  // Renumbering to 37 keeps the ERROR value set under number 2, so the new template picks it up;
  // setting ERROR again afterwards replaces it.
  e.value(37);
  EXPECT_EQ(e.integervalue(), 37);
  EXPECT_EQ(str(e.value()), "unable to connect to host: refused");
  e.set("ERROR", "reset");
  EXPECT_EQ(str(e.value()), "unable to connect to host: reset");
}

// b, c and d come from the copy constructor, assignment and copy(); changing a afterwards must
// leave all three reading "broken pipe", so no copy shares a's values.
TEST(ZtError, CopiesTakeNumberAndValues) {
  ZtError a(17);
  a.set("ERROR", "broken pipe");
  ZtError b(a);
  ZtError c(4066);
  c.set("SIZE", "9");
  c = a;
  ZtError d;
  d.copy(a);
  a.set("ERROR", "changed");
  for (const ZtError* e : {&b, &c, &d}) {
    EXPECT_EQ(e->integervalue(), 17);
    EXPECT_EQ(str(e->value()), "tcp receive fail: broken pipe");
  }
}

TEST(ZtMacro, Expansion) {
  struct Case {
    const char* text;
    const char* expanded;
  };
  // Names are those set below: A, AB, L, "A B" and A_1; any other name, such as a or B, expands to
  // nothing. "$$A" gives x because the first $ has an empty name, and "$(A.B" is empty because,
  // with no ")", the whole of A.B is the name.
  const Case kCases[] = {
      {"$A.", "x."},          // the full stop ends the name
      {"$(A)B", "xB"},
      {"$AB", "[ab]"},        // the longest run is the name
      {"$ A", " A"},          // an empty name expands to nothing
      {"end$", "end"},
      {"$(A", "x"},           // no ")": the rest of the text is the name
      {"$(A.B", ""},
      {"$(A B)!", "x y!"},
      {"$$A", "x"},
      {"$L", "$A"},           // a value is inserted literally
      {"$a", ""},             // case matters
      {"$A_1-$A", "one-x"},
      {"$()", ""},
      {"no refs", "no refs"},
      {"", ""},
  };
  ZtMacro m;
  m.set("A", "x");
  m.set("AB", "[ab]");
  m.set("L", "$A");
  m.set("A B", "x y");
  // A name holding a space is reachable only through the $( ) form, as "$(A B)!" shows.
  m.set("A_1", "one");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(str(m.parse(c.text)), c.expanded);
  }
}

// The ZtString length, not a NUL byte, bounds the scan, so the reference after the NUL is still
// expanded.
TEST(ZtMacro, TextWithNulBytesIsScannedWhole) {
  ZtMacro m;
  m.set("A", "x");
  EXPECT_EQ(str(m.parse(ZtString("a\0$A", 4))), std::string("a\0x", 3));
}

TEST(ZtMacro, SetReplacesAndGetLeavesUndefinedNamesAlone) {
  ZtMacro m;
  m.set("A", "1");
  m.set("A", "2");
  ZtString out("kept");
  m.get("A", out);
  EXPECT_EQ(str(out), "2");
  out = "kept";
  // get on an undefined name leaves out unchanged rather than clearing it.
  m.get("B", out);
  EXPECT_EQ(str(out), "kept");
  // Type 98 and tag "macro" are pinned as written; the same tag appears in the XML of an error's
  // values.
  EXPECT_EQ(m.type(), 98);
  EXPECT_STREQ(m.typeXML(), "macro");
}

// Every name the resolver is asked for, in order; each test clears it before use.
std::vector<std::string> g_asked;

// Resolver for the macro tests: answers only Q, returning 1 with out set; for any other name it
// returns 0 and the name expands to nothing. It also checks that out arrives empty.
unsigned char answerQ(const ZtString& name, ZtString& out) {
  g_asked.push_back(str(name));
  EXPECT_EQ(out.length(), 0);
  if (str(name) != "Q") return 0;
  out = "resolved";
  return 1;
}

TEST(ZtMacro, ResolverAnswersOnlyForUndefinedNames) {
  g_asked.clear();
  ZtMacro m;
  m.set("A", "x");
  m.set(answerQ);
  // A is defined, so the resolver is never asked for it; R and the empty name after the trailing $
  // are asked, answered 0, and leave nothing, hence the two trailing spaces.
  EXPECT_EQ(str(m.parse("$A $Q $(R) $")), "x resolved  ");
  EXPECT_EQ(g_asked, (std::vector<std::string>{"Q", "R", ""}));

  // The cast picks the resolver overload of set; with a null resolver, $Q expands to nothing.
  m.set(static_cast<ZtMacro::Resolver>(nullptr));
  EXPECT_EQ(str(m.parse("$Q")), "");
}

// A copy made by the constructor gets no resolver, so $Q is empty and nothing is asked. Assignment
// replaces the target's table, dropping B, but keeps the target's resolver, which is then asked
// for both B and Q.
TEST(ZtMacro, CopiesTakeTheTableButNotTheResolver) {
  g_asked.clear();
  ZtMacro m;
  m.set("A", "x");
  m.set(answerQ);
  ZtMacro copied(m);
  EXPECT_EQ(str(copied.parse("$A$Q")), "x");
  EXPECT_TRUE(g_asked.empty());

  ZtMacro target;
  target.set(answerQ);
  target.set("B", "gone");
  target = m;
  EXPECT_EQ(str(target.parse("$A$B$Q")), "xresolved");  // its own resolver stays
  EXPECT_EQ(g_asked, (std::vector<std::string>{"B", "Q"}));
}

// o2 is copied before o changes and keeps "disk full"; a default ZtOldError is empty. ZtIntro is
// checked through assignment in the same way.
TEST(ZtOldErrorAndIntro, HoldOneText) {
  ZtOldError o("disk full");
  ZtOldError o2(o);
  o.value("other");
  EXPECT_EQ(str(o2.value()), "disk full");
  EXPECT_EQ(str(ZtOldError().value()), "");
  EXPECT_EQ(o.type(), 52);
  EXPECT_STREQ(o.typeXML(), "error");

  ZtIntro i("supervisor 5.3");
  ZtIntro i2;
  i2 = i;
  EXPECT_EQ(str(i2.value()), "supervisor 5.3");
  EXPECT_EQ(i.type(), 170);
  EXPECT_STREQ(i.typeXML(), "intro");
}

// Written out by hand: number 18 under tag 1; the macro record (type 98)
// under tag 2 holding its string hash (type 56) under tag 1: count 1, key
// "VERSION" under tag 10, value "3" under tag 30.
const std::string kError18Bytes = std::string(
    "\x00\x00\x00\x01"
    "\x00\x01\x00\x01\x00\x00\x00\x12"
    "\x00\x02\x00\x04\x00\x00\x00\x62\x00\x00\x00\x2c"
    "\x00\x01\x00\x04\x00\x00\x00\x38\x00\x00\x00\x20"
    "\x00\x01\x00\x01\x00\x00\x00\x01"
    "\x00\x0a\x00\x03\x00\x00\x00\x07VERSION"
    "\x00\x1e\x00\x03\x00\x00\x00\x01"
    "3",
    4 + 8 + 12 + 12 + 8 + 15 + 9);

TEST(ZtErrorRecord, BinaryFormMatchesTheWireLayout) {
  ZtError e(18);
  e.set("VERSION", "3");
  // Checks both directions: packing gives exactly the hand-written bytes, and unpacking them gives
  // back number 18 with VERSION set, which the expanded text confirms.
  EXPECT_EQ(packed(e), kError18Bytes);

  ZtError back;
  EXPECT_EQ(unpackExact(back, kError18Bytes), 0);
  EXPECT_EQ(back.integervalue(), 18);
  EXPECT_EQ(str(back.value()), "tcp comm version doesn't match - version: 3");
}

TEST(ZtErrorRecord, EveryTruncationDecodesSafely) {
  forEachPrefix<ZtError>(kError18Bytes, [&](ZtError& e, size_t n) {
    // The number item ends at byte 12; the macro record after it is cut.
    EXPECT_EQ(e.integervalue(), n >= 12 ? 18 : -1);
    // rfind(prefix, 0) == 0 tests that the text starts with the prefix; the VERSION value from the
    // cut macro record may or may not arrive, so only the start is compared.
    EXPECT_EQ(str(e.value()).rfind(n >= 12 ? "tcp comm version" : "none", 0), 0u);
  });
}

TEST(ZtErrorRecord, OneTextRecordsInBinaryForm) {
  // Tag 1, kind 3 (string), length 2, "hi".
  const std::string kBytes("\x00\x00\x00\x01\x00\x01\x00\x03\x00\x00\x00\x02hi", 14);
  ZtOldError o("hi");
  ZtIntro i("hi");
  // ZtOldError and ZtIntro pack to the same bytes, so the binary form alone does not tell the two
  // apart.
  EXPECT_EQ(packed(o), kBytes);
  EXPECT_EQ(packed(i), kBytes);
  ZtOldError o2;
  ZtIntro i2;
  EXPECT_EQ(unpackExact(o2, kBytes), 0);
  EXPECT_EQ(unpackExact(i2, kBytes), 0);
  EXPECT_EQ(str(o2.value()), "hi");
  EXPECT_EQ(str(i2.value()), "hi");
}

TEST(ZtErrorRecord, OneTextRecordsDecodeEveryTruncationSafely) {
  const std::string kBytes("\x00\x00\x00\x01\x00\x01\x00\x03\x00\x00\x00\x02hi", 14);
  for (size_t n = 0; n < kBytes.size(); ++n) {
    SCOPED_TRACE(n);
    // Exact-size heap copies, so that a read past the end is caught.
    std::vector<char> cut(kBytes.begin(), kBytes.begin() + n);
    // The records start as "kept", so the check shows a cut item is skipped and the old text
    // stays, rather than being cleared.
    ZtOldError o("kept");
    ZtIntro i("kept");
    o.unpack(cut.data(), static_cast<int>(n));
    i.unpack(cut.data(), static_cast<int>(n));
    // The text item is whole only in the full encoding.
    EXPECT_EQ(str(o.value()), "kept");
    EXPECT_EQ(str(i.value()), "kept");
  }
}

TEST(ZtErrorRecord, XmlForms) {
  struct Case {
    const char* name;
    ZtPack* record;
    const char* text;
  };
  ZtError e(18);
  e.set("VERSION", "3");
  // The '<' in the text checks that the XML form escapes it as &lt; and that reading it back
  // restores it.
  ZtOldError o("a<b");
  ZtIntro i("hello");
  const Case kCases[] = {
      {"err", &e,
       "<version>1</version>\n"
       "<object type = 'err'>\n"
       "\t<number>18</number>\n"
       "\t<values>\n"
       "\t\t<object type = 'macro'>\n"
       "\t\t\t<value>\n"
       "\t\t\t\t<object type = 'string_hash'>\n"
       "\t\t\t\t\t<key>VERSION</key>\n"
       "\t\t\t\t\t<element>3</element>\n"
       "\t\t\t\t</object>\n"
       "\t\t\t</value>\n"
       "\t\t</object>\n"
       "\t</values>\n"
       "</object>"},
      {"error", &o,
       "<version>1</version>\n"
       "<object type = 'error'>\n"
       "\t<value>a&lt;b</value>\n"
       "</object>"},
      {"intro", &i,
       "<version>1</version>\n"
       "<object type = 'intro'>\n"
       "\t<values>hello</values>\n"
       "</object>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xml(*c.record), c.text);
  }

  ZtError e2;
  // Each hand-written text is read back; for the err record the VERSION value must survive for the
  // template to give "version: 3".
  ASSERT_EQ(unpackXML(e2, kCases[0].text), 0);
  EXPECT_EQ(str(e2.value()), "tcp comm version doesn't match - version: 3");
  ZtOldError o2;
  ASSERT_EQ(unpackXML(o2, kCases[1].text), 0);
  EXPECT_EQ(str(o2.value()), "a<b");
  ZtIntro i2;
  ASSERT_EQ(unpackXML(i2, kCases[2].text), 0);
  EXPECT_EQ(str(i2.value()), "hello");
}

TEST(ZtErrorRecord, EachRecordReadsOnlyItsOwnElementNames) {
  // An intro's element is "values", an old error's "value".
  ZtOldError o("kept");
  // The element does not match the record's own, so it is skipped: reading still returns 0 and the
  // text stays "kept".
  ASSERT_EQ(unpackXML(o, "<version>1</version>\n<object type = 'intro'>\n\t<values>x</values>\n</object>"), 0);
  EXPECT_EQ(str(o.value()), "kept");
  ZtIntro i("kept");
  ASSERT_EQ(unpackXML(i, "<version>1</version>\n<object type = 'error'>\n\t<value>x</value>\n</object>"), 0);
  EXPECT_EQ(str(i.value()), "kept");
}

TEST(FatalError, WritesTheMessageAndExitsWithStatusOne) {
  // The number form prints "Error: ", the text forms "OldError: ", and a null C string prints an
  // empty text; EXPECT_EXIT runs each call in a child process and the regex anchors the whole
  // output.
  EXPECT_EXIT(FATALERROR(42), ::testing::ExitedWithCode(1), "^Error: 42\n$");
  EXPECT_EXIT(FATALERROR("disk gone"), ::testing::ExitedWithCode(1), "^OldError: disk gone\n$");
  EXPECT_EXIT(FATALERROR(ZtString("lost")), ::testing::ExitedWithCode(1), "^OldError: lost\n$");
  EXPECT_EXIT(FATALERROR(static_cast<const char*>(nullptr)), ::testing::ExitedWithCode(1),
              "^OldError: \n$");
}

}  // namespace

}  // namespace zt_error_test
