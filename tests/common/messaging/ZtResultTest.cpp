// Command results and administrative results: item order, the two tag-5
// items of an administrative result, stealing the lists, copies.
#include <gtest/gtest.h>

#include <string>

#include "common/messaging/MessagingTestSupport.h"
#include "common/messaging/ZtAdminResult.h"
#include "common/messaging/ZtResult.h"

// Apart from the other test files compiled in the same batch.
namespace zt_result_test {

using namespace msgtest;
using packtest::packed;
using packtest::unpackExact;
using packtest::xml;

namespace {

// Shows each job id as id.subid, comma-joined. A job id built from an id alone shows subid -1, for
// example "11.-1".
std::string jobIds(const ZtJobIdList& l) {
  std::string out;
  for (int i = 0; i < l.length(); ++i) {
    if (i) out += ",";
    out += std::to_string(l.get(i)->id()) + "." + std::to_string(l.get(i)->subid());
  }
  return out;
}

// Shows each entry as host:port. A host name made from only a name shows port 0, for example
// "node2:0".
std::string hosts(const ZtHostnameList& l) {
  std::string out;
  for (int i = 0; i < l.length(); ++i) {
    if (i) out += ",";
    out += str(l.get(i)->host()) + ":" + std::to_string(l.get(i)->port());
  }
  return out;
}

// A host name record's items: host, port, id.
std::string hostItems(const std::string& host, int port, int id) {
  return strItem(1, host) + intItem(2, port) + intItem(3, id);
}

// Puts one entry in each of the five lists and sets two different errors, 2054 on the fault and
// 2051 on the result. A read-back that confuses the two fails the checks.
void fill(ZtResult& r) {
  ZtFault* f = new ZtFault;
  f->error().value(2054);
  f->jobids().push(std::make_unique<ZtJobId>(9));
  r.faults().push(f);
  r.jobids().push(std::make_unique<ZtJobId>(1, 2));
  r.workids().push(std::make_unique<ZtWorkId>(3, ZtString("render")));
  r.callbackids().push(std::make_unique<ZtCallbackId>(4, 5));
  r.hostnames().push(std::make_unique<ZtHostname>(ZtString("node1"), 50011, -1));
  r.error().value(2051);
}

TEST(ZtResult, NewResultWritesSixNestedItemsOutOfTagOrder) {
  ZtResult r;
  EXPECT_EQ(r.type(), 188);
  ZtError noError;
  // A new result writes tag 3 first, then tags 1, 2, 4, 5, 6. The tag-4 error carries the items of
  // a default error, while the five lists are empty.
  const std::string bytes = version() + objItem(3, 186, emptyItems()) +
                            objItem(1, 18, emptyItems()) + objItem(2, 60, emptyItems()) +
                            objItem(4, 175, itemsOf(noError)) + objItem(5, 64, emptyItems()) +
                            objItem(6, 198, emptyItems());
  EXPECT_EQ(packed(r), bytes);
  ZtResult back;
  ASSERT_EQ(unpackExact(back, bytes), 0);
  EXPECT_EQ(packed(back), bytes);
}

TEST(ZtResult, BothFormsKeepEveryList) {
  ZtResult r;
  fill(r);
  const std::string bytes = packed(r);
  ZtResult fromBinary;
  ASSERT_EQ(unpackExact(fromBinary, bytes), 0);
  ZtResult fromXml;
  ASSERT_EQ(packtest::readBack(r, fromXml), 0);
  // The binary and XML routes are held to the same checks: identical bytes, then one value taken
  // from each list.
  for (ZtResult* back : {&fromBinary, &fromXml}) {
    SCOPED_TRACE(back == &fromXml ? "xml" : "binary");
    EXPECT_EQ(packed(*back), bytes);
    ASSERT_EQ(back->faults().length(), 1);
    EXPECT_EQ(back->faults().get(0)->error().integervalue(), 2054);
    EXPECT_EQ(jobIds(back->jobids()), "1.2");
    EXPECT_EQ(str(back->workids().get(0)->name()), "render");
    EXPECT_EQ(back->callbackids().get(0)->callid(), 5);
    EXPECT_EQ(hosts(back->hostnames()), "node1:50011");
    EXPECT_EQ(back->error().integervalue(), 2051);
  }
  const std::string text = xml(r);
  for (const char* element : {"<fault_list>", "<job_id_list>", "<work_id_list>", "<error>",
                              "<hostname_list>", "<callback_id_list>"}) {
    SCOPED_TRACE(element);
    EXPECT_NE(text.find(element), std::string::npos);
  }
  packtest::forEachPrefix<ZtResult>(bytes);
}

TEST(ZtResult, StealMovesTheListsAndCopiesTheError) {
  ZtResult from;
  for (int id : {11, 12, 13}) from.jobids().push(std::make_unique<ZtJobId>(id));
  from.workids().push(std::make_unique<ZtWorkId>(11, ZtString("a")));
  from.faults().push(std::make_unique<ZtFault>());
  from.callbackids().push(std::make_unique<ZtCallbackId>(11, 1));
  from.hostnames().push(std::make_unique<ZtHostname>(ZtString("node2")));
  from.error().value(2052);
  ZtJobId* moved = from.jobids().get(0);

  ZtResult into;
  into.jobids().push(std::make_unique<ZtJobId>(1));
  into.jobids().push(std::make_unique<ZtJobId>(2));
  into.hostnames().push(std::make_unique<ZtHostname>(ZtString("old")));
  // steal replaces rather than appends. The job ids 1 and 2 and the host "old" that were already
  // in into are gone afterwards.
  into.steal(from);

  EXPECT_EQ(jobIds(into.jobids()), "11.-1,12.-1,13.-1");
  EXPECT_EQ(into.jobids().get(0), moved) << "the elements move, nothing is copied";
  EXPECT_EQ(into.workids().length(), 1);
  EXPECT_EQ(into.faults().length(), 1);
  EXPECT_EQ(into.callbackids().length(), 1);
  EXPECT_EQ(hosts(into.hostnames()), "node2:0");
  // Every list of from is left empty, while its error still reads 2052, because the error is
  // copied rather than moved.
  for (int n : {from.jobids().length(), from.workids().length(), from.faults().length(),
                from.callbackids().length(), from.hostnames().length()})
    EXPECT_EQ(n, 0);
  EXPECT_EQ(into.error().integervalue(), 2052);
  EXPECT_EQ(from.error().integervalue(), 2052);

  // An administrative result's user names stay with it.
  ZtAdminResult admin;
  admin.userlist().push(std::make_unique<ZtString>("ann"));
  admin.jobids().push(std::make_unique<ZtJobId>(7));
  ZtResult plain;
  // Stealing from an administrative result takes its job ids, but its user list keeps "ann".
  plain.steal(admin);
  EXPECT_EQ(jobIds(plain.jobids()), "7.-1");
  EXPECT_EQ(admin.userlist().length(), 1);

  // Stealing from itself keeps the three job ids instead of clearing them.
  into.steal(into);
  EXPECT_EQ(into.jobids().length(), 3);
}

TEST(ZtResult, CopiesAreDeep) {
  ZtResult r;
  fill(r);
  const std::string bytes = packed(r);
  ZtResult c(r);
  EXPECT_EQ(packed(c), bytes);
  // Distinct pointers with equal bytes show the copy holds its own elements.
  EXPECT_NE(c.jobids().get(0), r.jobids().get(0));
  ZtResult a;
  a.jobids().push(std::make_unique<ZtJobId>(99));
  // Assignment replaces the job id 99 already present, so the bytes end up equal to r's.
  a = r;
  EXPECT_EQ(packed(a), bytes);
}

// Tag 5 twice: the host names (nested type 64), later the user names (55).
TEST(ZtAdminResult, TheTwoTag5ItemsGoToTheirOwnLists) {
  ZtAdminResult r;
  EXPECT_EQ(r.type(), 190);
  r.hostnames().push(std::make_unique<ZtHostname>(ZtString("node1"), 50011, -1));
  r.hostnames().push(std::make_unique<ZtHostname>(ZtString("node2")));
  r.callbackids().push(std::make_unique<ZtCallbackId>(4, 5));
  r.userlist().push(std::make_unique<ZtString>("ann"));
  r.userlist().push(std::make_unique<ZtString>("bob"));

  ZtError noError;
  // The host list goes out as tag 5 with type 64, each host as a tag-10 record of type 63. The
  // second host, made from only a name, packs port 0 and id -1.
  const std::string hostList = objItem(
      5, 64, intItem(1, 2) + objItem(10, 63, hostItems("node1", 50011, -1)) +
                 objItem(10, 63, hostItems("node2", 0, -1)));
  const std::string callbacks = objItem(6, 198, intItem(1, 1) + objItem(10, 197, intItem(1, 4) + intItem(2, 5)));
  // The user list reuses tag 5 but has type 55, and its names are plain tag-10 strings after the
  // count.
  const std::string users = objItem(5, 55, intItem(1, 2) + strItem(10, "ann") + strItem(10, "bob"));
  const std::string head = objItem(3, 186, emptyItems()) + objItem(1, 18, emptyItems()) +
                           objItem(2, 60, emptyItems()) + objItem(4, 175, itemsOf(noError));
  // head is the four items a plain result writes first. Then the host list, the callbacks at tag
  // 6, and the users follow, so the two tag-5 items are split by the tag-6 item.
  const std::string bytes = version() + head + hostList + callbacks + users;
  EXPECT_EQ(packed(r), bytes);

  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"as written", bytes},
      {"users first", version() + users + callbacks + hostList},
  };
  // The second case puts users first and leaves out the head. Each tag-5 item still lands in its
  // own list, so position alone does not choose the list.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtAdminResult back;
    ASSERT_EQ(unpackExact(back, c.bytes), 0);
    EXPECT_EQ(hosts(back.hostnames()), "node1:50011,node2:0");
    ASSERT_EQ(back.callbackids().length(), 1);
    EXPECT_EQ(back.callbackids().get(0)->callid(), 5);
    EXPECT_EQ(str(back.userlist().join(ZtString(","))), "ann,bob");
  }
  packtest::forEachPrefix<ZtAdminResult>(bytes);

  const std::string text = xml(r);
  for (const char* element : {"<hostname_list>", "<callback_id_list>", "<user_list>"}) {
    SCOPED_TRACE(element);
    EXPECT_NE(text.find(element), std::string::npos);
  }
  ZtAdminResult fromXml;
  // The XML form has to rebuild both tag-5 lists well enough to reproduce the exact bytes.
  ASSERT_EQ(packtest::readBack(r, fromXml), 0);
  EXPECT_EQ(packed(fromXml), bytes);
}

TEST(ZtAdminResult, CopyIsTheResultsButConstructionTakesTheUserNames) {
  ZtAdminResult r;
  fill(r);
  r.userlist().push(std::make_unique<ZtString>("ann"));
  ZtAdminResult viaCopy;
  // copy() is the result's own: the job ids come over, but the user list stays empty.
  viaCopy.copy(r);
  EXPECT_EQ(jobIds(viaCopy.jobids()), "1.2");
  EXPECT_EQ(viaCopy.userlist().length(), 0);
  // The copy constructor also takes the user names, so its bytes match r's in full.
  ZtAdminResult constructed(r);
  EXPECT_EQ(packed(constructed), packed(r));
}

}  // namespace

}  // namespace zt_result_test
