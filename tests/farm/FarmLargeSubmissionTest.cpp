// A large submission (tens of thousands of work items) to ztfarm run as a
// real process: other requests are answered while it is stored, and a
// ztfarm killed in the middle of it keeps nothing of it.
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/ZtApi.h"
#include "api/ZtApiSubmit.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "support/FarmFixture.h"
#include "support/FarmProcess.h"
#include "support/FarmJobs.h"
#include "support/FilesTestFolder.h"
#include "utils/config/ZtPackage.h"

// Apart from the other test files compiled in the same batch.
namespace farm_large_submission_test {

namespace {

bool waitUntil(const std::function<bool()>& pred, int ms) { return farm_jobs::waitUntil(pred, ms, 5); }

using Clock = std::chrono::steady_clock;

// Items of the large job: enough that storing them takes ztfarm seconds
// under the sanitizers, as 100,000 do in a plain build on a loaded machine.
constexpr int kItems = 40000;
// One job of items `true` commands that waits for a client event no one
// fires: stored, never run.
ZtJob* largeJob(int items) {
  ZtJob* job = farm_jobs::cmdlineJob("large", "true", items);
  job->dependency(ZtString("go-client-never"));
  return job;
}

long fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// A number the state file answers, read with SQLite itself once ztfarm is
// gone; -1 when it cannot be read.
long query(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  long n = -1;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(h);
  return n;
}

long rows(const std::string& db, const std::string& table) {
  return query(db, "SELECT count(*) FROM " + table);
}

}  // namespace

class FarmLargeSubmission : public FarmFixture {
 protected:
  void SetUp() override {
    FarmFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(startFarm(1));
  }

  // Seconds a ping waits: until it is answered, or until the client gives
  // up (answered false).
  double ping(bool& answered) {
    ZtClient client;
    ZtMessage request(ZT_MSG_PING), reply;
    const auto t0 = Clock::now();
    answered = client.converse(ZtString("127.0.0.1"), farm->port(), request, reply) && reply.tag() == ZT_MSG_ACK;
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }

  int jobCount() {
    ZtQuery all;
    ZtJobList found;
    return ztjobinfo(all, found) ? found.length() : -1;
  }
};

// While a job of kItems items is stored, pings keep being answered: none
// waits for the whole submission.
TEST_F(FarmLargeSubmission, PingIsAnsweredWhileALargeJobIsStored) {
  std::unique_ptr<ZtJob> job(largeJob(kItems));
  ZtJobList jobs, submitted;
  jobs.push(job.release());
  std::atomic<bool> done{false};
  std::vector<Clock::time_point> answers;  // when each answered ping was
  int pings = 0;
  std::thread pinger([&] {
    const auto stopAt = Clock::now() + std::chrono::seconds(120);
    while (!done && Clock::now() < stopAt) {
      bool answered = false;
      ping(answered);
      ++pings;
      if (answered) answers.push_back(Clock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto t0 = Clock::now();
  const bool ok = ztsubmit(jobs, submitted, 0) != 0;
  const auto t1 = Clock::now();
  done = true;
  pinger.join();
  ASSERT_TRUE(ok) << zterror().value().value();
  ASSERT_EQ(submitted.length(), 1);
  const ZtJob& entered = *submitted.get(0);
  ASSERT_EQ(entered.agenda().length(), kItems);
  // The answer's items as entered: numbered in order under the job's id,
  // waiting.
  for (int k : {0, 1, kItems / 2, kItems - 1}) {
    const ZtWork* w = entered.agenda().get(k);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->name(), ZtString(k + 1));
    EXPECT_EQ(w->pid(), entered.id());
    EXPECT_EQ(w->id(), k);
    EXPECT_TRUE(w->pending());
  }
  // The longest stretch of the submission in which no ping was answered,
  // measured against the submission's own time, so that a loaded machine
  // slows both alike: served only after the whole of it, pings go
  // unanswered for nearly all of it (a client that gives up and pings
  // again is no answer).
  Clock::time_point last = t0;
  double longest = 0;
  for (const Clock::time_point& at : answers) {
    if (at < t0 || at > t1) continue;
    longest = std::max(longest, std::chrono::duration<double>(at - last).count());
    last = at;
  }
  longest = std::max(longest, std::chrono::duration<double>(t1 - last).count());
  const double took = std::chrono::duration<double>(t1 - t0).count();
  EXPECT_LT(longest, took / 2) << "no ping was answered for " << longest << " s of the submission's "
                               << took << " s (" << pings << " pings)";
  // Kept whole: each item a row of its own, and the job's record without
  // them (not every item a second time).
  farm->stop();
  const std::string db = folder / "data/ztfarm.db";
  EXPECT_EQ(rows(db, "work"), kItems);
  EXPECT_LT(query(db, "SELECT max(length(record)) FROM jobs"), 4096);
}

// No ping waits long while a large job is received, decoded, stored and
// answered: the request is read and decoded, and the answer encoded and
// sent, off the loop, and what the loop does for it is done in slices.
// Served on the loop whole, the request held every ping up for as long as
// its decoding took (seconds under the sanitizers).
TEST_F(FarmLargeSubmission, NoPingWaitsLongWhileALargeJobIsServed) {
  // Bound on one ping's wait: loose for the sanitizers, far below the time
  // a whole request held the loop (1.4 to 2.3 s of it here, when the loop
  // decoded the request).  A loaded machine slows the pings and the
  // submission alike, so the bound grows with the submission's time.
  constexpr double kPingBound = 0.5;
  constexpr double kShareOfSubmission = 1.0 / 12;
  std::unique_ptr<ZtJob> job(largeJob(kItems));
  ZtJobList jobs, submitted;
  jobs.push(job.release());
  std::atomic<bool> done{false};
  std::vector<std::pair<Clock::time_point, double>> pings;  // when each was sent, its wait
  int unanswered = 0;
  std::thread pinger([&] {
    const auto stopAt = Clock::now() + std::chrono::seconds(120);
    while (!done && Clock::now() < stopAt) {
      bool answered = false;
      const auto sent = Clock::now();
      pings.emplace_back(sent, ping(answered));
      if (!answered) ++unanswered;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto t0 = Clock::now();
  const bool ok = ztsubmit(jobs, submitted, 0) != 0;
  const auto t1 = Clock::now();
  const double took = std::chrono::duration<double>(t1 - t0).count();
  done = true;
  pinger.join();
  ASSERT_TRUE(ok) << zterror().value().value();
  ASSERT_EQ(submitted.length(), 1);
  EXPECT_EQ(submitted.get(0)->agenda().length(), kItems);
  // The pings sent while the submission was served, however long they
  // waited.
  double longest = 0;
  int during = 0;
  for (const auto& p : pings) {
    if (p.first < t0 || p.first > t1) continue;
    ++during;
    longest = std::max(longest, p.second);
  }
  EXPECT_GE(during, 3) << "too few pings during the submission's " << took << " s to tell";
  EXPECT_EQ(unanswered, 0);
  EXPECT_LT(longest, std::max(kPingBound, took * kShareOfSubmission))
      << "a ping waited " << longest << " s during the submission's " << took << " s (" << during
      << " pings)";
}

// kill -9 while the items of a large job are being stored: after a
// restart no job is listed, its items are gone from the state, and the
// next job is whole.
TEST_F(FarmLargeSubmission, KillNineMidSubmissionKeepsNothingOfIt) {
  const std::string db = folder / "data/ztfarm.db";
  std::unique_ptr<ZtJob> job(largeJob(kItems));
  ZtJobList jobs, submitted;
  jobs.push(job.release());
  const long walBefore = fileSize(db + "-wal");
  std::atomic<bool> answered{false};
  std::thread submitter([&] {
    ztsubmit(jobs, submitted, 0);
    answered = true;
  });
  // Its items are reaching the state's log: a megabyte of them.
  const bool storing = waitUntil([&] { return answered || fileSize(db + "-wal") > walBefore + (1 << 20); }, 60000);
  farm->kill9();
  submitter.join();
  ASSERT_TRUE(storing);
  ASSERT_FALSE(answered && submitted.length() == 1) << "stored whole before the kill: nothing was tested";

  ASSERT_TRUE(farm->start(1));
  setenv("ZT_SUPERVISOR", farm->where().c_str(), 1);
  EXPECT_EQ(jobCount(), 0);
  // A later job is whole and alone.
  std::unique_ptr<ZtJob> small(largeJob(3));
  ZtJobList more, entered;
  more.push(small.release());
  ASSERT_TRUE(ztsubmit(more, entered, 0));
  ASSERT_EQ(entered.length(), 1);
  EXPECT_EQ(entered.get(0)->agenda().length(), 3);
  EXPECT_EQ(jobCount(), 1);
  farm->stop();
  EXPECT_EQ(rows(db, "work"), 3);
  EXPECT_EQ(rows(db, "jobs"), 1);
}

}  // namespace farm_large_submission_test
