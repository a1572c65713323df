// ztfarm against connections that say nothing: a port scanner, a health
// check that connects and waits, any local account holding sockets open.
// Requests and jobs must go on as if they were not there, also when there
// are more of them than the farm has descriptors.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/ZtApi.h"
#include "api/ZtApiSubmit.h"
#include "common/job/ZtJob.h"
#include "support/FarmFixture.h"
#include "support/FarmJobs.h"
#include "support/SocketTestTools.h"

// Apart from the other test files compiled in the same batch.
namespace farm_silent_peer_test {

using namespace farm_jobs;

namespace {

using Clock = std::chrono::steady_clock;

// The slowest of n pings through the API, or -1 when one failed.
long long slowestPing(int n) {
  long long slowest = 0;
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    ZtString out;
    if (!ztping(out) || std::string(out.value()).find("ztfarm") == std::string::npos) return -1;
    slowest = std::max<long long>(
        slowest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
  }
  return slowest;
}

// Connections that have sent nothing, closed with the object.
struct SilentPeers {
  SilentPeers(int port, int n) {
    for (int i = 0; i < n; ++i) {
      const int s = socktest::connectTcp(port);
      if (s >= 0) sockets.push_back(s);
    }
    // Given time to be accepted, as a scanner's would be.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~SilentPeers() {
    for (int s : sockets) close(s);
  }
  std::vector<int> sockets;
};

// A job whose one item sleeps; whether it was seen complete within ms.
bool shortJobCompletes(int ms) {
  const int id = submitOne(cmdlineJob("short", "sleep 1", 1));
  if (id <= 0) return false;
  return waitUntil([&] {
    std::unique_ptr<ZtJob> job = jobInfo(id);
    return job && job->status().complete();
  }, ms, 100);
}

class FarmSilentPeerTest : public FarmFixture {};

TEST_F(FarmSilentPeerTest, SixtyFourSilentConnectionsHoldUpNoPingOrJob) {
  ASSERT_TRUE(startFarm(1));
  SilentPeers silent(farm->port(), 64);
  ASSERT_EQ(silent.sockets.size(), 64u);
  const long long slowest = slowestPing(5);
  EXPECT_GE(slowest, 0) << "a ping failed";
  EXPECT_LT(slowest, 1000);
  EXPECT_TRUE(shortJobCompletes(15000));
}

// The farm started with a descriptor limit of 256 and a thousand silent
// connections held: the oldest make way, and the farm still answers and
// runs its work.
TEST_F(FarmSilentPeerTest, AThousandSilentConnectionsUnderADescriptorLimitOf256) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const bool up = startFarm(1);  // the farm inherits the limit
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(up);
  SilentPeers silent(farm->port(), 1000);
  ASSERT_EQ(silent.sockets.size(), 1000u);
  const long long slowest = slowestPing(5);
  EXPECT_GE(slowest, 0) << "a ping failed";
  EXPECT_LT(slowest, 1000);
  EXPECT_TRUE(shortJobCompletes(15000));
}

}  // namespace

}  // namespace farm_silent_peer_test
