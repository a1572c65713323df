// The listening server and daemon loop under load and abuse, played against
// the test supervisor (a child process): a crowd of simultaneous clients,
// peers that send half a frame and stall, peers that vanish before their
// reply, and frames that declare oversized lengths.  After each kind of
// abuse a well-formed exchange must get its right answer; at the end the
// server holds no more descriptors than before and its memory stays
// bounded.  ZT_LOAD_SCALE=N multiplies the repetitions for a longer run;
// the short form runs in CI.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/messaging/ZtMessage.h"
#include "support/SocketTestTools.h"
#include "support/TestSupervisor.h"
#include "utils/record/ZtStringList.h"
#include "utils/transport/ZtConnection.h"

// Apart from the other test files compiled in the same batch.
namespace zt_daemon_load_test {

using namespace socktest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define ZT_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZT_UNDER_ASAN 1
#endif
#endif

#ifdef ZT_UNDER_ASAN
// AddressSanitizer keeps freed blocks in quarantine and shadows every block.
constexpr long kRssGrowthLimitKb = 512 * 1024;
#else
constexpr long kRssGrowthLimitKb = 64 * 1024;
#endif

// A stalled stream peer holds the loop for one step wait of the accepted
// connection: a fifth of its 30000 ms time-out.  Clients queued behind it
// wait longer than that for each step.
constexpr int kClientTimeoutMs = 120000;

int loadScale() {
  const char* v = std::getenv("ZT_LOAD_SCALE");
  const int scale = v != nullptr ? std::atoi(v) : 1;
  return scale > 0 ? (scale < 100 ? scale : 100) : 1;
}

std::string text(const ZtString& s) { return std::string(s.value(), s.length()); }

// The packed bytes of a request with the given tag.
std::string request(int tag) {
  ZtMessage m(tag);
  m.user(ZtString("load"));
  m.pack();
  return std::string(m.packContents(), static_cast<size_t>(m.packSize()));
}

// A client connection that has sent one request.
std::unique_ptr<ZtConnection> ask(int port, int tag) {
  auto c = std::make_unique<ZtConnection>(ZtString("127.0.0.1"), port, 1, kClientTimeoutMs);
  if (!c->active()) return c;
  const std::string bytes = request(tag);
  c->send(bytes.data(), static_cast<int>(bytes.size()));
  return c;
}

// The first string of the reply's content; the reply tag before it.
std::string answer(ZtConnection& c) {
  int length = 0;
  char* bytes = c.receive(length);
  if (bytes == nullptr) return "no reply: " + text(c.error().value());
  ZtMessage reply;
  reply.unpack(bytes, length);
  delete[] bytes;
  std::string out = std::to_string(reply.tag()) + ":";
  ZtPack* content = reply.content();
  if (content != nullptr && content->type() == 55) {
    const ZtStringList* list = static_cast<ZtStringList*>(content);
    if (list->length() > 0) out += text(*list->get(0));
  }
  return out;
}

class DaemonLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    m_supervisor.script(300, reply("three hundred"));
    m_supervisor.script(301, reply("three hundred one"));
    TestReply slow = reply("slow");
    slow.delayMs = 50;
    m_supervisor.script(302, slow);
    // A reply far larger than the socket buffers: written in many steps.
    std::string noise(4 << 20, '\0');
    unsigned seed = 20;
    for (char& c : noise) c = static_cast<char>(rand_r(&seed));
    m_supervisor.script(303, reply(noise.c_str(), noise.size()));
    ASSERT_TRUE(m_supervisor.start()) << m_supervisor.lastError();
    m_pid = std::to_string(m_supervisor.pid());
  }

  static TestReply reply(const char* first, size_t length = 0) {
    TestReply r;
    auto list = std::make_shared<ZtStringList>();
    if (length > 0)
      list->push(std::make_unique<ZtString>(first, static_cast<int>(length)));
    else
      list->push(std::make_unique<ZtString>(first));
    r.content = list;
    return r;
  }

  // A well-formed exchange gets its right answer.
  void expectServing(const char* after) {
    SCOPED_TRACE(std::string("probe after: ") + after);
    ASSERT_TRUE(m_supervisor.running());
    auto c = ask(m_supervisor.port(), 301);
    ASSERT_TRUE(c->active()) << text(c->error().value());
    EXPECT_EQ(answer(*c), "1:three hundred one");
  }

  // Descriptors of the server, once it settled back to at most want
  // (bounded wait).
  int settledDescriptors(int want) {
    int n = -1;
    for (int i = 0; i < 200; ++i) {
      n = openDescriptors(m_pid);
      if (n >= 0 && n <= want) break;
      usleep(20000);
    }
    return n;
  }

  const int m_scale = loadScale();
  TestSupervisor m_supervisor{0, true};
  std::string m_pid;
};

TEST_F(DaemonLoad, KeepsServingUnderAbuse) {
  expectServing("start");
  const int descriptors = openDescriptors(m_pid);
  const long rssBefore = statusKb(m_pid, "VmRSS");
  ASSERT_GT(descriptors, 0);

  // More simultaneous clients than the loop serves at once (one): every one
  // is answered, in turn.
  {
    std::vector<std::unique_ptr<ZtConnection>> crowd;
    for (int i = 0; i < 64 * m_scale; ++i) crowd.push_back(ask(m_supervisor.port(), 300));
    for (size_t i = 0; i < crowd.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(crowd[i]->active());
      EXPECT_EQ(answer(*crowd[i]), "1:three hundred");
    }
  }
  expectServing("a crowd");

  // Half a frame, then silence: the loop gives up on each after one step
  // wait, and the clients queued behind them are answered.
  {
    const std::string frame = streamFrame(request(300) + std::string(400, 'p'));
    const int header = connectTcp(m_supervisor.port());
    const int halfBody = connectTcp(m_supervisor.port());
    ASSERT_GE(header, 0);
    ASSERT_GE(halfBody, 0);
    sendAll(header, frame.substr(0, 1));
    sendAll(halfBody, frame.substr(0, 9 + (frame.size() - 9) / 2));
    std::vector<std::unique_ptr<ZtConnection>> queued;
    for (int i = 0; i < 4; ++i) queued.push_back(ask(m_supervisor.port(), 300));
    for (auto& c : queued) EXPECT_EQ(answer(*c), "1:three hundred");
    close(header);
    close(halfBody);
  }
  expectServing("stalled peers");

  // Peers that send a request and are gone before the reply is written,
  // and peers that reset the connection in the middle of a long reply.
  for (int i = 0; i < 5 * m_scale; ++i) {
    const int before = connectTcp(m_supervisor.port());
    ASSERT_GE(before, 0);
    sendAll(before, streamFrame(request(302)));
    close(before);
    const int during = connectTcp(m_supervisor.port());
    ASSERT_GE(during, 0);
    sendAll(during, streamFrame(request(303)));
    EXPECT_EQ(readSome(during, 100, 20000).size(), 100u);
    struct linger hard = {1, 0};
    setsockopt(during, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(during);
  }
  expectServing("peers that vanished mid-reply");

  // Declared lengths far beyond what was sent or what may be taken.
  {
    const std::string small = streamFrame(request(300));
    const std::string bodyOnly = small.substr(9);
    const std::string frames[] = {
        std::string(1, '\2') + be32(0x7fffffff) + be32(0x7fffffff),
        std::string(1, '\2') + be32(static_cast<long long>(bodyOnly.size())) + be32(0x7ffffff0) + bodyOnly,
        std::string(1, '\2') + be32(static_cast<long long>(bodyOnly.size())) + be32(200 << 20) + bodyOnly,
        std::string(1, '\2') + be32(-5) + be32(10),
    };
    for (int round = 0; round < m_scale; ++round) {
      for (const std::string& f : frames) {
        const int s = connectTcp(m_supervisor.port());
        ASSERT_GE(s, 0);
        sendAll(s, f);
        shutdown(s, SHUT_WR);
        readSome(s, 1, 10000);  // until the server closes its end
        close(s);
      }
      for (long long declared : {65530LL, 65529LL, 0x7fffffffLL}) {
        ASSERT_TRUE(sendDatagram(m_supervisor.port(), std::string(1, '\2') + be32(declared) + "tiny"));
      }
    }
  }
  expectServing("oversized declared lengths");

  // Nothing left open but what the server held before; memory bounded.
  EXPECT_LE(settledDescriptors(descriptors), descriptors);
  const long rssAfter = statusKb(m_pid, "VmRSS");
  std::printf("server: %d descriptors, VmRSS %ld kB before, %ld kB after, VmHWM %ld kB\n", descriptors,
              rssBefore, rssAfter, statusKb(m_pid, "VmHWM"));
  EXPECT_LT(rssAfter - rssBefore, kRssGrowthLimitKb) << "before " << rssBefore << " kB, after " << rssAfter;
  EXPECT_TRUE(m_supervisor.running());
  const std::string log = m_supervisor.log();
  EXPECT_NE(log.find("ERROR: unable to reply - "), std::string::npos) << log.substr(0, 4000);
}

}  // namespace

}  // namespace zt_daemon_load_test

#undef ZT_UNDER_ASAN
