// ZtEnv: variables, drive maps, the text form, the record forms and the
// operations on the running process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/EnvTestSupport.h"
#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"
#include "utils/net/ZtEnv.h"

extern char** environ;

// Apart from the other test files compiled in the same batch.
namespace zt_env_test {

using envtest::str;
using envtest::vars;
using packtest::bytes;
using packtest::hex;
using packtest::forEachPrefix;
using packtest::unpackExact;
using packtest::unpackXML;

namespace {

ZtEnv sample() {
  ZtEnv e;
  // The 022 here is octal. The text form writes it as "22", and the XML form writes it as its
  // decimal value 18.
  e.set_mask(022);
  e.set_cwd(ZtString("/tmp"));
  e.mount(ZtString("Z:"), ZtString("//srv/share"));
  e.set(ZtString("A"), ZtString("1"));
  e.set(ZtString("B"), ZtString("2"));
  return e;
}

// --- variables ----------------------------------------------------------------

TEST(ZtEnv, NewRecord) {
  ZtEnv e;
  EXPECT_EQ(e.type(), 49);
  EXPECT_STREQ(e.typeXML(), "env");
  EXPECT_EQ(e.mask(), 0);
  EXPECT_EQ(str(e.cwd()), "");
  EXPECT_EQ(e.mountcount(), 0);
  // Umask and cwd lines are written even when empty. A drivemap line appears only for a mounted
  // drive, as in sample's text.
  EXPECT_EQ(str(e.convert()), "umask=0\ncwd=");
}

TEST(ZtEnv, SetChangesTheFirstOfTwoEqualNames) {
  ZtEnv e;
  // Both lines are kept: reverting text never merges equal names.
  e.revert(ZtString("A=1\nA=2"));
  EXPECT_EQ(vars(e), "A=1;A=2");
  // The first of the two equal names answers.
  EXPECT_EQ(str(e.value(ZtString("A"))), "1");
  // Setting an existing name changes its first entry in place and leaves the second. A new name
  // such as C is added at the end.
  e.set(ZtString("A"), ZtString("3"));
  EXPECT_EQ(vars(e), "A=3;A=2");
  e.set(ZtString("C"), ZtString("4"));
  EXPECT_EQ(vars(e), "A=3;A=2;C=4");
  EXPECT_TRUE(e.exists(ZtString("C")));
  EXPECT_FALSE(e.exists(ZtString("D")));
  // A missing name reads as empty, the same as an empty value, so exists is the only way to tell
  // them apart.
  EXPECT_EQ(str(e.value(ZtString("D"))), "");
}

TEST(ZtEnv, ClearAndModifyKeepMaskDirectoryAndDriveMaps) {
  ZtEnv e = sample();
  ZtEnv other;
  other.set(ZtString("X"), ZtString("9"));
  // Modify replaces the variables with those of the other environment. Sample's A and B are gone
  // afterwards.
  e.modify(other);
  EXPECT_EQ(vars(e), "X=9");
  // A later change to the source does not reach the target, so modify took a copy rather than
  // sharing.
  other.set(ZtString("X"), ZtString("changed"));
  EXPECT_EQ(vars(e), "X=9");
  e.clear();
  EXPECT_EQ(vars(e), "");
  // Neither modify nor clear touched the mask, the directory or the drive map set up by sample.
  EXPECT_EQ(e.mask(), 022);
  EXPECT_EQ(str(e.cwd()), "/tmp");
  EXPECT_EQ(e.mountcount(), 1);
}

TEST(ZtEnv, CopiesAreDeep) {
  ZtEnv e = sample();
  ZtEnv c(e);
  ZtEnv d;
  d.set(ZtString("old"), ZtString("x"));
  // Assigning over an environment with its own variable must drop "old" and take the source whole.
  d = e;
  e.set(ZtString("A"), ZtString("changed"));
  // Remounting Z: in the original replaces its mapping there. Both copies keep the old one, and
  // the loop also checks that the copied mapping is still secure.
  e.mount(ZtString("Z:"), ZtString("//other"));
  for (ZtEnv* x : {&c, &d}) {
    EXPECT_EQ(str(x->convert()), "umask=22\ncwd=/tmp\ndrivemap=Z:|//srv/share\nA=1\nB=2");
    EXPECT_TRUE(x->mount(ZtString("Z:")).secure());
  }
}

// --- drive maps -----------------------------------------------------------------

TEST(ZtEnv, DriveMapsReplaceAndList) {
  ZtEnv e;
  e.mount(ZtString("Z:"), ZtString("//a"));
  // A second mount of the same drive replaces the first, so three mounts leave two drives.
  e.mount(ZtString("Z:"), ZtString("//b"));
  e.mount(ZtString("Y:"), ZtString("//c"));
  EXPECT_EQ(e.mountcount(), 2);
  EXPECT_EQ(str(e.mount(ZtString("Z:"))), "//b");
  // An unmapped drive reads as an empty string.
  EXPECT_EQ(str(e.mount(ZtString("Q:"))), "");
  ZtStringList list;
  list.push(std::make_unique<ZtString>("kept"));
  // Mounts appends the drive names after what the list already holds and does not clear it first.
  e.mounts(list);
  ASSERT_EQ(list.length(), 3);
  EXPECT_EQ(str(*list.get(0)), "kept");
  std::string drives = str(*list.get(1)) + str(*list.get(2));
  // Drive order is not fixed, so either order of the two names passes.
  EXPECT_TRUE(drives == "Z:Y:" || drives == "Y:Z:") << drives;
  e.mountclear();
  EXPECT_EQ(e.mountcount(), 0);
}

TEST(ZtEnv, MountMapLines) {
  struct Case {
    const char* text;
    const char* drive;
    const char* mapping;
    int count;
  };
  // Each line is "drive|mapping", and a third field is dropped. The blank middle line in the
  // fourth case adds an entry under an empty drive name, which gives a count of 3 and an empty
  // mapping for "". A line with no bar maps its drive to empty.
  const Case kCases[] = {
      {"Z:|//srv/share", "Z:", "//srv/share", 1},
      {"Z:|//srv/share|ignored", "Z:", "//srv/share", 1},
      {"Z:|//a\n", "Z:", "//a", 1},
      {"Z:|//a\n\nY:|//b", "", "", 3},
      {"Z:", "Z:", "", 1},
      {"", "", "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtEnv e;
    e.mountmap(ZtString(c.text));
    EXPECT_EQ(e.mountcount(), c.count);
    // The fourth case checks the blank line's entry, which has an empty drive name and maps to
    // empty.
    if (c.count) {
      EXPECT_EQ(str(e.mount(ZtString(c.drive))), c.mapping);
    }
  }
}

TEST(ZtEnv, SplittingAMapping) {
  struct Case {
    const char* mapping;
    const char* user;
    const char* password;
    const char* share;
  };
  // The first '@' ends the user part, and the first ':' before it splits user from password. For
  // example, "bob:p:w@srv@x" gives bob, "p:w" and "srv@x". With no '@', as in "a:b", the whole
  // mapping is the share.
  const Case kCases[] = {
      {"a@b:c@d", "<u>a", "<p>", "b:c@d"},
      {":x@y", "<u>", "<p>x", "y"},
      {"a:b", "<u>", "<p>", "a:b"},
      {"bob:secret@//srv/share", "<u>bob", "<p>secret", "//srv/share"},
      {"bob:p:w@srv@x", "<u>bob", "<p>p:w", "srv@x"},
      {"@srv", "<u>", "<p>", "srv"},
      {"bob:@srv", "<u>bob", "<p>", "srv"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mapping);
    ZtEnv e;
    e.mount(ZtString("Z:"), ZtString(c.mapping));
    // The outputs start with markers. The expected values show that user and password are added to
    // after what the caller held, while share is replaced.
    ZtString user("<u>"), password("<p>"), share("<s>");
    ASSERT_TRUE(e.mount(ZtString("Z:"), user, password, share));
    EXPECT_EQ(str(user), c.user);
    EXPECT_EQ(str(password), c.password);
    EXPECT_EQ(str(share), c.share);
  }
  ZtEnv e;
  ZtString user, password, share("kept");
  // Splitting an unmapped drive reports false and leaves the caller's share as it was.
  EXPECT_FALSE(e.mount(ZtString("Z:"), user, password, share));
  EXPECT_EQ(str(share), "kept");
}

TEST(ZtEnv, PasswordsAreHeldSecureAndMaskedForShow) {
  ZtEnv e;
  e.mount(ZtString("Z:"), ZtString("bob:secret@//srv/share"));
  EXPECT_TRUE(e.mount(ZtString("Z:")).secure());
  ZtString user, password, share;
  ASSERT_TRUE(e.mount(ZtString("Z:"), user, password, share));
  EXPECT_TRUE(password.secure());
  // An environment holding a drive map converts to a secure string. An empty one does not.
  EXPECT_TRUE(e.convert().secure());
  EXPECT_FALSE(ZtEnv().convert().secure());

  struct Case {
    const char* mapping;
    const char* shown;
  };
  // Only the text between the first ':' and the first '@' is replaced by "****". A mapping with no
  // ':' before an '@', or with no '@' at all, is shown unchanged.
  const Case kCases[] = {
      {"bob:secret@//srv/share", "bob:****@//srv/share"},
      {"bob:p:w@srv@x", "bob:****@srv@x"},
      {":x@y", ":****@y"},
      {"bob@//srv", "bob@//srv"},
      {"//srv/share", "//srv/share"},
      {"a:b", "a:b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mapping);
    EXPECT_EQ(str(ZtEnv::maskmapping(ZtString(c.mapping))), c.shown);
  }
}

// Drive maps read from text or records are wiped when released: every
// released buffer that held the password is all zero.
std::vector<std::string>* g_released = nullptr;
// The whole capacity of the buffer is copied, not just its text, so bytes left past the end of a
// shorter later value are checked too. Nothing is recorded while g_released is null.
void recordRelease(const char* buffer, int capacity) {
  if (g_released) g_released->push_back(std::string(buffer, static_cast<size_t>(capacity)));
}

// A secure string holding text, as a caller holds a password.
ZtString secret(const char* text) {
  ZtString s;
  // The string is marked secure before the text goes in, so the text is only ever written to a
  // secure buffer.
  s.secure(1);
  s.copy(text);
  return s;
}

TEST(ZtEnv, DriveMapBuffersAreWipedOnRelease) {
  std::vector<std::string> released;
  g_released = &released;
  // The hook is swapped in here and restored at the end. The inner block makes every environment
  // and string in it release its buffers while the hook is still set.
  ZtString::ReleaseHook old = ZtString::_setReleaseHook(recordRelease);
  {
    ZtEnv e;
    // Drive maps arrive three ways here (text, mountmap and mount). They then pass through convert
    // and revert, a copy, a split, pack and unpack, and mountclear, and each step makes buffers
    // that held the password.
    e.revert(secret("drivemap=Z:|bob:hunter2@//srv"));
    e.mountmap(secret("Y:|ann:hunter2@//srv"));
    e.mount(ZtString("X:"), secret("cy:hunter2@//srv"));
    ZtString text = e.convert();
    ZtEnv reread;
    reread.revert(text);
    ZtEnv copy(e);
    ZtString user, password, share;
    copy.mount(ZtString("Z:"), user, password, share);
    ASSERT_TRUE(copy.pack());
    ZtEnv decoded;
    ASSERT_EQ(decoded.unpack(copy.packContents(), copy.packSize()), 0);
    EXPECT_TRUE(decoded.mount(ZtString("Y:")) == secret("ann:hunter2@//srv"));
    decoded.mountclear();
    EXPECT_EQ(decoded.mountcount(), 0);
  }
  ZtString::_setReleaseHook(old);
  g_released = nullptr;
  // The test passes only if no recorded buffer still contains the password text.
  for (const std::string& b : released) EXPECT_EQ(b.find("hunter2"), std::string::npos);
}

// --- text form ------------------------------------------------------------------

TEST(ZtEnv, ConvertAndRevert) {
  ZtEnv e = sample();
  // The order is umask, cwd, drivemap lines, then the variables in list order. Reverting and
  // converting again must give back the same text.
  const char* text = "umask=22\ncwd=/tmp\ndrivemap=Z:|//srv/share\nA=1\nB=2";
  EXPECT_EQ(str(e.convert()), text);
  ZtEnv back;
  back.revert(ZtString(text));
  EXPECT_EQ(back.mask(), 022);
  EXPECT_EQ(str(back.cwd()), "/tmp");
  EXPECT_EQ(str(back.mount(ZtString("Z:"))), "//srv/share");
  EXPECT_EQ(vars(back), "A=1;B=2");
  EXPECT_EQ(str(back.convert()), text);
}

TEST(ZtEnv, RevertCases) {
  struct Case {
    const char* text;
    int mask;
    const char* cwd;
    const char* vars;
  };
  // Umask is read as octal digits. Only the first umask and cwd lines are taken, and later ones
  // become variables. An entry with an empty name ends the reading, so B=2 is lost. A "() {" value
  // runs on to a closing "}" line, or to the end if none comes. A line without '=' joins the next
  // line, and a final one is dropped.
  const Case kCases[] = {
      {"umask=0022", 022, "", ""},
      {"umask=1\numask=2", 1, "", "umask=2"},
      {"cwd=/a\ncwd=/b", 0, "/a", "cwd=/b"},
      {"A=1\nA=2", 0, "", "A=1;A=2"},
      {"A=1\n=x\nB=2", 0, "", "A=1"},
      {"F=() {  echo hi\n}\nG=1", 0, "", "F=() {  echo hi\n};G=1"},
      {"F=() {  a\n  b\n}\n", 0, "", "F=() {  a\n  b\n}"},
      {"F=() { never closed\nG=1", 0, "", "F=() { never closed\nG=1"},
      {"A=x=y\nB=", 0, "", "A=x=y;B="},
      {"A=1\nno equals\nB=2", 0, "", "A=1;no equals\nB=2"},
      {"A=1\ntrailing", 0, "", "A=1"},
      {"A=1\n", 0, "", "A=1"},
      {"umask=xyz", 0, "", ""},
      {"umask=0777\nA=1", 0777, "", "A=1"},
      {"", 0, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtEnv e;
    // Each case starts from a fresh environment, so nothing carries over from the previous text.
    e.revert(ZtString(c.text));
    EXPECT_EQ(e.mask(), c.mask);
    EXPECT_EQ(str(e.cwd()), c.cwd);
    EXPECT_EQ(vars(e), c.vars);
  }
}

TEST(ZtEnv, RevertAddsToWhatIsThere) {
  ZtEnv e = sample();
  // Reverting adds to what is there: B=3 follows B=2 instead of replacing it, and Y: joins Z: with
  // its third field dropped.
  e.revert(ZtString("B=3\ndrivemap=Y:|//y|extra"));
  EXPECT_EQ(vars(e), "A=1;B=2;B=3");
  EXPECT_EQ(e.mountcount(), 2);
  EXPECT_EQ(str(e.mount(ZtString("Y:"))), "//y");
}

// --- record forms ---------------------------------------------------------------

TEST(ZtEnv, BinaryForm) {
  ZtEnv e;
  e.set_mask(022);
  e.set_cwd(ZtString("/t"));
  e.mount(ZtString("Z:"), ZtString("u:p@s"));
  e.set(ZtString("A"), ZtString("1"));
  ASSERT_TRUE(e.pack());
  const std::string expected =
      "00 00 00 01 "
      // keys: a string list (type 55) of one
      "00 01 00 04 00 00 00 37 00 00 00 11 "
      "00 01 00 01 00 00 00 01 00 0A 00 03 00 00 00 01 41 "
      // values
      "00 02 00 04 00 00 00 37 00 00 00 11 "
      "00 01 00 01 00 00 00 01 00 0A 00 03 00 00 00 01 31 "
      // mask, cwd
      "00 03 00 01 00 00 00 12 "
      "00 04 00 03 00 00 00 02 2F 74 "
      // mounts: a string hash (type 56) of one
      "00 05 00 04 00 00 00 38 00 00 00 1F "
      "00 01 00 01 00 00 00 01 "
      "00 0A 00 03 00 00 00 02 5A 3A "
      "00 1E 00 03 00 00 00 05 75 3A 70 40 73";
  EXPECT_EQ(hex(e), expected);
  ZtEnv back;
  // Decoding the exact bytes must give back the same text and a secure mapping.
  ASSERT_EQ(unpackExact(back, bytes(expected.c_str())), 0);
  EXPECT_EQ(str(back.convert()), "umask=22\ncwd=/t\ndrivemap=Z:|u:p@s\nA=1");
  EXPECT_TRUE(back.mount(ZtString("Z:")).secure());

  const std::string full = bytes(expected.c_str());
  // However early decoding stops, the decoded names and values must stay the same length.
  forEachPrefix<ZtEnv>(full, [&](ZtEnv& partial, size_t) {
    EXPECT_EQ(partial.keys().length(), partial.values().length());
  });
}

TEST(ZtEnv, DecodedNamesAndValuesArePaired) {
  // Two names, one value: the second name gets an empty value.  Then one
  // name with two values: the value without a name is dropped.
  ZtEnv e;
  ASSERT_EQ(unpackExact(e, bytes("00 00 00 01 "
                                 "00 01 00 04 00 00 00 37 00 00 00 1A "
                                 "00 01 00 01 00 00 00 02 "
                                 "00 0A 00 03 00 00 00 01 41 00 0A 00 03 00 00 00 01 42 "
                                 "00 02 00 04 00 00 00 37 00 00 00 11 "
                                 "00 01 00 01 00 00 00 01 00 0A 00 03 00 00 00 01 31")),
            0);
  EXPECT_EQ(vars(e), "A=1;B=");
  ZtEnv f;
  // The value field comes before the name field here, so pairing does not depend on the order in
  // which the fields arrive.
  ASSERT_EQ(unpackExact(f, bytes("00 00 00 01 "
                                 "00 02 00 04 00 00 00 37 00 00 00 1A "
                                 "00 01 00 01 00 00 00 02 "
                                 "00 0A 00 03 00 00 00 01 31 00 0A 00 03 00 00 00 01 32 "
                                 "00 01 00 04 00 00 00 37 00 00 00 11 "
                                 "00 01 00 01 00 00 00 01 00 0A 00 03 00 00 00 01 41")),
            0);
  EXPECT_EQ(vars(f), "A=1");
  // After a lopsided record, set still appends a matched pair.
  f.set(ZtString("C"), ZtString("3"));
  EXPECT_EQ(vars(f), "A=1;C=3");
}

TEST(ZtEnv, XmlForm) {
  ZtEnv e;
  e.set_mask(022);
  e.set_cwd(ZtString("/t"));
  e.mount(ZtString("Z:"), ZtString("u:p@s"));
  e.set(ZtString("A"), ZtString("1"));
  // Unlike the binary form, the XML writes the umask in decimal (18 for 022) and the mapping as
  // plain text.
  e.packXML();
  std::string text(e.packContents(), e.packSize());
  EXPECT_EQ(text,
            "<version>1</version>\n"
            "<object type = 'env'>\n"
            "\t<keys>\n"
            "\t\t<object type = 'string_list'>\n"
            "\t\t\t<item>A</item>\n"
            "\t\t</object>\n"
            "\t</keys>\n"
            "\t<values>\n"
            "\t\t<object type = 'string_list'>\n"
            "\t\t\t<item>1</item>\n"
            "\t\t</object>\n"
            "\t</values>\n"
            "\t<umask>18</umask>\n"
            "\t<cwd>/t</cwd>\n"
            "\t<mounts>\n"
            "\t\t<object type = 'string_hash'>\n"
            "\t\t\t<key>Z:</key>\n"
            "\t\t\t<element>u:p@s</element>\n"
            "\t\t</object>\n"
            "\t</mounts>\n"
            "</object>");
  ZtEnv back;
  ASSERT_EQ(unpackXML(back, text), 0);
  EXPECT_EQ(str(back.convert()), "umask=22\ncwd=/t\ndrivemap=Z:|u:p@s\nA=1");
  // A mapping read from XML is held secure again.
  EXPECT_TRUE(back.mount(ZtString("Z:")).secure());
}

// --- the running process ----------------------------------------------------------

TEST(ZtEnv, SetToEnvCapturesTheProcess) {
  ZtEnv e;
  // Set before capturing, so the test can show that capture replaces the variables but keeps the
  // drive map.
  e.set(ZtString("ZT_NOT_IN_THE_PROCESS"), ZtString("x"));
  e.mount(ZtString("Z:"), ZtString("//kept"));
  ZtEnv::setEnv(ZtString("ZT_ENV_TEST_CAPTURE"), ZtString("a=b c"));
  // The mask is changed only around the capture and put back straight after.
  mode_t old = umask(027);
  e.setToEnv();
  umask(old);
  EXPECT_EQ(str(e.value(ZtString("ZT_ENV_TEST_CAPTURE"))), "a=b c");
  EXPECT_FALSE(e.exists(ZtString("ZT_NOT_IN_THE_PROCESS")));
  EXPECT_EQ(e.mask(), 027);
  // Calling umask again returns the mask in force, which must still be the restored one, so
  // setToEnv did not leave the process mask changed.
  EXPECT_EQ(umask(old), old);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(str(e.cwd()), cwd);
  EXPECT_EQ(e.mountcount(), 1);
  int n = 0;
  for (char** p = environ; *p; ++p) ++n;
  // The test expects one name for each entry in the process environment, with none merged or
  // dropped.
  EXPECT_EQ(e.keys().length(), n);
}

TEST(ZtEnv, SetToEnvTakesAnEntryWithoutEqualsSignAsAName) {
  char a[] = "PLAIN";
  char b[] = "K=v=w";
  char c[] = "E=";
  char* fake[] = {a, b, c, nullptr};
  char** saved = environ;
  // The process environment is swapped for a fake array and restored before any assertion runs. An
  // early return from a failed check therefore cannot leave it in place.
  environ = fake;
  ZtEnv e;
  e.setToEnv();
  environ = saved;
  // An entry is split at its first '='. An entry with no '=' becomes a name with an empty value.
  EXPECT_EQ(vars(e), "PLAIN=;K=v=w;E=");
}

TEST(ZtEnv, SetEnvAndValueEnv) {
  ZtEnv::setEnv(ZtString("ZT_ENV_TEST_A"), ZtString("one"));
  EXPECT_STREQ(std::getenv("ZT_ENV_TEST_A"), "one");
  EXPECT_EQ(str(ZtEnv::valueEnv(ZtString("ZT_ENV_TEST_A"))), "one");
  // Setting an empty value keeps the variable, set to "", rather than removing it.
  ZtEnv::setEnv(ZtString("ZT_ENV_TEST_A"), ZtString(""));
  EXPECT_EQ(str(ZtEnv::valueEnv(ZtString("ZT_ENV_TEST_A"))), "");
  EXPECT_STREQ(std::getenv("ZT_ENV_TEST_A"), "");
  // A prefix of a name is not the name.
  EXPECT_EQ(str(ZtEnv::valueEnv(ZtString("ZT_ENV_TEST_"))), "");
  EXPECT_EQ(str(ZtEnv::valueEnv(ZtString("ZT_ENV_TEST_MISSING"))), "");
  // Names that would set some other variable are ignored.
  ZtEnv::setEnv(ZtString("ZT_ENV_TEST_B=X"), ZtString("y"));
  EXPECT_EQ(std::getenv("ZT_ENV_TEST_B"), nullptr);
  // An empty name is ignored, and reading it back gives empty.
  ZtEnv::setEnv(ZtString(""), ZtString("y"));
  EXPECT_EQ(str(ZtEnv::valueEnv(ZtString(""))), "");
}

}  // namespace

}  // namespace zt_env_test
