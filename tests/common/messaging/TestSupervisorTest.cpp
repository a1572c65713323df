// The test supervisor and test worker fixtures themselves, driven through
// the library's client: scripted replies in order, the default reply,
// delays, closing without a reply, and what the fixture records.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessage.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "support/FilesTestFolder.h"
#include "support/TestSupervisor.h"
#include "utils/diag/ZtDebug.h"
#include "utils/record/ZtStringList.h"

// Apart from the other test files compiled in the same batch.
namespace test_supervisor_test {

namespace {

std::string text(const ZtString& s) { return std::string(s.value(), s.length()); }

// A one-string list, shared so it can serve as a scripted reply's content.
std::shared_ptr<ZtPack> words(const char* first) {
  auto list = std::make_shared<ZtStringList>();
  list->push(std::make_unique<ZtString>(first));
  return list;
}

// The type number 55 is checked before the static_cast; no content, another type or an empty list
// all give "".
std::string firstWord(const ZtMessage& m) {
  const ZtPack* c = m.content();
  if (c == nullptr || c->type() != 55) return "";
  const ZtStringList* l = static_cast<const ZtStringList*>(c);
  return l->length() > 0 ? text(*l->get(0)) : "";
}

class TestSupervisorTest : public ::testing::Test {
 protected:
  // m_folder is declared before m_seam, so it exists when the defaults are built on its path.
  TestSupervisorTest() : m_seam(ZtString(m_folder.path().c_str())) {
    zt_debug_filename(ZtString((m_folder / "debug.log").c_str()), 0);
  }
  // Moves the debug stream off the folder before the folder member is destroyed.
  ~TestSupervisorTest() override { zt_debug_filename(ZtString(""), 0); }

  // One converse; the reply's "tag/version/first word", or "failed".
  std::string converse(TestPeer& peer, int tag) {
    ZtClient client;
    ZtMessage request(tag);
    ZtMessage reply;
    // A fresh client per call, so nothing carries over from one exchange to the next.
    if (!client.converse(ZtString("127.0.0.1"), peer.port(), request, reply)) return "failed";
    return std::to_string(reply.tag()) + "/" + std::to_string(reply.version()) + "/" + firstWord(reply);
  }

  FilesTestFolder m_folder;
  ZtDefaultsTesting m_seam;
};

// Tag 200 has two scripted replies, 201 closes unanswered and 202 answers after a 300 ms delay;
// any other tag gets the default reply.
TEST_F(TestSupervisorTest, RepliesAsScriptedAndRecordsRequests) {
  TestSupervisor supervisor;
  supervisor.script(200, TestReply::withTag(3));
  TestReply second;
  second.content = words("x");
  second.version = 600;
  supervisor.script(200, second);
  supervisor.script(201, TestReply::closing());
  TestReply slow = TestReply::withTag(4);
  slow.delayMs = 300;
  supervisor.script(202, slow);
  ASSERT_TRUE(supervisor.start()) << supervisor.lastError();
  EXPECT_GT(supervisor.port(), 0);
  EXPECT_TRUE(supervisor.running());

  struct Case {
    const char* name;
    int tag;
    const char* reply;
  };
  // Order matters: the replies scripted for tag 200 are used up in turn, and once they run out the
  // last one keeps being given.
  const Case kCases[] = {
      {"first scripted reply", 200, "3/530/"},
      {"second scripted reply", 200, "1/600/x"},
      {"the last one repeats", 200, "1/600/x"},
      {"default reply", 999, "1/530/"},
      {"closed without a reply", 201, "failed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(converse(supervisor, c.tag), c.reply);
  }
  // The delayed reply is timed on its own so the 300 ms shows in the elapsed time.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(converse(supervisor, 202), "4/530/");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  // Six requests, the unanswered 201 included: a request is recorded even when no reply goes back.
  ASSERT_TRUE(supervisor.waitReceived(6));
  const std::vector<TestReceived> got = supervisor.received();
  ASSERT_EQ(got.size(), 6u);
  const int tags[] = {200, 200, 200, 999, 201, 202};
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].message->tag(), tags[i]);
    EXPECT_EQ(got[i].peer, "127.0.0.1");
    EXPECT_EQ(got[i].connectionType, 1);
    EXPECT_EQ(text(got[i].message->user()), text(ZtClient::currentuser()));
    EXPECT_EQ(got[i].message->version(), 530);
  }
  // received() empties what it returns, while receivedCount() keeps the total of 6.
  EXPECT_TRUE(supervisor.received().empty());
  EXPECT_EQ(supervisor.receivedCount(), 6u);

  supervisor.stop();
  EXPECT_FALSE(supervisor.running());
}

// One request by converse and one by telegram; the records tell them apart by connectionType, 1
// for the first and 2 for the datagram.
TEST_F(TestSupervisorTest, WorkerTakesDatagramsToo) {
  TestWorker worker(0, true);
  TestReply none = TestReply::withTag(1);
  worker.scriptDefault(none);
  ASSERT_TRUE(worker.start()) << worker.lastError();
  EXPECT_EQ(converse(worker, 5), "1/530/");
  ZtClient client;
  client.setDomain(ZtString("farm"));
  ZtMessage note(6);
  EXPECT_TRUE(client.telegram(ZtString("127.0.0.1"), worker.port(), note));
  ASSERT_TRUE(worker.waitReceived(2));
  const std::vector<TestReceived> got = worker.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].message->tag(), 6);
  EXPECT_EQ(got[1].connectionType, 2);
  // The domain given with setDomain travels in the datagram's stamp.
  EXPECT_EQ(text(got[1].message->zeftdomain()), "farm");
}

}  // namespace

}  // namespace test_supervisor_test
