#ifndef JOB_PROCESS_FIXTURE_H
#define JOB_PROCESS_FIXTURE_H

// The API test fixture with what the job-process tests add: the variables
// a job process reads and writes saved and put back, its process-wide
// state (assignment, development mode, sequence numbers) reset, and the
// client's pauses recorded in pauses().

#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "api/ApiTestSupport.h"
#include "api/ZtApiJob.h"
#include "common/farm/ZtAssignment.h"

namespace apitest {

inline std::vector<int>& recordedPauses() {
  static std::vector<int> pauses;
  return pauses;
}

inline void recordPause(int seconds) { recordedPauses().push_back(seconds); }

// The value of a process variable; "<unset>" when it is not set.
inline std::string env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "<unset>";
}

class JobProcessTest : public ApiTest {
 protected:
  static constexpr const char* kVariables[] = {
      "ZTJOBID", "ZTSUBID", "ZT_FRAME_NUMBER", "ZT_FRAME_START", "ZT_FRAME_END",
      "ZT_FRAME_STEP", "ZT_FRAME_RANGE", "ZT_FRAME_PADDING", "ZT_PADDED_FRAME_NUMBER",
      "ZT_PADDED_FRAME_START", "ZT_PADDED_FRAME_END", "ZT_PADDED_FRAME_STEP",
      "ZT_FRAME_STATUS", "ZT_SYSTEM_EXIT_CODE", "HOME", "ZTPATH"};

  void SetUp() override {
    ApiTest::SetUp();
    for (const char* v : kVariables) {
      const char* value = getenv(v);
      if (value != nullptr) m_saved[v] = value;
      unsetenv(v);
    }
    setenv("HOME", folder.path().c_str(), 1);
    ZtClient::_setPauseHook(&recordPause);
    recordedPauses().clear();
    resetJobProcess();
  }
  void TearDown() override {
    resetJobProcess();
    for (const char* v : kVariables) {
      auto it = m_saved.find(v);
      if (it != m_saved.end())
        setenv(v, it->second.c_str(), 1);
      else
        unsetenv(v);
    }
    ApiTest::TearDown();
  }

  static void resetJobProcess() {
    _zt_set_assign(nullptr);
    zt_dev_env = false;
    zt_work_pos = 0;
    _zt_seq.clear();
  }

  std::vector<int> pauses() const { return recordedPauses(); }

  // The client configuration aimed at a supervisor (both its ports) and a
  // worker; a null peer is a port where nothing listens.
  void aim(const TestPeer* supervisor, const TestPeer* worker, const std::string& more = "") {
    const int s = supervisor ? supervisor->port() : deadPort();
    ports(s, worker ? worker->port() : deadPort(),
          "supervisor_sub_port = " + std::to_string(s) + "\n" + more);
  }

  // An assignment of job 42, instance 3, held by the test.
  void assign(int flags = 0) {
    assignment.job().id(42);
    assignment.job().flags(flags);
    assignment.subjob().id(3);
    _zt_set_assign(&assignment);
  }

  ZtAssignment assignment;

 private:
  std::map<std::string, std::string> m_saved;
};

}  // namespace apitest

#endif
