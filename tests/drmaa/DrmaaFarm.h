// What the suites of libzt-drmaa that run a real ztfarm share: one farm for
// the suite (ZTFARM_PROGRAM, or ZT_DRMAA_TEST_ZTFARM when set: a
// ThreadSanitizer build runs the farm of the sanitized build), a session
// on it for each test and a folder of the test's own, and small helpers
// over the C binding (a template of a shell command, drmaa_wait's answer,
// the state of a job).
#ifndef ZT_DRMAA_FARM_H
#define ZT_DRMAA_FARM_H

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "drmaa.h"
#include "support/FarmProcess.h"
#include "support/FilesTestFolder.h"

inline char g_diag[DRMAA_ERROR_STRING_BUFFER];

inline std::string ztfarmProgram() {
  const char* over = getenv("ZT_DRMAA_TEST_ZTFARM");
  return over && *over ? over : ZTFARM_PROGRAM;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A template of a command run by /bin/sh.
struct Job {
  drmaa_job_template_t* jt = nullptr;
  explicit Job(const std::string& shell) {
    EXPECT_EQ(drmaa_allocate_job_template(&jt, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS) << g_diag;
    set(DRMAA_REMOTE_COMMAND, "/bin/sh");
    const char* argv[] = {"-c", shell.c_str(), nullptr};
    EXPECT_EQ(drmaa_set_vector_attribute(jt, DRMAA_V_ARGV, argv, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS)
        << g_diag;
  }
  ~Job() { drmaa_delete_job_template(jt, nullptr, 0); }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  int set(const char* name, const std::string& value) {
    const int code = drmaa_set_attribute(jt, name, value.c_str(), g_diag, sizeof g_diag);
    return code;
  }
  std::string run() {
    char id[DRMAA_JOBNAME_BUFFER] = "";
    const int code = drmaa_run_job(id, sizeof id, jt, g_diag, sizeof g_diag);
    EXPECT_EQ(code, DRMAA_ERRNO_SUCCESS) << g_diag;
    return id;
  }
};

// What drmaa_wait told of a job.
struct Waited {
  int code = -1;
  std::string id;
  int exited = 0, exitStatus = -1, signaled = 0, core = 0, aborted = 0;
  std::string signal;
  std::vector<std::string> usage;
  std::string diag;
  bool has(const std::string& prefix) const {
    for (const auto& u : usage)
      if (u.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

inline Waited waitFor(const std::string& id, long timeout = 120) {
  Waited w;
  char out[DRMAA_JOBNAME_BUFFER] = "";
  char diag[DRMAA_ERROR_STRING_BUFFER] = "";
  int stat = 0;
  drmaa_attr_values_t* usage = nullptr;
  w.code = drmaa_wait(id.c_str(), out, sizeof out, &stat, timeout, &usage, diag, sizeof diag);
  w.diag = diag;
  if (w.code != DRMAA_ERRNO_SUCCESS) return w;
  w.id = out;
  drmaa_wifexited(&w.exited, stat, nullptr, 0);
  drmaa_wexitstatus(&w.exitStatus, stat, nullptr, 0);
  drmaa_wifsignaled(&w.signaled, stat, nullptr, 0);
  drmaa_wcoredump(&w.core, stat, nullptr, 0);
  drmaa_wifaborted(&w.aborted, stat, nullptr, 0);
  char sig[DRMAA_SIGNAL_BUFFER] = "";
  drmaa_wtermsig(sig, sizeof sig, stat, nullptr, 0);
  w.signal = sig;
  char value[DRMAA_ATTR_BUFFER];
  while (drmaa_get_next_attr_value(usage, value, sizeof value) == DRMAA_ERRNO_SUCCESS) w.usage.push_back(value);
  drmaa_release_attr_values(usage);
  return w;
}

inline int state(const std::string& id) {
  int ps = -1;
  const int code = drmaa_job_ps(id.c_str(), &ps, g_diag, sizeof g_diag);
  EXPECT_EQ(code, DRMAA_ERRNO_SUCCESS) << g_diag;
  return ps;
}

// Asks for the state until it is `want` (at most 60 s).
inline bool reaches(const std::string& id, int want) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (state(id) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class Drmaa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new FilesTestFolder;
    setenv("HOME", folder->path().c_str(), 1);
    for (const char* v : {"ZT_DOMAIN", "ZTJOBID", "ZTSUBID", "ZTPGRPID", "ZT_DIR", "ZT_SUPERVISOR", "ZT_CREDENTIAL"})
      unsetenv(v);
    farm = new FarmProcess(ztfarmProgram(), *folder / "data");
    ASSERT_TRUE(farm->start(4)) << farm->log();
  }
  static void TearDownTestSuite() {
    delete farm;
    delete folder;
    farm = nullptr;
    folder = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(farm && farm->running());
    ASSERT_EQ(drmaa_init(farm->where().c_str(), g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS) << g_diag;
    dir = *folder / ("t" + std::to_string(++count));
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  }
  void TearDown() override {
    drmaa_exit(nullptr, 0);
    if (HasFailure()) std::fprintf(stderr, "ztfarm log:\n%s\n", farm->log().c_str());
  }
  static inline FilesTestFolder* folder = nullptr;
  static inline FarmProcess* farm = nullptr;
  static inline int count = 0;
  std::string dir;
};


#endif
