// Clock synchronisation with the supervisor: the offset arithmetic, the
// exchange against a scripted supervisor and the clock-offset file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <string>

#include "ClientTestSupport.h"
#include "SupervisorPeerFixture.h"
#include "common/messaging/ZtClockSync.h"
#include "common/messaging/ZtMessage.h"
#include "common/values/ZtTime.h"

// Apart from the other test files compiled in the same batch.
namespace zt_clock_sync_test {

using clienttest::ClientTest;
using clienttest::count;
using peertest::TcpSupervisorFixture;

TEST(ZtClockOffset, TheMiddleOfTheExchange) {
  struct Case {
    int t0, t1, server, want;
  };
  const Case kCases[] = {
      {1000, 1000, 1500, 500},   // no time passed
      {1000, 1003, 1500, 499},   // the supervisor read its clock at 1001.5
      {1000, 1001, 1500, 500},
      {1000, 1004, 900, -102},
      {1000, 997, 1500, 501},    // a local clock set back during the exchange
      {INT_MAX, INT_MIN, INT_MIN, 1},  // 32-bit seconds wrapping within the exchange
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.t0) + " " + std::to_string(c.t1) + " " +
                 std::to_string(c.server));
    EXPECT_EQ(zt_clock_offset(c.t0, c.t1, c.server), c.want);
  }
}

class ZtClockSync : public ClientTest {
 protected:
  // The offset that setToNow applies, measured against the local clock.
  static int appliedOffset() {
    ZtTime local, now;
    local.setToLocalClock();
    now.setToNow();
    return now.value() - local.value();
  }
  void writeOffset(const std::string& text) {
    // folder.write takes a path relative to the folder, so the folder's own path and the slash
    // after it are cut from the offset path.
    folder.write(offsetPath().substr(folder.path().size() + 1), text);
    chmod(offsetPath().c_str(), 0600);
  }
};

TEST_F(ZtClockSync, ASupervisorAheadBy500Seconds) {
  // The scripted supervisor answers a time request with reply tag 1 and a time record 500 seconds
  // ahead of its local clock; any other request gets tag 3 with the same record.
  TcpSupervisorFixture sup([](const std::string& body) {
    ZtMessage request;
    request.unpack(body.data(), static_cast<int>(body.size()));
    ZtTime now;
    now.setToLocalClock();
    ZtTime ahead(now.value() + 500);
    return peertest::reply(request.tag() == ZT_MSG_TIME ? 1 : 3, &ahead);
  });
  ASSERT_TRUE(sup.ok());
  config("supervisor_port = " + std::to_string(sup.port()) + "\nsupervisor_host = 127.0.0.1\n");
  writeOffset("77");
  ZtTime::syncToServer();
  EXPECT_TRUE(ZtTime::_init);
  // The supervisor's clock can be read in a later second than the exchange's midpoint, which turns
  // 500 into 501.
  EXPECT_TRUE(ZtTime::diff() == 500 || ZtTime::diff() == 501) << ZtTime::diff();
  EXPECT_EQ(appliedOffset(), ZtTime::diff());
  // The settled offset replaces the "77" written beforehand, and the file keeps mode 0600.
  EXPECT_EQ(FilesTestFolder::read(offsetPath()), std::to_string(ZtTime::diff()));
  struct stat st;
  ASSERT_EQ(stat(offsetPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(sup.tags(), std::vector<int>{107});

  // A later process reads the file (here: the offset settled afresh).
  ZtTime::_init = false;
  // Clearing both makes the next setToNow settle the offset again, this time from the file rather
  // than from the supervisor.
  ZtTime::_diff = 0;
  EXPECT_EQ(appliedOffset(), std::stoi(FilesTestFolder::read(offsetPath())));

  // Through a given host first.
  ZtTime::_init = false;
  // With no supervisor_host configured, the exchange goes to the host handed to syncToServer, over
  // a second connection.
  config("supervisor_port = " + std::to_string(sup.port()) + "\n");
  ZtTime::syncToServer(ZtString("127.0.0.1"));
  EXPECT_TRUE(ZtTime::diff() == 500 || ZtTime::diff() == 501) << ZtTime::diff();
  EXPECT_EQ(sup.connections(), 2);
}

TEST_F(ZtClockSync, AFailedExchangeLeavesOffsetZeroAndTheFile) {
  // Nothing listens on this port, so the exchange fails.
  config("supervisor_port = " + std::to_string(peertest::closedPort()) + "\n");
  writeOffset("77");
  // Standard error is captured and dropped; the failure is checked in the debug log instead.
  testing::internal::CaptureStderr();
  ZtTime::syncToServer(ZtString("127.0.0.1"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(debug(), "ERROR: couldn't obtain time from supervisor.\n"), 1);
  EXPECT_EQ(ZtTime::diff(), 0);
  EXPECT_EQ(appliedOffset(), 0) << "settled: the file is not read in this process";
  EXPECT_EQ(FilesTestFolder::read(offsetPath()), "77");
}

TEST_F(ZtClockSync, AReplyWithoutATimeRecord) {
  ZtHostname other(ZtString("x"));
  // The first reply has no content and the second carries a hostname rather than a time; neither
  // yields an offset or counts as an error.
  TcpSupervisorFixture sup({peertest::reply(1), peertest::reply(1, &other)});
  ASSERT_TRUE(sup.ok());
  config("supervisor_port = " + std::to_string(sup.port()) + "\n");
  writeOffset("77");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // Resetting _init makes each round exchange again rather than reuse the settled offset.
    ZtTime::_init = false;
    ZtTime::syncToServer(ZtString("127.0.0.1"));
    EXPECT_EQ(ZtTime::diff(), 0);
    EXPECT_EQ(appliedOffset(), 0);
    EXPECT_EQ(FilesTestFolder::read(offsetPath()), "77");
  }
  EXPECT_EQ(count(debug(), "couldn't obtain time"), 0);
}

TEST_F(ZtClockSync, TheReferenceClockAsksNobody) {
  TcpSupervisorFixture sup({peertest::reply(1)});
  ASSERT_TRUE(sup.ok());
  config("supervisor_port = " + std::to_string(sup.port()) + "\n");
  // As the reference clock, this process asks no supervisor and writes no offset file.
  ZtTime::setAsReference();
  ZtTime::syncToServer(ZtString("127.0.0.1"));
  EXPECT_EQ(ZtTime::diff(), 0);
  // The wait gives a late connection time to show in connections().
  ZtTime::sleep_milliseconds(100);
  EXPECT_EQ(sup.connections(), 0);
  EXPECT_NE(access(offsetPath().c_str(), F_OK), 0);
}

TEST_F(ZtClockSync, TheOffsetFileIsReplacedNotFollowed) {
  // A link planted under the file's name is replaced, its target untouched.
  folder.write("target", "keep");
  // The offset path is made a symbolic link to a file holding "keep".
  ASSERT_EQ(symlink((folder / "target").c_str(), offsetPath().c_str()), 0);
  TcpSupervisorFixture sup([](const std::string&) {
    ZtTime now;
    now.setToLocalClock();
    ZtTime behind(now.value() - 30);
    return peertest::reply(1, &behind);
  });
  ASSERT_TRUE(sup.ok());
  config("supervisor_port = " + std::to_string(sup.port()) + "\n");
  ZtTime::syncToServer(ZtString("127.0.0.1"));
  // As above, a second passing during the exchange can shift the offset by one.
  EXPECT_TRUE(ZtTime::diff() == -30 || ZtTime::diff() == -29) << ZtTime::diff();
  EXPECT_EQ(FilesTestFolder::read(folder / "target"), "keep");
  struct stat st;
  // lstat looks at the name itself rather than what it points to, so S_ISREG shows that the link
  // was replaced by a regular file.
  ASSERT_EQ(lstat(offsetPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(FilesTestFolder::read(offsetPath()), std::to_string(ZtTime::diff()));
}

}  // namespace zt_clock_sync_test
