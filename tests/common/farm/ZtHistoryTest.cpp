#include <gtest/gtest.h>

#include <string>

#include "common/farm/FarmLogTree.h"
#include "common/farm/ZtHistory.h"
#include "common/farm/ZtLog.h"
#include "common/values/ZtTime.h"
#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"
#include "support/ValueTestClock.h"

// Apart from the other test files compiled in the same batch.
namespace zt_history_test {

using farmtest::LogTree;
using farmtest::str;
using farmtest::zt;
using packtest::bytes;
using packtest::forEachPrefix;
using packtest::packed;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {

// jobid|subid|stamp|workid|comment
std::string show(const ZtHistory& h) {
  return std::to_string(h.jobid()) + "|" + std::to_string(h.subid()) + "|" +
         std::to_string(h.stamp().value()) + "|" + str(h.workid()) + "|" + str(h.comment());
}

// The entries, one per line.
std::string show(const ZtHistoryList& list) {
  std::string out;
  for (int i = 0; i < list.length(); ++i) out += show(*list.get(i)) + "\n";
  return out;
}

const char kDefaultItems[] =
    "00 01 00 01 ff ff ff ff  00 02 00 01 ff ff ff ff"
    "00 04 00 04 00 00 00 21 00 00 00 08  00 01 00 01 00 00 00 00"
    "00 03 00 03 00 00 00 00  00 05 00 03 00 00 00 00";

TEST(ZtHistory, RecordForms) {
  ZtHistory fresh;
  EXPECT_EQ(fresh.type(), 34);
  EXPECT_STREQ(fresh.typeXML(), "history");
  EXPECT_EQ(show(fresh), "-1|-1|0||");
  EXPECT_EQ(packed(fresh), bytes((std::string("00 00 00 01") + kDefaultItems).c_str()));

  // The stamp (tag 4) travels before the comment (tag 3).
  ZtHistory h;
  h.jobid(42);
  h.subid(3);
  h.stamp(ZtTime(1000));
  h.comment(zt("x (y)"));
  h.workid(zt("f7"));
  const std::string b = bytes(
      "00 00 00 01  00 01 00 01 00 00 00 2a  00 02 00 01 00 00 00 03"
      "00 04 00 04 00 00 00 21 00 00 00 08  00 01 00 01 00 00 03 e8"
      "00 03 00 03 00 00 00 05 78 20 28 79 29  00 05 00 03 00 00 00 02 66 37");
  EXPECT_EQ(packed(h), b);
  ZtHistory back;
  ASSERT_EQ(unpackExact(back, b), 0);
  EXPECT_EQ(show(back), "42|3|1000|f7|x (y)");
  EXPECT_EQ(xml(h),
            "<version>1</version>\n"
            "<object type = 'history'>\n"
            "\t<job_id>42</job_id>\n"
            "\t<sub_id>3</sub_id>\n"
            "\t<stamp>\n"
            "\t\t<object type = 'time'>\n"
            "\t\t\t<value>1000</value>\n"
            "\t\t</object>\n"
            "\t</stamp>\n"
            "\t<comment>x (y)</comment>\n"
            "\t<work_id>f7</work_id>\n"
            "</object>");
  ZtHistory viaXML;
  ASSERT_EQ(unpackXML(viaXML, xml(h)), 0);
  EXPECT_EQ(show(viaXML), "42|3|1000|f7|x (y)");
  forEachPrefix<ZtHistory>(b);

  // Copies leave the work id out.
  ZtHistory copied(h);
  EXPECT_EQ(show(copied), "42|3|1000||x (y)");
  ZtHistory assigned;
  assigned.workid(zt("mine"));
  assigned = h;
  EXPECT_EQ(show(assigned), "42|3|1000|mine|x (y)");

  ZtHistoryList list;
  EXPECT_EQ(list.type(), 35);
  EXPECT_STREQ(list.typeXML(), "history_list");
  list.push(std::make_unique<ZtHistory>(h));
  list.push(std::make_unique<ZtHistory>());
  const std::string lb = bytes((std::string("00 00 00 01  00 01 00 01 00 00 00 02"
                                            "00 0a 00 04 00 00 00 22 00 00 00 39") +
                                "00 01 00 01 00 00 00 2a  00 02 00 01 00 00 00 03"
                                "00 04 00 04 00 00 00 21 00 00 00 08  00 01 00 01 00 00 03 e8"
                                "00 03 00 03 00 00 00 05 78 20 28 79 29  00 05 00 03 00 00 00 00"
                                "00 0a 00 04 00 00 00 22 00 00 00 34" +
                                kDefaultItems)
                                   .c_str());
  EXPECT_EQ(packed(list), lb);
  ZtHistoryList listBack;
  ASSERT_EQ(unpackExact(listBack, lb), 0);
  EXPECT_EQ(show(listBack), "42|3|1000||x (y)\n-1|-1|0||\n");
  ZtHistoryList listXML;
  ASSERT_EQ(unpackXML(listXML, xml(list)), 0);
  EXPECT_EQ(show(listXML), show(list));
  forEachPrefix<ZtHistoryList>(lb);
}

// 9:07:03 in the morning, Eastern standard time.
const int kT = farmtest::librarySeconds(2024, 1, 5, 14, 7, 3);

TEST_F(LogTree, HistoryLines) {
  const std::string head = "[Jan 5, 2024 9:07:03]\t" + std::to_string(kT) + "\t";
  atTime(kT, [&] {
    struct Case {
      const char* name;
      ZtString line;
      std::string expected;
    };
    const Case kCases[] = {
        {"job", ZtHistory::data(42, "submitted", "by ann"), "job\t42\t-1\tsubmitted (by ann)\n"},
        {"instance", ZtHistory::data(42, 3, "started", "on node1"),
         "subjob\t42\t3\tstarted (on node1)\n"},
        {"work", ZtHistory::data(42, zt("frame7"), "done", ""), "work\t42\tframe7\tdone ()\n"},
        {"negative instance", ZtHistory::data(-5, -2, "a", "b"), "subjob\t-5\t-2\ta (b)\n"},
        // Outside text cannot add a line or move a field: CR and LF become
        // blanks everywhere, TAB in the work name too (a TAB in the comment,
        // the last field, stays).
        {"line ends in texts", ZtHistory::data(42, "a\nb\r", "c\r\nd"),
         "job\t42\t-1\ta b  (c  d)\n"},
        {"tab in a comment", ZtHistory::data(42, 1, "a\tb", "\t"), "subjob\t42\t1\ta\tb (\t)\n"},
        {"work name", ZtHistory::data(42, zt("f\t1\n2\r"), "x\n", "y"),
         "work\t42\tf 1 2 \tx  (y)\n"},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(str(c.line), head + c.expected);
    }
    // What happened a minute ago, learnt of now, bears its own time.
    ZtTime earlier;
    earlier.value(kT - 60);
    EXPECT_EQ(str(ZtHistory::data(42, zt("frame7"), "started", "by Slurm", earlier)),
              "[Jan 5, 2024 9:06:03]\t" + std::to_string(kT - 60) + "\twork\t42\tframe7\tstarted (by Slurm)\n");
  });
}

TEST_F(LogTree, HistoryReadBack) {
  ZtLog::jobbuilddir(dir(), 42);
  const std::string path = "var/log/workerlog/job/0/42/42.hst";
  std::string file;
  atTime(kT, [&] {
    file = str(ZtHistory::data(42, "submitted", "by ann")) +
           str(ZtHistory::data(42, 3, "started", "on node1")) +
           str(ZtHistory::data(42, zt("frame7"), "done", "ok")) +
           str(ZtHistory::data(42, zt("7"), "done", "seven")) +
           str(ZtHistory::data(42, zt("f\t1"), "done", "tab"));
  });
  folder.write(path, file);
  const std::string t = std::to_string(kT);
  const std::string job = "42|-1|" + t + "||submitted (by ann)\n";
  const std::string sub3 = "42|3|" + t + "||started (on node1)\n";
  const std::string frame7 = "42|-1|" + t + "|frame7|done (ok)\n";
  const std::string seven = "42|-1|" + t + "|7|done (seven)\n";
  const std::string tab = "42|-1|" + t + "|f 1|done (tab)\n";

  ZtHistoryList all;
  ZtHistory::query(dir(), 42, all);
  EXPECT_EQ(show(all), job + sub3 + frame7 + seven + tab);

  struct ByWork {
    const char* name;
    std::string expected;
  };
  const ByWork kByWork[] = {
      {"frame7", frame7},
      {"7", seven},
      {"f\t1", tab},  // found as it was written
      {"frame", ""},
      {"-1", ""},  // the job line's id, but not a work line
  };
  for (const auto& c : kByWork) {
    SCOPED_TRACE(c.name);
    ZtHistoryList list;
    ZtHistory::query(dir(), 42, zt(c.name), list);
    EXPECT_EQ(show(list), c.expected);
  }

  struct BySubjob {
    int subid;
    std::string expected;
  };
  const BySubjob kBySubjob[] = {
      {3, sub3},
      // A work line whose name reads as 7 counts as instance 7 ...
      {7, "42|7|" + t + "||done (seven)\n"},
      // ... and one whose name does not begin with a number as instance 0.
      {0, "42|0|" + t + "||done (ok)\n42|0|" + t + "||done (tab)\n"},
      {-1, ""},  // the job line is never an instance line
  };
  for (const auto& c : kBySubjob) {
    SCOPED_TRACE(c.subid);
    ZtHistoryList list;
    ZtHistory::query(dir(), 42, c.subid, list);
    EXPECT_EQ(show(list), c.expected);
  }

  // Entries read into a list that holds some come after them.
  ZtHistoryList more;
  more.push(std::make_unique<ZtHistory>());
  ZtHistory::query(dir(), 42, 3, more);
  EXPECT_EQ(show(more), "-1|-1|0||\n" + sub3);

  // No file: the list is left as it was.
  ZtHistory::query(dir(), 43, more);
  ZtHistory::query(dir(), 43, zt("frame7"), more);
  ZtHistory::query(dir(), 43, 3, more);
  ZtHistory::queryHost(dir(), "node2", more);
  EXPECT_EQ(show(more), "-1|-1|0||\n" + sub3);
}

// Files written out by hand, as other writers may leave them.
TEST_F(LogTree, HistoryFileShapes) {
  ZtLog::hostbuilddir(dir(), "node1");
  folder.write("var/log/workerlog/host/node1/node1.hst",
               "\n"
               "[t]\t100\tjob\t5\t-1\tcomment\twith\ttabs\n"
               "\n\n"
               "[t]\t200\tsubjob\t6\t 4x\tcarriage return kept\r\n"
               "[t]\t300\twork\t7\n"  // fields that the line does not reach are empty
               "no tab at all\n"
               "[t]\t400\tother\t8\t9\tunknown kind\n"
               "[t]\t500\twork\t9\tw\tlast line without a line feed");
  ZtHistoryList list;
  ZtHistory::queryHost(dir(), "node1", list);
  EXPECT_EQ(show(list),
            "5|-1|100||comment\twith\ttabs\n"
            "6|4|200||carriage return kept\r\n"
            "7|-1|300||\n"
            "0|-1|0||\n"
            "8|-1|400||unknown kind\n"
            "9|-1|500|w|last line without a line feed\n");

  ZtHistoryList none;
  ZtHistory::queryHost(dir(), "..", none);  // names no file
  ZtHistory::queryHost(dir(), "", none);
  EXPECT_EQ(none.length(), 0);
}

}  // namespace

}  // namespace zt_history_test
