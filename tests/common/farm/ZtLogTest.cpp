/*
 * Checks the log record and its list in their binary and XML forms, then the static helpers that
 * map a job, process group, host or user to folders and files under a log root. The LogTree
 * fixture gives each test a scratch tree: dir() is the root, at() names a path under it, and
 * folder.write creates files there. Most tests first build a job's folder with jobbuilddir, then
 * write files into it. They then read the files back through readmap, the loading constructors,
 * loaddata, ZtLogRuns or ZtLogList::load. A job log is divided into per-work parts at "got work:
 * <job>:<name> - running" lines, and ZtLogRuns is checked to find, byte by byte, the same parts
 * that loaddata finds in one pass.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "common/farm/ZtLog.h"
#include "common/farm/ZtLogList.h"
#include "common/farm/ZtLogRuns.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtFilter.h"
#include "common/values/ZtTime.h"
#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"
#include "support/ValueTestClock.h"
#include "common/farm/FarmLogTree.h"
#include "utils/files/ZtDir.h"

// Apart from the other test files compiled in the same batch.
namespace zt_log_test {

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

// The fields that travel, as one text.
std::string show(const ZtLog& l) {
  // Joins the nine fields that reach both the binary and the XML form, separated by '|', so one
  // string comparison checks them all; id and logtype are left out because they are not part of
  // either form.
  return std::to_string(l.jobid()) + "|" + std::to_string(l.subid()) + "|" + str(l.data()) + "|" +
         str(l.host()) + "|" + std::to_string(l.cls()) + "|" + std::to_string(l.workid()) + "|" +
         str(l.workname()) + "|" + std::to_string(l.pos()) + "|" + std::to_string(l.fullsize());
}

// The items of a log whose fields are all at their defaults, without the leading version; the list
// test reuses it for its first element, so a change to a default must agree in both tests.
const char kDefaultItems[] =
    "00 01 00 01 ff ff ff ff  00 02 00 01 ff ff ff ff  00 03 00 03 00 00 00 00"
    "00 05 00 03 00 00 00 00  00 04 00 01 00 00 00 00  00 06 00 01 ff ff ff ff"
    "00 07 00 03 00 00 00 00  00 08 00 01 00 00 00 00  00 09 00 07 00 00 00 00 00 00 00 00";

// Job 12345, instance 7, data "hi", host "n1", type 2, work 9 "f1", pos 4,
// fullsize 2^32: the host before the type.
const char kFilledItems[] =
    "00 01 00 01 00 00 30 39  00 02 00 01 00 00 00 07  00 03 00 03 00 00 00 02 68 69"
    "00 05 00 03 00 00 00 02 6e 31  00 04 00 01 00 00 00 02  00 06 00 01 00 00 00 09"
    "00 07 00 03 00 00 00 02 66 31  00 08 00 01 00 00 00 04"
    "00 09 00 07 00 00 00 01 00 00 00 00";

// Puts the version word in front of an item table and turns the hex text into raw bytes, giving
// the exact buffer packed() is expected to produce.
std::string withVersion(const char* items) {
  return bytes((std::string("00 00 00 01") + items).c_str());
}

TEST(ZtLog, RecordForms) {
  ZtLog fresh;
  EXPECT_EQ(fresh.type(), 36);
  EXPECT_STREQ(fresh.typeXML(), "log");
  // A fresh log has -1 for job, instance and work, empty texts, and 0 for class, position and full
  // size.
  EXPECT_EQ(show(fresh), "-1|-1|||0|-1||0|0");
  EXPECT_EQ(fresh.id(), -1);
  EXPECT_EQ(fresh.logtype(), 0);
  EXPECT_EQ(packed(fresh), withVersion(kDefaultItems));

  const std::string filled = withVersion(kFilledItems);
  ZtLog log;
  // Decoding must consume the filled buffer and return 0; ASSERT stops here because every later
  // check reads the decoded log.
  ASSERT_EQ(unpackExact(log, filled), 0);
  // fullsize comes back as 4294967296, one past the 32-bit range, so the record must keep it in a
  // wider integer on both decode and encode.
  EXPECT_EQ(show(log), "12345|7|hi|n1|2|9|f1|4|4294967296");
  EXPECT_EQ(packed(log), filled);
  EXPECT_EQ(xml(log),
            "<version>1</version>\n"
            "<object type = 'log'>\n"
            "\t<job_id>12345</job_id>\n"
            "\t<sub_id>7</sub_id>\n"
            "\t<data>hi</data>\n"
            "\t<host>n1</host>\n"
            "\t<cls>2</cls>\n"
            "\t<work_id>9</work_id>\n"
            "\t<work_name>f1</work_name>\n"
            "\t<pos>4</pos>\n"
            "\t<fullsize>4294967296</fullsize>\n"
            "</object>");
  ZtLog viaXML;
  ASSERT_EQ(unpackXML(viaXML, xml(log)), 0);
  EXPECT_EQ(show(viaXML), show(log));
  // Every shorter cut of the buffer goes through the shared prefix helper, which checks how a
  // truncated record is handled.
  forEachPrefix<ZtLog>(filled);

  // Copies take every field that travels, and neither id nor logtype.
  log.id(5);
  // id and logtype are set just before the copy so that the copy's -1 and 0 show that neither is
  // carried over.
  log.logtype(6);
  ZtLog copied(log);
  EXPECT_EQ(show(copied), show(log));
  EXPECT_EQ(copied.id(), -1);
  EXPECT_EQ(copied.logtype(), 0);
  ZtLog assigned;
  assigned.id(8);
  // Assignment takes the travelling fields but leaves the target's own id of 8 in place.
  assigned = log;
  EXPECT_EQ(show(assigned), show(log));
  EXPECT_EQ(assigned.id(), 8);
}

TEST(ZtLogList, RecordForms) {
  ZtLogList list;
  EXPECT_EQ(list.type(), 37);
  EXPECT_STREQ(list.typeXML(), "log_list");
  // push accepts both an owning pointer and a raw one; the test never deletes second, so the list
  // is left holding it.
  list.push(std::make_unique<ZtLog>());
  ZtLog* second = new ZtLog;
  second->jobid(3);
  second->data(zt("abc"));
  list.push(second);
  // Default log items: 76 bytes; the second log's data adds 3.
  const std::string b = bytes((std::string("00 00 00 01  00 01 00 01 00 00 00 02"
                                           "00 0a 00 04 00 00 00 24 00 00 00 4c") +
                               kDefaultItems +
                               "00 0a 00 04 00 00 00 24 00 00 00 4f"
                               "00 01 00 01 00 00 00 03  00 02 00 01 ff ff ff ff"
                               "00 03 00 03 00 00 00 03 61 62 63"
                               "00 05 00 03 00 00 00 00  00 04 00 01 00 00 00 00"
                               "00 06 00 01 ff ff ff ff  00 07 00 03 00 00 00 00"
                               "00 08 00 01 00 00 00 00  00 09 00 07 00 00 00 00 00 00 00 00")
                                  .c_str());
  // The two element headers differ only in their length words, by the three data bytes of "abc".
  EXPECT_EQ(packed(list), b);
  ZtLogList back;
  ASSERT_EQ(unpackExact(back, b), 0);
  ASSERT_EQ(back.length(), 2);
  // get counts from 0, so index 1 is the second log, the one given job 3 and data "abc".
  EXPECT_EQ(show(*back.get(1)), "3|-1|abc||0|-1||0|0");
  forEachPrefix<ZtLogList>(b);

  const std::string text = xml(list);
  // Every element is written as "item"; the reader numbers them.
  const size_t firstItem = text.find("\t<item>\n\t\t<object type = 'log'>");
  ASSERT_NE(firstItem, std::string::npos) << text;
  EXPECT_NE(text.find("\t<item>\n\t\t<object type = 'log'>", firstItem + 1), std::string::npos)
      << text;
  ZtLogList viaXML;
  ASSERT_EQ(unpackXML(viaXML, text), 0);
  ASSERT_EQ(viaXML.length(), 2);
  EXPECT_EQ(show(*viaXML.get(1)), "3|-1|abc||0|-1||0|0");

  // shift takes the front element out of the list and hands the caller a raw pointer, which the
  // test then deletes.
  ZtLog* first = list.shift();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->jobid(), -1);
  delete first;
  EXPECT_EQ(list.length(), 1);
  // After the shift only one element is left, at index 0, so get(1) asks past the end and yields
  // nullptr.
  EXPECT_EQ(list.get(1), nullptr);
}

TEST(ZtLog, Accessors) {
  ZtLog l;
  l.jobid(4);
  l.subid(2);
  l.workid(11);
  l.workname(zt("frame 1"));
  l.pos(3);
  l.cls(1);
  l.host(zt("n1"));
  // The explicit length keeps the embedded NUL; a plain C string would stop at "ab".
  l.data("ab\0c", 4);
  EXPECT_EQ(str(l.data()), std::string("ab\0c", 4));
  // append adds after the existing bytes, NUL included, giving six bytes.
  l.append(zt("de"));
  EXPECT_EQ(str(l.data()), std::string("ab\0cde", 6));
  // A null pointer with a nonzero length empties the data; nothing is read from it.
  l.data(nullptr, 3);
  EXPECT_EQ(str(l.data()), "");
  // The unique name is workid:jobid:subid:workname, here 11:4:2 followed by "frame 1".
  EXPECT_EQ(str(l.uniquename()), "11:4:2:frame 1");
  EXPECT_EQ(str(ZtLog().uniquename()), "-1:-1:-1:");
}

TEST(ZtLog, TreePaths) {
  const ZtString d("/logs");
  struct Case {
    const char* name;
    ZtString path;
    const char* expected;
  };
  // Job and process-group folders are grouped by thousands: the middle folder is the id with its
  // last three digits cleared, truncating toward zero, so 12345 goes under 12000, 999 and -1 under
  // 0, and -1500 under -1000. Types 1 to 3 name an instance file as job_instance.ext; types 8, 14
  // and 15 name a per-job file with no instance. An unknown type keeps its form with an empty
  // extension. The text-extension overload always includes the instance.
  const Case kCases[] = {
      {"job root", ZtLog::joblogdir(d), "/logs/job"},
      {"job 5", ZtLog::joblogdir(d, 5), "/logs/job/0/5"},
      {"job 999", ZtLog::joblogdir(d, 999), "/logs/job/0/999"},
      {"job 1000", ZtLog::joblogdir(d, 1000), "/logs/job/1000/1000"},
      {"job 12345", ZtLog::joblogdir(d, 12345), "/logs/job/12000/12345"},
      {"job 123456", ZtLog::joblogdir(d, 123456), "/logs/job/123000/123456"},
      {"job -1", ZtLog::joblogdir(d, -1), "/logs/job/0/-1"},
      {"job -1500", ZtLog::joblogdir(d, -1500), "/logs/job/-1000/-1500"},
      {"job base", ZtLog::joblogbasedir(d, 12345), "/logs/job/12000"},
      {"pgrp root", ZtLog::pgrplogdir(d), "/logs/pgrp"},
      {"pgrp base", ZtLog::pgrplogbasedir(d, 2500), "/logs/pgrp/2000"},
      {"pgrp", ZtLog::pgrplogdir(d, 2500), "/logs/pgrp/2000/2500"},
      {"host root", ZtLog::hostlogdir(d), "/logs/host"},
      {"host", ZtLog::hostlogdir(d, "node1"), "/logs/host/node1"},
      {"user root", ZtLog::userlogdir(d), "/logs/user"},
      {"user", ZtLog::userlogdir(d, "ann"), "/logs/user/ann"},
      {"out", ZtLog::joblogfile(d, 12345, 7, 1), "/logs/job/12000/12345/12345_7.out"},
      {"err", ZtLog::joblogfile(d, 42, 3, 2), "/logs/job/0/42/42_3.err"},
      {"sts", ZtLog::joblogfile(d, 42, 3, 3), "/logs/job/0/42/42_3.sts"},
      {"history", ZtLog::joblogfile(d, 12345, 7, 8), "/logs/job/12000/12345/12345.hst"},
      {"map whatever the instance", ZtLog::joblogfile(d, 42, 9, 15), "/logs/job/0/42/42.map"},
      {"unknown instance type", ZtLog::joblogfile(d, 12345, 7, 4),
       "/logs/job/12000/12345/12345_7."},
      {"unknown job type", ZtLog::joblogfile(d, 12345, 7, 12), "/logs/job/12000/12345/12345."},
      {"instance -1", ZtLog::joblogfile(d, 12345, -1, 2), "/logs/job/12000/12345/12345_-1.err"},
      {"job file", ZtLog::joblogfile(d, 42, 14), "/logs/job/0/42/42.mail"},
      {"instance 0", ZtLog::joblogfile(d, 42, 1), "/logs/job/0/42/42_0.out"},
      {"extension text", ZtLog::joblogfile(d, 42, 5, ZtString("log")), "/logs/job/0/42/42_5.log"},
      {"extension text, job file", ZtLog::joblogfile(d, 42, 5, ZtString("hst")),
       "/logs/job/0/42/42_5.hst"},
      {"host history", ZtLog::hostlogfile(d, "node1", 208), "/logs/host/node1/node1.hst"},
      {"host other", ZtLog::hostlogfile(d, "node1", 1), "/logs/host/node1/node1."},
      {"host job history type", ZtLog::hostlogfile(d, "node1", 8), "/logs/host/node1/node1."},
      {"user history", ZtLog::userlogfile(d, "ann", 108), "/logs/user/ann/ann.hst"},
      {"user other", ZtLog::userlogfile(d, "ann", 208), "/logs/user/ann/ann."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(str(c.path), c.expected);
  }

  // The extension table for types 0 to 16, where an empty string marks a type with no extension.
  const char* kExtensions[] = {"", "out", "err", "sts", "", "", "", "", "hst", "zja",
                               "acc", "cb", "", "xja", "mail", "map", ""};
  for (int type = 0; type <= 16; ++type) {
    SCOPED_TRACE(type);
    EXPECT_EQ(str(ZtLog::logext(type)), kExtensions[type]);
  }
  // The host and user history types (208, 108) lie outside this table, as do -1 and 24, so each
  // gets an empty extension even though hostlogfile and userlogfile give those two history types
  // "hst".
  for (int type : {-1, 108, 208, 24}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(str(ZtLog::logext(type)), "");
  }
}

// A host or user name that is no single path component names nothing.
TEST_F(LogTree, UnusableNamesNameNoFile) {
  // Each name is empty, a dot entry, contains a slash, or contains an embedded NUL (the three-byte
  // string).
  const std::string kNames[] = {"", ".", "..", "a/b", "/", "../x", std::string("a\0b", 3)};
  // Files where such names would lead if they were taken as they are.
  folder.write("var/log/workerlog/..hst", "");
  // The host level is created so that a failed build cannot be put down to a missing parent.
  ASSERT_TRUE(ZtDir::make(zt(at("host")), 0777));
  for (const auto& name : kNames) {
    SCOPED_TRACE(std::string("name ") + name);
    const ZtString n = zt(name);
    EXPECT_EQ(str(ZtLog::hostlogdir(dir(), n)), "");
    EXPECT_EQ(str(ZtLog::hostlogfile(dir(), n, 208)), "");
    EXPECT_EQ(str(ZtLog::userlogdir(dir(), n)), "");
    EXPECT_EQ(str(ZtLog::userlogfile(dir(), n, 108)), "");
    ZtLog::hostbuilddir(dir(), n);
    ZtLog::userbuilddir(dir(), n);
  }
  // Nothing was made: not even the user level, which did not exist.
  EXPECT_FALSE(ZtDir::isdir(zt(at("user"))));
  // The host folder still lists only its two entries, so no subfolder was created for any of the
  // names.
  EXPECT_EQ(ZtDir(zt(at("host"))).length(), 2);
  EXPECT_FALSE(ZtDir::isdir(zt(folder.path() + "/var/log/a")));
}

TEST_F(LogTree, BuildFolders) {
  // islocal is true only once the job's own folder exists.
  EXPECT_FALSE(ZtLog::islocal(dir(), 12345));
  ZtLog::jobbuilddir(dir(), 12345);
  EXPECT_TRUE(ZtDir::isdir(zt(at("job/12000/12345"))));
  EXPECT_TRUE(ZtLog::islocal(dir(), 12345));
  EXPECT_FALSE(ZtLog::islocal(dir(), 12346));
  // Levels that exist already do not stop the next one.
  ZtLog::jobbuilddir(dir(), 12346);
  // The 12000 level made for job 12345 is reused here, and the job folder under it is still
  // created.
  EXPECT_TRUE(ZtLog::islocal(dir(), 12346));
  // A file where the folder should be is not a local log.
  ZtLog::jobbuilddir(dir(), 7);
  // A regular file sits exactly where job 8's folder would be, and islocal must tell it apart from
  // a directory.
  folder.write("var/log/workerlog/job/0/8", "");
  EXPECT_TRUE(ZtLog::islocal(dir(), 7));
  EXPECT_FALSE(ZtLog::islocal(dir(), 8));

  ZtLog::pgrpbuilddir(dir(), 2500);
  EXPECT_TRUE(ZtDir::isdir(zt(at("pgrp/2000/2500"))));
  ZtLog::hostbuilddir(dir(), "node1");
  EXPECT_TRUE(ZtDir::isdir(zt(at("host/node1"))));
  ZtLog::userbuilddir(dir(), "ann");
  EXPECT_TRUE(ZtDir::isdir(zt(at("user/ann"))));
  // The root itself is never made.
  ZtLog::jobbuilddir(zt(at("missing")), 1);
  // Building under a root that does not exist creates nothing at all, not even the root.
  EXPECT_FALSE(ZtDir::isdir(zt(at("missing"))));
}

TEST_F(LogTree, WorkMapReading) {
  ZtLog::jobbuilddir(dir(), 42);
  const std::string map = "job/0/42/42.map";
  // Without a map file the answer is -1, the same answer as for a name that is not there.
  EXPECT_EQ(ZtLog::readmap(dir(), 42, "alpha"), -1);  // no map yet
  folder.write("var/log/workerlog/" + map,
               "42\t0\t42\talpha\r\n"
               "42\t3\t42\talpha\n"
               "short\tline\n"
               "42\t5\t42\t\n"           // three fields: the empty last one does not count
               "42\t6\t42\t\t\n"         // four, the fourth empty
               "42\t7\t4\tgam\rma\n"     // CR dropped anywhere in the line
               "42\t8\t4\tdelta\textra\n"
               "42\t 9x\t4\tepsilon");  // no line feed at the end
  struct Case {
    const char* work;
    int instance;
  };
  // The first matching line wins, so "alpha" gives 0 and not 3. The instance is read numerically
  // from the second field, so " 9x" gives 9. A line needs a fourth field: "short\tline" has only
  // two and the "42\t5\t42\t" line only three. The name ends at the next tab, so "delta" matches.
  // CR is dropped before comparing, so "gam\rma" matches "gamma" while "alpha\r" matches nothing.
  const Case kCases[] = {
      {"alpha", 0}, {"beta", -1}, {"", 6},      {"gamma", 7}, {"delta", 8},
      {"epsilon", 9}, {"line", -1}, {"alpha\r", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.work);
    EXPECT_EQ(ZtLog::readmap(dir(), 42, c.work), c.instance);
  }
}

TEST_F(LogTree, WorkMapWriting) {
  // No folder, no map: nothing is created.
  ZtLog::writemap(dir(), 42, 1, 2, "a");
  // With no job folder, writemap neither creates the folder nor the map.
  EXPECT_FALSE(ZtDir::isdir(zt(at("job"))));

  ZtLog::jobbuilddir(dir(), 42);
  ZtLog::writemap(dir(), 42, 3, 17, "frame_0005");
  // In the written line, the tab, the CR and the LF of the name each become one space, giving "odd
  // name  here" with two spaces.
  ZtLog::writemap(dir(), 42, -1, -1, "odd\tname\r\nhere");
  // Each call appends one line of job, instance, the third value and the name, separated by tabs
  // and ending with a line feed.
  EXPECT_EQ(FilesTestFolder::read(at("job/0/42/42.map")),
            "42\t3\t17\tframe_0005\n"
            "42\t-1\t-1\todd name  here\n");
  EXPECT_EQ(ZtLog::readmap(dir(), 42, "frame_0005"), 3);
  // The name is looked for as it was written.
  EXPECT_EQ(ZtLog::readmap(dir(), 42, "odd\tname\r\nhere"), -1);
  EXPECT_EQ(ZtLog::readmap(dir(), 42, "odd name  here"), -1);

  // A link in the map's place is not followed, a FIFO not waited on.
  ZtLog::jobbuilddir(dir(), 43);
  const std::string target = folder.write("target", "kept\n");
  // A symbolic link in the map's place points at a file outside the tree.
  ASSERT_EQ(symlink(target.c_str(), at("job/0/43/43.map").c_str()), 0);
  ZtLog::writemap(dir(), 43, 0, 0, "a");
  // The link's target keeps its contents, so writemap did not write through the link.
  EXPECT_EQ(FilesTestFolder::read(target), "kept\n");
  ZtLog::jobbuilddir(dir(), 44);
  // A FIFO in the map's place; if writemap opened it for writing without a reader, the test would
  // block.
  ASSERT_EQ(mkfifo(at("job/0/44/44.map").c_str(), 0600), 0);
  ZtLog::writemap(dir(), 44, 0, 0, "a");
  // Nothing was written into the FIFO's place, so no entry can be found.
  EXPECT_EQ(ZtLog::readmap(dir(), 44, "a"), -1);
}

TEST_F(LogTree, LoadByPosition) {
  ZtLog::jobbuilddir(dir(), 42);
  folder.write("var/log/workerlog/job/0/42/42_3.err", "0123456789");
  folder.write("var/log/workerlog/job/0/42/42_0.out", "zero\n");
  struct Case {
    const char* name;
    int subid, type, pos, len;
    const char* shown;  // as show() writes the log
  };
  // The arguments are subid, type, pos and len. A len of -1 reads to the end, and a negative pos
  // counts back from the end (-3 gives "789"). A range past the end is clipped (8 and 10 give
  // "89"), and a start before the beginning gives nothing. Instances -1 and -2 both read instance
  // 0 and report 0. pos is stored as asked, and fullsize is always the whole file's size, 10 here,
  // or 0 when the file is missing.
  const Case kCases[] = {
      {"part", 3, 2, 2, 4, "42|3|2345||2|-1||2|10"},
      {"to the end", 3, 2, 6, -1, "42|3|6789||2|-1||6|10"},
      {"from the end", 3, 2, -3, -1, "42|3|789||2|-1||-3|10"},
      {"past the end", 3, 2, 8, 10, "42|3|89||2|-1||8|10"},
      {"before the start", 3, 2, -20, -1, "42|3|||2|-1||-20|10"},
      {"instance -1 reads 0", -1, 1, 0, -1, "42|0|zero\n||1|-1||0|5"},
      {"wildcard reads 0", -2, 1, 0, -1, "42|0|zero\n||1|-1||0|5"},
      {"missing file", 4, 2, 0, -1, "42|4|||2|-1||0|0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(ZtLog(dir(), 42, c.subid, c.type, c.pos, c.len)), c.shown);
  }
  // The single-path constructor reads the whole file and leaves every id at -1.
  ZtLog whole(zt(at("job/0/42/42_3.err")));
  EXPECT_EQ(show(whole), "-1|-1|0123456789||0|-1||0|10");
  // loaddata appends to what the log holds.
  EXPECT_EQ(whole.loaddata(zt(at("job/0/42/42_3.err")), 0, 2), 2);
  EXPECT_EQ(str(whole.data()), "012345678901");
  // A missing file returns -1 and resets fullsize to 0, while the data already held stays.
  EXPECT_EQ(whole.loaddata(zt(at("nothing")), 0, 2), -1);
  EXPECT_EQ(whole.fullsize(), 0);
}

TEST_F(LogTree, LoadByWork) {
  ZtLog::jobbuilddir(dir(), 42);
  ZtLog::writemap(dir(), 42, 2, 0, "alpha");
  // Both names map to instance 2, so both are looked up in the 42_2.err log.
  ZtLog::writemap(dir(), 42, 2, 1, "a - b");
  const std::string log =
      "one\n"
      "got work: 42:alpha - running\n"
      "two\n"
      "got work: 42:beta - running\n"
      "three\n"
      "[x] got work:42:alpha - running\n"
      "four\n"
      "got work: alpha - running\n"          // no job id: switches nothing
      "five\n"
      "got work: 42:a - b - running\n"      // the name holds " - "
      "six";                                // the last line has no line feed
  folder.write("var/log/workerlog/job/0/42/42_2.err", log);
  struct Case {
    const char* work;
    int len;
    const char* data;
    bool mapped;  // the map names the work, so its instance's log is read
  };
  // A work's part starts at a marker naming job 42 and that work, and it runs until a marker for
  // job 42 with another name. The "[x]" prefix and the missing space still count, but a marker
  // with no job id switches nothing. len counts lines: 2 keeps the marker and "two", while -1 and
  // 0 keep the whole part. The name runs up to the " - " before the status, so "a - b" keeps its
  // inner " - ". The unmapped "a" reads nothing.
  const Case kCases[] = {
      {"alpha", -1,
       "got work: 42:alpha - running\ntwo\n[x] got work:42:alpha - running\nfour\n"
       "got work: alpha - running\nfive\n", true},
      {"alpha", 2, "got work: 42:alpha - running\ntwo\n", true},
      {"alpha", 0,
       "got work: 42:alpha - running\ntwo\n[x] got work:42:alpha - running\nfour\n"
       "got work: alpha - running\nfive\n", true},
      {"a - b", -1, "got work: 42:a - b - running\nsix", true},
      {"a", -1, "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.work) + " " + std::to_string(c.len));
    // pos 5 is stored on the record, yet in every case the text still starts at the work's first
    // marker.
    ZtLog l(dir(), 42, zt(c.work), 2, 5, c.len);
    EXPECT_EQ(str(l.data()), c.data);
    EXPECT_EQ(l.jobid(), 42);
    EXPECT_EQ(l.cls(), 2);
    EXPECT_EQ(l.pos(), 5);
    EXPECT_EQ(str(l.workname()), c.work);
    EXPECT_EQ(l.subid(), c.mapped ? 2 : -1);
    // When the work is mapped, fullsize is the size of the whole instance log, not of the part
    // that was kept.
    EXPECT_EQ(l.fullsize(), c.mapped ? static_cast<long long>(log.size()) : 0);
  }
  // The answer is what this call kept.
  ZtLog l;
  l.data(zt("before"));
  // 32 is the length of the kept part: a 29-byte marker line plus "six", appended after "before".
  EXPECT_EQ(l.loaddata(zt(at("job/0/42/42_2.err")), "a - b", 0, -1), 32);
  EXPECT_EQ(str(l.data()), "beforegot work: 42:a - b - running\nsix");
}

// A work's part found piece by piece, as a log grows, is what loading the
// lines of the work keeps from the log as it stands: at every length of
// the log, in pieces of one byte and in two pieces cut anywhere, for each
// work; a "got work:" line that is not whole yet opens its run as it
// stands; a marked line longer than what is held of it is read again.
TEST_F(LogTree, RunsFoundPieceByPieceAreTheLinesOfEachWork) {
  ZtLog::jobbuilddir(dir(), 42);
  const std::string log =
      "one\n"
      "got work: 42:alpha - running\n"
      "two\n"
      "got work: 42:beta - running\n"
      "three got wo\n"
      "[x] got work:42:alpha - running\n"
      "four\n"
      "got work: alpha - running\n"
      "five\n"
      "got work: 42:a - b - running\n"
      "six";
  // The same file is rewritten for every prefix, so each call to loaded gives the reference for
  // the current text.
  const std::string path = at("job/0/42/42_2.err");
  // The part as the runs give it, read from text.
  auto partOf = [](const ZtLogRuns& runs, const std::string& work, const std::string& text) {
    // Gives the bytes of a range straight from the text; the runs call it when they need a marker
    // line's full text.
    const ZtLogRuns::Reread reread = [&text](long long from, long long to, std::string& out) {
      out = text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
      return true;
    };
    std::string out;
    // The runs yield the work's parts as [from, to) byte ranges into the log, which are cut out of
    // the text and joined.
    for (const auto& e : runs.part(work, reread)) out += text.substr(static_cast<size_t>(e.first), static_cast<size_t>(e.second - e.first));
    // length over the same ranges must match the byte count joined from them.
    EXPECT_EQ(ZtLogRuns::length(runs.part(work, reread)), static_cast<long long>(out.size()));
    return out;
  };
  auto loaded = [&](const std::string& text, const std::string& work) {
    folder.write("var/log/workerlog/job/0/42/42_2.err", text);
    ZtLog l;
    // len 0 loads the work's whole part, the reference the runs must match.
    l.loaddata(zt(path.c_str()), zt(work.c_str()), 0, 0);
    return str(l.data());
  };
  // An empty Reread can serve here because the runs never need to read a marker line again.
  const ZtLogRuns::Reread none;  // every marked line here is held whole
  const char* works[] = {"alpha", "beta", "a - b", "a"};
  ZtLogRuns bytewise;
  for (size_t n = 0; n <= log.size(); ++n) {
    SCOPED_TRACE(n);
    // Feed one more byte each time, then compare every work against a full load of the prefix seen
    // so far.
    if (n > 0) bytewise.take(&log[n - 1], 1, none);
    const std::string prefix = log.substr(0, n);
    for (const char* w : works) EXPECT_EQ(partOf(bytewise, w, prefix), loaded(prefix, w)) << w;
  }
  for (size_t cut = 0; cut <= log.size(); ++cut) {
    SCOPED_TRACE(cut);
    ZtLogRuns two;
    // Two takes split at every cut point, including an empty first or second piece.
    two.take(log.data(), cut, none);
    two.take(log.data() + cut, log.size() - cut, none);
    for (const char* w : works) EXPECT_EQ(partOf(two, w, log), loaded(log, w)) << w;
  }
  // Four runs were opened: the markers for 42:alpha, 42:beta, 42:alpha again and 42:a - b. "three
  // got wo" and the marker without a job id open none.
  EXPECT_EQ(bytewise.runs(), 4u);

  // A marked line of 100,000 bytes, taken in pieces of 4,096.
  const std::string longName(100000, 'n');
  // The marker line is longer than any 4096-byte piece, so the runs hold only part of it and must
  // call Reread to get it whole.
  const std::string grown = "x\ngot work: 7:" + longName + " - running\nout\ngot work: 7:b - running\nend\n";
  ZtLogRuns pieces;
  bool reread = false;
  const ZtLogRuns::Reread fromText = [&](long long from, long long to, std::string& out) {
    reread = true;
    out = grown.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
    return true;
  };
  // Pieces of 4096 bytes, the last one shorter, so the long marker spans many takes.
  for (size_t at = 0; at < grown.size(); at += 4096) pieces.take(grown.data() + at, std::min<size_t>(4096, grown.size() - at), fromText);
  EXPECT_TRUE(reread);
  EXPECT_EQ(partOf(pieces, longName, grown), "got work: 7:" + longName + " - running\nout\n");
  EXPECT_EQ(partOf(pieces, "b", grown), "got work: 7:b - running\nend\n");
  pieces.clear();
  // clear drops every run and resets the taken count to 0, so the next lookup finds nothing.
  EXPECT_EQ(pieces.taken(), 0);
  EXPECT_EQ(partOf(pieces, "b", grown), "");
}

TEST_F(LogTree, InstanceLogsOfAJob) {
  ZtLog::jobbuilddir(dir(), 42);
  // Of these files only some fit job_instance.ext for job 42: 43_0, 42_x, 42_3.outx, 42_4, 42_5.
  // and 420_6 must all be passed over, and 42.hst has no instance.
  for (const char* name : {"42_0.out", "42_1.out", "42_1.err", "42.hst", "43_0.out", "42_x.out",
                           "042_2.out", "42_3.outx", "42_4", "42_5.", "420_6.out"})
    folder.write(std::string("var/log/workerlog/job/0/42/") + name, name);
  struct Case {
    int type;
    std::vector<std::string> data;  // sorted: the folder's order is the system's
  };
  const Case kCases[] = {
      {1, {"042_2.out", "42_0.out", "42_1.out"}},
      {2, {"42_1.err"}},
      {8, {}},
      {4, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    ZtLogList list;
    list.push(std::make_unique<ZtLog>());
    // load appends to the list and leaves the default log already in it at index 0.
    list.load(dir(), 42, c.type);
    ASSERT_EQ(list.length(), static_cast<int>(c.data.size()) + 1);
    EXPECT_EQ(list.get(0)->jobid(), -1);
    std::vector<std::string> got;
    for (int i = 1; i < list.length(); ++i) {
      EXPECT_EQ(list.get(i)->jobid(), 42);
      EXPECT_EQ(list.get(i)->cls(), c.type);
      got.push_back(str(list.get(i)->data()));
    }
    std::sort(got.begin(), got.end());
    // "042_2.out" reads as job 42 and is loaded as instance 2's log, whose
    // file 42_2.out does not exist.
    std::vector<std::string> expected;
    // For 042_2.out the loaded text is empty, because that name is read as job 42 instance 2 and
    // the file loaded is 42_2.out.
    for (const auto& d : c.data) expected.push_back(d == "042_2.out" ? "" : d);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
  }
  ZtLogList none;
  // A job with no folder adds nothing.
  none.load(dir(), 99, 1);
  EXPECT_EQ(none.length(), 0);
}

TEST_F(LogTree, LogsOfACommand) {
  ZtLog::jobbuilddir(dir(), 42);
  std::string digits;
  for (int i = 0; i < 15; ++i) digits += "0123456789";
  folder.write("var/log/workerlog/job/0/42/42_0.out", digits);
  folder.write("var/log/workerlog/job/0/42/42_2.out", "short\n");
  // The map gives alpha instance 1, whose log 42_1.out holds alpha's part followed by beta's.
  ZtLog::writemap(dir(), 42, 1, 0, "alpha");
  std::string alpha = "got work: 42:alpha - running\n";
  for (int i = 10; i < 40; ++i) alpha += "line " + std::to_string(i) + " of alpha\n";
  folder.write("var/log/workerlog/job/0/42/42_1.out", alpha + "got work: 42:beta - running\nb\n");
  // The first four lines of alpha's text.
  size_t end4 = 0;
  // After each find, end4 moves one past a line feed; after four lines it ends alpha4 just after
  // the fourth line.
  for (int i = 0; i < 4; ++i) end4 = alpha.find('\n', end4) + 1;
  const std::string alpha4 = alpha.substr(0, end4);

  ZtCommand command;
  // Work ids come first in the result, then job ids, which gives the instance order 1, 0, 2
  // checked below.
  command.workids().push(std::make_unique<ZtWorkId>(42, "alpha"));
  // A work id without a name yields no log, and the null entries are skipped, so three logs
  // result.
  command.workids().push(std::make_unique<ZtWorkId>(42));  // no name: no log
  command.workids().push(nullptr);
  // A job id with no instance reads instance 0's log.
  command.jobids().push(std::make_unique<ZtJobId>(42));    // instance -1: instance 0
  command.jobids().push(nullptr);
  command.jobids().push(std::make_unique<ZtJobId>(42, 2));

  struct Filter {
    const char* name;
    const char* value;
  };
  struct Case {
    const char* name;
    std::vector<Filter> filters;
    int maxlen;
    std::vector<std::string> data;  // alpha, instance 0, instance 2
    int pos;
  };
  // The note added when a log is cut: the marker text between two line feeds.
  const std::string cut = "\n[cut]\n";
  // With limit L, an instance log keeps its first L+1 bytes and gets the note only when it has
  // more than L bytes, so 150 digits under limit 100 give 101 bytes plus the note and under 150
  // none. Alpha's part keeps all 31 lines but still gets the note, since it is longer than 100
  // bytes. With pos 2 and len 4, alpha gets four lines while the instances get four bytes from
  // offset 2. Filters named neither pos nor len are ignored, and the last len applies.
  const Case kCases[] = {
      {"no limit", {}, -1, {alpha, digits, "short\n"}, 0},
      {"limit 100: 101 bytes or lines read, the note after more than 100 bytes",
       {}, 100, {alpha + cut, digits.substr(0, 101) + cut, "short\n"}, 0},
      {"limit 150: the whole instance log, no note", {}, 150, {alpha + cut, digits, "short\n"}, 0},
      {"position and length, the last length wins",
       {{"pos", "2"}, {"len", "3"}, {"other", "9"}, {"len", "4"}}, 100,
       {alpha4, "2345", "ort\n"}, 2},
      {"a length above the limit is held to it", {{"len", "500"}}, 100,
       {alpha + cut, digits.substr(0, 101) + cut, "short\n"}, 0},
      {"from the end", {{"pos", "-3"}}, -1, {alpha, "789", "rt\n"}, -3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtCommand cmd(command);
    // A pos filter with no value is pushed after the real filters and must leave the position
    // unchanged.
    for (const Filter& f : c.filters) cmd.filters().push(std::make_unique<ZtFilter>(zt(f.name), zt(f.value)));
    // A filter without a field changes nothing.
    cmd.filters().push(std::make_unique<ZtFilter>(zt("pos")));
    ZtLogList list;
    // The overload without a note or limit is used only when neither a limit nor a filter is
    // involved.
    if (c.maxlen == -1 && c.filters.empty())
      list.load(dir(), cmd, 1);
    else
      list.load(dir(), cmd, "[cut]", c.maxlen, 1);
    ASSERT_EQ(list.length(), 3);
    const int subids[] = {1, 0, 2};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(str(list.get(i)->data()), c.data[static_cast<size_t>(i)]);
      EXPECT_EQ(list.get(i)->jobid(), 42);
      EXPECT_EQ(list.get(i)->subid(), subids[i]);
      EXPECT_EQ(list.get(i)->cls(), 1);
      EXPECT_EQ(list.get(i)->pos(), c.pos);
    }
    EXPECT_EQ(str(list.get(0)->workname()), "alpha");
  }

  // A limit as large as it gets does not overflow.
  ZtLogList big;
  // Under the largest limit the 150 digits come back whole.
  big.load(dir(), command, "x", INT_MAX, 1);
  ASSERT_EQ(big.length(), 3);
  EXPECT_EQ(str(big.get(1)->data()), digits);

  // Local when the log folder of one of the command's jobs is here; work
  // ids do not count.
  EXPECT_TRUE(ZtLog::islocal(dir(), command));
  // Only job ids can make a command local, so a work id for job 42 alone does not.
  ZtCommand elsewhere;
  elsewhere.jobids().push(nullptr);
  elsewhere.jobids().push(std::make_unique<ZtJobId>(43));
  elsewhere.workids().push(std::make_unique<ZtWorkId>(42, "alpha"));
  EXPECT_FALSE(ZtLog::islocal(dir(), elsewhere));
  elsewhere.jobids().push(std::make_unique<ZtJobId>(42, 5));
  // Job 42 with any instance is enough to make the command local.
  EXPECT_TRUE(ZtLog::islocal(dir(), elsewhere));
  ZtCommand none;
  // An empty command has no job to find, so it is not local.
  EXPECT_FALSE(ZtLog::islocal(dir(), none));
}

TEST_F(LogTree, RetryBanner) {
  const int t = farmtest::librarySeconds(2026, 12, 13, 14, 49, 39);  // 9:49:39 EST
  // atTime fixes the clock the library reads, so the banner's time is known in advance.
  atTime(t, [&] {
    EXPECT_EQ(str(ZtLog::separate(1, 2)),
              "\n=================  zeft! - retry/requeue on Dec 13, 2026 9:49:39"
              "  ===================\n\n");
  });
}

TEST(ZtLog, UniqueFileNames) {
  const std::string a = str(ZtLog::uniquefile());
  const std::string b = str(ZtLog::uniquefile());
  // Names are the program prefix, the process id, "u", a counter and ".tmp".
  const std::string head = "zeft" + std::to_string(getpid()) + "u";
  ASSERT_EQ(a.compare(0, head.size(), head), 0) << a;
  ASSERT_EQ(b.compare(0, head.size(), head), 0) << b;
  ASSERT_GT(a.size(), head.size() + 4);
  ASSERT_EQ(a.substr(a.size() - 4), ".tmp");
  // The counter is the text between the prefix and ".tmp".
  const long n = std::stol(a.substr(head.size(), a.size() - head.size() - 4));
  // Two calls in a row differ only by a counter one higher.
  EXPECT_EQ(b, head + std::to_string(n + 1) + ".tmp");
}

}  // namespace

}  // namespace zt_log_test
