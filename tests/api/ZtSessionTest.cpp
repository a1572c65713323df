// Sessions: the supervisor, time-out and last error that the API's calls
// take.  A session bound to a thread carries that thread's calls to its own
// supervisor and keeps their errors; the standard session (the zt... free
// functions' process-wide state) is left as it was, and calls of two
// threads on two sessions do not see each other's.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/ApiCallFixture.h"
#include "api/ZtApi.h"
#include "api/ZtSession.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtJobId.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtResult.h"
#include "support/TestSupervisor.h"

// Apart from the other test files compiled in the same batch.
namespace zt_session_test {

namespace {

using apitest::text;

class SessionTest : public apitest::ApiCallTest {
 protected:
  // A supervisor fixture that acknowledges pings and refuses everything
  // else (the time too, which leaves the process's clock offset at 0).
  static void refusing(TestSupervisor& supervisor) {
    supervisor.script(ZT_MSG_PING, TestReply::withTag(ZT_MSG_ACK));
    supervisor.scriptDefault(TestReply::withTag(ZT_MSG_NAK));
  }
  // A supervisor fixture that answers every command with a result naming
  // job 77.
  static void answering(TestSupervisor& supervisor) {
    TestReply result;
    auto r = std::make_shared<ZtResult>();
    r->jobids().push(std::make_unique<ZtJobId>(77));
    result.content = r;
    supervisor.scriptDefault(result);
  }
  static std::vector<int> tags(TestPeer& peer) {
    std::vector<int> out;
    for (const TestReceived& r : peer.received()) out.push_back(r.message->tag());
    return out;
  }
};

TEST(ZtSessionText, SupervisorIsAHostAndAnOptionalPort) {
  struct Case {
    const char* text;
    const char* host;
    int port;
  };
  const Case kCases[] = {
      {"render-01", "render-01", 0},
      {"render-01:5600", "render-01", 5600},
      {"127.0.0.1:1", "127.0.0.1", 1},
      {"127.0.0.1:65535", "127.0.0.1", 65535},
      // Anything else is a host name as written.
      {"render-01:65536", "render-01:65536", 0},
      {"render-01:0", "render-01:0", 0},
      {"render-01:", "render-01:", 0},
      {"render-01:56x", "render-01:56x", 0},
      {":5600", ":5600", 0},
      {"a:b:7", "a:b", 7},
      {"", "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtSession session;
    session.supervisor(ZtString(c.text));
    EXPECT_EQ(text(session.supervisorHost()), c.host);
    EXPECT_EQ(session.supervisorPort(), c.port);
  }
  // The host and port given apart are kept as given; no host, no port.
  ZtSession session;
  session.supervisor(ZtString("farm-head:9"), 0);
  EXPECT_EQ(text(session.supervisorHost()), "farm-head:9");
  EXPECT_EQ(session.supervisorPort(), 0);
  session.supervisor(ZtString(""), 5600);
  EXPECT_EQ(session.supervisorPort(), 0);
}

TEST_F(SessionTest, TheStandardSessionIsTheProcessWideState) {
  ZtSession& standard = ZtSession::standard();
  EXPECT_EQ(&ZtSession::current(), &standard);
  EXPECT_EQ(&standard.supervisorHost(), &_zt_supervisor);
  EXPECT_EQ(&standard.error(), &_zt_api_error);
  ztsettimeout(1234);
  EXPECT_EQ(standard.timeout(), 1234);
  EXPECT_EQ(_zt_timeout, 1234);
  // ztsetsupervisor keeps the text as written, colon and all.
  ztsetsupervisor(ZtString("farm-head:9"));
  EXPECT_EQ(text(standard.supervisorHost()), "farm-head:9");
  EXPECT_EQ(standard.supervisorPort(), 0);
}

TEST_F(SessionTest, ABoundSessionCarriesTheThreadsCallsAndKeepsTheirErrors) {
  TestSupervisor supervisor;
  refusing(supervisor);
  ASSERT_TRUE(supervisor.start()) << supervisor.lastError();
  // The standard session and the configuration name nobody.
  aimAt(nullptr);

  ZtSession session;
  EXPECT_EQ(session.error().integervalue(), -1);
  session.supervisor(ZtString(("127.0.0.1:" + std::to_string(supervisor.port())).c_str()));
  session.timeout(30000);
  {
    ZtSession::Use use(session);
    EXPECT_EQ(&ZtSession::current(), &session);
    EXPECT_EQ(&zterror(), &session.error());
    EXPECT_EQ(&ztgetsupervisor(), &session.supervisorHost());

    ZtString out;
    EXPECT_EQ(ztping(out), 1);
    ZtCommand command;
    command.jobids().push(std::make_unique<ZtJobId>(5));
    ZtJobIdList ids;
    EXPECT_EQ(ztkill(command, ids), 0);
    EXPECT_EQ(session.error().integervalue(), ZT_API_ERROR_DENIED);
    EXPECT_GT(ztcurrenttime(), 0);

    // Settings made meanwhile are the session's.
    ztsettimeout(2500);
    EXPECT_EQ(session.timeout(), 2500);
    EXPECT_EQ(ztgettimeout(), 2500);
  }
  ASSERT_TRUE(supervisor.waitReceived(3));
  EXPECT_EQ(tags(supervisor), (std::vector<int>{ZT_MSG_PING, ZT_COMMAND_KILL_JOB, ZT_MSG_TIME}));

  // The standard session is as the fixture left it: its error untouched,
  // its time-out its own, and its calls still go where it says (nowhere).
  EXPECT_EQ(&ZtSession::current(), &ZtSession::standard());
  EXPECT_EQ(_zt_api_error.integervalue(), -1);
  EXPECT_EQ(_zt_timeout, 5000);
  EXPECT_EQ(text(_zt_supervisor), "127.0.0.1");
  ZtString out;
  EXPECT_EQ(ztping(out), 0);
  EXPECT_TRUE(tags(supervisor).empty());
}

TEST_F(SessionTest, ScopesNestAndGiveBackTheSessionBefore) {
  ZtSession outer, inner;
  {
    ZtSession::Use a(outer);
    {
      ZtSession::Use b(inner);
      EXPECT_EQ(&ZtSession::current(), &inner);
    }
    EXPECT_EQ(&ZtSession::current(), &outer);
  }
  EXPECT_EQ(&ZtSession::current(), &ZtSession::standard());
}

TEST_F(SessionTest, TheTimeOutIsTheSessionsOrTheConfiguredOne) {
  aimAt(nullptr, nullptr, "client_timeout = 777\n");
  struct Case {
    int set;
    int got;
  };
  for (const Case& c : {Case{0, 777}, Case{-5, 777}, Case{1, 1}, Case{2500, 2500}}) {
    SCOPED_TRACE(c.set);
    ZtSession session;
    session.timeout(c.set);
    ZtSession::Use use(session);
    EXPECT_EQ(ztgettimeout(), c.got);
  }
  EXPECT_EQ(ztgettimeout(), 5000) << "the standard session's";
}

TEST_F(SessionTest, SessionsOfTwoThreadsKeepTheirOwnSupervisorsAndErrors) {
  TestSupervisor refuser, answerer;
  refusing(refuser);
  answering(answerer);
  ASSERT_TRUE(refuser.start()) << refuser.lastError();
  ASSERT_TRUE(answerer.start()) << answerer.lastError();
  aimAt(nullptr);

  constexpr int kCalls = 20;
  std::atomic<int> refused{0}, answered{0}, wrong{0};
  auto run = [&](int port, bool expectRefusal) {
    ZtSession session;
    session.supervisor(ZtString("127.0.0.1"), port);
    session.timeout(30000);
    ZtSession::Use use(session);
    for (int i = 0; i < kCalls; ++i) {
      ZtCommand command;
      command.jobids().push(std::make_unique<ZtJobId>(i + 1));
      ZtJobIdList ids;
      const unsigned char ok = ztkill(command, ids);
      const int error = session.error().integervalue();
      if (expectRefusal && ok == 0 && error == ZT_API_ERROR_DENIED && ids.length() == 0)
        ++refused;
      else if (!expectRefusal && ok == 1 && error == -1 && ids.length() == 1)
        ++answered;
      else
        ++wrong;
    }
  };
  std::thread a(run, refuser.port(), true);
  std::thread b(run, answerer.port(), false);
  a.join();
  b.join();
  EXPECT_EQ(refused.load(), kCalls);
  EXPECT_EQ(answered.load(), kCalls);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(refuser.waitReceived(kCalls));
  EXPECT_TRUE(answerer.waitReceived(kCalls));
  EXPECT_EQ(refuser.receivedCount(), static_cast<size_t>(kCalls));
  EXPECT_EQ(answerer.receivedCount(), static_cast<size_t>(kCalls));
  EXPECT_EQ(_zt_api_error.integervalue(), -1);
}

}  // namespace

}  // namespace zt_session_test
