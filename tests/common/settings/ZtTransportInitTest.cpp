/*
 * Checks the one-time transport start-up, which fills in the TCP and UDP protocol numbers and
 * reports itself as initialised. ZtDefaultsTesting's lookup counter shows how many protocol
 * database queries ran, so it can show that a repeated call queries nothing more. In a child
 * process the test also shows that start-up sets SIGPIPE to be ignored.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <string>

#include "support/ChildProcess.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "common/settings/ZtTransportInit.h"

// Apart from the other test files compiled in the same batch.
namespace zt_transport_init_test {

namespace {

TEST(ZtTransportInit, QueriesTheProtocolDatabaseOnce) {
  zt_transport_init();
  int lookups = ZtDefaultsTesting::protocolLookups();
  EXPECT_GE(lookups, 1);
  EXPECT_LE(lookups, 2);
  // A second call must not query the database again, so the counter stays where the first call
  // left it.
  zt_transport_init();
  EXPECT_EQ(ZtDefaultsTesting::protocolLookups(), lookups);
  EXPECT_TRUE(zt_transport_initialised());
  EXPECT_EQ(zt_transport_tcpid(), 6);
  EXPECT_EQ(zt_transport_udpid(), 17);
}

TEST(ZtTransportInit, FirstCallInAFreshProcess) {
  // ctest runs every test in a process of its own.
  if (zt_transport_initialised()) GTEST_SKIP() << "start-up already ran in this process";
  std::string out = runInChild([] {
    printf("before %d %d %d %d\n", zt_transport_initialised(), zt_transport_tcpid(),
           zt_transport_udpid(), ZtDefaultsTesting::protocolLookups());
    // SIGPIPE is reset to the default first, so the ignored flag printed later shows that start-up
    // changed it.
    signal(SIGPIPE, SIG_DFL);
    zt_transport_init();
    zt_transport_init();
    struct sigaction sa;
    sigaction(SIGPIPE, nullptr, &sa);
    printf("after %d %d %d %d ignored %d\n", zt_transport_initialised(), zt_transport_tcpid(),
           zt_transport_udpid(), ZtDefaultsTesting::protocolLookups(), sa.sa_handler == SIG_IGN);
  });
  EXPECT_EQ(out, "before 0 0 0 0\nafter 1 6 17 2 ignored 1\n");
}

}  // namespace

}  // namespace zt_transport_init_test
