// The job-process side against the test supervisor and worker: the
// assignment fetch, work requests with frame variables and agenda
// preflights, work and instance reports with their sequence numbers and
// retries, the stop order, development mode; job variables by class, path
// conversion and package text.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "api/JobProcessFixture.h"
#include "api/ZtApi.h"
#include "api/ZtApiExchange.h"
#include "api/ZtApiJob.h"
#include "api/ZtApiSubmit.h"
#include "common/farm/ZtAssignment.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtVariable.h"
#include "common/job/ZtVariableId.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkList.h"
#include "common/messaging/ZtMessage.h"
#include "common/settings/ZtClientConfig.h"
#include "package/zt_package.h"
#include "support/ChildProcess.h"
#include "utils/config/ZtConfig.h"
#include "utils/config/ZtPathMap.h"
#include "utils/diag/ZtError.h"
#include "utils/diag/ZtIntro.h"

// Apart from the other test files compiled in the same batch.
namespace zt_api_job_test {

using apitest::env;
using apitest::recordedPauses;
using apitest::text;

namespace {

// Builds a scripted reply with the given tag that carries a record. The default tag 1 is the plain
// acknowledgment that the tests below treat as success.
TestReply replyWith(std::shared_ptr<ZtPack> content, int tag = 1) {
  TestReply r = TestReply::withTag(tag);
  r.content = std::move(content);
  return r;
}

// A reply whose envelope announces a content type other than its record's.
TestReply announcing(TestReply r, int contentType) {
  // Only the envelope's content type is overwritten and the record stays. A receiver that checks
  // the announced type against the record therefore rejects it, as the "announced as an
  // assignment" case below expects.
  r.contentType = contentType;
  return r;
}

// The default pid 42 and the subid 3 match the job and instance of the tests' assignment ("42.3").
// Replies built here therefore look like work for this instance.
std::shared_ptr<ZtWork> workItem(const char* name, int status, int pid = 42) {
  auto w = std::make_shared<ZtWork>();
  w->name(ZtString(name));
  w->status(ZtStatus(status));
  w->pid(pid);
  w->subid(3);
  return w;
}

// A worker that answers configuration requests with the options given
// (none by default), so that flight-check lookups find what the test says.
void workerConfig(TestPeer& worker, const std::string& key = "", const std::string& value = "") {
  // An empty key leaves the configuration with no options, which is what startWith relies on.
  auto config = std::make_shared<ZtConfig>();
  if (!key.empty()) config->option(ZtString(key.c_str()), ZtString(value.c_str()));
  // Tag 111 is the configuration request. It shows up first in the worker's received lists below
  // whenever a lookup needs the worker's settings.
  worker.script(111, replyWith(config));
}

// Adds to the job-process test base one step that starts both peers and points the job process at
// them.
class ZtApiJob : public apitest::JobProcessTest {
 protected:
  // Starts the supervisor as scripted and a worker that answers
  // configuration requests with no options, and aims the job process at
  // both.
  testing::AssertionResult startWith(TestSupervisor& supervisor, TestWorker& worker) {
    // The configuration answer is scripted before the worker starts, as every peer in this file is
    // scripted before it listens.
    workerConfig(worker);
    // Returning an AssertionResult lets callers wrap the call in ASSERT_TRUE and still see which
    // peer failed to start.
    if (!supervisor.start()) return testing::AssertionFailure() << "test supervisor did not start";
    if (!worker.start()) return testing::AssertionFailure() << "test worker did not start";
    // The job process is aimed only after both peers are listening.
    aim(&supervisor, &worker);
    return testing::AssertionSuccess();
  }
};

template <class T>
const T* contentOf(const TestReceived& r) {
  // The cast does not check the record's type, so callers must already know it from the tag. A
  // message without content yields null, which the tests assert against.
  return static_cast<const T*>(r.message->content());
}

// Tags come back in the order the peer received them, so a resend shows up as a repeated tag.
std::vector<int> tags(const std::vector<TestReceived>& got) {
  std::vector<int> out;
  for (const TestReceived& r : got) out.push_back(r.message->tag());
  return out;
}

// --- the assignment

TEST_F(ZtApiJob, FetchesTheAssignmentOfItsInstanceFromTheLocalWorker) {
  // Each of these three values is checked after the fetch: job 42, instance 3, and a map from /mnt
  // to /Volumes.
  auto given = std::make_shared<ZtAssignment>();
  given->job().id(42);
  given->subjob().id(3);
  given->pathmap().addToDirectMap(ZtString("/mnt"), ZtString("/Volumes"));
  TestWorker worker;
  // Reply tag 4 makes the job process resend, so the worker sees the same request twice.
  worker.script(100, TestReply::withTag(4));  // worker not ready: retried
  worker.script(100, replyWith(given));
  ASSERT_TRUE(worker.start());
  aim(nullptr, &worker);
  // The instance to fetch is named by these two variables; the stdout line "42.3" is built from
  // them.
  setenv("ZTJOBID", "42", 1);
  setenv("ZTSUBID", "3", 1);

  testing::internal::CaptureStdout();
  _zt_init_assign();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "getting job details for: 42.3\n");
  ASSERT_NE(zt_api_assignment, nullptr);
  EXPECT_EQ(ztjobid(), 42);
  EXPECT_EQ(ztsubid(), 3);
  // The job accessor points into the held assignment rather than at a copy of it.
  EXPECT_EQ(ztjobobj(), &zt_api_assignment->job());
  EXPECT_EQ(text(ztconvertpath(ZtString("/mnt/shot"))), "/Volumes/shot");
  EXPECT_FALSE(zt_dev_env);

  std::vector<TestReceived> got = worker.received();
  // The two requests are the refused one and its resend, and both name the same instance.
  ASSERT_EQ(got.size(), 2u);
  for (const TestReceived& r : got) {
    EXPECT_EQ(r.message->tag(), 100);
    const ZtJobId* id = contentOf<ZtJobId>(r);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->id(), 42);
    EXPECT_EQ(id->subid(), 3);
  }
  // One resend means one pause, drawn between 5 and 10 seconds. The warning quotes the exact pause
  // that was taken.
  ASSERT_EQ(pauses().size(), 1u);
  EXPECT_GE(pauses()[0], 5);
  EXPECT_LE(pauses()[0], 10);
  const std::string log = debug();
  EXPECT_NE(log.find("WARNING: init assign api request attempt[0] failed (worker down?); resending."),
            std::string::npos);
  EXPECT_NE(log.find("WARNING: sleeping [" + std::to_string(pauses()[0]) + "] seconds before retry."),
            std::string::npos);

  // The first assignment stays valid after a second fetch replaces it.
  ZtJob* first = ztjobobj();
  testing::internal::CaptureStdout();
  _zt_init_assign();
  testing::internal::GetCapturedStdout();
  EXPECT_NE(zt_api_assignment, nullptr);
  EXPECT_EQ(first->id(), 42);
}

TEST_F(ZtApiJob, AssignmentFetchWithoutAnAssignmentAnswered) {
  // Each case gives whether the worker listens, its reply, how many pauses follow, and the exact
  // stderr text.
  struct Case {
    const char* name;
    bool listening;
    TestReply reply;
    size_t pauses;
    const char* err;
  };
  // A reply with no assignment in it ends the fetch at once, with no pause. An unreachable worker
  // is retried, pausing 1440 times, before the shutdown advice goes to stderr.
  const Case kCases[] = {
      {"acknowledged, no record", true, TestReply::withTag(1), 0, ""},
      {"another record", true, replyWith(std::make_shared<ZtIntro>(ZtString("x"))), 0, ""},
      {"no worker: 1440 rounds", false, TestReply(), 1440,
       "ERROR: unable to contact worker... recommending immediate shutdown.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Recorded pauses are cleared per case so that each count covers only that case.
    recordedPauses().clear();
    ZtAssignment held;
    // An assignment is held before the fetch. A null afterwards shows that a failed fetch drops it
    // rather than keeping the old one.
    _zt_set_assign(&held);
    TestWorker worker;
    worker.script(100, c.reply);
    if (c.listening) {
      ASSERT_TRUE(worker.start());
    }
    // With nothing listening, the job process is aimed at no worker, so every attempt fails to
    // connect.
    aim(nullptr, c.listening ? &worker : nullptr);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    _zt_init_assign();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(zt_api_assignment, nullptr);
    EXPECT_EQ(pauses().size(), c.pauses);
  }
  // The retry log of the unreachable case numbers its attempts from zero and stops at
  // attempt[1439], so no attempt[1440] ever appears.
  const std::string log = debug();
  EXPECT_NE(log.find("init assign api request attempt[1439] failed; resending."), std::string::npos);
  EXPECT_EQ(log.find("attempt[1440]"), std::string::npos);
}

TEST_F(ZtApiJob, WithoutAnAssignment) {
  // With no assignment held, each of the four accessors returns zero or null and writes the same
  // error line once.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ztjobid(), 0);
  EXPECT_EQ(ztsubid(), 0);
  EXPECT_EQ(ztjobobj(), nullptr);
  EXPECT_EQ(ztsubjobobj(), nullptr);
  std::string four;
  for (int i = 0; i < 4; ++i) four += "ERROR: couldn't obtain assignment\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), four);
  // Reporting the job also fails: it returns 0 and logs that no assignment is available.
  EXPECT_EQ(ztreportjob(ZtStatus(16)), 0);
  EXPECT_NE(debug().find("unable to report job...  assignment not available."), std::string::npos);
  // Without an assignment there is no path map to apply, so the path comes back unchanged.
  EXPECT_EQ(text(ztconvertpath(ZtString("/mnt/a"))), "/mnt/a");
}

// --- work requests

TEST_F(ZtApiJob, WorkRequestExportsTheFrameVariables) {
  // Each case is an agenda item name and a padding setting, read from the environment.
  struct Case {
    const char* name;
    const char* padding;  // null: unset
    std::vector<std::string> want;  // number start end step range padding, then padded
  };
  // "0001-0100x10" with padding 4 gives number 1, start 1, end 100, step 10, and padded values
  // 0001, 0001, 0100, 0010. "10" with no padding gives 10 for number, start and end, step 1 and
  // padding 0. A name that is not a number, "shot_a", gives 1 for all four while the range keeps
  // the name.
  const Case kCases[] = {
      {"0001-0100x10", "4", {"1", "1", "100", "10", "0001-0100x10", "4", "0001", "0001", "0100", "0010"}},
      {"10", nullptr, {"10", "10", "10", "1", "10", "0", "10", "10", "10", "1"}},
      {"shot_a", nullptr, {"1", "1", "1", "1", "shot_a", "0", "1", "1", "1", "1"}},
      {"7-9", "3", {"7", "7", "9", "1", "7-9", "3", "007", "007", "009", "001"}},
  };
  const char* kNames[] = {"ZT_FRAME_NUMBER", "ZT_FRAME_START", "ZT_FRAME_END",
                          "ZT_FRAME_STEP", "ZT_FRAME_RANGE", "ZT_FRAME_PADDING",
                          "ZT_PADDED_FRAME_NUMBER", "ZT_PADDED_FRAME_START",
                          "ZT_PADDED_FRAME_END", "ZT_PADDED_FRAME_STEP"};
  // The fixture's assignment is job 42, instance 3, as the "requesting work for: 42.3" line shows.
  assign();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.padding)
      setenv("ZT_FRAME_PADDING", c.padding, 1);
    else
      unsetenv("ZT_FRAME_PADDING");
    // Clearing the sequence table lets each case count its item from the start, so the started
    // report carries 3 every time.
    _zt_seq.clear();
    TestSupervisor supervisor;
    // Status 336 is shown as "running" in the stderr line the request prints.
    supervisor.script(600, replyWith(workItem(c.name, 336)));
    TestWorker worker;
    ASSERT_TRUE(startWith(supervisor, worker));

    ZtWork work;
    testing::internal::CaptureStderr();
    // A return of 1 means work was handed out. Before returning, the request also sends the report
    // that the item started.
    EXPECT_EQ(ztrequestwork(work), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("requesting work for: 42.3\n"), std::string::npos);
    EXPECT_NE(err.find(std::string("got work: 42:") + c.name + " - running\n"), std::string::npos);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(env(kNames[i]), c.want[i]) << kNames[i];
    EXPECT_EQ(text(work.name()), c.name);
    // The started report's sequence number is written back into the caller's work.
    EXPECT_EQ(work.seq(), 3);

    // The supervisor: the request, then the report that the item started
    // with sequence number 3; the worker: its configuration, then the same
    // report.
    ASSERT_TRUE(supervisor.waitReceived(2));
    std::vector<TestReceived> got = supervisor.received();
    // Tag 600 is the work request and 602 the started report, in that order.
    ASSERT_EQ(tags(got), (std::vector<int>{600, 602}));
    const ZtJobId* id = contentOf<ZtJobId>(got[0]);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->id(), 42);
    EXPECT_EQ(id->subid(), 3);
    const ZtWork* started = contentOf<ZtWork>(got[1]);
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->seq(), 3);
    EXPECT_EQ(text(started->name()), c.name);
    ASSERT_TRUE(worker.waitReceived(2));
    std::vector<TestReceived> told = worker.received();
    // The worker first gets its configuration request (111) and is then told of the same started
    // report, with the same sequence number.
    ASSERT_EQ(tags(told), (std::vector<int>{111, 602}));
    EXPECT_EQ(contentOf<ZtWork>(told[1])->seq(), 3);
    // The sequence table keys items as "job:name", here "42:" followed by the item name, and holds
    // the last number sent.
    EXPECT_EQ(_zt_seq.get(ZtString((std::string("42:") + c.name).c_str())), 3);
  }
  EXPECT_NE(debug().find("INFO: informing worker[127.0.0.1]"), std::string::npos);
}

TEST_F(ZtApiJob, WorkRequestAnswers) {
  // result is ztrequestwork's return value, status is the caller's work status afterwards, and
  // logged is a line expected in the debug log.
  struct Case {
    const char* name;
    TestReply reply;
    bool listening;
    int result;
    int status;          // of work afterwards
    const char* logged;  // debug line
  };
  // Complete (16) and pending (320) records are accepted: the request returns 1 and copies their
  // status. Any of the following returns 0 and leaves status 16: no record, a record of another
  // type, a work record announced under another content type, or no supervisor at all.
  const Case kCases[] = {
      {"complete", replyWith(workItem("5", 16)), true, 1, 16, "complete notification - job done: 42"},
      {"pending", replyWith(workItem("5", 320)), true, 1, 320,
       "preempt order received - job should exit: 42"},
      {"no content", TestReply::withTag(1), true, 0, 16, "ERROR: work request malformed"},
      {"another record", replyWith(std::make_shared<ZtIntro>(ZtString("x"))), true, 0, 16,
       "ERROR: supe returned incorrect data"},
      {"a work record announced as an assignment", announcing(replyWith(workItem("5", 16)), 25), true,
       0, 16, "ERROR: supe returned incorrect data"},
      {"no supervisor", TestReply(), false, 0, 16,
       "ERROR: ztrequestwork(): unable to contact supe... recommending immediate shutdown to the "
       "caller."},
  };
  assign();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    recordedPauses().clear();
    TestSupervisor supervisor;
    supervisor.script(600, c.reply);
    if (c.listening) {
      ASSERT_TRUE(supervisor.start());
    }
    aim(c.listening ? &supervisor : nullptr, nullptr);
    ZtWork work;
    // The work starts at 336 so that the status each case ends with is visibly written by the
    // call.
    work.status(ZtStatus(336));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ztrequestwork(work), c.result);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(work.status().integervalue(), c.status);
    EXPECT_NE(debug().find(c.logged), std::string::npos);
    if (c.listening) {
      // Nothing but the request: no report, no worker told.
      EXPECT_EQ(tags(supervisor.received()), std::vector<int>{600});
    } else {
      EXPECT_EQ(pauses().size(), 1440u);  // 1441 attempts
    }
  }
}

TEST_F(ZtApiJob, FailingAgendaPreflightSkipsTheItemUnreported) {
  // The preflight is a shell command that exits 3, which makes the check fail with error 3.
  assign();
  assignment.job().agenda_preflights(ZtString("exit 3"));
  TestSupervisor supervisor;
  supervisor.script(600, replyWith(workItem("12", 336)));
  TestWorker worker;
  ASSERT_TRUE(startWith(supervisor, worker));

  ZtWork work;
  // A pid set beforehand shows which fields the skip leaves alone.
  work.pid(7);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(ztrequestwork(work), 1);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // The skipped item is never announced as got work and never reported. Only its name and the
  // failed status 32 are written into the caller's work.
  EXPECT_EQ(err.find("got work: 42"), std::string::npos);
  EXPECT_EQ(text(work.name()), "12");
  EXPECT_EQ(work.status().integervalue(), 32);
  EXPECT_EQ(work.pid(), 7);  // the rest of work as it was
  EXPECT_EQ(env("ZT_FRAME_NUMBER"), "12");  // exported before the checks
  EXPECT_EQ(tags(supervisor.received()), std::vector<int>{600});
  // The skipped item never took a sequence number.
  EXPECT_EQ(_zt_seq.length(), 0);
  EXPECT_NE(debug().find("ERROR: agenda preflights returned error(3). Skipping the processing of "
                         "agenda item[42:12]"),
            std::string::npos);
}

TEST_F(ZtApiJob, AutomaticRetryWaitsItsRetryDelay) {
  assign();
  // With count 2 and retrydelay 7, the request pauses exactly once, for 7 seconds, and logs the
  // auto-retry with its count.
  auto item = workItem("3", 336);
  item->count(2);
  item->retrydelay(7);
  TestSupervisor supervisor;
  supervisor.script(600, replyWith(item));
  TestWorker worker;
  ASSERT_TRUE(startWith(supervisor, worker));
  ZtWork work;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ztrequestwork(work), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(pauses(), std::vector<int>{7});
  const std::string log = debug();
  EXPECT_NE(log.find("work[42:3] auto-retry[2]"), std::string::npos);
  EXPECT_NE(log.find("sleeping for retrydelay[7] seconds"), std::string::npos);
}

// --- work reports

TEST_F(ZtApiJob, WorkReportsCarryTheirSequenceNumbers) {
  assign();
  TestSupervisor supervisor;
  supervisor.script(602, TestReply::withTag(4));  // supervisor busy: retried
  supervisor.script(602, TestReply::withTag(1));
  TestWorker worker;
  ASSERT_TRUE(startWith(supervisor, worker));

  ZtWork work;
  work.name(ZtString("1-5"));
  // The -1 values are replaced from the assignment by the report, as the checks for 42 and 3 after
  // it show.
  work.pid(-1);
  work.subid(-1);
  work.status(ZtStatus(336));
  // The report sets ZT_FRAME_STATUS from the status: "running" for 336 and "complete" for 16.
  EXPECT_EQ(ztreportwork(work), 1);
  EXPECT_EQ(env("ZT_FRAME_STATUS"), "running");
  EXPECT_EQ(work.pid(), 42);
  EXPECT_EQ(work.subid(), 3);
  // The report fills in the host with this machine's name.
  EXPECT_EQ(text(work.host()), text(ztthishostname()));
  work.status(ZtStatus(16));
  EXPECT_EQ(ztreportwork(work), 1);
  EXPECT_EQ(env("ZT_FRAME_STATUS"), "complete");

  // There are three 602 messages: the first report, its resend after tag 4, and the complete
  // report. The resend keeps number 3 and the next report carries 6.
  std::vector<TestReceived> got = supervisor.received();
  ASSERT_EQ(tags(got), (std::vector<int>{602, 602, 602}));
  EXPECT_EQ(contentOf<ZtWork>(got[0])->seq(), 3);
  EXPECT_EQ(contentOf<ZtWork>(got[1])->seq(), 3);  // the same report again
  EXPECT_EQ(contentOf<ZtWork>(got[2])->seq(), 6);
  EXPECT_EQ(contentOf<ZtWork>(got[2])->status().integervalue(), 16);
  EXPECT_EQ(contentOf<ZtWork>(got[2])->pid(), 42);
  EXPECT_EQ(contentOf<ZtWork>(got[2])->subid(), 3);
  // One refused attempt gives exactly one pause.
  ASSERT_EQ(pauses().size(), 1u);
  const std::string log = debug();
  EXPECT_NE(log.find("WARNING: work report attempt[0] failed (supervisor down?); resending."),
            std::string::npos);
  EXPECT_NE(log.find("reporting status on work for: 42.3 1-5 - complete"), std::string::npos);
  // Only the finished report looked for postflights (one configuration
  // request to the worker).
  EXPECT_EQ(tags(worker.received()), std::vector<int>{111});
}

TEST_F(ZtApiJob, WorkReportContinuesFromTheRequestsSequenceNumber) {
  // The request's started report used number 3 for item "8", so the caller's later report on the
  // same item goes on to 6.
  assign();
  TestSupervisor supervisor;
  supervisor.script(600, replyWith(workItem("8", 336)));
  TestWorker worker;
  ASSERT_TRUE(startWith(supervisor, worker));
  ZtWork work;
  testing::internal::CaptureStderr();
  ASSERT_EQ(ztrequestwork(work), 1);
  testing::internal::GetCapturedStderr();
  work.status(ZtStatus(336));
  ASSERT_EQ(ztreportwork(work), 1);
  EXPECT_EQ(work.seq(), 6);
}

TEST_F(ZtApiJob, FailingAgendaPostflightFailsTheReportedWork) {
  assign();
  // The postflight command exits 5, so the check fails after work reported complete.
  assignment.job().agenda_postflights(ZtString("exit 5"));
  TestSupervisor supervisor;
  TestWorker worker;
  ASSERT_TRUE(startWith(supervisor, worker));
  ZtWork work;
  work.name(ZtString("4"));
  work.pid(42);
  work.subid(3);
  // The work starts complete because only a finished report runs the postflights.
  work.status(ZtStatus(16));
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(ztreportwork(work), 1);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  // The failure rewrites the caller's work to 32, and the one report sent carries 32 rather than
  // 16.
  EXPECT_EQ(work.status().integervalue(), 32);
  EXPECT_EQ(env("ZT_FRAME_STATUS"), "complete");  // set before the checks
  std::vector<TestReceived> got = supervisor.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(contentOf<ZtWork>(got[0])->status().integervalue(), 32);
  EXPECT_NE(debug().find("ERROR: agenda postflights returned error(5) for agenda item[42:4]-- "
                         "setting its status to \"failed\""),
            std::string::npos);
}

TEST_F(ZtApiJob, FailedWorkOfAMigratingJobPausesAfterItsReport) {
  // flags goes to assign() as the job's flags; pauses lists what the report should wait.
  struct Case {
    const char* name;
    int flags;
    int status;
    std::vector<int> pauses;
  };
  // The 20-second pause happens only when the work failed (32) and the job has the flag named in
  // the case. Complete work, or no flag, pauses nothing.
  const Case kCases[] = {
      {"failed, migrate_on_frame_retry", 0x10000, 32, {20}},
      {"failed, no flag", 0, 32, {}},
      {"complete, migrate_on_frame_retry", 0x10000, 16, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    recordedPauses().clear();
    assign(c.flags);
    TestSupervisor supervisor;
    TestWorker worker;
    ASSERT_TRUE(startWith(supervisor, worker));
    ZtWork work;
    work.name(ZtString("1"));
    work.status(ZtStatus(c.status));
    // The report returns 1 whether or not it pauses afterwards.
    EXPECT_EQ(ztreportwork(work), 1);
    EXPECT_EQ(pauses(), c.pauses);
  }
  EXPECT_NE(debug().find("INFO: work failed, and 'migrate_on_frame_retry' is set-- pausing for up "
                         "to 20 seconds without doing any processing for this job instance..."),
            std::string::npos);
}

TEST_F(ZtApiJob, WorkReportGivesUpAfter1440Rounds) {
  assign();
  TestWorker worker;
  // Only the worker listens. The supervisor, which receives work reports, is absent, so every
  // report attempt fails.
  workerConfig(worker);
  ASSERT_TRUE(worker.start());
  aim(nullptr, &worker);
  ZtWork work;
  work.name(ZtString("2"));
  work.status(ZtStatus(336));
  // After 1440 pauses the report gives up, returns 0, and logs the work it could not report.
  EXPECT_EQ(ztreportwork(work), 0);
  EXPECT_EQ(pauses().size(), 1440u);
  const std::string log = debug();
  EXPECT_NE(log.find("WARNING: work report attempt[1439] failed; resending."), std::string::npos);
  EXPECT_NE(log.find("ERROR unable to report on work: 42.3 - running"), std::string::npos);
}

// --- the instance

TEST_F(ZtApiJob, InstanceReportGoesToTheLocalWorker) {
  assign();
  // The host sent in the instance report is taken from the assignment, not from the caller's
  // record.
  assignment.host(ZtString("farm07"));
  TestWorker worker;
  // Replies 4 and 2 each cause a resend; the third reply, 1, confirms the report.
  worker.script(206, TestReply::withTag(4));
  worker.script(206, TestReply::withTag(2));
  worker.script(206, TestReply::withTag(1));
  ASSERT_TRUE(worker.start());
  aim(nullptr, &worker);
  // Seeding the random generator fixes the first pause's draw, though the test only bounds it to
  // the 1–5 range.
  srand(1);
  ZtSubjob subjob;
  subjob.status(ZtStatus(16));
  subjob.pid(99);
  // The record sent is built from the assignment: pid 42, id 3, host farm07. Only the status is
  // copied from the caller.
  EXPECT_EQ(ztreportjob(subjob), 1);

  std::vector<TestReceived> got = worker.received();
  ASSERT_EQ(tags(got), (std::vector<int>{206, 206, 206}));
  const ZtSubjob* sent = contentOf<ZtSubjob>(got[2]);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->pid(), 42);
  EXPECT_EQ(sent->id(), 3);
  EXPECT_EQ(text(sent->host()), "farm07");
  EXPECT_EQ(sent->status().integervalue(), 16);
  EXPECT_EQ(subjob.pid(), 99);  // the caller's record is not changed
  // The pause starts at 1 to 5 seconds and doubles.
  ASSERT_EQ(pauses().size(), 2u);
  EXPECT_GE(pauses()[0], 1);
  EXPECT_LE(pauses()[0], 5);
  EXPECT_EQ(pauses()[1], 2 * pauses()[0]);
  const std::string log = debug();
  // Reply 2 is logged as a general problem from the worker and retried.
  EXPECT_NE(log.find("WARNING: worker reports a general problem... will retry again."),
            std::string::npos);
  EXPECT_NE(log.find("received confirmation from worker."), std::string::npos);
}

TEST_F(ZtApiJob, StopOrderEndsTheProcess) {
  assign();
  TestWorker worker;
  // Reply 203 is the order to stop.
  worker.script(206, TestReply::withTag(203));
  ASSERT_TRUE(worker.start());
  aim(nullptr, &worker);
  int status = 0;
  // This runs in a child process because the stop order ends the process. The printf after the
  // report must never run.
  std::string out = runInChild(
      [] {
        ztreportjob(ZtStatus(16));
        std::printf("still running\n");
      },
      &status);
  // The stop order ends the process with exit status 1.
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;
  EXPECT_EQ(out.find("still running"), std::string::npos);
  EXPECT_NE(debug().find("received order to shutdown."), std::string::npos);
}

TEST_F(ZtApiJob, InstanceReportUnconfirmed64TimesEndsTheProcess) {
  assign();
  TestWorker worker;
  // Every instance report is answered with 2, so it is never confirmed.
  worker.script(206, TestReply::withTag(2));
  ASSERT_TRUE(worker.start());
  aim(nullptr, &worker);
  int status = 0;
  std::string out = runInChild(
      [] {
        // The pause hook prints each pause followed by a space, so the parent can read the whole
        // pause sequence from the child's output.
        ZtClient::_setPauseHook([](int s) { std::printf("%d ", s); });
        ztreportjob(ZtStatus(16));
      },
      &status);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;
  std::vector<int> seen;
  // This parses the space-terminated integers; any trailing fragment without a space is dropped.
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find(' ', at);
    if (end == std::string::npos) break;
    seen.push_back(std::stoi(out.substr(at, end - at)));
    at = end + 1;
  }
  // 64 unconfirmed attempts end the process. Each pause doubles the previous one until it reaches
  // 600, then repeats: a start of 3 gives 3, 6, …, 384, 768, then 768 again.
  ASSERT_EQ(seen.size(), 64u) << out;
  for (size_t i = 1; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i], seen[i - 1] < 600 ? 2 * seen[i - 1] : seen[i - 1]);
  }
  EXPECT_GE(seen.back(), 600);
  // The worker saw 64 reports, one for each pause.
  EXPECT_EQ(worker.receivedCount(), 64u);
  EXPECT_NE(debug().find("the worker seems dead...  I'm exiting now. "), std::string::npos);
}

// --- development mode

TEST_F(ZtApiJob, DevelopmentModeHandsOutTheJobFilesAgenda) {
  // A job with id 77 and two complete items is archived to a file, which is then loaded as a
  // development environment.
  ZtJob job;
  job.id(77);
  for (const char* name : {"1-10", "11-20"}) {
    ZtWork* w = new ZtWork;
    w->name(ZtString(name));
    w->status(ZtStatus(16));
    job.agenda().push(w);
  }
  const std::string path = folder / "job.xml";
  // A positive return from ztarchivejob means the file was written.
  ASSERT_GT(ztarchivejob(ZtString(path.c_str()), job, 2), 0);

  testing::internal::CaptureStdout();
  _zt_set_job(ZtString(path.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "loading development environment. using file: " + path + "\n");
  ASSERT_TRUE(zt_dev_env);
  // Development mode reports job 0, instance 0, even though the file's job is 77.
  EXPECT_EQ(ztjobid(), 0);
  EXPECT_EQ(ztsubid(), 0);
  // Loading resets both items to 320, so both count as still to do.
  EXPECT_EQ(ztjobobj()->todo(), 2);
  EXPECT_EQ(ztjobobj()->subjobstatus().integervalue(), 320);
  EXPECT_EQ(ztjobobj()->agenda().get(1)->status().integervalue(), 320);

  // Nothing is sent: no supervisor or worker is listening.
  aim(nullptr, nullptr);
  ZtWork work;
  testing::internal::CaptureStderr();
  // Items are handed out in agenda order and the caller's work is set to 336. The third request
  // still returns 1 but sets status 16, marking the agenda done.
  EXPECT_EQ(ztrequestwork(work), 1);
  EXPECT_EQ(text(work.name()), "1-10");
  EXPECT_EQ(work.status().integervalue(), 336);
  EXPECT_EQ(ztrequestwork(work), 1);
  EXPECT_EQ(text(work.name()), "11-20");
  EXPECT_EQ(work.status().integervalue(), 336);
  EXPECT_EQ(ztrequestwork(work), 1);
  EXPECT_EQ(work.status().integervalue(), 16);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "dev - requesting work.\ngot work: 1-10\ndev - requesting work.\ngot work: 11-20\n"
            "dev - requesting work.\n");
  // Development requests export no frame variables; env reads an absent variable as "<unset>".
  EXPECT_EQ(env("ZT_FRAME_NUMBER"), "<unset>");

  // The last item is reported failed (32). The log names it "failed" and warns that the work was
  // not complete.
  work.status(ZtStatus(32));
  testing::internal::CaptureStderr();
  EXPECT_EQ(ztreportwork(work), 1);
  EXPECT_EQ(ztreportjob(ZtStatus(16)), 1);
  testing::internal::GetCapturedStderr();
  const std::string log = debug();
  EXPECT_NE(log.find("dev - complete notification - job done."), std::string::npos);
  EXPECT_NE(log.find("dev - reporting status on work: 11-20 - failed"), std::string::npos);
  EXPECT_NE(log.find("WARNING: work not set to complete.  Is this ok?"), std::string::npos);
  EXPECT_NE(log.find("dev - reporting status on job: complete"), std::string::npos);
  // Development reports take no sequence numbers.
  EXPECT_EQ(_zt_seq.length(), 0);
}

TEST_F(ZtApiJob, AnAssignmentWithTheDevelopFlagSetsDevelopmentMode) {
  // Setting an assignment with develop(1) turns development mode on. Setting one without the flag,
  // or null, turns it off again.
  assignment.develop(1);
  _zt_set_assign(&assignment);
  EXPECT_TRUE(zt_dev_env);
  ZtAssignment normal;
  _zt_set_assign(&normal);
  EXPECT_FALSE(zt_dev_env);
  _zt_set_assign(nullptr);
  EXPECT_FALSE(zt_dev_env);
  EXPECT_EQ(zt_api_assignment, nullptr);
}

// --- job variables

TEST_F(ZtApiJob, VariablesGoToThePeerOfTheirClass) {
  // op selects set, get or delete; peer is where the call is expected to go.
  struct Case {
    const char* name;
    int op;   // 0 set, 1 get, 2 delete
    int cls;
    int peer;  // 0 supervisor, 1 worker, -1 none
  };
  // Classes 1 and 2 go to the supervisor. Classes 256 and 257 are set and read through the worker
  // but deleted through the supervisor. Any other class goes nowhere and returns 0.
  const Case kCases[] = {
      {"set job", 0, 1, 0},     {"set global", 0, 2, 0},    {"set host", 0, 256, 1},
      {"set scoped", 0, 257, 1}, {"get job", 1, 1, 0},      {"get host", 1, 256, 1},
      {"get scoped", 1, 257, 1}, {"delete job", 2, 1, 0},   {"delete host", 2, 256, 0},
      {"delete scoped", 2, 257, 0}, {"set class 3", 0, 3, -1}, {"get class 0", 1, 0, -1},
      {"delete class 258", 2, 258, -1},
  };
  assign();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestSupervisor supervisor;
    TestWorker worker;
    // Both peers listen and answer a get with a variable named "answered", so a get that reached a
    // peer shows in the name written back.
    for (TestPeer* p : {static_cast<TestPeer*>(&supervisor), static_cast<TestPeer*>(&worker)}) {
      auto answer = std::make_shared<ZtVariable>();
      answer->name(ZtString("answered"));
      p->script(900, replyWith(answer));
      ASSERT_TRUE(p->start());
    }
    aim(&supervisor, &worker);
    ZtVariable variable;
    // The pid of -1 in the record and the id is replaced by the job number 42 in every case, even
    // for classes that go nowhere.
    variable.pid(-1);
    variable.cls(c.cls);
    variable.name(ZtString("v"));
    ZtVariableId id(-1, ZtString("v"));
    id.cls(c.cls);
    testing::internal::CaptureStdout();
    int r = c.op == 0 ? ztsetvariable(variable)
                      : c.op == 1 ? ztgetvariable(id, variable) : ztdeletevariable(id);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.peer >= 0 ? 1 : 0);
    // Only a set with an unknown class prints "unidentified type!!!"; a get or delete with an
    // unknown class prints nothing.
    EXPECT_EQ(out, c.peer < 0 && c.op == 0 ? "unidentified type!!!\n" : "");
    EXPECT_EQ(c.op == 0 ? variable.pid() : id.pid(), 42);  // filled in
    if (c.op == 1 && c.peer >= 0) {
      EXPECT_EQ(text(variable.name()), "answered");
    }
    // For a case with no peer, asked is the supervisor and other is the worker, so both are
    // checked to have received nothing.
    TestPeer& asked = c.peer == 1 ? static_cast<TestPeer&>(worker) : supervisor;
    TestPeer& other = c.peer == 1 ? static_cast<TestPeer&>(supervisor) : worker;
    if (c.peer >= 0) {
      ASSERT_TRUE(asked.waitReceived(1));
      std::vector<TestReceived> got = asked.received();
      ASSERT_EQ(got.size(), 1u);
      // The request tag is 901 for a set, 900 for a get and 902 for a delete. The content type is
      // 120 for a set's variable record and 130 for the id sent by a get or delete.
      EXPECT_EQ(got[0].message->tag(), 901 - (c.op == 1) + (c.op == 2));
      EXPECT_EQ(got[0].message->contenttype(), c.op == 0 ? 120 : 130);
    }
    EXPECT_EQ(other.receivedCount(), 0u);
    if (c.peer < 0) {
      EXPECT_EQ(asked.receivedCount(), 0u);
    }
  }
}

// A set or a delete that the peer refused did not happen: 0, with the
// peer's reason in the last error (an error reply) or "access denied" (a
// refusal); nothing is written either way.  A get judges the reply by its
// content alone.
TEST_F(ZtApiJob, VariableCallsTellARefusalFromAnAnswer) {
  struct Case {
    const char* name;
    TestReply reply;
    int answer;   // of set and of delete
    int error;    // the last error after each; -1: untouched
    const char* text;
  };
  // Builds an error record with code 100000 and its reason stored under "ERROR", sent with reply
  // tag 4.
  auto refusedWith = [](const char* why) {
    auto e = std::make_shared<ZtError>(100000);
    e->set("ERROR", ZtString(why));
    return replyWith(e, 4);
  };
  // Tag 1 gives 1 and leaves the last error at its reset value of -1. An error reply with a record
  // puts that record's code and reason in the last error. Tag 4 with no content gives 2051, and
  // tag 3 gives 2054.
  const Case kCases[] = {
      {"acknowledged", TestReply::withTag(1), 1, -1, nullptr},
      {"error reply with the reason", refusedWith("no job 999"), 0, 100000, "no job 999"},
      {"error reply without content", TestReply::withTag(4), 0, 2051, nullptr},
      {"refusal", TestReply::withTag(3), 0, 2054, nullptr},
  };
  assign();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestSupervisor supervisor;
    // The get (900) is acknowledged with no record, so it returns 0 and leaves the value "kept".
    supervisor.script(900, TestReply::withTag(1));
    // The set and the delete receive the same scripted reply.
    supervisor.script(901, c.reply);
    supervisor.script(902, c.reply);
    ASSERT_TRUE(supervisor.start());
    aim(&supervisor, nullptr);
    ZtVariable variable(42);
    variable.cls(1);
    variable.value(ZtString("kept"));
    ZtVariableId id(42, ZtString("v"));
    id.cls(1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int op = 0; op < 2; ++op) {
      SCOPED_TRACE(op == 0 ? "set" : "delete");
      // The last error is reset before each call so that -1 shows it was left untouched.
      zterror() = ZtError();
      EXPECT_EQ(op == 0 ? ztsetvariable(variable) : ztdeletevariable(id), c.answer);
      EXPECT_EQ(zterror().integervalue(), c.error);
      if (c.text) {
        EXPECT_EQ(text(zterror().value()), c.text);
      }
    }
    // A get takes only a variable record.
    EXPECT_EQ(ztgetvariable(id, variable), 0);
    EXPECT_EQ(text(variable.value()), "kept");
    // Refusals write nothing to stdout or stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }

  // No reply: 0, nothing written, no error.
  aim(nullptr, nullptr);
  // The same calls are made here with no peer listening.
  ZtVariable variable(42);
  variable.cls(1);
  variable.value(ZtString("kept"));
  ZtVariableId id(42, ZtString("v"));
  id.cls(1);
  zterror() = ZtError();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ztsetvariable(variable), 0);
  EXPECT_EQ(ztgetvariable(id, variable), 0);
  EXPECT_EQ(ztdeletevariable(id), 0);
  // Class 256 reads go to the worker, which is also unreachable here.
  id.cls(256);
  EXPECT_EQ(ztgetvariable(id, variable), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(text(variable.value()), "kept");
  // Unreachable peers leave the last error at its reset value.
  EXPECT_EQ(zterror().integervalue(), -1);
}

// --- paths

TEST_F(ZtApiJob, PathsThroughAPathMap) {
  ZtPathMap empty;
  // An empty map returns the path as given.
  EXPECT_EQ(text(ztconvertpath(ZtString("/mnt/a"), empty)), "/mnt/a");
  ZtPathMap map;
  map.addToDirectMap(ZtString("/mnt/"), ZtString("/Volumes/"));
  // Matching ignores case and replaces every occurrence, so both "/MNT/" and "/mnt/" become
  // "/Volumes/".
  EXPECT_EQ(text(ztconvertpath(ZtString("/MNT/a/mnt/b"), map)), "/Volumes/a/Volumes/b");

  // The worker's map while no assignment is held; the assignment's after.
  TestWorker worker;
  // The worker's configuration carries its map as "from=to".
  workerConfig(worker, "worker_path_map", "/proj=/Volumes/proj");
  ASSERT_TRUE(worker.start());
  aim(nullptr, &worker);
  // With no assignment held, the worker's map is fetched through a configuration request.
  ZtPathMap fromWorker = ztworkerpathmap();
  EXPECT_EQ(text(ztconvertpath(ZtString("/proj/x"), fromWorker)), "/Volumes/proj/x");
  // The one-argument form applies only the assignment's map, and none is held yet.
  EXPECT_EQ(text(ztconvertpath(ZtString("/proj/x"))), "/proj/x");

  assign();
  assignment.pathmap().addToDirectMap(ZtString("/proj"), ZtString("P:"));
  // "/proj" maps to "P:" and the rest of the path, "/x", is kept.
  EXPECT_EQ(text(ztconvertpath(ZtString("/proj/x"))), "P:/x");
  ZtPathMap held = ztworkerpathmap();
  EXPECT_EQ(text(ztconvertpath(ZtString("/proj/x"), held)), "P:/x");
  // The single request counted is the configuration fetch made before the assignment was held.
  EXPECT_EQ(worker.receivedCount(), 1u);  // the assignment's map needs no worker
}

TEST_F(ZtApiJob, WorkerPathMapWithoutAWorkerIsEmpty) {
  // With no worker reachable, the map comes back empty; stderr is captured and discarded.
  aim(nullptr, nullptr);
  testing::internal::CaptureStderr();
  ZtPathMap map = ztworkerpathmap();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(map.is_empty());
}

// A job process reaches its worker by the address ztfarm gives it, else by
// number: a minimal root has no /etc/hosts to say what "localhost" is.
TEST_F(ZtApiJob, ItsWorkerIsReachedByNumberUnlessAnAddressIsGiven) {
  const char* given = getenv("ZT_WORKER_ADDRESS");
  // The caller's value is copied into a std::string before setenv can change it, and restored
  // after the loop so later tests see it unchanged.
  const std::string saved = given ? given : "";
  struct Case {
    const char* variable;  // null: unset
    const char* setting;   // worker_address in the configuration; "" none
    const char* want;
  } const kCases[] = {
      {nullptr, "", "127.0.0.1"},
      {nullptr, "10.1.2.3", "10.1.2.3"},
      {"127.0.0.1", "10.1.2.3", "127.0.0.1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.variable ? c.variable : "(unset)") + " / " + c.setting);
    if (c.variable)
      setenv("ZT_WORKER_ADDRESS", c.variable, 1);
    else
      unsetenv("ZT_WORKER_ADDRESS");
    // The configuration text holds a worker_address line only when the case gives one.
    aim(nullptr, nullptr, *c.setting ? std::string("worker_address = ") + c.setting + "\n" : "");
    // The environment variable wins over the configuration setting, which in turn wins over the
    // default 127.0.0.1.
    EXPECT_EQ(text(zt_api_local_worker(ZtClientConfig())), c.want);
  }
  if (given)
    setenv("ZT_WORKER_ADDRESS", saved.c_str(), 1);
  else
    unsetenv("ZT_WORKER_ADDRESS");
}

// --- package text

TEST_F(ZtApiJob, PackageTextDecoded) {
  struct Case {
    const char* text;
    const char* readable;
  };
  // Text is "(name=value)" with nested packs as values. A list whose children are all unnamed is
  // numbered from 0, while an unnamed child among named ones shows an empty name. Each nesting
  // level indents three spaces, and a backslash keeps a parenthesis literal.
  const Case kCases[] = {
      {"", "\n"},
      {"(=x)", "x\n"},
      {"(a=)", "\n"},
      {"(=(=x)(=y))", "\n0: x\n1: y\n"},
      {"(=(a=1)(b=(c=2)))", "\na: 1\nb: \n   c: 2\n"},
      {"(=(a=1)(=2))", "\na: 1\n: 2\n"},
      {"(=(=(=(=deep))))", "\n0: \n   0: \n      0: deep\n"},
      {"(=(a=\\(1\\)))", "\na: (1)\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text(ztdecodepackage(ZtString(c.text))), c.readable);
  }
  EXPECT_EQ(text(ztdecodepackagexml(ZtString(""))), "");
  // A null pack gives a one-character string.
  EXPECT_EQ(_pack(nullptr, 3).length(), 1);
}

TEST_F(ZtApiJob, PackageTextAsXml) {
  _zt_package_pack* root = zt_package_expand("(=(a=1)(b=(c=2)))");
  ASSERT_NE(root, nullptr);
  // The expected text is the package library's own compact XML of the same input. It is copied
  // into a std::string before the tree is destroyed.
  const std::string want = zt_package_xml_compact(root);
  zt_package_destroy(root);
  const std::string got = text(ztdecodepackagexml(ZtString("(=(a=1)(b=(c=2)))")));
  EXPECT_EQ(got, want);
  // The nested name c appears as an attribute in the XML.
  EXPECT_NE(got.find("name = \"c\""), std::string::npos);
}

}  // namespace

}  // namespace zt_api_job_test
