// Run statistics: the summary line, merging peaks and both record forms.
#include <gtest/gtest.h>

#include <string>

#include "common/job/JobTestSupport.h"
#include "common/job/ZtJobStats.h"
#include "support/PackTestHelpers.h"

// Apart from the other test files compiled in the same batch.
namespace zt_job_stats_test {

using namespace jobtest;
using packtest::packed;
using packtest::unpackExact;
using packtest::xml;

namespace {

using ZtJobStatsText = FixedZone;

// Sets every field to a distinct value so the summary, binary and XML checks can tell the fields
// apart. Start 1000 and end 4600 give a run time of 4600 - 1000 = 3600 seconds, which the summary
// shows as 60.0 m.
ZtJobStats filled() {
  ZtJobStats s;
  s.jobid(12);
  s.subid(3);
  s.maxthreads(8);
  s.start(ZtTime(1000));
  s.end(ZtTime(4600));
  s.maxmemory(2048);
  s.maxswap(64);
  s.host(ZtString("node7"));
  return s;
}

// A default record prints its ids as -1.-1, both times as [None] 0, an empty host and zero peaks.
// The filled record prints jobid.subid, then each time as a date followed by its raw value, then
// the elapsed time, host, threads, memory and swap.
TEST_F(ZtJobStatsText, SummaryLine) {
  EXPECT_EQ(str(ZtJobStats().data()),
            "-1.-1\tstart: [None] 0\tend: [None] 0\ttime: [0 s] 0\thost: \tthread: 0\t"
            "mem: 0\tswap: 0\n");
  // The library epoch is 2000-01-01 05:00:00 UTC.
  EXPECT_EQ(str(filled().data()),
            "12.3\tstart: [Jan 1, 2000 5:16:40] 1000\tend: [Jan 1, 2000 6:16:40] 4600\t"
            "time: [60.0 m] 3600\thost: node7\tthread: 8\tmem: 2048\tswap: 64\n");
  // End before start is not clamped: 5 - 10 gives -5, and it is printed as it is in both the
  // bracket and the raw value.
  ZtJobStats backwards;
  backwards.start(ZtTime(10));
  backwards.end(ZtTime(5));
  EXPECT_NE(str(backwards.data()).find("\ttime: [-5 s] -5\t"), std::string::npos);
  // Times at the ends of the range: the difference wraps instead of
  // overflowing.
  ZtJobStats far;
  // From -2147483648 to 2147483647 the true difference is 4294967295. In 32 bits this wraps to -1,
  // the raw value the search finds just before the host field.
  far.start(ZtTime(-2147483647 - 1));
  far.end(ZtTime(2147483647));
  EXPECT_NE(str(far.data()).find("] -1\thost"), std::string::npos);
}

// tally raises each of the three peaks to the other record's value when that value is higher,
// using a signed comparison. It leaves ids, times and host as they are, whatever the other record
// holds.
TEST(ZtJobStats, TallyKeepsThePeaks) {
  struct Case {
    const char* name;
    int threads, memory, swap;        // the other record's peaks
    int wantThreads, wantMemory, wantSwap;
  };
  // This record holds threads 8, memory 2048, swap 64.
  const Case kCases[] = {
      {"all lower", 1, 10, 1, 8, 2048, 64},
      {"memory alone higher", 1, 4096, 1, 8, 4096, 64},
      {"all higher", 9, 4096, 65, 9, 4096, 65},
      {"signed comparison", -1, -5, -9, 8, 2048, 64},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new filled record, so a peak raised in one case does not carry into
    // the next.
    ZtJobStats s = filled();
    // The other record's ids, times and host all differ from the filled ones, so any of them
    // leaking through tally would fail the checks below.
    ZtJobStats other;
    other.jobid(99);
    other.subid(98);
    other.start(ZtTime(1));
    other.end(ZtTime(2));
    other.host(ZtString("elsewhere"));
    other.maxthreads(c.threads);
    other.maxmemory(c.memory);
    other.maxswap(c.swap);
    s.tally(other);
    EXPECT_EQ(s.maxthreads(), c.wantThreads);
    EXPECT_EQ(s.maxmemory(), c.wantMemory);
    EXPECT_EQ(s.maxswap(), c.wantSwap);
    EXPECT_EQ(s.jobid(), 12);
    EXPECT_EQ(s.subid(), 3);
    EXPECT_EQ(s.start().value(), 1000);
    EXPECT_EQ(s.end().value(), 4600);
    EXPECT_EQ(str(s.host()), "node7");
  }
  // Defaults stay defaults, too.
  ZtJobStats fresh;
  // Only the peaks may change here. The checks confirm that the identity fields keep their
  // defaults of -1, 0 and an empty host even though the tallied record has them set.
  fresh.tally(filled());
  EXPECT_EQ(fresh.jobid(), -1);
  EXPECT_EQ(fresh.start().value(), 0);
  EXPECT_EQ(str(fresh.host()), "");
}

// The binary form is the version head followed by one item per field in tag order 1 to 8. Ids and
// peaks are int items, start and end are time items, and the host is a string item.
TEST(ZtJobStats, BinaryForm) {
  ZtJobStats s = filled();
  const std::string expected = version() + intItem(1, 12) + intItem(2, 3) + intItem(3, 8) +
                               timeItem(4, 1000) + timeItem(5, 4600) + intItem(6, 2048) +
                               intItem(7, 64) + strItem(8, "node7");
  EXPECT_EQ(packed(s), expected);
  EXPECT_EQ(s.type(), 42);

  // Decoding the exact bytes must consume them all (result 0) and rebuild a record whose summary
  // line matches the source.
  ZtJobStats back;
  ASSERT_EQ(unpackExact(back, expected), 0);
  EXPECT_EQ(str(back.data()), str(s.data()));

  // Without tag 3 the thread peak keeps its value.
  ZtJobStats kept;
  // Decoding into a record that already holds values overwrites only the tags present. Here tags 1
  // and 6 change jobid and maxmemory, while the preset thread peak of 5 survives.
  kept.maxthreads(5);
  ASSERT_EQ(unpackExact(kept, version() + intItem(1, 7) + intItem(6, 1)), 0);
  EXPECT_EQ(kept.maxthreads(), 5);
  EXPECT_EQ(kept.jobid(), 7);
  EXPECT_EQ(kept.maxmemory(), 1);

  // Runs the shared prefix check on the encoded bytes, as every record test in this batch does.
  packtest::forEachPrefix<ZtJobStats>(expected);
}

// The XML form names the same eight fields in tag order, with start and end each nested as an
// object of type 'time' holding its value.
TEST(ZtJobStats, XmlForm) {
  ZtJobStats s = filled();
  EXPECT_EQ(xml(s),
            "<version>1</version>\n"
            "<object type = 'job_stats'>\n"
            "\t<job_id>12</job_id>\n"
            "\t<sub_id>3</sub_id>\n"
            "\t<threads>8</threads>\n"
            "\t<start>\n"
            "\t\t<object type = 'time'>\n"
            "\t\t\t<value>1000</value>\n"
            "\t\t</object>\n"
            "\t</start>\n"
            "\t<end>\n"
            "\t\t<object type = 'time'>\n"
            "\t\t\t<value>4600</value>\n"
            "\t\t</object>\n"
            "\t</end>\n"
            "\t<max_memory>2048</max_memory>\n"
            "\t<max_swap>64</max_swap>\n"
            "\t<host>node7</host>\n"
            "</object>");
  // Reading the XML back must succeed and reproduce the same summary line as the source record.
  ZtJobStats back;
  ASSERT_EQ(packtest::readBack(s, back), 0);
  EXPECT_EQ(str(back.data()), str(s.data()));
}

// A copy made after pack() carries the field data but reports packSize 0, so the packed buffer is
// not among what copying takes over. Assignment, including from itself, keeps the content.
TEST(ZtJobStats, Copies) {
  ZtJobStats s = filled();
  s.pack();
  ZtJobStats c(s);
  EXPECT_EQ(str(c.data()), str(s.data()));
  EXPECT_EQ(c.packSize(), 0);
  ZtJobStats a;
  a = s;
  EXPECT_EQ(str(a.data()), str(s.data()));
  const ZtJobStats& self = a;
  a = self;
  EXPECT_EQ(str(a.data()), str(s.data()));
}

}  // namespace

}  // namespace zt_job_stats_test
