// What ztfarm's children do between their start and their exec: nothing
// that may wait for a lock another thread of ztfarm holds, nothing that
// changes the memory they share with ztfarm until then.  The daemon's
// reader threads allocate while the loop starts a job process; a child
// that allocates (setenv() does) may find the allocator's lock taken by a
// thread it does not have, and waits for ever: a job process that never
// starts, its job "running" until someone kills it.
//
// The farm runs in this process (its loop on a thread of its own, its
// readers with it), so that an allocator hook of this process sees what
// its children do before they exec (a child is told apart by its pid).
// The hook is the address sanitizer's; without it (a build without
// sanitizers) the test is skipped.
#include <fcntl.h>
#include <libgen.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Farm.h"
#include "FarmChildProgram.h"
#include "api/ZtApi.h"
#include "api/ZtApiJob.h"
#include "api/ZtApiSubmit.h"
#include "common/job/ZtCallback.h"
#include "common/job/ZtCallbackList.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtWork.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "support/FarmJobs.h"
#include "support/FilesTestFolder.h"
#include "utils/config/ZtPackage.h"

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));

// Apart from the other test files compiled in the same batch.
namespace farm_fork_test {

namespace {

using farm_jobs::cmdlineJob;
using farm_jobs::waitUntil;

// Set while the test watches; the children forked meanwhile inherit it.
std::atomic<bool> g_watching{false};
// This process: a hook that runs under another pid runs in a child.
pid_t g_self = 0;
// Where a watched child tells that it allocated or freed (one byte each).
int g_told = -1;

void tell() {
  if (g_watching.load(std::memory_order_relaxed) && g_told >= 0 && getpid() != g_self) (void)!write(g_told, "a", 1);
}
void onMalloc(const volatile void*, size_t) { tell(); }
void onFree(const volatile void*) { tell(); }

// Installs the hooks once per process (they cannot be taken back; unwatched
// they cost a look at a flag); false without the sanitizer's hooks.
bool hooksInstalled() {
  static const bool installed = [] {
    if (!__sanitizer_install_malloc_and_free_hooks) return false;
    g_self = getpid();
    return __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
  }();
  return installed;
}
std::string statusOf(int id) {
  ZtQuery query;
  query.filters().push(ztfilterparam(ZtString("id"), ZtString(id)));
  ZtJobList found;
  if (!ztjobinfo(query, found) || found.length() != 1 || !found.get(0)) return "(no job)";
  return found.get(0)->status().value().str();
}
class FarmForkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hooksInstalled()) GTEST_SKIP() << "no allocator hooks (a build without the address sanitizer)";
    ASSERT_FALSE(folder.path().empty());
    seam = std::make_unique<ZtDefaultsTesting>(ZtString(folder.path().c_str()));
    setenv("HOME", folder.path().c_str(), 1);
    for (const char* v : {"ZT_DOMAIN", "ZTJOBID", "ZTSUBID", "ZTPGRPID", "ZT_DIR"}) unsetenv(v);
    ASSERT_EQ(pipe2(told, O_CLOEXEC | O_NONBLOCK), 0);
    g_told = told[1];
  }
  void TearDown() override {
    g_watching = false;
    stop = 1;
    if (loop.joinable()) loop.join();
    if (farm) farm->shutdown();
    farm.reset();
    g_told = -1;
    for (int fd : told)
      if (fd >= 0) close(fd);
    unsetenv("ZT_SUPERVISOR");
  }

  // The farm of this process, serving on its own thread.
  bool startFarm(int slots) {
    std::string program = ZTFARM_PROGRAM;
    Farm::Options options;
    options.data = folder / "data";
    options.types = std::string(dirname(&program[0])) + "/types";
    options.port = 0;
    options.workerPort = 0;
    options.slots = slots;
    options.allowRootJobs = true;  // it runs as root in containers, and submits as root
    farm = std::make_unique<Farm>(options);
    if (!farm->start()) return false;
    setenv("ZT_SUPERVISOR", ("127.0.0.1:" + std::to_string(farm->listeningPort())).c_str(), 1);
    loop = std::thread([this] { farm->run(stop); });
    return true;
  }

  // The bytes the watched children wrote: one per allocation or free.
  int told_count() {
    char buf[256];
    int n = 0;
    for (ssize_t got; (got = read(told[0], buf, sizeof buf)) > 0;) n += static_cast<int>(got);
    return n;
  }

  FilesTestFolder folder;
  std::unique_ptr<ZtDefaultsTesting> seam;
  std::unique_ptr<Farm> farm;
  std::thread loop;
  volatile int stop = 0;
  int told[2] = {-1, -1};
};

// Job processes and callbacks: each child execs without an allocation or a
// free of its own on the way (they run all the same).
TEST_F(FarmForkTest, ChildrenAllocateNothingBeforeTheyExec) {
  ASSERT_TRUE(startFarm(2));
  const std::string out = folder / "out";
  g_watching = true;
  ZtJobList jobs, submitted;
  for (int i = 0; i < 3; ++i) jobs.push(cmdlineJob("job" + std::to_string(i), "true", 2));
  jobs.get(0)->label(ZtString("first"));
  ASSERT_TRUE(ztsubmit(jobs, submitted, 0));
  ASSERT_EQ(submitted.length(), 3);
  ZtCallbackList callbacks, added;
  ZtCallback* cb = new ZtCallback;
  cb->pid(submitted.get(0)->id());
  cb->triggers(ZtString("complete-job-first"));
  cb->language(1);  // perl
  cb->code(ZtString(("open(my $f, '>>', '" + out + "') or die; print $f \"ran $ENV{ZTJOBID}\\n\";").c_str()));
  callbacks.push(cb);
  ASSERT_TRUE(ztsubmitcallback(callbacks, added));
  for (int i = 0; i < 3; ++i) {
    const int id = submitted.get(i)->id();
    EXPECT_TRUE(waitUntil([&] { return statusOf(id) == "complete"; }, 60000)) << id << ": " << statusOf(id);
  }
  const std::string ran = "ran " + std::to_string(submitted.get(0)->id()) + "\n";
  EXPECT_TRUE(waitUntil([&] { return FilesTestFolder::read(out) == ran; }, 20000)) << FilesTestFolder::read(out);
  g_watching = false;
  EXPECT_EQ(told_count(), 0) << "a child of the farm allocated or freed before it ran its program";
}

// What a child gets: this process's environment with the farm's variables
// over it (or added) and those it drops gone; a program that cannot be run
// is told on standard error and ends with status 127.
TEST(FarmChildProgramTest, EnvironmentAndAProgramThatCannotRun) {
  setenv("ZT_FORK_TEST_KEPT", "kept", 1);
  setenv("ZT_FORK_TEST_OVER", "old", 1);
  setenv("ZT_FORK_TEST_DROP", "gone", 1);
  unsetenv("ZT_FORK_TEST_NEW");
  const FarmChildProgram run("/nonexistent/program", {"program", "arg"},
                             {{"ZT_FORK_TEST_OVER", "new=value"}, {"ZT_FORK_TEST_NEW", ""}},
                             {"ZT_FORK_TEST_DROP", "ZT_FORK_TEST_ABSENT"});
  struct Case {
    const char* name;
    int count;
    const char* entry;  // the one entry of that name, when count is 1
  };
  const Case kCases[] = {
      {"ZT_FORK_TEST_KEPT", 1, "ZT_FORK_TEST_KEPT=kept"},
      {"ZT_FORK_TEST_OVER", 1, "ZT_FORK_TEST_OVER=new=value"},
      {"ZT_FORK_TEST_NEW", 1, "ZT_FORK_TEST_NEW="},
      {"ZT_FORK_TEST_DROP", 0, nullptr},
      {"ZT_FORK_TEST_ABSENT", 0, nullptr},
      {"ZT_FORK_TEST", 0, nullptr},  // a prefix names nothing
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> found;
    const std::string prefix = std::string(c.name) + "=";
    for (const std::string& e : run.environment())
      if (e.compare(0, prefix.size(), prefix) == 0) found.push_back(e);
    ASSERT_EQ(static_cast<int>(found.size()), c.count);
    if (c.entry) {
      EXPECT_EQ(found[0], c.entry);
    }
  }
  for (const char* v : {"ZT_FORK_TEST_KEPT", "ZT_FORK_TEST_OVER", "ZT_FORK_TEST_DROP"}) unsetenv(v);

  EXPECT_EQ(FarmChildProgram::onPath("sh").front(), '/');
  EXPECT_EQ(FarmChildProgram::onPath("./here"), "./here");
  EXPECT_EQ(FarmChildProgram::onPath("no-such-program-anywhere"), "no-such-program-anywhere");

  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  const pid_t pid = startFarmChild(run, -1, err[1]);
  ASSERT_GT(pid, 0);
  close(err[1]);
  std::string said;
  char buf[256];
  for (ssize_t got; (got = read(err[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(got));
  close(err[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << status;
  EXPECT_EQ(said, "ztfarm: cannot run /nonexistent/program: ENOENT\n");
}

// A start copies nothing of the farm's memory map: the pages the farm
// writes after it cost no fault each.  A fork would share every page with
// the child until its exec, so that each first write after it faults (and
// copying the page tables alone takes longer the more the farm holds: a
// farm of 100,000 jobs started a few jobs a second).
TEST(FarmChildProgramTest, AStartCopiesNothingOfTheFarmsMemory) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t pages = 16384;
  const size_t bytes = pages * page;
  void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  madvise(m, bytes, MADV_NOHUGEPAGE);  // a fault per page, whatever the system's default
  std::memset(m, 1, bytes);
  const FarmChildProgram run("/bin/true", {"true"}, {});
  const pid_t pid = startFarmChild(run, -1, -1);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  std::memset(m, 2, bytes);
  getrusage(RUSAGE_SELF, &after);
  munmap(m, bytes);
  EXPECT_LT(after.ru_minflt - before.ru_minflt, static_cast<long>(pages / 10))
      << "the farm's pages were shared with its child";
}

}  // namespace
}  // namespace farm_fork_test
