// The API's state and small functions, the error model, pings, the command
// sender with every wrapper, the constants and the id texts, against the
// test supervisor and the test worker on 127.0.0.1.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "api/ZtApi.h"
#include "common/job/ZtBumpCommand.h"
#include "common/job/ZtCallbackId.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtModifyCommand.h"
#include "common/job/ZtWorkId.h"
#include "common/messaging/ZtResult.h"
#include "common/settings/ZtDefaults.h"
#include "utils/diag/ZtIntro.h"
#include "utils/diag/ZtOldError.h"
#include "utils/record/ZtStringList.h"
#include "utils/text/ZtRange.h"

// Apart from the other test files compiled in the same batch.
namespace zt_api_commands_test {

using apitest::ApiTest;
using apitest::text;

namespace {

// Writes each entry's value text, separated by spaces, with "null" for a null entry, so a list
// compares as one string such as "99 1 2.3".
template <class L>
std::string ids(const L& list) {
  std::string s;
  for (int i = 0; i < list.length(); ++i) {
    if (!s.empty()) s += " ";
    s += list.get(i) ? text(list.get(i)->value()) : "null";
  }
  return s;
}

// A text and what each of the three id parsers makes of it.
struct IdCase {
  const char* text;
  const char* jobs;
  const char* works;
  const char* callbacks;
};

// Runs the job, work and callback id parsers over the case's text (each
// answers 0) and compares each list, written by show, with the case.
template <class Show>
void expectIds(const IdCase& c, Show show) {
  SCOPED_TRACE(c.text);
  ZtJobIdList jobs;
  ZtWorkIdList works;
  ZtCallbackIdList callbacks;
  // All three parsers read the same text. Each returns 0 even when it adds nothing, as with "" or
  // past the limits, so only the lists tell what was accepted.
  EXPECT_EQ(_zt_interprit_jobids(ZtString(c.text), jobs), 0);
  EXPECT_EQ(_zt_interprit_workids(ZtString(c.text), works), 0);
  EXPECT_EQ(_zt_interprit_callbackids(ZtString(c.text), callbacks), 0);
  EXPECT_EQ(show(jobs), c.jobs);
  EXPECT_EQ(show(works), c.works);
  EXPECT_EQ(show(callbacks), c.callbacks);
}

// A current peer's answer to a command: job ids 1 and 2.3, work id 4:w,
// callback id 5^6.
std::shared_ptr<ZtResult> result() {
  auto r = std::make_shared<ZtResult>();
  r->jobids().push(std::make_unique<ZtJobId>(1));
  // ZtJobId(2, 3) shows as "2.3", ZtWorkId(4, "w") as "4:w" and ZtCallbackId(5, 6) as "5^6" in
  // ids().
  r->jobids().push(std::make_unique<ZtJobId>(2, 3));
  r->workids().push(std::make_unique<ZtWorkId>(4, ZtString("w")));
  r->callbackids().push(std::make_unique<ZtCallbackId>(5, 6));
  return r;
}

// A reply with tag 1 and peer version 530 unless told otherwise; the reply rows use version 500
// for an older peer.
TestReply replyWith(std::shared_ptr<ZtPack> content, int tag = 1, int version = 530) {
  TestReply r = TestReply::withTag(tag);
  r.content = std::move(content);
  r.version = version;
  return r;
}

// An old-style error record with the given text. Under tag 4 its text becomes zterror()'s message,
// as the last checks of RepliesOtherThanAResult show.
std::shared_ptr<ZtPack> oldError(const char* t) { return std::make_shared<ZtOldError>(ZtString(t)); }

}  // namespace

class ZtApiState : public ApiTest {};

TEST_F(ZtApiState, SettingsAndSmallFunctions) {
  // The configuration gives the fallback timeout and log path that the checks below read back.
  folder.write("etc/zt.conf", "client_timeout = 777\nsupervisor_logpath = /logs/sup\n");
  struct Case {
    int set;
    int got;
  };
  // A timeout of 0 or below falls back to the configured 777; any positive value, down to 1, is
  // kept as set.
  for (const Case& c : {Case{0, 777}, Case{-5, 777}, Case{1, 1}, Case{2500, 2500}}) {
    SCOPED_TRACE(c.set);
    ztsettimeout(c.set);
    EXPECT_EQ(ztgettimeout(), c.got);
  }

  ztsetsupervisor(ZtString("farm-head:9"));
  // The getter returns the global itself, not a copy, so the two addresses match.
  EXPECT_EQ(&ztgetsupervisor(), &_zt_supervisor);
  EXPECT_EQ(text(ztgetsupervisor()), "farm-head:9");
  // An empty text clears the override.
  ztsetsupervisor(ZtString(""));
  EXPECT_EQ(text(ztgetsupervisor()), "");

  // An empty client log path falls back to the configured supervisor_logpath, while USE_SUPERVISOR
  // is kept as given.
  ztsetclientlogpath(ZtString(""));
  EXPECT_EQ(text(ztgetclientlogpath()), "/logs/sup");
  ztsetclientlogpath(ZtString("USE_SUPERVISOR"));
  EXPECT_EQ(text(ztgetclientlogpath()), "USE_SUPERVISOR");

  EXPECT_EQ(&zterror(), &_zt_api_error);
  // Nothing in this fresh fixture has set an error, so the number is -1.
  EXPECT_EQ(zterror().integervalue(), -1);
  EXPECT_EQ(text(ztversion()), "6.10-1");
  EXPECT_EQ(ztsupervisorlock(), 1);
  EXPECT_EQ(ztsupervisorunlock(), 1);
  // ztsleep returns 0 for both zero and negative seconds.
  EXPECT_EQ(ztsleep(0), 0);
  EXPECT_EQ(ztsleep(-1), 0);
  EXPECT_FALSE(ztthishostname().length() == 0);
  EXPECT_EQ(text(ztcurrentuser()), text(ZtClient::currentuser()));
  EXPECT_EQ(text(ztcurrentdomain()), ".");
  // These codes sit on each side of both ranges. Only 200 to 299 count as job commands and only
  // 600 to 699 as work commands.
  for (int code : {199, 200, 299, 300, 599, 600, 699, 700}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(_zt_is_job_command(code), code >= 200 && code <= 299);
    EXPECT_EQ(_zt_is_work_command(code), code >= 600 && code <= 699);
  }
}

// The path given at initialisation sets the installation directory: "/opt/zt/lib/libzt.so" gives
// "/opt/zt/". The reset before and after keeps this global setting from coming from, or leaking
// into, another test.
TEST_F(ZtApiState, InitOffersTheInstallationDirectory) {
  ZtDefaultsTesting::resetInstallationDirectory();
  _zt_init_api(ZtString("/opt/zt/lib/libzt.so"), 2);
  EXPECT_EQ(text(zt_default_get_ztdir()), "/opt/zt/");
  ZtDefaultsTesting::resetInstallationDirectory();
}

TEST_F(ZtApiState, CurrentTimeAsksTheSupervisorsClock) {
  TestSupervisor supervisor;
  ASSERT_TRUE(supervisor.start()) << supervisor.lastError();
  ports(supervisor.port(), apitest::deadPort());
  // The returned time is only checked to be positive; the request's tag is checked below.
  int now = ztcurrenttime();
  EXPECT_GT(now, 0);
  ASSERT_TRUE(supervisor.waitReceived(1));
  EXPECT_EQ(supervisor.received()[0].message->tag(), 107);
}

TEST_F(ZtApiState, ConstantsByExactName) {
  struct Case {
    const char* name;
    int value;
  };
  // The lookup is by exact name. Any text not in the table gives 0, including a lower-case name or
  // one with a trailing blank.
  const Case kCases[] = {
      {"ZT_COMMAND_REMOVE_JOB", 201}, {"ZT_COMMAND_KILL_JOB", 207},
      {"ZT_COMMAND_PREEMPT_JOB", 209}, {"ZT_COMMAND_BLOCK_JOB", 210},
      {"ZT_COMMAND_MODIFY_JOB", 211}, {"ZT_COMMAND_UNBLOCK_JOB", 215},
      {"ZT_COMMAND_SUSPEND_JOB", 216}, {"ZT_COMMAND_RESUME_JOB", 217},
      {"ZT_COMMAND_REQUEUE_JOB", 219}, {"ZT_COMMAND_RETRY_JOB", 220},
      {"ZT_COMMAND_RESUBMIT_JOB", 221}, {"ZT_COMMAND_BUMP_JOB", 223},
      {"ZT_COMMAND_MIGRATE_JOB", 224}, {"ZT_COMMAND_SHOVE_JOB", 225},
      {"ZT_COMMAND_FAIL_JOB", 226}, {"ZT_COMMAND_RETIRE_JOB", 227},
      {"ZT_COMMAND_RESET_JOB", 231}, {"ZT_COMMAND_RETRY_WORK", 604},
      {"ZT_COMMAND_KILL_WORK", 605}, {"ZT_COMMAND_INTERRUPT_WORK", 606},
      {"ZT_COMMAND_PREEMPT_WORK", 607}, {"ZT_COMMAND_BLOCK_WORK", 608},
      {"ZT_COMMAND_MODIFY_WORK", 609}, {"ZT_COMMAND_UNBLOCK_WORK", 610},
      {"ZT_COMMAND_SUSPEND_WORK", 611}, {"ZT_COMMAND_RESUME_WORK", 612},
      {"ZT_COMMAND_REQUEUE_WORK", 613}, {"ZT_COMMAND_COMPLETE_WORK", 614},
      {"ZT_COMMAND_RETIRE_WORK", 615}, {"ZT_ADMIN_ORDER_ACTION_SET", 1},
      {"ZT_ADMIN_ORDER_ACTION_UNSET", 2}, {"ZT_ADMIN_ORDER_ACTION_MANAGE_USER", 3},
      {"ZT_ADMIN_ORDER_ACTION_MANAGE_GROUP", 4}, {"ZT_ADMIN_ORDER_ACTION_RESYNC", 5},
      {"ZT_ADMIN_ORDER_ACTION_BACKUP", 6}, {"ZT_ADMIN_ORDER_ACTION_RESET", 8},
      {"ZT_ADMIN_ORDER_ACTION_REFRESH_WORKERS", 9}, {"ZT_ADMIN_ORDER_ACTION_UPDATE_WORKERS", 10},
      {"ZT_ADMIN_ORDER_ACTION_REVERIFY_WORKERS", 12}, {"ZT_REVERSE", 1},
      // Not in the table: lower case, empty, the codes the sender accepts
      // without a name.
      {"zt_command_bump_job", 0}, {"zt_reverse", 0}, {"", 0},
      {"ZT_COMMAND_INTERRUPT_JOB", 0}, {"ZT_COMMAND_REMOVE_CALLBACK", 0},
      {"ZT_COMMAND_BUMP_JOB ", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ztCONST(ZtString(c.name)), c.value);
  }
}

TEST_F(ZtApiState, IdTexts) {
  // Each row gives a text, then the job, work and callback ids parsed from it. "1-3.0-1" pairs
  // every job with every instance. A bare number counts for all three kinds, while ":" names only
  // works and "^" only callbacks. "8." keeps job 8 alone.
  const IdCase kCases[] = {
      {"1-3.0-1", "1.0 1.1 2.0 2.1 3.0 3.1", "", ""},
      {"5", "5", "5", "5"},
      {"5,7", "5 7", "5 7", "5 7"},
      {"5:a", "", "5:a", ""},
      {"7:a.b", "", "7:a.b", ""},
      {"4^1,3", "", "", "4^1 4^3"},
      {"4.1", "4.1", "", ""},
      {"4^1.2", "", "", "4^1"},
      {"", "", "", ""},
      {"8.", "8", "", ""},
      // More ids than one text may name: nothing.
      {"1-8000.1-8000", "", "", ""},
      {"1-8000^1-8000", "", "", ""},
      {"1-262145:a", "", "", ""},
      {"1-262145", "", "", ""},
  };
  for (const IdCase& c : kCases) expectIds(c, [](const auto& list) { return ids(list); });
  // As many as one text may name.
  {
    ZtJobIdList most;
    _zt_interprit_jobids(ZtString("1-512.1-512"), most);
    // 512 × 512 = 262144, exactly ZT_MAX_IDS.
    EXPECT_EQ(most.length(), ZT_MAX_IDS);
  }
  // Ids are appended to what the list holds.
  ZtJobIdList jobs;
  jobs.push(std::make_unique<ZtJobId>(9));
  // 9 stays first because parsed ids are appended to the list.
  _zt_interprit_jobids(ZtString("5"), jobs);
  EXPECT_EQ(ids(jobs), "9 5");
  ZtJobIdList subs;
  // "5.*" gives job 5 alone, with no instance.
  _zt_interprit_jobids(ZtString("5.*"), subs);
  EXPECT_EQ(ids(subs), "5");
}

// Texts at and past the id limit (262144 = 2^18) and the range limit
// (16777216 = 2^24 values in one range): the whole list or nothing.  Each
// list is written as "count first last"; "0" is the empty list.
TEST_F(ZtApiState, IdTextsAtTheLimits) {
  // The limits are asserted first so that the numbers in the rows below hold.
  ASSERT_EQ(ZT_MAX_IDS, 262144);
  ASSERT_EQ(ZtRange::kMaxValues, 16777216);
  // "3-2147483647x1073741822" steps by 1073741822 and gives 3, 1073741825 and 2147483647: three
  // ids, the last at the top of int. "1-131072,1-131073" adds up to 262145, one past the limit, so
  // nothing is kept.
  const IdCase kCases[] = {
      // One range: exactly the limit, one past it.
      {"1-262144", "262144 1 262144", "262144 1 262144", "262144 1 262144"},
      {"1-262145", "0", "0", "0"},
      {"262145-1", "0", "0", "0"},
      {"0-2147483647x8191", "0", "0", "0"},
      {"0-2147483647X8192", "0", "0", "0"},
      {"3-2147483647x1073741822", "3 3 2147483647", "3 3 2147483647", "3 3 2147483647"},
      // Items add up; repeated values count.
      {"1-131072,1-131073", "0", "0", "0"},
      {"1-131072,1-131072,9", "0", "0", "0"},
      {"4,9,4", "3 4 4", "3 4 4", "3 4 4"},
      // A range of 2^24 values is held, then too many ids; one past it adds
      // nothing and ends the range text: no job, no id.
      {"1-16777216", "0", "0", "0"},
      {"1-16777216,5", "0", "0", "0"},
      {"1-16777217", "0", "0", "0"},
      {"1-16777217,5", "0", "0", "0"},
      {"5,1-16777217", "1 5 5", "1 5 5", "1 5 5"},
      // Jobs times instances or callbacks.
      {"1-512.1-512", "262144 1.1 512.512", "0", "0"},
      {"1-512.1-513", "0", "0", "0"},
      {"1-2.1-131073", "0", "0", "0"},
      {"5.1-262145", "0", "0", "0"},
      {"5-7.2-1", "6 5.2 7.1", "0", "0"},
      {"1-512^1-512", "0", "0", "262144 1^1 512^512"},
      {"1-512^1-513", "0", "0", "0"},
      // An inner range that names nothing leaves the jobs alone.
      {"2.1-16777217", "1 2 2", "0", "0"},
      {"2^1-16777217", "0", "0", "1 2 2"},
      {"1-9.x", "9 1 9", "0", "0"},
      {"1-262145.x", "0", "0", "0"},
      {"1-262145.1-16777217", "0", "0", "0"},
      {"1-262144.1-16777216", "0", "0", "0"},
      // Works: the jobs alone count.
      {"1-3:n", "0", "3 1:n 3:n", "0"},
      {"1-262145:n", "0", "0", "0"},
      {"1-16777217:n", "0", "0", "0"},
      // A misplaced separator names nothing, however many ids follow.
      {"1-262145:a.1", "0", "0", "0"},
      {"1.2:3-9", "1 1.2 1.2", "0", "0"},
      {"1^2.1-262145", "0", "0", "1 1^2 1^2"},
      // Blanks and a text cut short.
      {" 3 - 1 . 2", "3 3.2 1.2", "0", "0"},
      {"1-", "0", "0", "0"},
      {"-", "0", "0", "0"},
      {".", "0", "0", "0"},
      {"x.1-9", "0", "0", "0"},
  };
  // Renders a list as its count and its first and last values, or "0" when it is empty, so lists
  // of 262144 ids compare as short strings.
  auto shape = [](const auto& list) {
    if (list.length() == 0) return std::string("0");
    return std::to_string(list.length()) + " " + text(list.get(0)->value()) + " " +
           text(list.get(list.length() - 1)->value());
  };
  for (const IdCase& c : kCases) expectIds(c, shape);
}

class ZtApiPings : public ApiTest {};

// Supervisor and worker both answer tag 400 with the row's reply, and all three pings must write
// the texts the row lists. Refusal, an error reply and an unexpected record leave the text at "-",
// and the ping returns what the row lists.
TEST_F(ZtApiPings, RepliesMakeTheExpectedTexts) {
  auto intro = std::make_shared<ZtIntro>(ZtString("zeft 6.10"));
  auto other = std::make_shared<ZtStringList>();
  struct Case {
    const char* name;
    TestReply reply;
    int result;
    const char* supervisor;  // ztping's text ("-" when untouched)
    const char* worker;      // ztworkerping's
    const char* host;        // zthostping's
  };
  const Case kCases[] = {
      {"no content", TestReply::withTag(1), 1, "127.0.0.1 <3.0-8", "127.0.0.1 <3.0-22",
       "127.0.0.1 <3.0-22"},
      {"old error", replyWith(oldError("busy")), 1, "127.0.0.1 busy", "127.0.0.1 busy",
       "127.0.0.1 busy"},
      {"intro", replyWith(intro), 1, "127.0.0.1 MAC zeft 6.10", "127.0.0.1 MAC zeft 6.10",
       "127.0.0.1 zeft 6.10"},
      {"other record", replyWith(other), 1, "-", "-", "-"},
      {"refused", TestReply::withTag(3), 0, "-", "-", "-"},
      {"error", replyWith(oldError("busy"), 4), 0, "-", "-", "-"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestSupervisor supervisor;
    supervisor.script(400, c.reply);
    ASSERT_TRUE(supervisor.start()) << supervisor.lastError();
    TestWorker worker;
    worker.script(400, c.reply);
    ASSERT_TRUE(worker.start()) << worker.lastError();
    ports(supervisor.port(), worker.port());

    // Pre-filled with "-" so an output the ping leaves alone is visible.
    ZtString s("-"), w("-"), h("-");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ztping(s), c.result);
    EXPECT_EQ(ztworkerping(ZtString("127.0.0.1"), w), c.result);
    EXPECT_EQ(zthostping(ZtString("127.0.0.1"), worker.port(), h), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // MAC stands for the MAC address the reply envelope carried: as the
    // worker and the supervisor run here, the same for both.
    std::string mac;
    ZtMessage probe;
    std::string expectedS = c.supervisor, expectedW = c.worker;
    const std::string got = text(s);
    // The part found where "MAC" sits in the expected supervisor text is read from the actual text
    // up to the next blank. It must be 17 characters, and it then replaces "MAC" in both expected
    // texts.
    size_t at = expectedS.find("MAC");
    if (at != std::string::npos && got.size() > at) {
      size_t end = got.find(' ', at);
      mac = got.substr(at, end - at);
      EXPECT_EQ(mac.size(), 17u) << got;
      expectedS.replace(at, 3, mac);
      expectedW.replace(expectedW.find("MAC"), 3, mac);
    }
    EXPECT_EQ(text(s), expectedS);
    EXPECT_EQ(text(w), expectedW);
    EXPECT_EQ(text(h), c.host);

    // The worker received two pings, from ztworkerping and zthostping, each with tag 400 and no
    // content.
    ASSERT_TRUE(supervisor.waitReceived(1));
    ASSERT_TRUE(worker.waitReceived(2));
    for (const TestReceived& r : worker.received()) {
      EXPECT_EQ(r.message->tag(), 400);
      EXPECT_EQ(r.message->content(), nullptr);
    }
  }
}

TEST_F(ZtApiPings, HostArgumentAndSilentFailures) {
  TestSupervisor supervisor;
  ASSERT_TRUE(supervisor.start()) << supervisor.lastError();
  const int dead = apitest::deadPort();
  ports(supervisor.port(), dead);
  // The override names a host with nothing on the supervisor port; the
  // ping's host argument replaces it for that call.
  ztsetsupervisor(ZtString("127.0.0.9"));
  ZtString out("-");
  ZtString here("127.0.0.1");
  EXPECT_EQ(ztping(out, &here), 1);
  EXPECT_EQ(text(out), "127.0.0.1 <3.0-8");

  // Nothing listens on either port now. Every ping returns 0, prints nothing and leaves out as
  // "-".
  ports(dead, dead);
  ztsetsupervisor(ZtString("127.0.0.1"));
  out = "-";
  testing::internal::CaptureStderr();
  EXPECT_EQ(ztping(out), 0);
  EXPECT_EQ(ztworkerping(ZtString("127.0.0.1"), out), 0);
  EXPECT_EQ(zthostping(ZtString("127.0.0.1"), dead, out), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(text(out), "-");
}

class ZtApiCommands : public ApiTest {
 protected:
  // Every command test starts with a supervisor that answers all tags with result(), as a current
  // peer, and with the worker port dead.
  void SetUp() override {
    ApiTest::SetUp();
    supervisor.scriptDefault(replyWith(result()));
    ASSERT_TRUE(supervisor.start()) << supervisor.lastError();
    ports(supervisor.port(), apitest::deadPort());
  }
  TestSupervisor supervisor;
};

TEST_F(ZtApiCommands, EveryWrapperSendsItsCodeAndMovesItsIds) {
  using Send = std::function<unsigned char(ZtCommand&, std::string&)>;
  // Each job wrapper gets a list that already holds 99. The expected "99 1 2.3" shows that the
  // reply's ids are appended, not put in its place.
  auto jobs = [](unsigned char (*f)(ZtCommand&, ZtJobIdList&)) {
    return Send([f](ZtCommand& c, std::string& out) {
      ZtJobIdList l;
      l.push(std::make_unique<ZtJobId>(99));
      unsigned char r = f(c, l);
      out = ids(l);
      return r;
    });
  };
  // The work wrappers start from an empty list.
  auto works = [](unsigned char (*f)(ZtCommand&, ZtWorkIdList&)) {
    return Send([f](ZtCommand& c, std::string& out) {
      ZtWorkIdList l;
      unsigned char r = f(c, l);
      out = ids(l);
      return r;
    });
  };
  struct Case {
    const char* name;
    Send send;
    int tag;     // sent
    int action;  // the caller's command afterwards
    const char* ids;
  };
  const char* kJobs = "99 1 2.3";
  const Case kCases[] = {
      {"ztremove", jobs(ztremove), 201, 201, kJobs},
      {"ztkill", jobs(ztkill), 207, 207, kJobs},
      {"ztinterrupt", jobs(ztinterrupt), 208, 208, kJobs},
      {"ztpreempt", jobs(ztpreempt), 209, 209, kJobs},
      {"ztblock", jobs(ztblock), 210, 210, kJobs},
      {"ztunblock", jobs(ztunblock), 215, 215, kJobs},
      {"ztsuspend", jobs(ztsuspend), 216, 216, kJobs},
      {"ztresume", jobs(ztresume), 217, 217, kJobs},
      {"ztrequeue", jobs(ztrequeue), 219, 219, kJobs},
      {"ztretry", jobs(ztretry), 220, 220, kJobs},
      {"ztmigrate", jobs(ztmigrate), 224, 224, kJobs},
      {"ztshove", jobs(ztshove), 225, 225, kJobs},
      {"ztretire", jobs(ztretire), 227, 227, kJobs},
      {"ztreset", jobs(ztreset), 231, 231, kJobs},
      {"ztretrywork", works(ztretrywork), 604, 604, "4:w"},
      {"ztkillwork", works(ztkillwork), 605, 605, "4:w"},
      {"ztblockwork", works(ztblockwork), 608, 608, "4:w"},
      {"ztunblockwork", works(ztunblockwork), 610, 610, "4:w"},
      {"ztrequeuework", works(ztrequeuework), 613, 613, "4:w"},
      {"ztcompletework", works(ztcompletework), 614, 614, "4:w"},
      {"ztretirework", works(ztretirework), 615, 615, "4:w"},
      {"ztremovecallback",
       [](ZtCommand& c, std::string& out) {
         ZtCallbackIdList l;
         unsigned char r = ztremovecallback(c, l);
         out = ids(l);
         return r;
       },
       802, 802, "5^6"},
      {"ztcommand(226)",
       [](ZtCommand& c, std::string& out) {
         ZtJobIdList l;
         unsigned char r = ztcommand(226, c, l);
         out = ids(l);
         return r;
       },
       226, 226, "1 2.3"},
      {"ztcommandwork(611)",
       [](ZtCommand& c, std::string& out) {
         ZtWorkIdList l;
         unsigned char r = ztcommandwork(611, c, l);
         out = ids(l);
         return r;
       },
       611, 611, "4:w"},
      {"ztcommand(result) with its own action 221",
       [](ZtCommand& c, std::string& out) {
         c.action(221);
         ZtResult r;
         r.jobids().push(std::make_unique<ZtJobId>(99));
         unsigned char ok = ztcommand(c, r);
         // The result form replaces the job ids: the 99 put in first is gone. All three id lists
         // come from the reply.
         out = ids(r.jobids()) + "|" + ids(r.workids()) + "|" + ids(r.callbackids());
         return ok;
       },
       221, 221, "1 2.3|4:w|5^6"},
      {"ztcommandwork(result) with its own action 612",
       [](ZtCommand& c, std::string& out) {
         c.action(612);
         ZtResult r;
         unsigned char ok = ztcommandwork(c, r);
         out = ids(r.workids());
         return ok;
       },
       612, 612, "4:w"},
      {"a plain command with action 223 goes as it is",
       [](ZtCommand& c, std::string& out) {
         ZtJobIdList l;
         unsigned char r = ztcommand(223, c, l);
         out = ids(l);
         return r;
       },
       223, 223, "1 2.3"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtCommand command;
    // Job id 7 checks two things: the sent command carries it, and the caller's command still
    // holds it afterwards.
    command.jobids().push(std::make_unique<ZtJobId>(7));
    std::string got;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.send(command, got), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(got, c.ids);
    // The caller's command is left with the action that was sent.
    EXPECT_EQ(command.action(), c.action);
    ASSERT_TRUE(supervisor.waitReceived(1));
    std::vector<TestReceived> r = supervisor.received();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].message->tag(), c.tag);
    ASSERT_NE(r[0].message->content(), nullptr);
    // Plain commands travel as content type 30, against 69 for top and bottom and 48 for modify
    // below.
    EXPECT_EQ(r[0].message->contenttype(), 30);
    const ZtCommand* sent = static_cast<const ZtCommand*>(r[0].message->content());
    EXPECT_EQ(sent->action(), c.action);
    EXPECT_EQ(ids(sent->jobids()), "7");
    // The caller's command was only lent.
    EXPECT_EQ(ids(command.jobids()), "7");
  }
}

// Codes 290 and 291, zttop and ztbottom all go out as tag 223 with a bump record, with direction 1
// for 290 and zttop and 2 for 291 and ztbottom. The record's action is the code for the ztcommand
// forms, and the command's own 5 for zttop and ztbottom.
TEST_F(ZtApiCommands, TopAndBottomTravelAsBumpCommands) {
  struct Case {
    const char* name;
    std::function<unsigned char(ZtCommand&, ZtJobIdList&)> send;
    int action;  // of the copied command
    int direction;
  };
  const Case kCases[] = {
      {"ztcommand(290)", [](ZtCommand& c, ZtJobIdList& l) { return ztcommand(290, c, l); }, 290, 1},
      {"ztcommand(291)", [](ZtCommand& c, ZtJobIdList& l) { return ztcommand(291, c, l); }, 291, 2},
      {"zttop", [](ZtCommand& c, ZtJobIdList& l) { return zttop(c, l); }, 5, 1},
      {"ztbottom", [](ZtCommand& c, ZtJobIdList& l) { return ztbottom(c, l); }, 5, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtCommand command(5);
    command.jobids().push(std::make_unique<ZtJobId>(8));
    ZtJobIdList l;
    EXPECT_EQ(c.send(command, l), 1);
    EXPECT_EQ(ids(l), "1 2.3");
    ASSERT_TRUE(supervisor.waitReceived(1));
    std::vector<TestReceived> r = supervisor.received();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].message->tag(), 223);
    ASSERT_EQ(r[0].message->contenttype(), 69);
    const ZtBumpCommand* bump = static_cast<const ZtBumpCommand*>(r[0].message->content());
    EXPECT_EQ(bump->action(), c.action);
    EXPECT_EQ(bump->direction(), c.direction);
    EXPECT_EQ(ids(bump->jobids()), "8");
  }
}

TEST_F(ZtApiCommands, ModifySendsTheModifyCommand) {
  ZtModifyCommand command;
  ZtJobIdList l;
  EXPECT_EQ(ztmodify(command, l), 1);
  EXPECT_EQ(ids(l), "1 2.3");
  ASSERT_TRUE(supervisor.waitReceived(1));
  std::vector<TestReceived> r = supervisor.received();
  EXPECT_EQ(r[0].message->tag(), 211);
  EXPECT_EQ(r[0].message->contenttype(), 48);
}

TEST_F(ZtApiCommands, UnknownActionIsNotSent) {
  // Codes next to or between the accepted ones: 292 just past 290 and 291, and 603 and 616 at the
  // edges of the work codes. Each call fails before sending and logs the unknown-command line to
  // debug().
  for (int action : {0, 200, 206, 212, 222, 290 + 2, 603, 616, 801}) {
    SCOPED_TRACE(action);
    ZtCommand command(action);
    ZtResult r;
    EXPECT_EQ(ztcommand(command, r), 0);
    EXPECT_NE(debug().find("ERROR: unknown command: " + std::to_string(action) + "\n"),
              std::string::npos);
  }
  // None of those calls reached the supervisor.
  EXPECT_FALSE(supervisor.waitReceived(1, 200));
}

// One row per kind of reply; every command form judges them alike.
TEST_F(ZtApiCommands, RepliesOtherThanAResult) {
  // Bare job and work id lists, the shapes an older peer's reply carries in the rows below instead
  // of a result.
  auto jobList = std::make_shared<ZtJobIdList>();
  jobList->push(std::make_unique<ZtJobId>(11));
  auto workList = std::make_shared<ZtWorkIdList>();
  workList->push(std::make_unique<ZtWorkId>(12, ZtString("x")));
  auto error = std::make_shared<ZtError>(77);
  struct Case {
    const char* name;
    TestReply reply;
    int result;
    const char* err;  // the standard-error text
    int error;        // zterror() afterwards
    const char* ids;  // job ids moved by ztcommand(201, ...) | result's work ids
  };
  // The ids column is the job list from the first call, then "|", then the result's work ids from
  // the second call. Only replies from an older peer (version 500) succeed without a result; every
  // error or refusal leaves both empty.
  const Case kCases[] = {
      {"current peer, no content", TestReply::withTag(1), 0, "ERROR: data returned blank\n", -1,
       "|"},
      {"current peer, a job id list", replyWith(jobList), 0,
       "ERROR: report object returned invalid. - 18\n", -1, "|"},
      {"error reply with an old error", replyWith(oldError("no such job"), 4), 0, "", 100000, "|"},
      {"error reply with an error", replyWith(error, 4), 0, "", 77, "|"},
      {"error reply without content", TestReply::withTag(4), 0, "", 2051, "|"},
      {"refusal", TestReply::withTag(3), 0, "", 2054, "|"},
      {"refusal with a result", replyWith(result(), 3), 0, "", 2054, "|"},
      {"older peer, job ids", replyWith(jobList, 1, 500), 1, "", -1, "11|"},
      {"older peer, work ids", replyWith(workList, 1, 500), 1, "", -1, "|12:x"},
      {"older peer, other content", replyWith(oldError("x"), 1, 500), 1, "", -1, "|"},
      {"older peer, no content", replyWith(nullptr, 1, 500), 1, "", -1, "|"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestSupervisor peer;
    peer.scriptDefault(c.reply);
    ASSERT_TRUE(peer.start()) << peer.lastError();
    ports(peer.port(), apitest::deadPort());
    // Reset for each row, so the error column belongs to this row.
    _zt_api_error = ZtError();

    ZtCommand command;
    ZtJobIdList l;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ztcommand(201, command, l), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(zterror().integervalue(), c.error);

    ZtResult r;
    // The same command is reused with a work action, this time for the result form.
    command.action(604);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ztcommand(command, r), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(ids(l) + "|" + ids(r.workids()), c.ids);
  }
  // The old error's text is the error's message, and a later success
  // leaves it in place.
  TestSupervisor peer;
  // Only tag 201 gets the old error; every other tag gets result().
  peer.script(201, replyWith(oldError("no such job"), 4));
  peer.scriptDefault(replyWith(result()));
  ASSERT_TRUE(peer.start());
  ports(peer.port(), apitest::deadPort());
  ZtCommand command;
  ZtJobIdList l;
  EXPECT_EQ(ztremove(command, l), 0);
  // ztkill succeeds, yet zterror still holds the error from the failed remove, because a success
  // does not reset it.
  EXPECT_EQ(ztkill(command, l), 1);
  EXPECT_EQ(zterror().integervalue(), 100000);
  EXPECT_EQ(text(zterror().value()), "no such job");
}

TEST_F(ZtApiCommands, UnreachableSupervisorIsSilent) {
  // With no supervisor, both the plain form and the bump form return 0, print nothing, leave the
  // list empty and leave zterror at -1.
  ports(apitest::deadPort(), apitest::deadPort());
  ZtCommand command;
  ZtJobIdList l;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ztkill(command, l), 0);
  EXPECT_EQ(zttop(command, l), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(l.length(), 0);
  EXPECT_EQ(zterror().integervalue(), -1);
}

}  // namespace zt_api_commands_test
