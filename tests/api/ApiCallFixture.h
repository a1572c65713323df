#ifndef API_CALL_FIXTURE_H
#define API_CALL_FIXTURE_H

// The API test fixture with what the administration and submission tests
// add: HOME and ZTPATH inside the fresh folder (ZTPATH is its "types"
// folder, for job types), no job-process ids in the environment, debug
// submission off, and the configuration aimed at test peers.

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "api/ApiTestSupport.h"
#include "api/ZtApiSubmit.h"

namespace apitest {

class ApiCallTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    ASSERT_EQ(mkdir((folder / "types").c_str(), 0755), 0);
    for (const char* v : {"ZTJOBID", "ZTPGRPID"}) unsetenv(v);
    saveEnv("HOME", m_home);
    saveEnv("ZTPATH", m_ztpath);
    setenv("HOME", folder.path().c_str(), 1);
    setenv("ZTPATH", (folder / "types").c_str(), 1);
  }
  void TearDown() override {
    zt_debug(ZtString(""));
    restoreEnv("HOME", m_home);
    restoreEnv("ZTPATH", m_ztpath);
    ApiTest::TearDown();
  }

  // The client configuration aimed at the peers given (and any more lines).
  void aimAt(const TestPeer* supervisor, const TestPeer* worker = nullptr,
             const std::string& extra = "") {
    ports(supervisor ? supervisor->port() : deadPort(), worker ? worker->port() : deadPort(), extra);
  }

 private:
  struct Saved {
    bool set = false;
    std::string value;
  };
  static void saveEnv(const char* name, Saved& s) {
    const char* v = getenv(name);
    s.set = v != nullptr;
    s.value = v ? v : "";
  }
  static void restoreEnv(const char* name, const Saved& s) {
    if (s.set)
      setenv(name, s.value.c_str(), 1);
    else
      unsetenv(name);
  }
  Saved m_home, m_ztpath;
};

}  // namespace apitest

#endif
