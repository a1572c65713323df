// The trigger mediator on a loopback datagram port: posts, text and
// statistics from the supervisor's address; content of the wrong type and
// senders of any other address are ignored.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/ZtMediator.h"
#include "common/job/ZtJobList.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtPost.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "support/ChildProcess.h"
#include "support/FilesTestFolder.h"
#include "support/SocketTestTools.h"
#include "common/values/ZtPropertyHash.h"
#include "utils/diag/ZtDebug.h"
#include "utils/record/ZtStringList.h"

// Apart from the other test files compiled in the same batch.
namespace zt_mediator_test {

using namespace socktest;

namespace {

// Builds the std::string from the ZtString's value and length rather than from its C string, so
// the bytes compared are exactly the ones the ZtString holds.
std::string text(const ZtString& s) { return std::string(s.value(), s.length()); }

// Tags that send() stamps on each message. The mediator takes posts, text and statistics only
// under these tags, and a tag such as 999 must change nothing.
constexpr int kPost = 1101;
constexpr int kText = 1104;
constexpr int kStats = 1201;

class MediatorTest : public ::testing::Test {
 protected:
  // m_seam is built from m_folder's path, so m_folder must stay declared before m_seam, since
  // members are built in declaration order. The debug log is pointed into the folder so that
  // debugText() can read the mediator's warnings.
  MediatorTest() : m_seam(ZtString(m_folder.path().c_str())) {
    zt_debug_filename(ZtString((m_folder / "debug.log").c_str()), 0);
  }
  // Sets the debug file name back to empty when the fixture ends, undoing the constructor's
  // redirection into this test's folder.
  ~MediatorTest() override { zt_debug_filename(ZtString(""), 0); }

  void SetUp() override {
    // send() reads the bound port from m_mediator.port(0), so the port must be open before any
    // datagram is sent. On failure the mediator's own error text is shown.
    ASSERT_TRUE(m_mediator.openport(0, 0, 2)) << text(m_mediator.error().value());
    m_mediator.timeout(300);
    m_mediator.supervisor(ZtAddress(ZtString("127.0.0.1")));
  }

  // Sends one message, lending it content, as a datagram from source.
  void send(int tag, ZtPack* content, const char* source = "127.0.0.1") {
    // The content is lent to the message only for pack(). It is reset to nullptr right after, so
    // the message keeps no pointer to an object the caller still owns.
    ZtMessage m(tag);
    m.content(content);
    ASSERT_TRUE(m.pack());
    m.content(nullptr);
    // Copies exactly packSize() bytes of the packed message. datagramFrame then wraps them for the
    // port.
    const std::string body(m.packContents(), static_cast<size_t>(m.packSize()));
    ASSERT_TRUE(sendDatagram(m_mediator.port(0), datagramFrame(body), source));
  }

  void sendText(const char* first, const char* source = "127.0.0.1") {
    ZtStringList list;
    list.push(std::make_unique<ZtString>(first));
    list.push(std::make_unique<ZtString>("second"));
    send(kText, &list, source);
  }

  std::string debugText() const { return FilesTestFolder::read(m_folder / "debug.log"); }

  FilesTestFolder m_folder;
  ZtDefaultsTesting m_seam;
  ZtMediator m_mediator;
};

TEST_F(MediatorTest, CollectsPostTextAndStatistics) {
  EXPECT_EQ(m_mediator.type(), 200000);
  EXPECT_STREQ(m_mediator.typeXML(), "mediator");

  sendText("abc");
  sendText("def");
  ZtPost post;
  post.pid(42);
  post.port(50002);
  post.triggers(ZtString("done(7)"));
  send(kPost, &post);
  ZtPropertyHash stats;
  stats.revert(ZtString("host.load=3"));
  send(kStats, &stats);
  // All four datagrams are handled. Only the first string of each text list ends up in the buffer,
  // joined in arrival order: "abc" + "def", without either "second".
  EXPECT_EQ(m_mediator.eventloop(4), 4);

  EXPECT_EQ(text(m_mediator.buffer()), "abcdef");
  EXPECT_EQ(m_mediator.post().pid(), 42);
  EXPECT_EQ(m_mediator.post().port(), 50002);
  EXPECT_EQ(text(m_mediator.post().triggers()), "done(7)");
  // Compares the statistics through their converted text, so equal content passes whatever the
  // hash's internal order.
  EXPECT_EQ(text(m_mediator.stats().convert()), text(stats.convert()));
}

TEST_F(MediatorTest, IgnoresContentOfAnotherType) {
  ZtPost before;
  before.triggers(ZtString("kept"));
  // A post set beforehand shows that wrong-typed content leaves the mediator's state as it was.
  m_mediator.post(before);
  ZtJobList jobs;
  send(kPost, &jobs);
  ZtStringList empty;
  send(kText, &empty);
  send(kStats, &jobs);
  // A message with no content at all and one with an unhandled tag (999) are two more cases that
  // must be ignored.
  send(kText, nullptr);
  send(999, &empty);
  // eventloop counts every datagram it took off the port, including ones it ignored, so all five
  // count.
  EXPECT_EQ(m_mediator.eventloop(5), 5);
  EXPECT_EQ(text(m_mediator.post().triggers()), "kept");
  EXPECT_EQ(text(m_mediator.buffer()), "");
  EXPECT_EQ(m_mediator.stats().length(), 0);
}

TEST_F(MediatorTest, IgnoresSendersOtherThanTheSupervisor) {
  sendText("forged", "127.0.0.2");
  ZtPost forged;
  forged.triggers(ZtString("fire"));
  send(kPost, &forged, "127.0.0.2");
  sendText("real");
  EXPECT_EQ(m_mediator.eventloop(3), 3);
  EXPECT_EQ(text(m_mediator.buffer()), "real");
  EXPECT_EQ(text(m_mediator.post().triggers()), "");
  const std::string log = debugText();
  // The warning line names the rejected sender's address and is checked in the debug log file.
  EXPECT_NE(log.find("WARNING: ignoring message from unexpected sender - 127.0.0.2\n"), std::string::npos)
      << log;

  // No supervisor address yet: nothing is taken.
  m_mediator.supervisor(ZtAddress());
  sendText("early");
  EXPECT_EQ(m_mediator.eventloop(1), 1);
  EXPECT_EQ(text(m_mediator.buffer()), "real");
}

// The mediator's port that cannot be opened is reported, not fatal.  (A
// negative time-out makes setting a stream entry's time-outs fail.)
TEST(ZtMediatorOpen, FailureIsReturned) {
  int status = 0;
  // Runs in a child process so a failure to open cannot end the test binary. The child's printed
  // line is the only channel back to the parent.
  const std::string out = runInChild(
      [] {
        zt_debug_filename(ZtString(""), 0);
        ZtMediator m;
        EXPECT_FALSE(m.exitOnOpenFailure());
        m.timeout(-1);
        const bool ok = m.openport(0, 0, 1);
        // Prints the return value and the error number so the parent can check both from the
        // captured output.
        std::printf("returned %d %d\n", ok ? 1 : 0, m.error().integervalue());
      },
      &status);
  // The child must exit normally with status 0. This shows the open failure was returned to the
  // caller and did not end the process.
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("ERROR: unable to set send socket timeout\n"), std::string::npos) << out;
  EXPECT_NE(out.find("returned 0 1044\n"), std::string::npos) << out;
}

}  // namespace

}  // namespace zt_mediator_test
