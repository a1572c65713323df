// The compact form of the jobs ztfarm holds (FarmJob.h): a job held
// packed decodes to the same job, and a listing built from held jobs, or
// the answer of a large submission built from its stored items, answers
// the very bytes a ZtJobList of copies of the same jobs packs into.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FarmCommon.h"
#include "FarmJob.h"
#include "FarmListing.h"
#include "common/job/ZtCallback.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"

// Apart from the other test files compiled in the same batch.
namespace farm_job_test {

namespace {

// A job with the fields a listing shows and those a peer reads set.
std::unique_ptr<ZtJob> job(int id, const char* label, int items, int status, bool callback, bool child) {
  auto j = std::make_unique<ZtJob>();
  j->id(id);
  j->name(ZtString("render ") + id);
  j->user(ZtString("ann"));
  j->password(ZtString("s3cret"));
  j->label(ZtString(label));
  j->priority(id % 3 - 1);
  j->status(ZtStatus(status));
  j->reason(ZtString("waits for go-client-never"));
  j->prototype(ZtString("cmdline"));
  j->timesubmit(ZtTime(1000 + id));
  j->env(ZtString("A=1\nB=two words\n"));
  for (int i = 1; i <= items; ++i) {
    auto w = std::make_unique<ZtWork>();
    w->name(ZtString(i));
    w->pid(id);
    w->id(i - 1);
    w->status(ZtStatus(i % 2 ? ZT_STATUS_PENDING : ZT_STATUS_COMPLETE));
    j->agenda().push(w.release());
  }
  if (callback) {
    auto cb = std::make_unique<ZtCallback>();
    cb->pid(id);
    cb->id(1);
    j->callbacks().push(cb.release());
  }
  if (child) j->children().push(new ZtJob(*j));
  return j;
}

// The reply of a listing with content, packed as ztfarm sends it.
std::string replyBytes(ZtPack* content) {
  ZtMessage answer(ZT_MSG_ACK);
  answer.content(content);
  answer.pack();
  std::string bytes(answer.packContents(), static_cast<size_t>(answer.packSize()));
  answer.release();
  return bytes;
}

std::string packed(ZtPack& record) {
  record.pack();
  std::string bytes(record.packContents(), static_cast<size_t>(record.packSize()));
  record._clear();
  return bytes;
}

struct Case {
  const char* label;
  int items;
  int status;
  bool callback;  // keeps the job whole
  bool child;
  bool packs;     // held packed after compact()
};

const Case kCases[] = {
    {"", 0, ZT_STATUS_BLOCKED, false, false, true},
    {"a", 1, ZT_STATUS_PENDING, false, false, true},
    {"b", 40, ZT_STATUS_COMPLETE, false, true, true},
    {"a", 2, ZT_STATUS_FAILED, true, false, false},
    {"c", FarmJob::kPackedItems + 1, ZT_STATUS_KILLED, false, false, false},
};

}  // namespace

TEST(FarmJobTest, HeldPackedDecodesToTheSameJobAndReadsItsFieldsWithoutDecoding) {
  int id = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(++id);
    std::unique_ptr<ZtJob> original = job(id, c.label, c.items, c.status, c.callback, c.child);
    const std::string before = packed(*original);
    FarmJob held(std::make_unique<ZtJob>(*original));
    EXPECT_EQ(held.compact(), c.packs);
    EXPECT_EQ(held.whole(), !c.packs);
    EXPECT_EQ(held.id(), id);
    EXPECT_EQ(held.statusCode(), c.status);
    EXPECT_EQ(held.priority(), original->priority());
    EXPECT_EQ(held.label(), std::string(c.label));
    EXPECT_EQ(held.user(), "ann");
    EXPECT_EQ(held.reason(), "waits for go-client-never");
    EXPECT_EQ(held.timesubmit(), 1000 + id);
    EXPECT_EQ(held.items(), c.items);
    EXPECT_EQ(held.pendingItems(), (c.items + 1) / 2);
    EXPECT_EQ(held.whole(), !c.packs);  // none of those decoded it
    EXPECT_EQ(packed(held.job()), before);
    EXPECT_EQ(held.job().password(), ZtString("s3cret"));
    // Changed while whole: packed anew.
    held.job().reason(ZtString("changed"));
    EXPECT_EQ(held.compact(), c.packs);
    EXPECT_EQ(held.reason(), "changed");
    EXPECT_EQ(held.view().reason(), ZtString("changed"));
  }
}

TEST(FarmJobTest, ListingOfHeldJobsIsByteForByteTheListOfCopies) {
  std::vector<std::unique_ptr<FarmJob>> held;
  auto old = std::make_unique<ZtJobList>();
  int id = 0;
  for (const Case& c : kCases) {
    std::unique_ptr<ZtJob> j = job(++id, c.label, c.items, c.status, c.callback, c.child);
    // What the listing answered before: a copy of each job.
    old->push(std::make_unique<ZtJob>(*j));
    held.push_back(std::make_unique<FarmJob>(std::move(j)));
    held.back()->compact();
  }
  auto listing = std::make_unique<FarmJobListing>();
  for (const auto& h : held) listing->add(*h);
  EXPECT_EQ(listing->length(), id);
  const std::string want = replyBytes(old.get());
  const std::string have = replyBytes(listing.get());
  ASSERT_EQ(have.size(), want.size());
  EXPECT_TRUE(have == want);
  // The list's own items as the record form has them: the count (tag 1,
  // kind 1), then the first job (tag 10, kind 4, record type 1).
  const std::string head("\x00\x01\x00\x01\x00\x00\x00\x05\x00\x0a\x00\x04\x00\x00\x00\x01", 16);
  EXPECT_NE(have.find(head), std::string::npos);
  // Read back, it is the list of jobs.
  ZtMessage back;
  ASSERT_EQ(back.unpack(have.data(), static_cast<int>(have.size())), 0);
  const ZtJobList* list = back.contentAs<ZtJobList>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->length(), id);
  EXPECT_EQ(list->get(2)->agenda().length(), 40);
  EXPECT_EQ(list->get(4)->label(), ZtString("c"));
  // The same in the XML form.
  old->packXML();
  listing->packXML();
  ASSERT_GT(old->packSize(), 0);
  EXPECT_EQ(std::string(listing->packContents(), static_cast<size_t>(listing->packSize())),
            std::string(old->packContents(), static_cast<size_t>(old->packSize())));
  // Nothing of it is left in the held jobs' buffers: an empty listing is a count of 0.
  FarmJobListing none;
  EXPECT_EQ(replyBytes(&none), replyBytes(std::make_unique<ZtJobList>().get()));
}

// The answer of a large submission: each job without its items, and the
// items as they were packed for the store.
struct SubmittedCase {
  int items;
  bool child;        // a child job, whose own agenda travels inside it
  bool packedItems;  // false: the job is added whole
};

const SubmittedCase kSubmittedCases[] = {
    {3, false, true},
    {0, false, true},
    {25, true, true},
    {2, false, false},
    {7, true, false},
};

TEST(FarmJobTest, SubmissionAnswerIsByteForByteTheListOfCopies) {
  auto old = std::make_unique<ZtJobList>();
  auto answer = std::make_unique<FarmSubmitted>();
  int id = 0;
  for (const SubmittedCase& c : kSubmittedCases) {
    std::unique_ptr<ZtJob> j = job(++id, "a", c.items, ZT_STATUS_BLOCKED, false, c.child);
    if (c.items > 0) {
      // Every kind of field an item carries, nested records included.
      ZtWork* w = j->agenda().get(0);
      w->host(ZtString("node-7"));
      w->data(ZtString("frame <1>"));
      w->address(ZtAddress(0x0A000001));
      w->timestart(ZtTime(1234));
      w->macaddress(ZtMacAddress(ZtString("0:1b:2c:3d:4e:5f")));
      w->retrydelay(30);
    }
    if (c.items > 2) {
      // Items larger than the chunks the answer gathers them in, and one
      // that starts a chunk of its own.
      j->agenda().get(1)->data(ZtString(std::string(700 * 1024, 'x').c_str()));
      j->agenda().get(2)->data(ZtString(std::string(1300 * 1024, 'y').c_str()));
    }
    // What the answer was before: a copy of each job, items and all.
    old->push(std::make_unique<ZtJob>(*j));
    if (!c.packedItems) {
      answer->add(std::make_unique<ZtJob>(*j));
      continue;
    }
    FarmItemElements items;
    for (int k = 0; k < j->agenda().length(); ++k) {
      ZtWork* w = j->agenda().get(k);
      ASSERT_TRUE(w->pack());
      items.add(w->packContents(), w->packSize());
      w->_clear();
    }
    j->agenda().clear();
    answer->add(std::move(j), &items);
  }
  ASSERT_EQ(answer->length(), id);
  EXPECT_EQ(answer->itemCount(2), 25);
  EXPECT_EQ(answer->job(2).agenda().length(), 0);
  const std::string want = replyBytes(old.get());
  const std::string have = replyBytes(answer.get());
  ASSERT_EQ(have.size(), want.size());
  EXPECT_TRUE(have == want);
  // As the record form has it: the first job's agenda (tag 11, kind 4,
  // record type 15), the length of its items, a count of 3 (tag 1, kind
  // 1), then its first item (tag 10, kind 4, record type 14).
  const std::string agenda("\x00\x0b\x00\x04\x00\x00\x00\x0f", 8);
  const std::string count("\x00\x01\x00\x01\x00\x00\x00\x03\x00\x0a\x00\x04\x00\x00\x00\x0e", 16);
  const size_t at = have.find(agenda);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(have.compare(at + 12, count.size(), count), 0);
  // Read back, it is the list of jobs, items and all.
  ZtMessage back;
  ASSERT_EQ(back.unpack(have.data(), static_cast<int>(have.size())), 0);
  const ZtJobList* list = back.contentAs<ZtJobList>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->length(), id);
  EXPECT_EQ(list->get(2)->agenda().length(), 25);
  EXPECT_EQ(list->get(2)->children().length(), 1);
  EXPECT_EQ(list->get(0)->agenda().get(0)->host(), ZtString("node-7"));
  EXPECT_EQ(list->get(0)->password(), ZtString("s3cret"));
  // The same in the XML form, and the whole list for a masked dump.
  old->packXML();
  answer->packXML();
  ASSERT_GT(old->packSize(), 0);
  EXPECT_EQ(std::string(answer->packContents(), static_cast<size_t>(answer->packSize())),
            std::string(old->packContents(), static_cast<size_t>(old->packSize())));
  std::unique_ptr<ZtPack> masked(answer->_maskedCopy());
  ASSERT_NE(masked, nullptr);
  EXPECT_EQ(packed(*masked), packed(*old));
  // An empty answer is a count of 0.
  FarmSubmitted none;
  EXPECT_EQ(replyBytes(&none), replyBytes(std::make_unique<ZtJobList>().get()));
}

}  // namespace farm_job_test
