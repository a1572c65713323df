// The synchronisation record: twelve items in tag order, its starting
// values, copies, and the secrets its stored passwords bring.
#include <gtest/gtest.h>

#include <string>

#include "common/messaging/MessagingTestSupport.h"
#include "common/messaging/ZtSync.h"

// Apart from the other test files compiled in the same batch.
namespace zt_sync_test {

using namespace msgtest;
using packtest::packed;
using packtest::unpackExact;

namespace {

// Every member gets a value different from its default, so a round trip that loses one shows in
// the checks. The lists take objects made with new here, except hostconfigs, which takes a
// unique_ptr. The job id is stored under the key "5".
void fill(ZtSync& s) {
  ZtJob* job = new ZtJob;
  job->name(ZtString("render"));
  s.jobs().push(job);
  s.jobids().set(new ZtJobId(5, 1), ZtString("5"));
  ZtHost* host = new ZtHost;
  host->name(ZtString("node1"));
  s.hosts().push(host);
  s.hostconfigs().push(std::make_unique<ZtConfig>());
  ZtAccess* access = new ZtAccess;
  access->name(ZtString("ann"));
  s.access().push(access);
  ZtPassword* password = new ZtPassword;
  password->user(ZtString("ann"));
  password->password(ZtString("cipher"));
  s.passwords().push(password);
  ZtGroupAccess* group = new ZtGroupAccess;
  group->name(ZtString("render"));
  s.groupaccess().push(group);
  s.lastupdate(ZtTime(1000));
  s.serverid(2);
  s.maxjobid(99);
  s.content(4);
  s.mode(1);
}

TEST(ZtSync, TwelveItemsInTagOrder) {
  ZtSync s;
  EXPECT_EQ(s.type(), 171);
  EXPECT_EQ(s.serverid(), -1);
  EXPECT_EQ(s.maxjobid(), -1);
  EXPECT_EQ(s.content(), 0);
  EXPECT_EQ(s.mode(), 0);
  // Each default member is packed as an item in tag order: 1, 2, 10, 11, 12, 14, 15, 16, 17, 18,
  // 20, 21, twelve in all. Server id and max job id start at -1.
  const std::string bytes = version() + objItem(1, 5, emptyItems()) + objItem(2, 12, emptyItems()) +
                            timeItem(10, 0) + objItem(11, 174, emptyItems()) + intItem(12, -1) +
                            intItem(14, -1) + intItem(15, 0) + objItem(16, 51, emptyItems()) +
                            objItem(17, 96, emptyItems()) + objItem(18, 102, emptyItems()) +
                            objItem(20, 183, emptyItems()) + intItem(21, 0);
  EXPECT_EQ(packed(s), bytes);

  // Numbers that the bytes name are read; the others keep their values.
  ZtSync back;
  // mode is preset to 8, and the bytes carry no item 21, so mode must keep 8 after unpacking.
  back.mode(8);
  ASSERT_EQ(unpackExact(back, version() + intItem(12, 3) + intItem(14, 70) + intItem(15, 2)), 0);
  EXPECT_EQ(back.serverid(), 3);
  EXPECT_EQ(back.maxjobid(), 70);
  EXPECT_EQ(back.content(), 2);
  EXPECT_EQ(back.mode(), 8);
}

TEST(ZtSync, EveryMemberInBothFormsAndInCopies) {
  ZtSync s;
  fill(s);
  const std::string bytes = packed(s);
  ZtSync fromBinary;
  ASSERT_EQ(unpackExact(fromBinary, bytes), 0);
  ZtSync fromXml;
  ASSERT_EQ(packtest::readBack(s, fromXml), 0);
  ZtSync copied(s);
  ZtSync assigned;
  // The target is not empty before assignment; after it the job list must hold only the copied
  // job, not the pushed one as well.
  assigned.jobs().push(std::make_unique<ZtJob>());
  assigned = s;
  for (ZtSync* back : {&fromBinary, &fromXml, &copied, &assigned}) {
    EXPECT_EQ(packed(*back), bytes);
    ASSERT_EQ(back->jobs().length(), 1);
    EXPECT_EQ(str(back->jobs().get(0)->name()), "render");
    ASSERT_NE(back->jobids().get(ZtString("5")), nullptr);
    EXPECT_EQ(back->jobids().get(ZtString("5"))->subid(), 1);
    EXPECT_EQ(str(back->hosts().get(0)->name()), "node1");
    EXPECT_EQ(back->hostconfigs().length(), 1);
    EXPECT_EQ(str(back->access().get(0)->name()), "ann");
    EXPECT_EQ(str(back->passwords().get(0)->password()), "cipher");
    EXPECT_EQ(str(back->groupaccess().get(0)->name()), "render");
    EXPECT_EQ(back->lastupdate().value(), 1000);
    EXPECT_EQ(back->serverid(), 2);
    EXPECT_EQ(back->maxjobid(), 99);
    EXPECT_EQ(back->content(), 4);
    EXPECT_EQ(back->mode(), 1);
  }
  // The copy holds its own job object instead of sharing the source's pointer.
  EXPECT_NE(copied.jobs().get(0), s.jobs().get(0));
  const std::string text = packtest::xml(s);
  for (const char* element : {"<jobs>", "<hosts>", "<last_update>", "<jobids>", "<server_id>",
                              "<max_jobid>", "<content>", "<hostconfigs>", "<access>",
                              "<group_access>", "<passwords>", "<mode>"}) {
    SCOPED_TRACE(element);
    EXPECT_NE(text.find(element), std::string::npos);
  }
}

TEST(ZtSync, StoredPasswordsMakeItsEncodingSecret) {
  ZtSync plain;
  plain.pack();
  // An empty record holds no secret after packing. Stored passwords make both the binary and the
  // XML encoding secret.
  EXPECT_FALSE(plain._holdsSecret());
  ZtSync s;
  fill(s);
  s.pack();
  EXPECT_TRUE(s._holdsSecret());
  s.packXML();
  EXPECT_TRUE(s._holdsSecret());
  s.jobs().get(0)->password(ZtString("jobsecret"));
  testing::internal::CaptureStdout();
  // Both the debug print and the XML display must mask the stored password and a job's password,
  // showing **** instead.
  s._debug_print();
  s.showXML();
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown.find("cipher"), std::string::npos);
  EXPECT_EQ(shown.find("jobsecret"), std::string::npos);
  EXPECT_NE(shown.find("<password>****</password>"), std::string::npos);
}

}  // namespace

}  // namespace zt_sync_test
