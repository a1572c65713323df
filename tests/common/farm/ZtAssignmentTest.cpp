/*
 * Tests the assignment record and its list: the binary form item by item against hand-written
 * bytes, the XML element order, and which fields each form and each kind of copy carries. The
 * fields after order (verified, missing, started, host, port, lastpost, sid) are never written.
 * Decoding leaves them at their initial values, and assignment leaves them as the target had them.
 * FarmTestSupport's helpers split the packed bytes so each of the 17 items is compared alone. A
 * job's password inside an assignment is checked to stay out of dumps.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/farm/FarmTestSupport.h"
#include "common/farm/ZtAssignment.h"
#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"

// Apart from the other test files compiled in the same batch.
namespace zt_assignment_test {

using farmtest::Item;
using farmtest::nestedItems;
using farmtest::packedItems;
using packtest::bytes;
using packtest::forEachPrefix;
using packtest::packed;
using packtest::text;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {

// The written fields in encode order, then the ones that never travel.
std::string show(const ZtAssignment& a) {
  // The written fields end at order, then " / " separates the never-written ones, so the two
  // groups are easy to tell apart in the expected strings.
  return std::to_string(a.job().id()) + "|" + std::to_string(a.subjob().id()) + "|" +
         std::to_string(a.procid()) + "|" + std::to_string(a.threadid()) + "|" +
         std::to_string(a.jobstats().jobid()) + "|" + std::to_string(a.outpos()) + "|" +
         std::to_string(a.errpos()) + "|" + std::to_string(a.work().length()) + "|" +
         std::to_string(a.develop()) + "|" + std::to_string(a.timestart().value()) + "|" +
         std::to_string(a.variable().length()) + "|" + text(a.serveraddress().stringvalue()) +
         "|" + std::to_string(a.outstartpos()) + "|" + std::to_string(a.errstartpos()) + "|" +
         text(a.pathmap().convert()) + "|" + text(a.automounted()) + "|" +
         std::to_string(a.order()) + " / " + std::to_string(a.verified()) + "|" +
         std::to_string(a.missing()) + "|" + std::to_string(a.started()) + "|" +
         text(a.host()) + "|" + std::to_string(a.port()) + "|" +
         std::to_string(a.lastpost().value()) + "|" + text(a.sid());
}

// Gives every field a distinct value, with one keyed entry each in work and variable.
ZtAssignment filled() {
  ZtAssignment a;
  a.job().id(41);
  a.subjob().id(2);
  a.procid(11);
  a.threadid(12);
  a.jobstats().jobid(41);
  a.outpos(13);
  a.errpos(14);
  auto* w = new ZtWork;
  w->name("frame1");
  a.work().set(w, "frame1");
  a.develop(5);
  a.timestart() = ZtTime(50);
  a.variable().set(new ZtVariable(ZtString("v")), "x");
  a.serveraddress(ZtAddress(0x0a000002));
  a.outstartpos(15);
  a.errstartpos(16);
  a.pathmap().parse("[direct]\n/a=/b\n");
  a.automounted("/mnt");
  a.order(3);
  // Never written:
  a.verified(1);
  a.missing(0);
  a.started(1);
  a.host("w1");
  a.port(5000);
  a.lastpost() = ZtTime(60);
  a.sid("s1");
  return a;
}

const char kFilled[] =
    "41|2|11|12|41|13|14|1|5|50|1|10.0.0.2|15|16|[direct]\n/a=/b\n|/mnt|3 / 1|0|1|w1|5000|60|s1";

}  // namespace

// A default assignment packs to 17 items with tags 1 to 17 in order. The job and subjob items are
// checked against those records' own encodings, the rest against hand-written bytes.
TEST(ZtAssignment, DefaultBinaryForm) {
  ZtAssignment a;
  EXPECT_EQ(a.type(), 25);
  EXPECT_STREQ(a.typeXML(), "assignment");
  // Defaults read from the string: job id 1, stats job id -1, missing 1, a pathmap converting to
  // "[direct]\n", and a blank server address.
  EXPECT_EQ(show(a), "1|0|0|0|-1|0|0|0|0|0|0|0.0.0.0|0|0|[direct]\n||0 / 0|1|0||0|0|");
  EXPECT_TRUE(a.serveraddress().blank());

  // Seventeen items, tags 1 to 17 in order, also with empty hashes.  The
  // job's and the instance's items are those records' own.
  ZtJob job;
  ZtSubjob subjob;
  // Worked sizes: the stats item's 0x58 is 88 bytes (three ints of 8, two times of 20, two more
  // ints and an empty string). The pathmap's 0x28 is 40, two empty nested items of 20 each. Empty
  // work (0x46) and variable (0x7a) hold only an 8-byte count item.
  const std::string expected[] = {
      std::string(),  // job: compared below
      std::string(),  // subjob: compared below
      bytes("00 03 00 01 00 00 00 00"),
      bytes("00 04 00 01 00 00 00 00"),
      bytes("00 05 00 04 00 00 00 2a 00 00 00 58"
            "  00 01 00 01 ff ff ff ff  00 02 00 01 ff ff ff ff  00 03 00 01 00 00 00 00"
            "  00 04 00 04 00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 00"
            "  00 05 00 04 00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 00"
            "  00 06 00 01 00 00 00 00  00 07 00 01 00 00 00 00  00 08 00 03 00 00 00 00"),
      bytes("00 06 00 01 00 00 00 00"),
      bytes("00 07 00 01 00 00 00 00"),
      bytes("00 08 00 04 00 00 00 46 00 00 00 08 00 01 00 01 00 00 00 00"),
      bytes("00 09 00 06 00"),
      bytes("00 0a 00 04 00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 00"),
      bytes("00 0b 00 04 00 00 00 7a 00 00 00 08 00 01 00 01 00 00 00 00"),
      bytes("00 0c 00 04 00 00 00 0d 00 00 00 08 00 01 00 01 00 00 00 00"),
      bytes("00 0d 00 01 00 00 00 00"),
      bytes("00 0e 00 01 00 00 00 00"),
      bytes("00 0f 00 04 00 00 00 9a 00 00 00 28"
            "  00 01 00 04 00 00 00 38 00 00 00 08 00 01 00 01 00 00 00 00"
            "  00 02 00 04 00 00 00 37 00 00 00 08 00 01 00 01 00 00 00 00"),
      bytes("00 10 00 03 00 00 00 00"),
      bytes("00 11 00 01 00 00 00 00"),
  };
  const std::vector<Item> got = packedItems(a);
  ASSERT_EQ(got.size(), 17u);
  for (int i = 0; i < 17; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(got[i].tag, i + 1);
    // The job and subjob sizes depend on those records' contents, so the size word is skipped.
    // Only the first 8 bytes (tag, kind 4, nested type 1 or 4) and the body from byte 12 on are
    // compared.
    if (i == 0) {
      const std::string items = nestedItems(job);
      EXPECT_EQ(got[i].nested, 1);
      EXPECT_EQ(got[i].bytes.substr(12), items);
      EXPECT_EQ(got[i].bytes.substr(0, 8), bytes("00 01 00 04 00 00 00 01"));
    } else if (i == 1) {
      const std::string items = nestedItems(subjob);
      EXPECT_EQ(got[i].bytes.substr(0, 8), bytes("00 02 00 04 00 00 00 04"));
      EXPECT_EQ(got[i].bytes.substr(12), items);
    } else {
      EXPECT_EQ(got[i].bytes, expected[i]);
    }
  }

  // Re-packing the decoded record must give the same bytes, so decoding lost nothing the form
  // holds.
  const std::string b = packed(a);
  ZtAssignment back;
  ASSERT_EQ(unpackExact(back, b), 0);
  EXPECT_EQ(packed(back), b);
}

TEST(ZtAssignment, FilledForms) {
  ZtAssignment a = filled();
  EXPECT_EQ(show(a), kFilled);
  // The scalar items as written by hand; develop travels whole as a byte.
  const std::vector<Item> got = packedItems(a);
  ASSERT_EQ(got.size(), 17u);
  // Each tag is found at got[tag - 1] because the items come in tag order. For example, procid 11
  // is 0x0b and timestart 50 ends in 0x32.
  const struct {
    int tag;
    const char* bytes;
  } kScalars[] = {
      {3, "00 03 00 01 00 00 00 0b"},
      {4, "00 04 00 01 00 00 00 0c"},
      {6, "00 06 00 01 00 00 00 0d"},
      {7, "00 07 00 01 00 00 00 0e"},
      {9, "00 09 00 06 05"},
      {10, "00 0a 00 04 00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 32"},
      {12, "00 0c 00 04 00 00 00 0d 00 00 00 08 00 01 00 01 0a 00 00 02"},
      {13, "00 0d 00 01 00 00 00 0f"},
      {14, "00 0e 00 01 00 00 00 10"},
      {16, "00 10 00 03 00 00 00 04 2f 6d 6e 74"},
      {17, "00 11 00 01 00 00 00 03"},
  };
  for (const auto& c : kScalars) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(got[c.tag - 1].bytes, bytes(c.bytes));
  }

  // Decoded: the fields that never travel are at their initial values.
  const char kDecoded[] =
      "41|2|11|12|41|13|14|1|5|50|1|10.0.0.2|15|16|[direct]\n/a=/b\n|/mnt|3 / 0|1|0||0|0|";
  const std::string b = packed(a);
  ZtAssignment back;
  ASSERT_EQ(unpackExact(back, b), 0);
  // order 3 comes back, while the never-written fields take their initial values: verified 0,
  // missing 1, started 0, empty host, port 0, lastpost 0, empty sid.
  EXPECT_EQ(show(back), kDecoded);
  EXPECT_EQ(text(back.work().get("frame1")->name()), "frame1");
  EXPECT_EQ(text(back.variable().get("x")->value()), "v");
  EXPECT_EQ(packed(back), b);
  forEachPrefix<ZtAssignment>(b);

  // XML: elements in table order; develop comes back as a truth value.
  const std::string x = xml(a);
  // Each element is searched for from just past the previous match, so the loop checks order and
  // not only presence.
  size_t at = 0;
  for (const char* e : {"job", "subjob", "proc_id", "thread_id", "stats", "outpos", "errpos",
                        "work", "develop", "time_start", "variable", "server_address",
                        "outstartpos", "errstartpos", "pathmap", "automounted", "order"}) {
    SCOPED_TRACE(e);
    size_t found = x.find("\n\t<" + std::string(e) + ">", at);
    ASSERT_NE(found, std::string::npos);
    at = found + 1;
  }
  ZtAssignment viaXML;
  ASSERT_EQ(unpackXML(viaXML, x), 0);
  // develop 5 comes back from XML as 1, and the other fields match the binary decode.
  EXPECT_EQ(show(viaXML),
            "41|2|11|12|41|13|14|1|1|50|1|10.0.0.2|15|16|[direct]\n/a=/b\n|/mnt|3 / 0|1|0||0|0|");
}

// Assignment takes the written fields except work, timestart and variable, and leaves the
// never-written fields alone.
TEST(ZtAssignment, CopyTakesTheListedFieldsOnly) {
  const ZtAssignment from = filled();
  ZtAssignment to;
  to.work().set(new ZtWork, "mine");
  to.work().set(new ZtWork, "mine too");
  to.timestart() = ZtTime(7);
  to.host("keep");
  to.port(9);
  to.sid("keep");
  to.lastpost() = ZtTime(8);
  to.verified(2);
  to.missing(3);
  to.started(4);
  // The target keeps its two work entries, timestart 7, its empty variable hash and all its own
  // never-written fields.
  to = from;
  EXPECT_EQ(show(to), "41|2|11|12|41|13|14|2|5|7|0|10.0.0.2|15|16|[direct]\n/a=/b\n|/mnt|3 / "
                      "2|3|4|keep|9|8|keep");
  ASSERT_NE(to.work().get("mine"), nullptr);

  // The copy constructor starts from the initial values.
  ZtAssignment built(from);
  // The copy constructor takes the same fields onto a fresh record, so work, timestart and
  // variable are 0 and the never-written fields are at their defaults.
  EXPECT_EQ(show(built),
            "41|2|11|12|41|13|14|0|5|0|0|10.0.0.2|15|16|[direct]\n/a=/b\n|/mnt|3 / 0|1|0||0|0|");
  // Setters that copy whole members.
  ZtAssignment set;
  // These setters take whole job, subjob and stats records.
  set.job(from.job());
  set.subjob(from.subjob());
  set.jobstats(from.jobstats());
  EXPECT_EQ(set.job().id(), 41);
  EXPECT_EQ(set.subjob().id(), 2);
  EXPECT_EQ(set.jobstats().jobid(), 41);
}

TEST(ZtAssignmentList, Forms) {
  ZtAssignmentList list;
  EXPECT_EQ(list.type(), 26);
  EXPECT_STREQ(list.typeXML(), "assignment_list");
  // A version word, then a count item of 0 under tag 1.
  ASSERT_EQ(unpackExact(list, bytes("00 00 00 01  00 01 00 01 00 00 00 00")), 0);
  EXPECT_EQ(list.length(), 0);
  EXPECT_EQ(list.shift(), nullptr);

  // An assignment of one item under tag 10, by hand.
  const std::string b =
      bytes("00 00 00 01  00 01 00 01 00 00 00 01"
            "  00 0a 00 04 00 00 00 19 00 00 00 08  00 03 00 01 00 00 00 2a");
  // The entry has nested type 0x19, the assignment type 25, and only procid 0x2a = 42 is set, so
  // missing keeps its default 1.
  ASSERT_EQ(unpackExact(list, b), 0);
  ASSERT_EQ(list.length(), 1);
  // shift() hands the entry over, the unique_ptr frees it, and the list is left empty.
  std::unique_ptr<ZtAssignment> first(list.shift());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->procid(), 42);
  EXPECT_EQ(first->missing(), 1);
  EXPECT_EQ(list.length(), 0);

  list.push(std::make_unique<ZtAssignment>(filled()));
  list.push(std::make_unique<ZtAssignment>());
  ZtAssignmentList viaXML;
  ASSERT_EQ(packtest::readBack(list, viaXML), 0);
  ASSERT_EQ(viaXML.length(), 2);
  EXPECT_EQ(viaXML.get(0)->order(), 3);
  ZtAssignmentList viaBinary;
  ASSERT_EQ(unpackExact(viaBinary, packed(list)), 0);
  ASSERT_EQ(viaBinary.length(), 2);
  EXPECT_EQ(viaBinary.get(0)->procid(), 11);
  list.clear();
  EXPECT_EQ(list.length(), 0);
}

// A job's password travels inside the records that hold a job, so their
// buffers count as holding a secret, and their dumps mask it.
TEST(ZtAssignment, HeldJobPasswordStaysOutOfDumps) {
  ZtAssignment a;
  a.job().password(ZtString("hunter2"));
  ASSERT_TRUE(a.pack());
  // The packed buffer holds the password in plain, which is why the record must report holding a
  // secret.
  EXPECT_NE(packtest::contents(a).find("hunter2"), std::string::npos);
  EXPECT_TRUE(a._holdsSecret());
  testing::internal::CaptureStdout();
  a._debug_print();
  a.showXML();
  const std::string shown = testing::internal::GetCapturedStdout();
  // Neither the debug dump nor the XML display shows the password; the XML shows four stars in its
  // place.
  EXPECT_EQ(shown.find("hunter2"), std::string::npos);
  EXPECT_NE(shown.find("<password>****</password>"), std::string::npos);
}

}  // namespace zt_assignment_test
