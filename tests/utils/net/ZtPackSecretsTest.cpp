// Records that hold secrets: their encodings keep them, their dumps
// (_debug_print, showXML) mask them, and every pack buffer that held them is
// zeroed before it is reused or released.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/FilesTestFolder.h"
#include "support/PackTestHelpers.h"
#include "utils/net/ZtEnv.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtStringList.h"
#include "utils/base/ZtString.h"

// Apart from the other test files compiled in the same batch.
namespace zt_pack_secrets_test {

using packtest::contents;

namespace {

std::string str(const ZtString& s) { return std::string(s.value(), s.length()); }

// Every byte followed by a blank, then a line end: the dump's layout.
std::string spaced(const std::string& b) {
  std::string out;
  for (char c : b) {
    out += c;
    out += ' ';
  }
  return out + "\n";
}

const char* const kPassword = "hunter2";

ZtEnv withPassword(const char* mapping = "bob:hunter2@//srv/share") {
  ZtEnv e;
  e.set_mask(022);
  e.set_cwd(ZtString("/w"));
  e.mount(ZtString("Z:"), ZtString(mapping));
  e.set(ZtString("A"), ZtString("1"));
  return e;
}

// A record that carries an environment, as a job record does; it has no
// secrets of its own.
class Carrier : public ZtPack {
 public:
  int type() const override { return 901; }
  const char* typeXML() const override { return "carrier"; }
  ZtString name;
  ZtEnv env;
  ZT_PACK_FIELDS(Carrier, ZtPack)
};

const ZtFieldTable<Carrier>& Carrier::fields() {
  static const ZtFieldTable<Carrier> t{
      {1, "name", &Carrier::name},
      {2, "env", &Carrier::env},
  };
  return t;
}

// The released pack buffers, as they were at release.
std::vector<std::string>* g_released = nullptr;
void recordRelease(const char* buffer, int capacity) {
  if (g_released) g_released->push_back(std::string(buffer, static_cast<size_t>(capacity)));
}

class ReleasedBuffers {
 public:
  ReleasedBuffers() : m_old(ZtPack::_setReleaseHook(recordRelease)) { g_released = &m_buffers; }
  ~ReleasedBuffers() {
    ZtPack::_setReleaseHook(m_old);
    g_released = nullptr;
  }
  const std::vector<std::string>& buffers() const { return m_buffers; }

 private:
  std::vector<std::string> m_buffers;
  ZtPack::ReleaseHook m_old;
};

bool allZero(const std::string& b) { return b.find_first_not_of('\0') == std::string::npos; }

TEST(ZtPackSecrets, EnvIsSecurePlainRecordsAreNot) {
  EXPECT_TRUE(ZtEnv().secure());
  EXPECT_TRUE(ZtEnv(withPassword()).secure());
  Carrier c;
  EXPECT_FALSE(c.secure());
  ASSERT_TRUE(c.pack());
  EXPECT_TRUE(c._holdsSecret());
  c._clear();
  EXPECT_FALSE(c._holdsSecret());
}

TEST(ZtPackSecrets, EncodingsKeepThePassword) {
  ZtEnv e = withPassword();
  ASSERT_TRUE(e.pack());
  EXPECT_NE(contents(e).find(kPassword), std::string::npos);
  ZtEnv back;
  ASSERT_EQ(back.unpack(e.packContents(), e.packSize()), 0);
  EXPECT_EQ(str(back.mount(ZtString("Z:"))), "bob:hunter2@//srv/share");
  e.packXML();
  EXPECT_NE(contents(e).find(">bob:hunter2@//srv/share<"), std::string::npos);
  EXPECT_NE(str(e.convert()).find(kPassword), std::string::npos);
}

// The dump shows the record as it would be with the masked mapping, in the
// form the buffer holds.
TEST(ZtPackSecrets, DumpsOfAnEnvMaskThePassword) {
  struct Case {
    const char* mapping;
    const char* shown;
  };
  const Case kCases[] = {
      {"bob:hunter2@//srv/share", "bob:****@//srv/share"},
      {":hunter2@srv", ":****@srv"},
      {"bob@//srv/share", "bob@//srv/share"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mapping);
    ZtEnv e = withPassword(c.mapping);
    ZtEnv expected = withPassword(c.shown);

    ASSERT_TRUE(e.pack());
    const std::string packed = contents(e);
    ASSERT_TRUE(expected.pack());
    testing::internal::CaptureStdout();
    e._debug_print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), spaced(contents(expected)));
    EXPECT_EQ(contents(e), packed);  // the buffer is left as it was

    e.packXML();
    expected.packXML();
    testing::internal::CaptureStdout();
    e._debug_print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), spaced(contents(expected)));

    testing::internal::CaptureStdout();
    e.showXML();
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(shown, contents(expected) + "\n");
    EXPECT_EQ(shown.find(kPassword), std::string::npos);
    // showXML leaves the record's own XML text in the buffer.
    EXPECT_NE(contents(e).find(c.mapping), std::string::npos);
  }
}

TEST(ZtPackSecrets, DumpsOfARecordCarryingAnEnvMaskIt) {
  Carrier c;
  c.name = "job";
  c.env = withPassword();
  Carrier expected;
  expected.name = "job";
  expected.env = withPassword("bob:****@//srv/share");

  ASSERT_TRUE(c.pack());
  EXPECT_NE(contents(c).find(kPassword), std::string::npos);
  ASSERT_TRUE(expected.pack());
  testing::internal::CaptureStdout();
  c._debug_print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), spaced(contents(expected)));
  EXPECT_NE(contents(c).find(kPassword), std::string::npos);

  expected.packXML();
  testing::internal::CaptureStdout();
  c.showXML();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), contents(expected) + "\n");
  EXPECT_NE(contents(c).find(kPassword), std::string::npos);
}

// A record with no secrets of its own nor in its fields.
class Plain : public ZtPack {
 public:
  void encode() override { store(1, ZtString("plain-text")); }
  void decode() override {}
  void encodeXML() override { storeXML("t", ZtString("plain-text")); }
  void decodeXML() override {}
};

TEST(ZtPackSecrets, DumpsOfPlainRecordsShowTheBuffer) {
  Plain p;
  ASSERT_TRUE(p.pack());
  testing::internal::CaptureStdout();
  p._debug_print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), spaced(contents(p)));
}

TEST(ZtPackSecrets, DumpOfAnEmptyBufferIsALineEnd) {
  ZtEnv e = withPassword();
  testing::internal::CaptureStdout();
  e._debug_print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
}

TEST(ZtPackSecrets, BuffersThatHeldThePasswordAreZeroedOnRelease) {
  ReleasedBuffers released;
  {
    ZtEnv e = withPassword();
    ASSERT_TRUE(e.pack());
    const int first = e.packSize();
    // Reuse: a shorter encoding into the same buffer leaves no old bytes
    // behind its end.
    e.mountclear();
    ASSERT_TRUE(e.pack());
    ASSERT_LT(e.packSize(), first);
    EXPECT_EQ(std::string(e.packContents(), static_cast<size_t>(first)).find(kPassword),
              std::string::npos);
    e.mount(ZtString("Z:"), ZtString("bob:hunter2@//srv/share"));
    e.packXML();
    testing::internal::CaptureStdout();
    e._debug_print();
    e.showXML();
    testing::internal::GetCapturedStdout();
    e._clear();
    e.packXML();

    Carrier c;
    c.env = withPassword();
    ASSERT_TRUE(c.pack());
    c.packXML();
    testing::internal::CaptureStdout();
    c._debug_print();
    testing::internal::GetCapturedStdout();
  }
  // Buffers outgrown before the environment was written held none of it.
  int zeroed = 0;
  for (const std::string& b : released.buffers()) {
    EXPECT_EQ(b.find(kPassword), std::string::npos);
    zeroed += allZero(b);
  }
  EXPECT_GT(zeroed, 6);
}

// Growth copies the bytes into a larger buffer: the smaller one, which held
// them, is zeroed too.
TEST(ZtPackSecrets, BuffersOutgrownWhileEncodingAreZeroed) {
  ReleasedBuffers released;
  {
    ZtEnv e;
    e.mount(ZtString("Z:"), ZtString("bob:hunter2@//srv/share"));
    for (int i = 0; i < 200; ++i) e.set(ZtString("V") + ZtString(i), ZtString("x"));
    ASSERT_TRUE(e.pack());
    e.packXML();
  }
  ASSERT_GT(released.buffers().size(), 2u);
  for (const std::string& b : released.buffers()) EXPECT_TRUE(allZero(b));
}

// A record with an environment and many notes after it: an encoding of
// several megabytes, grown step by step while the password is in it.
class BigCarrier : public ZtPack {
 public:
  int type() const override { return 903; }
  const char* typeXML() const override { return "big_carrier"; }
  ZtEnv env;
  ZtStringList notes;
  ZT_PACK_FIELDS(BigCarrier, ZtPack)
};

const ZtFieldTable<BigCarrier>& BigCarrier::fields() {
  static const ZtFieldTable<BigCarrier> t{
      {1, "env", &BigCarrier::env},
      {2, "notes", &BigCarrier::notes},
  };
  return t;
}

// Large buffers grow in place or are moved whole by the system: the
// encoding reads back whole, and what was let go on the way (the small
// buffers outgrown, and the large one at the end) is zeroed.
TEST(ZtPackSecrets, LargeEncodingsGrowWholeAndLeaveNoPasswordBehind) {
  ReleasedBuffers released;
  {
    BigCarrier c;
    c.env = withPassword();
    const std::string note(120, 'n');
    for (int i = 0; i < 90000; ++i) c.notes.push(new ZtString((note + std::to_string(i)).c_str()));
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(c.pack());
      ASSERT_GT(c.packSize(), 10 << 20);
      BigCarrier back;
      ASSERT_EQ(back.unpack(c.packContents(), c.packSize()), 0);
      ASSERT_EQ(back.notes.length(), 90000);
      EXPECT_EQ(str(*back.notes.get(89999)), note + "89999");
      EXPECT_EQ(str(back.env.mount(ZtString("Z:"))), "bob:hunter2@//srv/share");
    }
  }
  ASSERT_GT(released.buffers().size(), 2u);
  bool large = false;
  for (const std::string& b : released.buffers()) {
    EXPECT_TRUE(allZero(b));
    large = large || b.size() > (10u << 20);
  }
  EXPECT_TRUE(large);
}

// A record whose environment comes before a text: when the text refuses
// the XML form, the password is already in the buffer.
class EnvFirst : public ZtPack {
 public:
  int type() const override { return 902; }
  const char* typeXML() const override { return "env_first"; }
  ZtEnv env;
  ZtString note;
  ZT_PACK_FIELDS(EnvFirst, ZtPack)
};

const ZtFieldTable<EnvFirst>& EnvFirst::fields() {
  static const ZtFieldTable<EnvFirst> t{
      {1, "env", &EnvFirst::env},
      {2, "note", &EnvFirst::note},
  };
  return t;
}

// A reused buffer is wiped over what the last encoding wrote; an encoding
// that fails part-way leaves nothing of what it had written, so the next,
// shorter one cannot leave it behind either.
TEST(ZtPackSecrets, AFailedEncodingLeavesNoSecretInTheBuffer) {
  EnvFirst r;
  r.env = withPassword();
  r.note = "fine";
  r.packXML();
  const std::string good = contents(r);
  const size_t at = good.find(kPassword);
  ASSERT_NE(at, std::string::npos);
  const size_t written = at + std::string(kPassword).size();

  struct Case {
    const char* name;
    bool binaryAfter;
  };
  const Case kCases[] = {{"failed XML, then nothing", false},
                         {"failed XML, then a shorter binary form", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EnvFirst bad;
    bad.env = withPassword();
    bad.note = "bell \x07";
    bad.packXML();
    ASSERT_EQ(bad.packSize(), 0);
    ASSERT_NE(bad.packContents(), nullptr);
    if (c.binaryAfter) {
      bad.env.mountclear();
      ASSERT_TRUE(bad.pack());
      ASSERT_LT(static_cast<size_t>(bad.packSize()), written);
    }
    const std::string buffer(bad.packContents(), written);
    EXPECT_EQ(buffer.find(kPassword), std::string::npos);
    EXPECT_EQ(buffer.find("hunter"), std::string::npos);
  }
}

TEST(ZtPackSecrets, PlainRecordBuffersAreNotWiped) {
  ReleasedBuffers released;
  {
    Plain plain;
    ASSERT_TRUE(plain.pack());
  }
  ASSERT_EQ(released.buffers().size(), 1u);
  EXPECT_NE(released.buffers()[0].find("plain-text"), std::string::npos);
}

// Strings released while secure records are read: none holds the password
// any more.
std::vector<std::string>* g_strings = nullptr;
void recordString(const char* buffer, int capacity) {
  if (g_strings) g_strings->push_back(std::string(buffer, static_cast<size_t>(capacity)));
}

class ReleasedStrings {
 public:
  ReleasedStrings() : m_old(ZtString::_setReleaseHook(recordString)) { g_strings = &m_buffers; }
  ~ReleasedStrings() {
    ZtString::_setReleaseHook(m_old);
    g_strings = nullptr;
  }
  const std::vector<std::string>& buffers() const { return m_buffers; }

 private:
  std::vector<std::string> m_buffers;
  ZtString::ReleaseHook m_old;
};

std::string xmlDocument(ZtPack& p) {
  p.packXML();
  return "<doc>" + contents(p) + "</doc>";
}

TEST(ZtPackSecrets, ReadingXmlLeavesNoPasswordInReleasedStrings) {
  ZtEnv e = withPassword();
  Carrier c;
  c.name = "job";
  c.env = withPassword();
  const std::string envDoc = xmlDocument(e), carrierDoc = xmlDocument(c);
  e._clear();
  c._clear();
  ReleasedStrings released;
  {
    ZtEnv back;
    ASSERT_EQ(back.unpackXML(envDoc.data(), static_cast<int>(envDoc.size())), 0);
    EXPECT_EQ(str(back.mount(ZtString("Z:"))), "bob:hunter2@//srv/share");
    Carrier carried;
    ASSERT_EQ(carried.unpackXML(carrierDoc.data(), static_cast<int>(carrierDoc.size())), 0);
    EXPECT_EQ(str(carried.env.mount(ZtString("Z:"))), "bob:hunter2@//srv/share");
  }
  ASSERT_FALSE(released.buffers().empty());
  for (const std::string& b : released.buffers()) EXPECT_EQ(b.find(kPassword), std::string::npos);
}

TEST(ZtPackSecrets, ArchivesOfAnEnvAreReadIntoWipedStrings) {
  FilesTestFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string binary = folder / "env.bin", xml = folder / "env.xml";
  ZtEnv e = withPassword();
  ASSERT_GT(e.archive(ZtString(binary.c_str())), 0);
  ASSERT_GT(e.archiveXML(ZtString(xml.c_str())), 0);
  ReleasedStrings released;
  {
    ZtEnv fromBinary, fromXML;
    ASSERT_GT(fromBinary.recover(ZtString(binary.c_str())), 0);
    ASSERT_GT(fromXML.recoverXML(ZtString(xml.c_str())), 0);
    EXPECT_EQ(str(fromBinary.mount(ZtString("Z:"))), "bob:hunter2@//srv/share");
    EXPECT_EQ(str(fromXML.mount(ZtString("Z:"))), "bob:hunter2@//srv/share");
  }
  ASSERT_FALSE(released.buffers().empty());
  for (const std::string& b : released.buffers()) EXPECT_EQ(b.find(kPassword), std::string::npos);
}

}  // namespace

}  // namespace zt_pack_secrets_test
