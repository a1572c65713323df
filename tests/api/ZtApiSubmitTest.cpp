// Job submission, graphs, callbacks, posts and triggers against the test
// supervisor; waiting for a trigger with the supervisor and a forger
// sending datagrams; jobs archived to and recovered from files.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/ApiCallFixture.h"
#include "api/ZtApi.h"
#include "api/ZtApiSubmit.h"
#include "api/ZtMediator.h"
#include "common/job/ZtCallback.h"
#include "common/job/ZtCallbackList.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobGraph.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtJobNode.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkList.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtPost.h"
#include "support/ChildProcess.h"
#include "support/SocketTestTools.h"
#include "utils/config/ZtConfig.h"
#include "common/values/ZtPropertyHash.h"
#include "utils/diag/ZtOldError.h"
#include "utils/record/ZtStringList.h"

// Apart from the other test files compiled in the same batch.
namespace zt_api_submit_test {

using apitest::text;

namespace {

// Builds a scripted answer with a reply tag and optional content. Null content means an answer
// without a record.
TestReply reply(int tag, std::shared_ptr<ZtPack> content = nullptr) {
  TestReply r;
  r.tag = tag;
  r.content = std::move(content);
  return r;
}

// A job list holding one job for each id, used as the supervisor's answer to a submission. The
// list takes the raw pointers it is given.
std::shared_ptr<ZtPack> answeredJobs(std::initializer_list<int> ids) {
  auto l = std::make_shared<ZtJobList>();
  for (int id : ids) {
    ZtJob* j = new ZtJob;
    j->id(id);
    l->push(j);
  }
  return l;
}

// Joins the names of the work items with commas. An empty list gives "".
std::string names(const ZtWorkList& l) {
  std::string out;
  for (int i = 0; i < l.length(); ++i) {
    if (i) out += ",";
    out += text(l.get(i)->name());
  }
  return out;
}

// Returns a new item owned by the caller; each use passes it straight to push.
ZtWork* work(const char* name) {
  ZtWork* w = new ZtWork;
  w->name(ZtString(name));
  return w;
}

// The jobs of a received submission.
const ZtJobList& jobsOf(const TestReceived& r) {
  // Shared empty list returned for any message whose content is not a job list. Tests then see a
  // length of 0 instead of a bad cast.
  static const ZtJobList none;
  const ZtPack* c = r.message->content();
  // Only content of type 5 is read as a job list.
  return c != nullptr && c->type() == 5 ? *static_cast<const ZtJobList*>(c) : none;
}

// Fixture for API calls against a scripted supervisor; aimAt points the client at it and can
// supply client settings.
class ApiSubmitTest : public apitest::ApiCallTest {
 protected:
  // One supervisor answering submissions with a job of id 77.
  void startSupervisor(TestSupervisor& s) {
    // Answers tag 200 with job 77 and tag 232 with job 78. The submission in
    // JobsFromInsideAJobTakeItsIds arrives as tag 232.
    s.script(200, reply(1, answeredJobs({77})));
    s.script(232, reply(1, answeredJobs({78})));
    ASSERT_TRUE(s.start()) << s.lastError();
  }
  // Makes types/<name>/job.conf with the required version line followed by the given settings.
  void jobType(const char* name, const std::string& conf) {
    std::string dir = folder / (std::string("types/") + name);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    folder.write(std::string("types/") + name + "/job.conf",
                 "required_zeft_version = 6.10\n" + conf);
  }
};

// The order of precedence is the job's own value, then the client configuration, then the job
// type. An exporting job type also copies the process environment into the job.
TEST_F(ApiSubmitTest, JobsTakeDefaultsFromConfigurationThenJobTypeThenEnvironment) {
  TestSupervisor supervisor;
  startSupervisor(supervisor);
  // Client settings given here apply to every job in this submission.
  aimAt(&supervisor, nullptr,
        "client_cluster = /farm\nclient_account = acct-config\nclient_mail_address = ops@x\n");
  jobType("render",
          "job_cluster = /type\njob_account = acct-type\njob_kind = frames\njob_label = L\n"
          "job_status = blocked\njob_flags = export_environment\njob_requirements = host.os=linux\n");
  // The template path from .zt.conf is appended after the job type folder to form the default
  // path.
  folder.write(".zt.conf", "template_path = /templates\n");
  setenv("ZT_API_TEST_VAR", "from-process", 1);

  ZtJobList jobs, submitted;
  // This job sets priority, account, subjob status and one variable, and names the "render" type.
  ZtJob* set = new ZtJob;  // keeps what it has
  set->prototype(ZtString("render"));
  set->priority(9);
  set->account(ZtString("mine"));
  set->subjobstatus(ZtStatus(ZtString("pending")));
  set->env().set(ZtString("OWN"), ZtString("1"));
  jobs.push(set);
  // Without a type this job gets only the configuration defaults and keeps its own path.
  ZtJob* bare = new ZtJob;  // no job type, no export: only its own variables
  bare->env().set(ZtString("OWN"), ZtString("2"));
  bare->path(ZtString("/given"));
  jobs.push(bare);
  // submitted already holds one job. Answers are appended to it, so the returned job lands at
  // index 1.
  submitted.push(std::make_unique<ZtJob>());

  ASSERT_EQ(ztsubmit(jobs, submitted), 1);
  EXPECT_EQ(submitted.length(), 2);
  EXPECT_EQ(submitted.get(1)->id(), 77);
  // The caller's list is not emptied by the call.
  EXPECT_EQ(jobs.length(), 2);  // the caller's jobs stay with the caller

  std::vector<TestReceived> in = supervisor.received();
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].message->tag(), 200);
  const ZtJobList& sent = jobsOf(in[0]);
  ASSERT_EQ(sent.length(), 2);
  const ZtJob& a = *sent.get(0);
  EXPECT_EQ(a.priority(), 9);
  EXPECT_EQ(text(a.account()), "mine");
  // Both the configuration and the type give a cluster, and the configuration wins.
  EXPECT_EQ(text(a.cluster()), "/farm");  // the configuration before the job type
  EXPECT_EQ(text(a.kind()), "frames");
  EXPECT_EQ(text(a.label()), "L");
  EXPECT_EQ(text(a.requirements()), "host.os=linux");
  EXPECT_EQ(text(a.mailaddress()), "ops@x");
  EXPECT_EQ(text(a.subjobstatus().value()), "pending");
  EXPECT_TRUE(a.flags() & ZT_JOB_FLAG_EXPORT_ENVIRONMENT);
  // The path is the types folder, a colon, then the template path.
  EXPECT_EQ(text(a.path()), (folder / "types") + ":/templates");
  EXPECT_EQ(text(a.env().value(ZtString("OWN"))), "1");
  EXPECT_EQ(text(a.env().value(ZtString("ZT_API_TEST_VAR"))), "from-process");

  const ZtJob& b = *sent.get(1);
  EXPECT_EQ(text(b.account()), "acct-config");
  EXPECT_EQ(text(b.path()), "/given");
  // This job has no export flag, so the process variable does not reach it.
  EXPECT_EQ(b.env().value(ZtString("ZT_API_TEST_VAR")).length(), 0);
  EXPECT_EQ(text(b.env().value(ZtString("OWN"))), "2");
  unsetenv("ZT_API_TEST_VAR");

  // Without a client setting the job type's own value fills the field.
  ZtJob alone;
  // A separate call with aimAt but no client settings, so the job type's cluster, account and
  // status apply.
  alone.prototype(ZtString("render"));
  aimAt(&supervisor);
  ZtString path("/p");
  // The path argument overrides the default path.
  _zt_jobinit(&alone, path);
  EXPECT_EQ(text(alone.cluster()), "/type");
  EXPECT_EQ(text(alone.account()), "acct-type");
  EXPECT_EQ(text(alone.subjobstatus().value()), "blocked");
  EXPECT_EQ(text(alone.path()), "/p");
}

// ZTJOBID and ZTPGRPID fill the pid and pgrp of a job that has none. A job whose pid is already
// set keeps it.
TEST_F(ApiSubmitTest, JobsFromInsideAJobTakeItsIds) {
  TestSupervisor supervisor;
  startSupervisor(supervisor);
  aimAt(&supervisor);
  // Variables are set only around the call and removed after it, so later tests do not see them.
  setenv("ZTJOBID", "41", 1);
  setenv("ZTPGRPID", "40", 1);
  ZtJobList jobs, submitted;
  jobs.push(std::make_unique<ZtJob>());
  ZtJob* own = new ZtJob;
  own->pid(5);
  jobs.push(own);
  // The third argument of 1 sends the submission as tag 232 rather than 200.
  EXPECT_EQ(ztsubmit(jobs, submitted, 1), 1);
  unsetenv("ZTJOBID");
  unsetenv("ZTPGRPID");
  std::vector<TestReceived> in = supervisor.received();
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].message->tag(), 232);
  const ZtJobList& sent = jobsOf(in[0]);
  ASSERT_EQ(sent.length(), 2);
  // The first job had no pid, so it takes 41 and 40 from the environment.
  EXPECT_EQ(sent.get(0)->pid(), 41);
  EXPECT_EQ(sent.get(0)->pgrp(), 40);
  // The reply's job 78 replaces the list's contents here, since submitted started empty.
  EXPECT_EQ(sent.get(1)->pid(), 5);
  EXPECT_EQ(submitted.get(0)->id(), 78);
}

// Each job with a priority agenda is split into a companion that holds the priority items and the
// job itself with the rest. The companion comes first in the submission.
TEST_F(ApiSubmitTest, PriorityAgendaGoesFirstInACompanionJob) {
  auto config = std::make_shared<ZtConfig>();
  // The limit is read from the supervisor by a tag 111 request before the submission.
  config->option(ZtString("supervisor_p_agenda_max"), ZtString("3"));
  TestSupervisor supervisor;
  // Tag 111 is scripted before startSupervisor, so the limit request is answered as well.
  supervisor.script(111, reply(1, config));
  startSupervisor(supervisor);
  aimAt(&supervisor);

  ZtJobList jobs, submitted;
  ZtJob* flagged = new ZtJob;  // flag only: first, last and middle go first
  flagged->name(ZtString("five"));
  flagged->flags(ZT_JOB_FLAG_P_AGENDA);
  // Five items with the flag only: the first, last and middle go first, giving "1,5,3". The job
  // keeps "2,4", and the companion's cpus equal its item count, 3.
  for (const char* n : {"1", "2", "3", "4", "5"}) flagged->agenda().push(work(n));
  jobs.push(flagged);
  // With two items both go to the companion, leaving the job an empty agenda.
  ZtJob* two = new ZtJob;  // one or two items all go first
  two->flags(ZT_JOB_FLAG_P_AGENDA);
  for (const char* n : {"a", "b"}) two->agenda().push(work(n));
  jobs.push(two);
  // Named items each remove one matching entry. From x,y,z,y, removing y and z leaves x,y, and the
  // companion takes the given priority and cpus.
  ZtJob* named = new ZtJob;  // the named items leave the job
  named->p_agenda_priority(60);
  named->p_agenda_cpus(4);
  for (const char* n : {"x", "y", "z", "y"}) named->agenda().push(work(n));
  for (const char* n : {"y", "z"}) named->p_agenda().push(work(n));
  jobs.push(named);
  // Four named items exceed the limit of 3, so this job is reported and left out of the
  // submission.
  ZtJob* greedy = new ZtJob;  // more than the supervisor allows
  greedy->name(ZtString("greedy"));
  for (const char* n : {"1", "2", "3", "4"}) {
    greedy->agenda().push(work(n));
    greedy->p_agenda().push(work(n));
  }
  jobs.push(greedy);

  testing::internal::CaptureStderr();
  // The call still succeeds for the other jobs.
  ASSERT_EQ(ztsubmit(jobs, submitted), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: job (name[\"greedy\"]) has requested more p-agenda items[4] than the supervisor "
            "allows (supervisor_p_agenda_max[3])... job NOT submitted\n");

  std::vector<TestReceived> in = supervisor.received();
  // The limit is asked for once for the whole list, not once per job.
  ASSERT_EQ(in.size(), 2u);  // the limit once, then the submission
  EXPECT_EQ(in[0].message->tag(), 111);
  const ZtJobList& sent = jobsOf(in[1]);
  // Three jobs were split into three pairs, 6 jobs in all, and the oversized job is absent.
  ASSERT_EQ(sent.length(), 6);
  struct Row {
    const char* agenda;
    bool flag;
    int priority;
    int cpus;
  };
  // Rows come in pairs: companion, then job. Priority -1 and cpus 1 are what a job that was not
  // given them carries.
  const Row rows[] = {
      {"1,5,3", true, -1, 3}, {"2,4", false, -1, 1}, {"a,b", true, -1, 2},
      {"", false, -1, 1},     {"y,z", true, 60, 4},  {"x,y", false, -1, 1},
  };
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const ZtJob& j = *sent.get(i);
    EXPECT_EQ(names(j.agenda()), rows[i].agenda);
    EXPECT_EQ((j.flags() & ZT_JOB_FLAG_P_AGENDA) != 0, rows[i].flag);
    EXPECT_EQ(j.priority(), rows[i].priority);
    EXPECT_EQ(j.cpus(), rows[i].cpus);
  }
  // Both halves keep the caller's priority agenda.
  EXPECT_EQ(names(sent.get(4)->p_agenda()), "y,z");
  // The job half keeps the caller's priority agenda too.
  EXPECT_EQ(names(sent.get(5)->p_agenda()), "y,z");
  // The caller keeps its jobs, changed in place; the companions are gone.
  ASSERT_EQ(jobs.length(), 4);
  // The caller's first job was changed in place to the remaining items.
  EXPECT_EQ(names(jobs.get(0)->agenda()), "2,4");
  // The refused job comes back untouched.
  EXPECT_EQ(names(jobs.get(3)->agenda()), "1,2,3,4");
}

// A priority agenda equal to the limit passes and one item more fails: 3 items are sent as a pair,
// while 4 are refused.
TEST_F(ApiSubmitTest, APriorityAgendaOfExactlyTheLimitGoesAndOneMoreDoesNot) {
  struct Case {
    int items;
    int sent;          // jobs in the submission
    const char* err;   // standard error
  };
  // sent is 2 for the companion and the job, or 0 when nothing was submitted.
  const Case kCases[] = {
      {3, 2, ""},
      {4, 0,
       "ERROR: job (name[\"edge\"]) has requested more p-agenda items[4] than the supervisor "
       "allows (supervisor_p_agenda_max[3])... job NOT submitted\n"},
  };
  auto config = std::make_shared<ZtConfig>();
  config->option(ZtString("supervisor_p_agenda_max"), ZtString("3"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.items);
    TestSupervisor supervisor;
    supervisor.script(111, reply(1, config));
    startSupervisor(supervisor);
    aimAt(&supervisor);
    ZtJobList jobs, submitted;
    ZtJob* job = new ZtJob;
    job->name(ZtString("edge"));
    for (const char* n : {"1", "2", "3", "4", "5"}) job->agenda().push(work(n));
    for (int i = 0; i < c.items; ++i) job->p_agenda().push(work(std::to_string(i + 1).c_str()));
    jobs.push(job);
    testing::internal::CaptureStderr();
    // The return value is not checked; the error text and the messages show the outcome.
    ztsubmit(jobs, submitted);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    std::vector<TestReceived> in = supervisor.received();
    ASSERT_GE(in.size(), 1u);
    EXPECT_EQ(in[0].message->tag(), 111);
    // When the only job is refused, a submission message may not follow at all. Both that case and
    // an empty one count as 0.
    EXPECT_EQ(in.size() > 1 ? jobsOf(in[1]).length() : 0, c.sent);
  }
}

// A configuration without supervisor_p_agenda_max sets no limit, so all five priority items still
// split off into a companion.
TEST_F(ApiSubmitTest, WithoutALimitAnyPriorityAgendaGoes) {
  TestSupervisor supervisor;
  // The limit request is still made and answered with an empty configuration.
  supervisor.script(111, reply(1, std::make_shared<ZtConfig>()));
  startSupervisor(supervisor);
  aimAt(&supervisor);
  ZtJobList jobs, submitted;
  ZtJob* j = new ZtJob;
  for (const char* n : {"1", "2", "3", "4", "5"}) {
    j->agenda().push(work(n));
    j->p_agenda().push(work(n));
  }
  jobs.push(j);
  ASSERT_EQ(ztsubmit(jobs, submitted), 1);
  std::vector<TestReceived> in = supervisor.received();
  ASSERT_EQ(in.size(), 2u);
  // The message after the limit request carries the companion and the job.
  EXPECT_EQ(jobsOf(in[1]).length(), 2);
}

// Each kind of answer sets the API error without printing anything. Tag 1 with jobs succeeds. Tag
// 3 with an error text takes that text, and without one gives 2051. Tag 4 with an error gives its
// code. A blank answer or a record that is not a job list gives 2052 or 2053.
TEST_F(ApiSubmitTest, SubmissionRepliesSetTheError) {
  struct Case {
    const char* name;
    TestReply answer;
    unsigned char result;
    int error;
    std::string message;
  };
  // error -1 marks success; the message is only compared for the failures.
  const Case cases[] = {
      {"jobs", reply(1, answeredJobs({5})), 1, -1, ""},
      {"refused with a reason", reply(3, std::make_shared<ZtOldError>(ZtString("no quota"))), 0, 100000, "no quota"},
      {"refused without one", reply(3), 0, 2051, "unspecifed error"},
      {"error", reply(4, std::make_shared<ZtError>(2054)), 0, 2054, "access denied"},
      {"blank", reply(1), 0, 2052, "ERROR: data returned blank"},
      {"other record", reply(1, std::make_shared<ZtStringList>()), 0, 2053, "general error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSupervisor supervisor;
    // The default answer applies to every tag, so the single submission gets it.
    supervisor.scriptDefault(c.answer);
    ASSERT_TRUE(supervisor.start()) << supervisor.lastError();
    aimAt(&supervisor);
    // The error is reset so that one case cannot pass on a value left by the case before.
    _zt_api_error = ZtError();
    ZtJobList jobs, submitted;
    jobs.push(std::make_unique<ZtJob>());
    testing::internal::CaptureStderr();
    EXPECT_EQ(ztsubmit(jobs, submitted), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(zterror().integervalue(), c.error);
    if (c.error != -1) {
      EXPECT_EQ(text(zterror().value()), c.message);
    }
    // Only a successful answer adds a job to submitted.
    EXPECT_EQ(submitted.length(), c.result ? 1 : 0);
  }
}

// A supervisor that has been started and then stopped gives an address nothing listens on. Debug
// mode answers submissions locally.
TEST_F(ApiSubmitTest, FailedSubmissionKeepsTheClientsReasonAndDebugModeSendsNothing) {
  TestSupervisor gone;
  // Started only to get an address; it is stopped before any call.
  ASSERT_TRUE(gone.start());
  aimAt(&gone);
  gone.stop();
  ZtJobList jobs, submitted;
  jobs.push(std::make_unique<ZtJob>());
  _zt_api_error = ZtError();
  testing::internal::CaptureStderr();
  // The failure is silent but leaves a client error other than -1.
  EXPECT_EQ(ztsubmit(jobs, submitted), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(zterror().integervalue(), -1);

  TestSupervisor supervisor;
  startSupervisor(supervisor);
  aimAt(&supervisor);
  zt_debug(ZtString("debug.out"));
  // Starting from 9 shows that a debug submission sets the counter back to 1.
  _zt_debug_id = 9;
  EXPECT_EQ(ztsubmit(jobs, submitted), 1);
  // No answer came from a supervisor, so submitted stays empty even though 1 is returned.
  EXPECT_EQ(_zt_debug_id, 1);
  EXPECT_EQ(submitted.length(), 0);
  EXPECT_EQ(supervisor.receivedCount(), 0u);
  ZtJob job;
  // Each debug init takes the current counter as the job id and then advances it, here from 1 to
  // 2.
  EXPECT_EQ(_zt_debug_init_job(&job), 1);
  EXPECT_EQ(job.id(), 1);
  EXPECT_EQ(_zt_debug_id, 2);
  zt_debug(ZtString(""));
  // After debug mode is off the same jobs reach the supervisor again.
  EXPECT_EQ(ztsubmit(jobs, submitted), 1);
  EXPECT_EQ(supervisor.receivedCount(), 1u);
}

// Scripted answers for a tag are used in order. Graphs and posts share tag 1100, so its four
// answers go to two graph calls and then two post calls.
TEST_F(ApiSubmitTest, GraphsCallbacksPostsAndTriggers) {
  auto graph = std::make_shared<ZtJobGraph>();
  graph->jobs().push(std::make_unique<ZtJobNode>());
  graph->jobs().get(0)->job().id(31);
  auto callbacks = std::make_shared<ZtCallbackList>();
  callbacks->push(std::make_unique<ZtCallback>());
  callbacks->get(0)->pid(12);
  TestSupervisor supervisor;
  // The first graph answer carries a graph whose job has id 31; the second is blank.
  supervisor.script(1100, reply(1, graph));
  supervisor.script(1100, reply(1));
  supervisor.script(801, reply(1, callbacks));
  // A callback rejected with an error record sets that record's text as the API error.
  supervisor.script(801, reply(4, std::make_shared<ZtOldError>(ZtString("bad callback"))));
  supervisor.script(1100, reply(1));
  // The second post is answered with tag 3 and no content; ztsubmitpost reports 2054.
  supervisor.script(1100, reply(3));
  supervisor.script(803, reply(1));
  // The second trigger is refused and prints an error line.
  supervisor.script(803, reply(3));
  ASSERT_TRUE(supervisor.start()) << supervisor.lastError();
  aimAt(&supervisor);
  // ZTJOBID becomes the pid of the graph's job node in the message sent.
  setenv("ZTJOBID", "8", 1);

  ZtJobGraph mine, got;
  mine.jobs().push(std::make_unique<ZtJobNode>());
  testing::internal::CaptureStderr();
  EXPECT_EQ(ztsubmitgraph(mine, got), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(got.jobs().length(), 1);
  EXPECT_EQ(got.jobs().get(0)->job().id(), 31);
  testing::internal::CaptureStderr();
  // A blank graph answer fails with an error line on standard error, unlike the other calls.
  EXPECT_EQ(ztsubmitgraph(mine, got), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: data returned blank\n");
  unsetenv("ZTJOBID");

  ZtCallbackList cbs, answered;
  cbs.push(std::make_unique<ZtCallback>());
  EXPECT_EQ(ztsubmitcallback(cbs, answered), 1);
  ASSERT_EQ(answered.length(), 1);
  EXPECT_EQ(answered.get(0)->pid(), 12);
  EXPECT_EQ(ztsubmitcallback(cbs, answered), 0);
  // On failure the caller's callback list is left as it was.
  EXPECT_EQ(text(zterror().value()), "bad callback");
  EXPECT_EQ(cbs.length(), 1);

  ZtPostList posts;
  posts.push(std::make_unique<ZtPost>());
  EXPECT_EQ(ztsubmitpost(posts), 1);
  EXPECT_EQ(posts.length(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ztsubmitpost(posts), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The refused post is silent; the error code is the only sign.
  EXPECT_EQ(zterror().integervalue(), 2054);

  EXPECT_EQ(zttrigger(ZtString("render_done")), 1);
  testing::internal::CaptureStderr();
  // ztsubmitpost and ztsubmitcallback fail silently, while zttrigger prints this line.
  EXPECT_EQ(zttrigger(ZtString("again")), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: couldn't execute event(s).\n");

  std::vector<TestReceived> in = supervisor.received();
  // Eight exchanges in the order the calls were made.
  ASSERT_EQ(in.size(), 8u);
  const int tags[] = {1100, 1100, 801, 801, 1100, 1100, 803, 803};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(in[i].message->tag(), tags[i]) << i;
  ASSERT_EQ(in[0].message->contenttype(), 113);
  const ZtJobGraph* sentGraph = static_cast<const ZtJobGraph*>(in[0].message->content());
  // The graph sent carries ZTJOBID 8 as the job node's pid.
  EXPECT_EQ(sentGraph->jobs().get(0)->job().pid(), 8);
  // Content types: 134 is the post list and 55 is the event's string list.
  ASSERT_EQ(in[4].message->contenttype(), 134);
  ASSERT_EQ(in[6].message->contenttype(), 55);
  const ZtStringList* event = static_cast<const ZtStringList*>(in[6].message->content());
  ASSERT_EQ(event->length(), 1);
  EXPECT_EQ(text(*event->get(0)), "render_done");

  // Failed exchanges are silent.
  supervisor.stop();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ztsubmitgraph(mine, got), 0);
  EXPECT_EQ(ztsubmitcallback(cbs, answered), 0);
  EXPECT_EQ(ztsubmitpost(posts), 0);
  EXPECT_EQ(zttrigger(ZtString("x")), 0);
  // Against a stopped supervisor, all four calls return 0 and print nothing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// --- waiting for a trigger

// Sends one message as a datagram from source to port.
void sendTo(int port, int tag, ZtPack& content, const char* source) {
  // The message packs the caller's object; its content is cleared once packed. Only the packed
  // bytes are sent, framed as one datagram from the given source address.
  ZtMessage m(tag);
  m.content(&content);
  ASSERT_TRUE(m.pack());
  // Detaches the caller's object before the message goes out of scope.
  m.content(nullptr);
  const std::string body(m.packContents(), static_cast<size_t>(m.packSize()));
  ASSERT_TRUE(socktest::sendDatagram(port, socktest::datagramFrame(body), source));
}

// Pid 3 and port 9 are fixed so the withdrawal can be matched to the post that ended the wait.
ZtPost postWith(const char* triggers) {
  ZtPost p;
  p.pid(3);
  p.port(9);
  p.triggers(ZtString(triggers));
  return p;
}

// ztwaitfor in a child of the test, so that the test can play the
// supervisor's sending side meanwhile.  The child's result comes back as
// its exit status.
class Waiter {
 public:
  // The child runs the wait and exits 0 only if ztwaitfor returned 1 and left the trigger text as
  // it was. Any other outcome gives 1.
  Waiter(const char* triggers, int seconds) {
    m_pid = fork();
    if (m_pid == 0) {
      // The child must not write a debug file.
      zt_debug_filename(ZtString(""), 0);
      // Set before the wait in the child only, so it does not affect the parent.
      _zt_waitfor_wait(300);
      ZtString t(triggers);
      _exit(ztwaitfor(t, seconds) == 1 && t == ZtString(triggers) ? 0 : 1);
    }
  }
  ~Waiter() {
    // A child still running when the Waiter goes away is killed and reaped. A failed test
    // therefore leaves no process behind.
    if (m_pid > 0 && !m_done) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  // The child's exit status; -1 when it did not end within ms.
  int result(int ms) {
    // Polls every 20 ms without blocking. A child ended by a signal is also reported as -1, the
    // same as one still running.
    for (int waited = 0; waited < ms; waited += 20) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_done = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t m_pid = -1;
  bool m_done = false;
};

// The waiter registers a post with the supervisor, which names the port it listens on. Only a post
// of tag 1101 from the supervisor's address ends the wait.
TEST_F(ApiSubmitTest, WaitForHearsOnlyTheSupervisorThatTookThePost) {
  TestSupervisor supervisor;
  ASSERT_TRUE(supervisor.start()) << supervisor.lastError();
  aimAt(&supervisor);
  Waiter waiter("done", 0);
  // The first message is the post registration, made before the wait begins.
  ASSERT_TRUE(supervisor.waitReceived(1, 10000));
  std::vector<TestReceived> in = supervisor.received();
  ASSERT_EQ(in[0].message->tag(), 1100);
  ASSERT_EQ(in[0].message->contenttype(), 134);
  const ZtPostList* posts = static_cast<const ZtPostList*>(in[0].message->content());
  ASSERT_EQ(posts->length(), 1);
  const ZtPost& post = *posts->get(0);
  EXPECT_EQ(text(post.triggers()), "done");
  // The port in the post is where the datagrams below are sent.
  const int port = post.port();
  ASSERT_GT(port, 0);

  // Text and statistics do not end the wait; a forged post is not heard.
  ZtStringList words;
  words.push(std::make_unique<ZtString>("progress"));
  // Text (tag 1104) and statistics (tag 1201) from the right address do not end the wait.
  sendTo(port, 1104, words, "127.0.0.1");
  ZtPropertyHash stats;
  sendTo(port, 1201, stats, "127.0.0.1");
  ZtPost forged = postWith("forged");
  sendTo(port, 1101, forged, "127.0.0.2");
  // -1 after 900 ms: the child is still waiting.
  EXPECT_EQ(waiter.result(900), -1);

  ZtPost fired = postWith("done(7)");
  // "done(7)" ends a wait for "done", yet the caller's trigger text stays "done" (checked by the
  // child's exit).
  sendTo(port, 1101, fired, "127.0.0.1");
  EXPECT_EQ(waiter.result(10000), 0);
  // The second message is the withdrawal; received() returns only messages not seen before, hence
  // a size of 1.
  ASSERT_TRUE(supervisor.waitReceived(2, 5000));
  in = supervisor.received();
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].message->tag(), 1102);
  ASSERT_EQ(in[0].message->contenttype(), 133);
  const ZtPost* withdrawn = static_cast<const ZtPost*>(in[0].message->content());
  EXPECT_EQ(text(withdrawn->triggers()), "done(7)");
  // The withdrawal carries the post that fired, with its pid 3 and triggers.
  EXPECT_EQ(withdrawn->pid(), 3);
}

// A one-second wait ends on its own, still returning 1, and then withdraws its post. Without a
// free descriptor the wait returns 0 and the process carries on.
TEST_F(ApiSubmitTest, WaitForStopsAfterItsTimeAndSurvivesAPortItCannotOpen) {
  TestSupervisor supervisor;
  ASSERT_TRUE(supervisor.start()) << supervisor.lastError();
  aimAt(&supervisor);
  auto start = std::chrono::steady_clock::now();
  Waiter waiter("never", 1);
  // Exit 0 means ztwaitfor returned 1 even though nothing fired.
  EXPECT_EQ(waiter.result(10000), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  // The timeout is not cut short.
  EXPECT_GE(took, std::chrono::seconds(1));
  ASSERT_TRUE(supervisor.waitReceived(2, 5000));
  std::vector<TestReceived> in = supervisor.received();
  // in[1] is the withdrawal sent after the timeout.
  EXPECT_EQ(in[1].message->tag(), 1102);

  // Without a port to listen on the call fails; the process lives on.
  int status = 0;
  // A soft limit of 0 open files in the child alone leaves no descriptor for the listening port.
  const std::string out = runInChild(
      [] {
        zt_debug_filename(ZtString(""), 0);
        {
          // The same calls once with descriptors to spare, so that the
          // sanitizers' checks of them are settled before none are left.
          ZtMediator warm;
          warm.openport(0, 0, 2);
        }
        struct rlimit none = {0, 0};
        // The hard limit is kept, since only the soft limit is lowered.
        getrlimit(RLIMIT_NOFILE, &none);
        none.rlim_cur = 0;
        setrlimit(RLIMIT_NOFILE, &none);
        ZtString t("x");
        // The process has to reach this line, which proves the failure did not end it.
        std::printf("returned %d\n", ztwaitfor(t, 1));
      },
      &status);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("returned 0\n"), std::string::npos) << out;

  // A supervisor that cannot be reached, or refuses the post: nothing to
  // wait for.  A wait without an end of its own runs in a child, so that a
  // call that waits after all fails the test instead of hanging it.
  auto waitWithoutEnd = [] {
    return runInChild(
        [] {
          ZtString t("x");
          const int r = ztwaitfor(t, 0);
          std::printf("returned %d, error %d %s\n", r, zterror().integervalue(),
                      text(zterror().value()).c_str());
        },
        nullptr, 20);
  };
  supervisor.stop();
  // An unreachable supervisor: 0 and no error set.
  EXPECT_EQ(waitWithoutEnd(), "returned 0, error -1 none\n");
  TestSupervisor refusing;
  // Tag 3 without content gives 2054, and tag 4 with an error record gives that record's code and
  // text.
  refusing.script(1100, reply(3));
  refusing.script(1100, reply(4, std::make_shared<ZtOldError>(ZtString("no posts"))));
  ASSERT_TRUE(refusing.start()) << refusing.lastError();
  aimAt(&refusing);
  // Each run starts a new child, so each call takes the next scripted answer.
  EXPECT_EQ(waitWithoutEnd(), "returned 0, error 2054 access denied\n");
  EXPECT_EQ(waitWithoutEnd(), "returned 0, error 100000 no posts\n");
  // Two registrations and no withdrawal, since neither post was taken.
  EXPECT_EQ(refusing.receivedCount(), 2u);  // no withdrawal of what was not taken
}

// --- jobs in files

TEST_F(ApiSubmitTest, ArchiveAndRecoverEveryForm) {
  // Each form is written and read back; the reader's format 0 accepts either the binary or the XML
  // form.
  ZtJob job;
  job.name(ZtString("kept"));
  // A password is set so it is part of what gets written.
  job.password(ZtString("pw"));
  job.agenda().push(work("f1"));
  struct Case {
    const char* name;
    int writeFormat;
    int readFormat;
  };
  // Pairs of write and read format; writing 7 and reading 3 still round-trips.
  const Case cases[] = {
      {"binary", 1, 1}, {"binary, other format", 7, 3}, {"xml", 2, 2},
      {"binary, any form", 1, 0}, {"xml, any form", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / (std::string("job-") + std::to_string(c.writeFormat) + "-" +
                                       std::to_string(c.readFormat));
    // The result is positive on success.
    const int written = ztarchivejob(ZtString(path.c_str()), job, c.writeFormat);
    ASSERT_GT(written, 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The archive is created with mode 0600 in every case listed.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ZtJob back;
    EXPECT_GT(ztrecoverjob(ZtString(path.c_str()), back, c.readFormat), 0);
    EXPECT_EQ(text(back.name()), "kept");
    EXPECT_EQ(names(back.agenda()), "f1");
  }

  // Any form also reads an XML job list, taking its first job.
  ZtJobList list;
  // Copies of the same job; only the first is renamed, so reading "first" shows which one is
  // taken.
  list.push(std::make_unique<ZtJob>(job));
  list.get(0)->name(ZtString("first"));
  list.push(std::make_unique<ZtJob>(job));
  const std::string listPath = folder / "list.xml";
  // Written by the list itself as XML.
  ASSERT_GT(list.archiveXML(ZtString(listPath.c_str())), 0);
  ZtJob first;
  EXPECT_GT(ztrecoverjob(ZtString(listPath.c_str()), first, 0), 0);
  EXPECT_EQ(text(first.name()), "first");

  ZtJob none;
  // A missing file yields 0.
  EXPECT_EQ(ztrecoverjob(ZtString((folder / "missing").c_str()), none, 0), 0);
  // A folder that does not exist cannot be written, and the call returns 0.
  EXPECT_EQ(ztarchivejob(ZtString((folder / "no/such/dir").c_str()), job, 1), 0);
}

// A control character and a lone Latin-1 byte cannot be written as XML. The call fails with
// ZtErr::XmlText and leaves any file already at the path untouched.
TEST_F(ApiSubmitTest, AnXmlArchiveRefusesATextItCannotCarry) {
  ZtJob job;
  // \x01 is a control character and \xe9 on its own is not valid UTF-8.
  job.name(ZtString("ctl\x01 and latin1 \xe9"));
  const std::string path = folder / "job.xml";
  {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("earlier archive", f);
    std::fclose(f);
  }
  // The error is reset so the code read afterwards comes from this call.
  zterror().value(-1);
  EXPECT_EQ(ztarchivejob(ZtString(path.c_str()), job, 2), 0);
  EXPECT_EQ(zterror().integervalue(), ZtErr::XmlText);
  EXPECT_EQ(text(zterror().value()),
            "couldn't write name of job as xml - text holds a control character or invalid utf-8");
  ZtJob untouched;
  // The earlier content is not a job, so reading it as XML fails.
  EXPECT_EQ(ztrecoverjob(ZtString(path.c_str()), untouched, 2), 0);
  std::FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char kept[32] = {};
  // The 15 bytes of "earlier archive" are still there, unchanged.
  EXPECT_EQ(std::fread(kept, 1, sizeof kept - 1, f), 15u);
  std::fclose(f);
  EXPECT_STREQ(kept, "earlier archive");

  // The binary form carries the text.
  EXPECT_GT(ztarchivejob(ZtString(path.c_str()), job, 1), 0);
  // The binary form round-trips the same bytes unchanged.
  ZtJob back;
  EXPECT_GT(ztrecoverjob(ZtString(path.c_str()), back, 1), 0);
  // Both bytes come back as written.
  EXPECT_EQ(text(back.name()), "ctl\x01 and latin1 \xe9");
}

}  // namespace

}  // namespace zt_api_submit_test
