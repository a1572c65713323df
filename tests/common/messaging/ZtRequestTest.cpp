// Work requests, their list, and job reports: item order and the local
// satisfied flag.
#include <gtest/gtest.h>

#include <string>

#include "common/messaging/MessagingTestSupport.h"
#include "common/messaging/ZtReport.h"
#include "common/messaging/ZtRequest.h"

// Apart from the other test files compiled in the same batch.
namespace zt_request_test {

using namespace msgtest;
using packtest::packed;
using packtest::unpackExact;
using packtest::xml;

namespace {

// Sets a reservation and a subjob (id 3, pid 41, host node4). Pid 41 is the value the later checks
// read back.
void fill(ZtRequest& r) {
  r.reservation(ZtReservation(ZtString("host.processors=2")));
  ZtSubjob s;
  s.id(3);
  s.pid(41);
  s.host(ZtString("node4"));
  r.subjob(s);
}

TEST(ZtRequest, SatisfiedStaysLocalButIsCopied) {
  ZtRequest r;
  EXPECT_EQ(r.type(), 93);
  EXPECT_EQ(r.satisfied(), 0);
  fill(r);
  r.satisfied(1);
  // Only the reservation (tag 1, type 27) and the subjob (tag 2, type 4) are written. The
  // satisfied flag set just above appears in neither the bytes nor the XML.
  const std::string bytes = version() + objItem(1, 27, itemsOf(r.reservation())) +
                            objItem(2, 4, itemsOf(r.subjob()));
  EXPECT_EQ(packed(r), bytes);
  EXPECT_EQ(xml(r).find("satisf"), std::string::npos);

  ZtRequest fromBinary;
  ASSERT_EQ(unpackExact(fromBinary, bytes), 0);
  ZtRequest fromXml;
  ASSERT_EQ(packtest::readBack(r, fromXml), 0);
  for (ZtRequest* back : {&fromBinary, &fromXml}) {
    // Both decoded requests come back with satisfied 0, because the flag never travels.
    EXPECT_EQ(back->satisfied(), 0);
    EXPECT_EQ(str(back->reservation().fullname()), "host.processors=2");
    EXPECT_EQ(back->subjob().pid(), 41);
    EXPECT_EQ(packed(*back), bytes);
  }
  // Copy construction and assignment do keep the flag at 1, and the copy's bytes stay the same.
  ZtRequest copied(r);
  EXPECT_EQ(copied.satisfied(), 1);
  EXPECT_EQ(packed(copied), bytes);
  ZtRequest assigned;
  assigned = r;
  EXPECT_EQ(assigned.satisfied(), 1);
  packtest::forEachPrefix<ZtRequest>(bytes);
}

TEST(ZtRequestList, RequestsInOrder) {
  ZtRequestList l;
  EXPECT_EQ(l.type(), 94);
  ZtRequest* first = new ZtRequest;
  fill(*first);
  l.push(first);
  l.push(std::make_unique<ZtRequest>());
  // Each request's own items come from itemsOf. Only the count and the tag-10 wrapping are fixed
  // here, not the request's internal layout.
  const std::string bytes = version() + intItem(1, 2) + objItem(10, 93, itemsOf(*l.get(0))) +
                            objItem(10, 93, itemsOf(*l.get(1)));
  EXPECT_EQ(packed(l), bytes);
  ZtRequestList back;
  ASSERT_EQ(unpackExact(back, bytes), 0);
  ASSERT_EQ(back.length(), 2);
  EXPECT_EQ(back.get(0)->subjob().pid(), 41);
  // The second request was default, so its subjob pid has to equal that of a new subjob.
  EXPECT_EQ(back.get(1)->subjob().pid(), ZtSubjob().pid());
}

TEST(ZtReport, InstanceFirstThenStatisticsAndBothLogs) {
  ZtReport r;
  EXPECT_EQ(r.type(), 43);
  r.subjob().pid(12);
  ZtJobStats stats;
  stats.jobid(12);
  stats.maxmemory(512);
  r.jobstats(stats);
  r.outlog().data(ZtString("hello\n"));
  r.errlog().data(ZtString("oops\n"));
  // The subjob is written first as tag 2, ahead of the statistics at tag 1. The output and error
  // logs follow as tags 3 and 4, both of type 36.
  const std::string bytes = version() + objItem(2, 4, itemsOf(r.subjob())) +
                            objItem(1, 42, itemsOf(r.jobstats())) +
                            objItem(3, 36, itemsOf(r.outlog())) + objItem(4, 36, itemsOf(r.errlog()));
  EXPECT_EQ(packed(r), bytes);

  ZtReport fromBinary;
  ASSERT_EQ(unpackExact(fromBinary, bytes), 0);
  ZtReport fromXml;
  ASSERT_EQ(packtest::readBack(r, fromXml), 0);
  ZtReport copied(r);
  for (ZtReport* back : {&fromBinary, &fromXml, &copied}) {
    EXPECT_EQ(packed(*back), bytes);
    EXPECT_EQ(back->subjob().pid(), 12);
    EXPECT_EQ(back->jobstats().maxmemory(), 512);
    EXPECT_EQ(str(back->outlog().data()), "hello\n");
    EXPECT_EQ(str(back->errlog().data()), "oops\n");
  }
  const std::string text = xml(r);
  for (const char* element : {"<subjob>", "<job_stats>", "<out_log>", "<err_log>"}) {
    SCOPED_TRACE(element);
    EXPECT_NE(text.find(element), std::string::npos);
  }
  packtest::forEachPrefix<ZtReport>(bytes);
}

}  // namespace

}  // namespace zt_request_test
