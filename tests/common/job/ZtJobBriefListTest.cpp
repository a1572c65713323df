// The listing reader of a job list (ZtJobBriefList): it must hand on the
// jobs a full decoding of the same bytes keeps, with the same id,
// priority, user, name, status, times, data and item statuses, damaged
// input included.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "JobTestSupport.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobBriefList.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkList.h"
#include "common/messaging/ZtMessage.h"
#include "common/values/ZtTime.h"

namespace zt_job_brief_list_test {

using namespace jobtest;

namespace {

// What a listing shows of a job, as one short text.
std::string shown(const ZtJob& j) {
  std::string s = "id=" + std::to_string(j.id()) + " pri=" + std::to_string(j.priority()) + " user=" +
                  str(j.user()) + " name=" + str(j.name()) + " status=" + str(j.status().value()) +
                  " times=" + std::to_string(j.timesubmit().value()) + "," + std::to_string(j.timestart().value()) +
                  "," + std::to_string(j.timecomplete().value()) + " data=" + str(j.data()) + " items=";
  for (int i = 0; i < j.agenda().length(); ++i) {
    const ZtWork* w = j.agenda().get(i);
    s += (i ? "," : "") + (w ? str(w->status().value()) : std::string("null"));
  }
  return s;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += (s.empty() ? "" : "; ") + p;
  return s;
}

// The jobs a full decoding keeps, and those the listing reader hands on.
// The bytes are copied to a block of their exact size, so that a read
// past the end shows under the address sanitizer.
std::string full(const std::string& bytes) {
  std::vector<char> exact(bytes.begin(), bytes.end());
  ZtJobList list;
  list.unpack(exact.data(), static_cast<int>(exact.size()));
  std::vector<std::string> jobs;
  for (int i = 0; i < list.length(); ++i) jobs.push_back(list.get(i) ? shown(*list.get(i)) : "null");
  return joined(jobs);
}

std::string brief(const std::string& bytes) {
  std::vector<char> exact(bytes.begin(), bytes.end());
  std::vector<std::string> jobs;
  ZtJobBriefList list([&](const ZtJob& j) { jobs.push_back(shown(j)); });
  list.unpack(exact.data(), static_cast<int>(exact.size()));
  EXPECT_EQ(list.count(), static_cast<int>(jobs.size()));
  EXPECT_EQ(list.length(), 0);  // it keeps none
  return joined(jobs);
}

// Hand-written pieces: a job's items, and a list of elements.
std::string status(int tag, int code) { return objItem(tag, 2, intItem(1, code)); }
std::string work(const std::string& name, int code) { return strItem(1, name) + status(4, code); }
std::string agenda(const std::vector<std::string>& works) {
  std::string items = intItem(1, static_cast<int>(works.size()));
  for (const auto& w : works) items += objItem(10, 14, w);
  return objItem(11, 15, items);
}
std::string element(const std::string& job) { return objItem(10, 1, job); }
std::string list(int count, const std::string& elements) { return version() + intItem(1, count) + elements; }

// A job with every kind of item a listing does not read around the ones
// it does: texts, a time, flags, a child job with an id and a name of
// its own, an unknown tag, a nested record of the wrong type under a
// read tag.
std::string richJob() {
  const std::string child = intItem(1, 99) + strItem(8, "child") + status(6, 16);
  return intItem(1, 7) + intItem(2, 4242) + strItem(57, "some notes") + intItem(4, 3) + strItem(5, "ann") +
         timeItem(23, 1700000000) + objItem(10, 5, intItem(1, 1) + element(child)) + strItem(8, "render") +
         intItem(26, 0x200) + objItem(6, 33, intItem(1, 5)) + status(6, 336) + intItem(999, 1) +
         agenda({work("a", 336), work("b", 16), work("c", 32)}) + strItem(15, "(cmdline=x)") + strItem(64, "1-10");
}

}  // namespace

TEST(ZtJobBriefListTest, HandsOnWhatTheFullDecodingKeeps) {
  const std::string plain = intItem(1, 8) + strItem(5, "bob") + strItem(8, "") + status(6, 32);
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;  // empty: only the same as the full decoding
  };
  const Case kCases[] = {
      {"a rich job, then one whose empty name leaves the start value",
       list(2, element(richJob()) + element(plain)),
       "id=7 pri=3 user=ann name=render status=running times=1700000000,0,0 data=(cmdline=x) "
       "items=running,complete,failed; "
       "id=8 pri=-1 user=bob name= status=failed times=0,0,0 data= items="},
      {"an empty list", list(0, ""), ""},
      {"more announced than there are", list(5, element(plain)),
       "id=8 pri=-1 user=bob name= status=failed times=0,0,0 data= items="},
      {"an element cut short", list(2, element(plain)) + element(richJob()).substr(0, 30), ""},
      {"an element of another record type ends the list",
       list(3, element(plain) + objItem(10, 14, work("w", 16)) + element(plain)), ""},
      {"an element under another tag is a job at its start values",
       list(2, intItem(11, 5) + element(plain)), ""},
      {"an unread text too long for the job drops the rest of it",
       list(2, element(intItem(1, 5) + be16(57) + be16(3) + be32(1000) + "abc" + status(6, 336)) + element(plain)),
       "id=5 pri=-1 user= name= status=none times=0,0,0 data= items=; "
       "id=8 pri=-1 user=bob name= status=failed times=0,0,0 data= items="},
      {"a read item of the wrong kind is passed over", list(1, element(strItem(1, "7") + intItem(4, 2))), ""},
      {"the items of a job's agenda add up", list(1, element(agenda({work("a", 16)}) + agenda({work("b", 32)}))), ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string want = full(c.bytes);
    EXPECT_EQ(brief(c.bytes), want);
    if (!c.expected.empty()) {
      EXPECT_EQ(want, c.expected);
    }
  }
}

// Every proper prefix of a valid list reads without passing its end, and
// both readers agree on what it holds.
TEST(ZtJobBriefListTest, EveryPrefixReadsAsTheFullDecodingReadsIt) {
  const std::string bytes = list(3, element(richJob()) + element(intItem(1, 8)) + element(richJob()));
  for (size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    const std::string prefix = bytes.substr(0, n);
    EXPECT_EQ(brief(prefix), full(prefix));
  }
}

// A list the library packed, jobs with every field set, read both ways.
TEST(ZtJobBriefListTest, ReadsWhatTheLibraryPacks) {
  ZtJobList jobs;
  for (int i = 0; i < 3; ++i) {
    auto* j = new ZtJob;
    j->id(40 + i);
    j->priority(i);
    j->user(ZtString(("u" + std::to_string(i)).c_str()));
    j->name(ZtString(("job " + std::to_string(i)).c_str()));
    j->status(ZtStatus(i == 1 ? 336 : 16));
    j->notes(ZtString("n"));
    j->password(ZtString("secret"));
    j->children().push(new ZtJob);
    ZtTime submitted;
    submitted.unixvalue(1700000000 + i);
    j->timesubmit(submitted);
    j->data(ZtString(("(=(cmdline=c" + std::to_string(i) + "))").c_str()));
    for (int k = 0; k < i; ++k) {
      auto* w = new ZtWork;
      w->status(ZtStatus(k ? 32 : 336));
      j->agenda().push(w);
    }
    jobs.push(j);
  }
  ASSERT_TRUE(jobs.pack());
  const std::string bytes(jobs.packContents(), static_cast<size_t>(jobs.packSize()));
  auto times = [&](int i) { return " times=" + std::to_string(jobs.get(i)->timesubmit().value()) + ",0,0"; };
  EXPECT_EQ(brief(bytes),
            "id=40 pri=0 user=u0 name=job 0 status=complete" + times(0) + " data=(=(cmdline=c0)) items=; "
            "id=41 pri=1 user=u1 name=job 1 status=running" + times(1) + " data=(=(cmdline=c1)) items=running; "
            "id=42 pri=2 user=u2 name=job 2 status=complete" + times(2) +
                " data=(=(cmdline=c2)) items=running,failed");
  EXPECT_EQ(brief(bytes), full(bytes));
}

// A message reads a job list content into the caller's reader, holds it
// without owning it, and makes contents of other types as before.
TEST(ZtJobBriefListTest, AMessageReadsItsJobListIntoTheCallersReader) {
  auto packedMessage = [](std::unique_ptr<ZtPack> content) {
    ZtMessage m(1);
    m.content(std::move(content));
    EXPECT_TRUE(m.pack());
    return std::string(m.packContents(), static_cast<size_t>(m.packSize()));
  };
  auto jobs = std::make_unique<ZtJobList>();
  jobs->push(new ZtJob);
  jobs->get(0)->id(12);
  const std::string withJobs = packedMessage(std::move(jobs));
  const std::string withWork = packedMessage(std::make_unique<ZtWorkList>());

  std::vector<int> ids;
  ZtJobBriefList reader([&](const ZtJob& j) { ids.push_back(j.id()); });
  {
    ZtMessage reply;
    ZtContentInto into(reply, reader);
    ASSERT_EQ(reply.unpack(withJobs.data(), static_cast<int>(withJobs.size())), 0);
    EXPECT_EQ(reply.content(), &reader);
    EXPECT_EQ(reply.contentAs<ZtJobList>(), &reader);
    // A second reply into the same message replaces it without deleting it.
    ASSERT_EQ(reply.unpack(withWork.data(), static_cast<int>(withWork.size())), 0);
    EXPECT_NE(reply.content(), &reader);
    EXPECT_NE(reply.contentAs<ZtWorkList>(), nullptr);
    ASSERT_EQ(reply.unpack(withJobs.data(), static_cast<int>(withJobs.size())), 0);
    EXPECT_EQ(reply.content(), &reader);
  }  // the guard and the message go; the reader stays the caller's
  EXPECT_EQ(ids, (std::vector<int>{12, 12}));
  EXPECT_EQ(reader.count(), 2);
}

}  // namespace zt_job_brief_list_test
