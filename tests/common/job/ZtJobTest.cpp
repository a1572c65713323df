// The job record: start values, accessors and derived tests, deep copies
// and child jobs, the signature, the password as a secret, and the record
// forms of a job and a job list.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "common/job/JobTestSupport.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "support/FilesTestFolder.h"
#include "support/PackTestHelpers.h"
#include "utils/config/ZtPackage.h"

// Apart from the other test files compiled in the same batch.
namespace zt_job_test {

using namespace jobtest;
using packtest::packed;
using packtest::unpackExact;
using packtest::xml;

namespace {

// A nested record item holding the record's own items.
std::string nested(int tag, ZtPack& record) {
  // Drops the first 4 bytes of the record's encoding, the version head that version() supplies in
  // the expectations. It then wraps the remaining items as an object item of the given tag
  // carrying the record's type number.
  return objItem(tag, record.type(), packed(record).substr(4));
}
// Lets temporaries such as ZtStatus() be passed by forwarding them to the lvalue overload.
std::string nested(int tag, ZtPack&& record) { return nested(tag, record); }

// The 82 items of a fresh job, written out in the record's order.
std::string freshJobItems() {
  // An empty list is encoded as a single int item with tag 1 and value 0, its element count; the
  // job list test's intItem(1, 2) for two jobs follows the same rule.
  const std::string emptyList = intItem(1, 0);
  std::string s;
  // The items are not in tag order: 31 and 32 come before 3. The string therefore fixes the
  // encoder's own order, and reordering these lines breaks the exact comparison.
  s += intItem(1, 1) + intItem(2, -1) + intItem(4, -1) + intItem(31, 0) + intItem(32, 0) +
       intItem(3, -1);
  s += strItem(5, "") + strItem(38, "") + strItem(35, "");
  s += nested(6, ZtStatus());
  // Type 6 is subjob_list in the registry table, so the subjobs field is an empty subjob list
  // under tag 7.
  s += objItem(7, 6, emptyList);
  s += strItem(8, "");
  s += intItem(12, 1) + intItem(85, -1) + intItem(20, 0);
  s += strItem(9, "");
  s += objItem(10, 5, emptyList) + objItem(11, 15, emptyList) + objItem(13, 47, emptyList);
  // These twelve string fields are written in this listed order, not by tag number.
  for (int tag : {14, 30, 34, 36, 37, 41, 15, 33, 16, 17, 18, 19}) s += strItem(tag, "");
  s += nested(21, ZtStatusTally()) + nested(22, ZtStatusTally());
  s += timeItem(23, 0) + timeItem(39, 0) + timeItem(24, 0);
  s += intItem(26, 0) + strItem(27, "") + strItem(28, "");
  s += nested(29, ZtEnv());
  s += strItem(40, "") + intItem(42, -1) + timeItem(43, 0) + intItem(44, -1);
  s += objItem(47, 121, emptyList);
  s += nested(48, ZtStatus()) + nested(49, ZtStatus());
  s += nested(50, ZtPathMap());
  s += intItem(51, -1) + intItem(52, -1);
  s += strItem(53, "") + strItem(60, "") + strItem(54, "");
  s += timeItem(55, 0);
  s += strItem(56, "") + strItem(57, "") + strItem(58, "");
  // Tag 59 holds a record of type 13 whose only item is an int item with tag 1 and value 0.
  s += objItem(59, 13, intItem(1, 0));
  s += intItem(61, 0) + nested(62, ZtStatus()) + timeItem(63, 0) + strItem(64, "");
  s += intItem(65, -1) + intItem(66, 0) + intItem(67, 0);
  s += objItem(68, 15, emptyList);
  s += intItem(69, -1) + intItem(70, -1);
  // Fourteen empty strings, tags 71 to 84, close the record, so 84 is the last tag. The running
  // total of items across these lines comes to 82.
  for (int tag = 71; tag <= 84; ++tag) s += strItem(tag, "");
  return s;
}

// Creates a work item with only its name set, so list elements can be told apart after copies and
// decoding.
ZtWork* workNamed(const char* name) {
  ZtWork* w = new ZtWork;
  w->name(ZtString(name));
  return w;
}

// A job with every kind of field set, one child job and an element in
// every list.
ZtJob filled() {
  ZtJob j;
  j.id(42);
  j.pid(7);
  j.priority(50);
  j.localorder(2);
  j.globalorder(3);
  j.pgrp(9);
  j.user(ZtString("ann"));
  j.domain(ZtString("farm"));
  j.password(ZtString("s3cret"));
  j.status(ZtStatus(ZtString("pending")));
  ZtSubjob* sub = new ZtSubjob;
  sub->host(ZtString("node7"));
  j.subjobs().push(sub);
  // The name contains <, > and &, so the XML round trips exercise escaping.
  j.name(ZtString("shot <10> & co"));
  j.cpus(4);
  j.max_cpus(8);
  j.todo(2);
  j.cluster(ZtString("/fx"));
  ZtJob* child = new ZtJob;
  child->name(ZtString("child"));
  child->agenda().push(workNamed("c1"));
  j.children().push(child);
  j.agenda().push(workNamed("1-10"));
  j.agenda().push(workNamed("11-20"));
  ZtCallback* cb = new ZtCallback;
  cb->triggers(ZtString("done-job-a"));
  j.callbacks().push(cb);
  j.requirements(ZtString("host.os=linux"));
  j.reservations(ZtString("host.processors=2"));
  j.flags(0x4 | 0x400);
  // 0x4 is the grid flag, as flagsstring("grid") gives 4. 0x400 is mail, since "elite,mail" gives
  // 0x600 and elite alone is 0x200.
  j.label(ZtString("render"));
  j.env().set(ZtString("PATH"), ZtString("/bin"));
  j.serverid(3);
  j.timesubmit(ZtTime(1000));
  j.deadline(ZtTime(9000));
  ZtVariable* v = new ZtVariable(42);
  v->name(ZtString("frame"));
  j.variables().push(v);
  j.pathmap().addToDirectMap(ZtString("/mnt/a"), ZtString("P:"));
  // Sets the source host, which base leaves blank on the target, as the definition-only test
  // checks.
  j.sourcehost(ZtAddress(ZtString("10.1.2.3")));
  j.p_agenda().push(workNamed("p"));
  j.p_agenda_priority(5);
  j.prod_show(ZtString("show"));
  j.agenda_postflights(ZtString("a,b"));
  return j;
}

// Checks the encoding of a fresh job byte for byte, then walks the item heads independently of the
// encoder to count them.
TEST(ZtJob, FreshJobEncodesEightyTwoItemsInOrder) {
  ZtJob j;
  const std::string expected = version() + freshJobItems();
  ASSERT_EQ(packed(j), expected);

  // Walk the items: 82 heads, first tag 1 and last tag 84.
  std::vector<int> tags;
  // Starts at offset 4 to skip the version head. The loop stops once fewer than 4 bytes remain.
  size_t at = 4;
  while (at + 4 <= expected.size()) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(expected.data() + at);
    // Each item head is a big-endian 2-byte tag followed by a 2-byte kind.
    int tag = (p[0] << 8) | p[1], kind = (p[2] << 8) | p[3];
    tags.push_back(tag);
    at += 4;
    int len = (p[4] << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
    // The position has already moved past the head. Kind 1 then has a 4-byte value. Kind 3 has a
    // 4-byte length followed by that many bytes. Any other kind is read as a 4-byte word, then a
    // 4-byte length at p[8..11], then that many bytes.
    at += kind == 1 ? 4 : kind == 3 ? 4 + static_cast<size_t>(len) : 8 + static_cast<size_t>((p[8] << 24) | (p[9] << 16) | (p[10] << 8) | p[11]);
  }
  EXPECT_EQ(tags.size(), 82u);
  EXPECT_EQ(tags.front(), 1);
  EXPECT_EQ(tags.back(), 84);

  ZtJob back;
  ASSERT_EQ(unpackExact(back, expected), 0);
  EXPECT_EQ(packed(back), expected);
}

TEST(ZtJob, StartValuesAndAccessors) {
  ZtJob j;
  // The id starts at 1, the eleven ids and limits in the loop start at -1, and cpus starts at 1.
  EXPECT_EQ(j.id(), 1);
  for (int v : {j.pid(), j.pgrp(), j.priority(), j.p_agenda_priority(), j.p_agenda_cpus(),
                j.max_cpus(), j.timeout(), j.agenda_timeout(), j.retrysubjob(), j.retrywork(),
                j.serverid()})
    EXPECT_EQ(v, -1);
  EXPECT_EQ(j.cpus(), 1);
  EXPECT_EQ(j.count(), 0);
  EXPECT_EQ(j.watch(), 0);
  EXPECT_EQ(j.subjobswaiting(), 0);
  EXPECT_TRUE(j.none());
  EXPECT_TRUE(j.sourcehost().blank());
  EXPECT_TRUE(j.password().secure());

  // Setting cpus to zero or a negative value stores 1, and any positive value is kept.
  j.cpus(0);
  EXPECT_EQ(j.cpus(), 1);
  j.cpus(-3);
  EXPECT_EQ(j.cpus(), 1);
  j.cpus(5);
  EXPECT_EQ(j.cpus(), 5);

  // notes(ptr, n) copies the first n bytes. A null pointer leaves the notes unchanged, and a
  // length of 0 clears them.
  const char bytes[] = "abcdef";
  j.notes(bytes, 3);
  EXPECT_EQ(str(j.notes()), "abc");
  j.notes(nullptr, 3);
  EXPECT_EQ(str(j.notes()), "abc");
  j.notes(bytes, 0);
  EXPECT_EQ(str(j.notes()), "");

  // The password stays in a secure string whatever it is set from.
  j.password(ZtString("plain"));
  EXPECT_TRUE(j.password().secure());
  EXPECT_EQ(str(j.password()), "plain");

  // env accepts newline-separated NAME=VALUE text, and both the mutable and const accessors read
  // the parsed result.
  j.env(ZtString("A=1\nB=2"));
  EXPECT_EQ(str(j.env().value(ZtString("B"))), "2");
  const ZtJob& cj = j;
  EXPECT_EQ(str(cj.env().value(ZtString("A"))), "1");
}

TEST(ZtJob, DerivedTests) {
  struct Case {
    const char* name;
    int flags, cpus;
    const char* reservations;
    bool grid, elite, multiprocessor;
  };
  // grid needs flag 0x4 and more than one cpu. elite follows flag 0x200 only, and 0x100 does not
  // count. multiprocessor holds for the reservation host.processors=2 but not for =1 or other
  // keys.
  const Case kCases[] = {
      {"grid with 2", 0x4, 2, "", true, false, false},
      {"grid with 1", 0x4, 1, "", false, false, false},
      {"no grid flag", 0, 8, "", false, false, false},
      {"elite", 0x200, 1, "", false, true, false},
      {"host list is not elite", 0x100, 1, "", false, false, false},
      {"two processors", 0, 1, "host.processors=2", false, false, true},
      {"one processor", 0, 1, "host.processors=1", false, false, false},
      {"other reservation", 0, 1, "host.memory=2", false, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtJob j;
    j.flags(c.flags);
    j.cpus(c.cpus);
    j.reservations(ZtString(c.reservations));
    EXPECT_EQ(j.grid(), c.grid);
    EXPECT_EQ(j.elite(), c.elite);
    EXPECT_EQ(j.multiprocessor(), c.multiprocessor);
  }

  ZtJob j;
  // No flags set prints as "0".
  EXPECT_EQ(str(j.flagsstring()), "0");
  j.flagsstring(ZtString("grid"));
  EXPECT_EQ(j.flags(), 4);
  j.flagsstring(ZtString("elite,mail"));
  EXPECT_EQ(j.flags(), 0x600);

  // sid(n) is the id modulo n: 10 % 4 = 2, -3 % 4 = -3 because C++ truncates, and -2147483648 % 1
  // = 0. An n of 0 or -1 returns -1 instead.
  j.id(10);
  EXPECT_EQ(j.sid(4), 2);
  j.id(-3);
  EXPECT_EQ(j.sid(4), -3);
  EXPECT_EQ(j.sid(0), -1);
  j.id(-2147483647 - 1);
  EXPECT_EQ(j.sid(-1), -1);
  EXPECT_EQ(j.sid(1), 0);

  j.status(ZtStatus(ZtString("pending")));
  EXPECT_TRUE(j.pending());
  EXPECT_FALSE(j.none());
}

TEST(ZtJob, Stub) {
  // The stub concatenates cluster, priority, reservations, restrictions, requirements, groups,
  // hosts, flags, local order, global order, watch, omit hosts, omit groups and deadline. A fresh
  // job gives "" "-1" "" ... "0" "0" "0" "0" "" "" "0" = "-100000", and the name is never part of
  // it.
  EXPECT_EQ(str(ZtJob().stub()), "-100000");
  ZtJob j;
  j.cluster(ZtString("/c"));
  j.priority(50);
  j.reservations(ZtString("R"));
  j.restrictions(ZtString("S"));
  j.requirements(ZtString("Q"));
  j.groups(ZtString("G"));
  j.hosts(ZtString("H"));
  j.flags(4);
  j.localorder(-2);
  j.globalorder(3);
  j.watch(1);
  j.omithosts(ZtString("OH"));
  j.omitgroups(ZtString("OG"));
  j.deadline(ZtTime(77));
  j.name(ZtString("not part of it"));
  EXPECT_EQ(str(j.stub()), "/c50RSQGH4-231OHOG77");
}

// Storing a package puts its compact form in data(). package() builds a new package from that
// data, owned here by the unique_ptr.
TEST(ZtJob, Package) {
  ZtPackage p(ZtString("root"), ZtString("v"));
  ZtJob j;
  j.package(p);
  EXPECT_EQ(str(j.data()), str(p.compact()));
  std::unique_ptr<ZtPackage> back(j.package());
  EXPECT_EQ(str(back->compact()), str(p.compact()));
}

// Copying reproduces the encoded form, but count and watch are not taken. A constructed copy has
// them at 0, while an assigned one keeps its own 1 and 2. subjobswaiting is taken by the copy
// constructor.
TEST(ZtJob, CopiesAreDeep) {
  ZtJob source = filled();
  source.count(5);
  source.watch(6);
  source.subjobswaiting(7);
  const std::string bytes = packed(source);

  ZtJob constructed(source);
  EXPECT_EQ(packed(constructed), bytes);
  EXPECT_EQ(constructed.count(), 0);
  EXPECT_EQ(constructed.watch(), 0);
  EXPECT_EQ(constructed.subjobswaiting(), 7);

  ZtJob assigned;
  assigned.count(1);
  assigned.watch(2);
  assigned.agenda().push(workNamed("gone"));
  // The target's own "gone" work item does not survive, since the packed bytes then equal the
  // source's.
  assigned = source;
  EXPECT_EQ(packed(assigned), bytes);
  EXPECT_EQ(assigned.count(), 1);
  EXPECT_EQ(assigned.watch(), 2);

  // Changing the copy's child job and work items leaves the source alone.
  assigned.children().get(0)->agenda().get(0)->name(ZtString("changed"));
  assigned.agenda().get(0)->name(ZtString("changed"));
  assigned.callbacks().get(0)->code(ZtString("changed"));
  assigned.variables().get(0)->value(ZtString("changed"));
  EXPECT_EQ(packed(source), bytes);

  // Self-assignment keeps every list and element.
  const ZtJob& self = source;
  // Self-assignment and copy(self) both leave every list and element in place.
  source = self;
  EXPECT_EQ(packed(source), bytes);
  source.copy(source);
  EXPECT_EQ(packed(source), bytes);
}

// The source of the copy is an element of the target's own children list. The result must match a
// copy of that child taken beforehand, for both copy() and assignment.
TEST(ZtJob, CopyFromOwnChild) {
  ZtJob parent = filled();
  ZtJob* grandchild = new ZtJob;
  grandchild->name(ZtString("grandchild"));
  grandchild->agenda().push(workNamed("g"));
  parent.children().get(0)->children().push(grandchild);

  ZtJob expectedChild(*parent.children().get(0));
  const std::string childBytes = packed(expectedChild);
  // After the copy the parent holds the child's content, so its only child is the grandchild.
  parent.copy(*parent.children().get(0));
  EXPECT_EQ(packed(parent), childBytes);
  ASSERT_EQ(parent.children().length(), 1);
  EXPECT_EQ(str(parent.children().get(0)->name()), "grandchild");

  ZtJob expectedGrandchild(*parent.children().get(0));
  parent = *parent.children().get(0);
  EXPECT_EQ(packed(parent), packed(expectedGrandchild));
  EXPECT_EQ(parent.children().length(), 0);
}

// base takes the definition fields (id, name, password, status, submit time, env and path map)
// from the source. Run-time state, the source host, every element list and the p_agenda settings
// stay as they were on the target.
TEST(ZtJob, BaseCopiesTheDefinitionOnly) {
  ZtJob source = filled();
  source.reason(ZtString("why"));
  source.prototypepath(ZtString("/types/x"));
  source.maskstatus(ZtStatus(ZtString("pending")));
  source.agendastatus(ZtStatus(ZtString("pending")));
  source.subjobstatus(ZtStatus(ZtString("blocked")));
  source.p_agenda_cpus(3);
  source.count(5);
  source.watch(6);
  source.subjobswaiting(7);

  ZtJob target;
  target.reason(ZtString("mine"));
  target.agenda().push(workNamed("own"));
  target.base(source);
  EXPECT_EQ(target.id(), 42);
  EXPECT_EQ(str(target.name()), str(source.name()));
  EXPECT_EQ(str(target.password()), "s3cret");
  EXPECT_TRUE(target.pending());
  EXPECT_EQ(target.timesubmit().value(), 1000);
  EXPECT_EQ(str(target.env().value(ZtString("PATH"))), "/bin");
  EXPECT_EQ(packed(target.pathmap()), packed(source.pathmap()));
  // Left as they were:
  EXPECT_EQ(str(target.reason()), "mine");
  EXPECT_EQ(str(target.prototypepath()), "");
  EXPECT_TRUE(target.sourcehost().blank());
  EXPECT_TRUE(target.maskstatus().none());
  EXPECT_TRUE(target.agendastatus().none());
  EXPECT_TRUE(target.subjobstatus().none());
  EXPECT_EQ(target.p_agenda_priority(), -1);
  EXPECT_EQ(target.p_agenda_cpus(), -1);
  EXPECT_EQ(target.count(), 0);
  EXPECT_EQ(target.watch(), 0);
  EXPECT_EQ(target.subjobswaiting(), 0);
  // The target's own agenda is kept, not replaced and not merged with the source's two work items.
  ASSERT_EQ(target.agenda().length(), 1);
  EXPECT_EQ(str(target.agenda().get(0)->name()), "own");
  EXPECT_EQ(target.children().length(), 0);
  EXPECT_EQ(target.subjobs().length(), 0);
  EXPECT_EQ(target.callbacks().length(), 0);
  EXPECT_EQ(target.variables().length(), 0);
  EXPECT_EQ(target.p_agenda().length(), 0);
}

// Both the binary and XML round trips reproduce the exact bytes, including the child job's agenda.
// The password comes back still held as a secure string.
TEST(ZtJobCodec, FilledJobRoundTrips) {
  ZtJob j = filled();
  const std::string bytes = packed(j);
  ZtJob back;
  ASSERT_EQ(unpackExact(back, bytes), 0);
  EXPECT_EQ(packed(back), bytes);
  ASSERT_EQ(back.children().length(), 1);
  EXPECT_EQ(back.children().get(0)->agenda().length(), 1);
  EXPECT_EQ(str(back.password()), "s3cret");
  EXPECT_TRUE(back.password().secure());

  ZtJob fromXML;
  ASSERT_EQ(packtest::readBack(j, fromXML), 0);
  EXPECT_EQ(packed(fromXML), bytes);
  EXPECT_TRUE(fromXML.password().secure());
}

// A fresh job with only a password set, whose XML must name all 82 fields in the order listed
// here.
TEST(ZtJobCodec, XmlElementNamesInOrder) {
  ZtJob j;
  j.password(ZtString("pw"));
  const std::string text = xml(j);
  const char* const kNames[] = {
      "id", "pid", "priority", "local_order", "global_order", "pgrp", "user", "domain",
      "password", "status", "subjobs", "name", "cpus", "max_cpus", "todo", "cluster",
      "children", "agenda", "callbacks", "requirements", "reservations", "restrictions",
      "groups", "hosts", "host_order", "data", "queue", "prototype", "path", "reason",
      "logpath", "cpus_tally", "todo_tally", "time_submit", "time_start", "time_complete",
      "flags", "label", "account", "env", "kind", "server_id", "last_update", "timeout",
      "variables", "agenda_status", "subjob_status", "path_map", "retry_subjob", "retry_work",
      "omit_hosts", "omit_groups", "dependency", "deadline", "mail_address", "notes",
      "prototype_path", "source_host", "immediate_cpus", "mask_status", "eta", "range",
      "agenda_timeout", "auto_migrate_count", "retrywork_delay", "p_agenda",
      "p_agenda_priority", "p_agenda_cpus", "prod_show", "prod_shot", "prod_seq",
      "prod_client", "prod_dept", "prod_custom1", "prod_custom2", "prod_custom3",
      "prod_custom4", "prod_custom5", "preflights", "postflights", "agenda_preflights",
      "agenda_postflights"};
  // One name for each of the 82 items the binary form carries.
  ASSERT_EQ(sizeof kNames / sizeof kNames[0], 82u);
  EXPECT_EQ(text.rfind("<version>1</version>\n<object type = 'job'>\n\t<id>1</id>\n", 0), 0u);
  EXPECT_NE(text.find("\n\t<password>pw</password>\n"), std::string::npos);
  size_t at = 0;
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    // Each field is one element directly inside the job's object.
    size_t found = text.find("\n\t<" + std::string(name) + ">", at);
    ASSERT_NE(found, std::string::npos);
    at = found + 1;
  }
}

// Tag 8 is the name, 12 cpus and 85 max_cpus. Each case decodes a hand-built item list into a
// fresh job, and every case checks that label and status stay untouched, so nothing leaks into
// other fields.
TEST(ZtJobCodec, DecodingRules) {
  const std::string head = version();
  struct Case {
    const char* name;
    std::string items;
    const char* wantName;
    int wantMaxCpus, wantCpus;
  };
  const std::string tag25 = strItem(25, "skipped");
  // Tags 25, 45, 46 and 86 are read and discarded. A later name replaces an earlier one, but an
  // empty name does not. An int under a string tag is dropped without stopping the decode.
  const Case kCases[] = {
      {"no tag 85", intItem(12, 3), "", -1, 3},
      {"tag 25 skipped", intItem(85, 9) + tag25 + strItem(8, "after"), "after", 9, 1},
      {"tags 45, 46 and 86 skipped",
       intItem(45, 1) + objItem(46, 33, intItem(1, 5)) + strItem(86, "x") + intItem(12, 2),
       "", -1, 2},
      {"second name wins", strItem(8, "first") + strItem(8, "second"), "second", -1, 1},
      {"empty name keeps", strItem(8, "kept") + strItem(8, ""), "kept", -1, 1},
      {"wrong kind skipped", strItem(12, "3") + intItem(85, 4), "", 4, 1},
      // The record base passes over items of kinds 1 to 6 that no field
      // takes, a nested record of another type included, and ends the
      // record at any other kind.
      {"unknown float skipped",
       strItem(8, "before") + be16(9) + be16(5) + be32(0) + intItem(12, 7), "before", -1, 7},
      {"status of another type skipped",
       strItem(8, "before") + timeItem(6, 3) + intItem(12, 7), "before", -1, 7},
      {"kind 9 ends the job",
       strItem(8, "before") + be16(9) + be16(9) + be32(0) + strItem(27, "x"), "before", -1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtJob j;
    unpackExact(j, head + c.items);
    EXPECT_EQ(str(j.name()), c.wantName);
    EXPECT_EQ(j.max_cpus(), c.wantMaxCpus);
    EXPECT_EQ(j.cpus(), c.wantCpus);
    EXPECT_EQ(str(j.label()), "");
    EXPECT_TRUE(j.none());
  }

  // Reverse order decodes to the same job.
  ZtJob f = filled();
  // Splits the filled job's items back apart to feed them to the decoder in reverse.
  std::string items = packed(f).substr(4);
  std::vector<std::string> pieces;
  for (size_t at = 0; at < items.size();) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(items.data() + at);
    int kind = (p[2] << 8) | p[3];
    // Every item is at least a 4-byte head plus a 4-byte word. Kind 3 adds the string length, and
    // kind 4 adds the length word and the nested bytes.
    size_t n = 4 + 4;
    int v = (p[4] << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
    if (kind == 3) n += static_cast<size_t>(v);
    if (kind == 4) n += 4 + static_cast<size_t>((p[8] << 24) | (p[9] << 16) | (p[10] << 8) | p[11]);
    pieces.push_back(items.substr(at, n));
    at += n;
  }
  ASSERT_EQ(pieces.size(), 82u);
  std::string reversed = head;
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) reversed += *it;
  ZtJob back;
  // Decoding the reversed items gives the same encoding, so fields are matched by tag and not by
  // position.
  ASSERT_EQ(unpackExact(back, reversed), 0);
  EXPECT_EQ(packed(back), packed(f));

  // Lists append to what the job holds: three work items plus two.
  ZtJob holder;
  for (const char* n : {"a", "b", "c"}) holder.agenda().push(workNamed(n));
  // Decoding appends list elements to what the job already holds. The filled job's two work items
  // land after "a", "b" and "c", at index 3 and 4.
  ASSERT_EQ(unpackExact(holder, packed(f)), 0);
  EXPECT_EQ(holder.agenda().length(), 5);
  EXPECT_EQ(str(holder.agenda().get(3)->name()), "1-10");
}

// Each child job decodes with its own agenda. Every child's work item is named after the child, so
// a swap or merge between them would show.
TEST(ZtJobCodec, ChildJobs) {
  ZtJob parent;
  for (const char* n : {"first", "second"}) {
    ZtJob* child = new ZtJob;
    child->name(ZtString(n));
    child->agenda().push(workNamed(n));
    parent.children().push(child);
  }
  ZtJob back;
  ASSERT_EQ(unpackExact(back, packed(parent)), 0);
  ASSERT_EQ(back.children().length(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(back.children().get(i)->agenda().length(), 1);
    EXPECT_EQ(str(back.children().get(i)->agenda().get(0)->name()),
              str(back.children().get(i)->name()));
  }
}

// Runs the shared prefix check over the filled job's bytes.
TEST(ZtJobCodec, Truncation) {
  ZtJob j = filled();
  packtest::forEachPrefix<ZtJob>(packed(j));
}

// A job list encodes its count as tag 1 and then each job nested under tag 10. Its XML wraps each
// job in an item element one tab deep.
TEST(ZtJobList, Forms) {
  ZtJobList list;
  list.push(std::make_unique<ZtJob>(filled()));
  list.push(std::make_unique<ZtJob>());
  EXPECT_EQ(list.type(), 5);
  EXPECT_STREQ(list.typeXML(), "job_list");
  ZtJob first = filled();
  ZtJob second;
  const std::string expected = version() + intItem(1, 2) + nested(10, first) + nested(10, second);
  EXPECT_EQ(packed(list), expected);

  const std::string text = xml(list);
  EXPECT_EQ(text.rfind("<version>1</version>\n<object type = 'job_list'>\n\t<item>\n", 0), 0u);
  size_t items = 0;
  for (size_t at = text.find("\n\t<item>\n"); at != std::string::npos;
       at = text.find("\n\t<item>\n", at + 1))
    ++items;
  EXPECT_EQ(items, 2u);

  ZtJobList back;
  ASSERT_EQ(unpackExact(back, expected), 0);
  EXPECT_EQ(packed(back), expected);
  ZtJobList fromXML;
  ASSERT_EQ(packtest::readBack(list, fromXML), 0);
  EXPECT_EQ(packed(fromXML), expected);

  ZtJobList copy;
  copy.push(std::make_unique<ZtJob>());
  // Copying through the base list replaces the element the target held. Changing a child of the
  // source afterwards leaves the copy's bytes alone, so the copy is deep.
  copy.ZtBaseList<ZtJob>::copy(list);
  EXPECT_EQ(packed(copy), expected);
  list.get(0)->children().get(0)->name(ZtString("changed"));
  EXPECT_EQ(packed(copy), expected);
}

// The released pack buffers, as they were at release.
std::vector<std::string>* g_released = nullptr;
// Records each released buffer's full capacity as it was at release, so the test can inspect the
// bytes after the buffer is gone.
void recordRelease(const char* buffer, int capacity) {
  if (g_released) g_released->push_back(std::string(buffer, static_cast<size_t>(capacity)));
}

TEST(ZtJobSecrets, PasswordIsMaskedWipedAndArchivedPrivately) {
  ZtJob j = filled();
  EXPECT_TRUE(j.secure());
  // Both record forms carry the password as it is.
  EXPECT_NE(packed(j).find(strItem(35, "s3cret")), std::string::npos);
  EXPECT_NE(xml(j).find("\t<password>s3cret</password>\n"), std::string::npos);

  // Dumps show a mask, also for the password of a child job.
  j.children().get(0)->password(ZtString("childpw"));
  j.pack();
  testing::internal::CaptureStdout();
  j._debug_print();
  std::string dump = testing::internal::GetCapturedStdout();
  EXPECT_EQ(dump.find("s 3 c r e t"), std::string::npos);
  EXPECT_EQ(dump.find("c h i l d p w"), std::string::npos);
  // The debug dump masks the password of both the job and its child.
  EXPECT_NE(dump.find("* * * *"), std::string::npos);
  testing::internal::CaptureStdout();
  j.showXML();
  dump = testing::internal::GetCapturedStdout();
  EXPECT_EQ(dump.find("s3cret"), std::string::npos);
  EXPECT_EQ(dump.find("childpw"), std::string::npos);
  EXPECT_NE(dump.find("<password>****</password>"), std::string::npos);

  // The buffers that held it are zeroed before release.
  std::vector<std::string> released;
  g_released = &released;
  // The release hook is swapped in only around this block and restored afterwards.
  ZtPack::ReleaseHook old = ZtPack::_setReleaseHook(recordRelease);
  {
    // The inner scope makes the list and its packed buffers get released while the hook is still
    // installed.
    ZtJobList list;
    list.push(std::make_unique<ZtJob>(j));
    list.pack();
  }
  ZtPack::_setReleaseHook(old);
  g_released = nullptr;
  ASSERT_FALSE(released.empty());
  // Every released buffer must contain nothing but zero bytes.
  for (const std::string& b : released)
    EXPECT_EQ(b.find_first_not_of('\0'), std::string::npos);

  // Archives holding a job are readable by the owner only, also when the
  // file existed with wider access.
  FilesTestFolder dir;
  // With umask 0, the file modes below come only from the archive code. The existing binary file
  // starts at 0644 to show that a wider mode is narrowed to 0600.
  mode_t oldMask = umask(0);
  std::string binary = dir.write("job.bin", "old");
  ASSERT_EQ(chmod(binary.c_str(), 0644), 0);
  std::string text = dir / "job.xml";
  ZtJobList list;
  list.push(std::make_unique<ZtJob>(j));
  EXPECT_GT(list.archive(ZtString(binary.c_str())), 0);
  EXPECT_GT(j.archiveXML(ZtString(text.c_str())), 0);
  umask(oldMask);
  for (const std::string& p : {binary, text}) {
    SCOPED_TRACE(p);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  ZtJobList recovered;
  // The restricted archive still recovers the job with its password intact.
  EXPECT_GT(recovered.recover(ZtString(binary.c_str())), 0);
  ASSERT_EQ(recovered.length(), 1);
  EXPECT_EQ(str(recovered.get(0)->password()), "s3cret");
}

}  // namespace

}  // namespace zt_job_test
