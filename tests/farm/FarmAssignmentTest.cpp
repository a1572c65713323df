// What ztfarm gives a job process that asks for its assignment (job info
// with a job id): the job's fields and, of its agenda, only the items the
// instance holds, so that the answer does not grow with the job's items.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/ZtApi.h"
#include "api/ZtApiSubmit.h"
#include "common/farm/ZtAssignment.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "support/FarmFixture.h"
#include "support/FarmJobs.h"
#include "support/FilesTestFolder.h"
#include "utils/config/ZtPackage.h"

// Apart from the other test files compiled in the same batch.
namespace farm_assignment_test {

namespace {

using farm_jobs::waitUntil;

int submit(ZtJob* job) { return farm_jobs::submitOne(job); }
std::unique_ptr<ZtJob> listed(int id) { return farm_jobs::jobInfo(id); }

// A cmdline job with the fields a job process reads of its assignment
// set: its command, environment and agenda preflights.
ZtJob* cmdlineJob(const std::string& command, int items, const char* dependency) {
  ZtJob* job = new ZtJob;
  job->name(ZtString("assigned"));
  job->prototype(ZtString("cmdline"));
  if (dependency) job->dependency(ZtString(dependency));
  ZtPackage package;
  package.set(ZtString("cmdline"), ZtString(command.c_str()));
  job->package(package);
  job->env(ZtString("FOO=bar\n"));
  job->agenda_preflights(ZtString("true"));
  for (int i = 1; i <= items; ++i) {
    ZtWork* w = new ZtWork;
    w->name(ZtString(i));
    job->agenda().push(w);
  }
  return job;
}

// The assignment ztfarm answers for instance sub of job id, asked as a job
// process asks it; null when it answers none.
std::unique_ptr<ZtAssignment> assignment(int id, int sub) {
  ZtClient client;
  ZtMessage request(ZT_MSG_JOB_INFO), reply;
  request.content(std::make_unique<ZtJobId>(id, sub));
  if (!client.converseSupervisor(request, reply) || reply.tag() != ZT_MSG_ACK) return nullptr;
  ZtAssignment* a = dynamic_cast<ZtAssignment*>(reply.content());
  if (!a) return nullptr;
  reply.release();
  return std::unique_ptr<ZtAssignment>(a);
}

std::string packed(ZtPack& record) {
  if (!record.pack()) return "";
  std::string bytes(record.packContents(), static_cast<size_t>(record.packSize()));
  record._clear();
  return bytes;
}

// The job's record without its agenda, as its binary form writes it.
std::string withoutAgenda(const ZtJob& job) {
  ZtJob copy(job);
  copy.agenda().clear();
  return packed(copy);
}

}  // namespace

class FarmAssignmentTest : public FarmFixture {};

TEST_F(FarmAssignmentTest, AJobProcessGetsTheJobsFieldsAndNoneOfItsWaitingItems) {
  ASSERT_TRUE(startFarm(1));
  // Jobs that wait for a client event no one fires: none of their items runs.
  struct Case {
    int items;
    int id;
    size_t bytes;
  } cases[] = {{2, 0, 0}, {20000, 0, 0}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.items);
    c.id = submit(cmdlineJob("true", c.items, "go-client-never"));
    ASSERT_GT(c.id, 0) << zterror().value();
    auto held = listed(c.id);
    ASSERT_TRUE(held);
    ASSERT_EQ(held->agenda().length(), c.items);
    auto a = assignment(c.id, 0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->job().id(), c.id);
    // Every field of the job as ztfarm holds it, its agenda apart.
    EXPECT_EQ(withoutAgenda(a->job()), withoutAgenda(*held));
    EXPECT_EQ(a->job().agenda().length(), 0);
    EXPECT_EQ(a->work().length(), 0);
    EXPECT_EQ(a->job().env().value(ZtString("FOO")).str(), "bar");
    EXPECT_EQ(a->job().agenda_preflights().str(), "true");
    EXPECT_NE(a->timestart().value(), 0);
    c.bytes = packed(*a).size();
  }
  // The answer does not grow with the items (before: 20,000 items made it
  // some 5 MB).
  EXPECT_GT(cases[0].bytes, 0u);
  EXPECT_LE(cases[1].bytes, cases[0].bytes + 64);

  // A job it does not have is an error, as before.
  ZtClient client;
  ZtMessage request(ZT_MSG_JOB_INFO), reply;
  request.content(std::make_unique<ZtJobId>(cases[1].id + 100, 0));
  ASSERT_TRUE(client.converseSupervisor(request, reply));
  EXPECT_EQ(reply.tag(), ZT_MSG_ERROR);
}

TEST_F(FarmAssignmentTest, ARunningInstanceGetsTheItemItRunsAndTheJobProcessRunsWithout) {
  ASSERT_TRUE(startFarm(1));
  const std::string started = folder / "started";
  const std::string flag = folder / "flag";
  // The item writes its name and the job's variable, then waits for the
  // flag (at most 60 s).
  const std::string command = "echo \"$ZT_WORK_NAME $FOO\" >> " + started +
                              "; i=0; while [ ! -e " + flag + " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done";
  const int id = submit(cmdlineJob(command, 2000, nullptr));
  ASSERT_GT(id, 0) << zterror().value();
  // The job process ran its first item with what its assignment carried:
  // the job's command, environment and preflights, no agenda.
  ASSERT_TRUE(waitUntil([&] { return !FilesTestFolder::read(started).empty(); }, 60000));
  EXPECT_EQ(FilesTestFolder::read(started), "1 bar\n");

  auto held = listed(id);
  ASSERT_TRUE(held);
  ZtWork* running = held->agenda().get(0);
  ASSERT_TRUE(running);
  ASSERT_TRUE(running->status().running());
  const int sub = running->subid();
  auto a = assignment(id, sub);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->subjob().id(), sub);
  EXPECT_EQ(withoutAgenda(a->job()), withoutAgenda(*held));
  ASSERT_EQ(a->job().agenda().length(), 1);
  ZtWork* mine = a->job().agenda().get(0);
  EXPECT_EQ(mine->name().str(), "1");
  EXPECT_TRUE(mine->status().running());
  EXPECT_EQ(mine->subid(), sub);
  ASSERT_EQ(a->work().length(), 1);
  ZtWork* hashed = a->work().get(ZtString("1"));
  ASSERT_TRUE(hashed);
  EXPECT_EQ(packed(*hashed), packed(*mine));
  EXPECT_EQ(packed(*mine), packed(*running));

  // Another instance of the job holds none of its items.
  auto other = assignment(id, sub + 1);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->job().agenda().length(), 0);
  EXPECT_EQ(other->work().length(), 0);

  // Done with it: the waiting command ends and the job is killed.
  folder.write("flag", "");
  ZtCommand kill;
  kill.jobids().push(std::make_unique<ZtJobId>(id));
  ZtJobIdList killed;
  EXPECT_TRUE(ztkill(kill, killed));
}

}  // namespace farm_assignment_test
