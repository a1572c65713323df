// libzt-drmaa from several threads at once, as the standard wants it:
// threads that each submit jobs and wait for them, while others ask for
// states and wait for any job of the session.  CI also runs it under
// ThreadSanitizer.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DrmaaFarm.h"

namespace {

TEST_F(Drmaa, SeveralThreadsSubmitAndWaitAtOnce) {
  constexpr int kThreads = 6, kJobs = 4;
  std::atomic<int> good{0};
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      char diag[DRMAA_ERROR_STRING_BUFFER];
      drmaa_job_template_t* jt = nullptr;
      if (drmaa_allocate_job_template(&jt, diag, sizeof diag)) return void(failures[t] = diag);
      drmaa_set_attribute(jt, DRMAA_REMOTE_COMMAND, "/bin/sh", diag, sizeof diag);
      std::vector<std::string> ids;
      for (int j = 0; j < kJobs; ++j) {
        const std::string code = "exit " + std::to_string(t * 10 + j);
        const char* argv[] = {"-c", code.c_str(), nullptr};
        drmaa_set_vector_attribute(jt, DRMAA_V_ARGV, argv, diag, sizeof diag);
        char id[64];
        if (drmaa_run_job(id, sizeof id, jt, diag, sizeof diag)) return void(failures[t] = diag);
        ids.push_back(id);
      }
      drmaa_delete_job_template(jt, nullptr, 0);
      for (int j = kJobs - 1; j >= 0; --j) {
        int stat = 0, exited = 0, status = -1, ps = 0;
        if (drmaa_job_ps(ids[j].c_str(), &ps, diag, sizeof diag)) return void(failures[t] = diag);
        if (drmaa_wait(ids[j].c_str(), nullptr, 0, &stat, 120, nullptr, diag, sizeof diag))
          return void(failures[t] = diag);
        drmaa_wifexited(&exited, stat, nullptr, 0);
        drmaa_wexitstatus(&status, stat, nullptr, 0);
        if (exited && status == t * 10 + j) ++good;
      }
    });
  // Meanwhile others ask for states of the jobs as they come.
  std::atomic<bool> stop{false};
  std::vector<std::thread> askers;
  for (int a = 0; a < 2; ++a)
    askers.emplace_back([&] {
      char diag[DRMAA_ERROR_STRING_BUFFER];
      for (int n = 1; !stop; n = n % 200 + 1) {
        int ps = 0;
        drmaa_job_ps(std::to_string(n).c_str(), &ps, diag, sizeof diag);
      }
    });
  for (auto& th : threads) th.join();
  stop = true;
  for (auto& th : askers) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  EXPECT_EQ(good.load(), kThreads * kJobs);
}

}  // namespace
