#ifndef API_TEST_SUPPORT_H
#define API_TEST_SUPPORT_H

// What the API tests share: built-in defaults pointed into a fresh folder
// (etc/zt.conf is the client configuration, never the machine's), the
// client's pauses recorded instead of slept, the debug stream in a file,
// and the API's process-wide state put back after each test.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "api/ZtApi.h"
#include "common/messaging/ZtClient.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "support/FilesTestFolder.h"
#include "support/TestSupervisor.h"
#include "utils/diag/ZtDebug.h"

namespace apitest {

inline std::string text(const ZtString& s) { return std::string(s.value(), s.length()); }

inline void ignorePause(int) {}

// A loopback port on which nothing listens.
inline int deadPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &n);
  // The socket stays bound, never listening, until the test process ends:
  // a connection to the port is refused, and no other test running at the
  // same time can be given the port for a peer of its own.
  return ntohs(a.sin_port);
}

class ApiTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.path().empty());
    ASSERT_EQ(mkdir((folder / "etc").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder / "tmp").c_str(), 0755), 0);
    for (const char* v : {"ZT_DIR", "ZT_SUPERVISOR", "ZT_DOMAIN"}) unsetenv(v);
    root.reset(new ZtDefaultsTesting(folder.path().c_str()));
    previousHook = ZtClient::_setPauseHook(&ignorePause);
    zt_debug_filename(ZtString(debugPath().c_str()), 0);
    ztsetsupervisor(ZtString("127.0.0.1"));
    ztsettimeout(5000);
    ztsetclientlogpath(ZtString("USE_SUPERVISOR"));
    _zt_api_error = ZtError();
  }
  void TearDown() override {
    zt_debug_filename(ZtString(""), 0);
    ZtClient::_setPauseHook(previousHook);
    ztsetsupervisor(ZtString(""));
    ztsettimeout(0);
    ztsetclientlogpath(ZtString(""));
    _zt_api_error = ZtError();
  }

  // The client configuration: the supervisor and worker ports (and any
  // further lines).
  void ports(int supervisor, int worker, const std::string& more = "") {
    folder.write("etc/zt.conf", "supervisor_port = " + std::to_string(supervisor) +
                                    "\nworker_port = " + std::to_string(worker) + "\n" + more);
  }
  std::string debugPath() const { return folder / "debug.log"; }
  std::string debug() const { return FilesTestFolder::read(debugPath()); }

  FilesTestFolder folder;
  std::unique_ptr<ZtDefaultsTesting> root;
  ZtClient::PauseHook previousHook = nullptr;
};

}  // namespace apitest

#endif
