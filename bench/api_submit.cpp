// Submissions per second of ztsubmit with one job of 1,000 work items
// against the test supervisor (the library's own daemon loop in a child
// process, answering with a one-job list), and where the time goes.  Floors
// measured in the same run:
//
//   complete  _zt_jobinit of the job alone (configuration, job type and
//             environment);
//   pack      packing the request (the envelope with the job list) alone;
//   empty     ZtClient::converse of an envelope without content with the
//             same supervisor: the fixed cost of one exchange;
//   converse  the submission's request sent with ZtClient::converse:
//             packing, compression, the exchange and decoding the reply,
//             without the API around it.
//
// The summary gives µs per operation and the ratios of ztsubmit to each
// floor; ztsubmit should stay close to complete + converse.
//
//   build/rel/bench/api_submit [seconds per measurement, default 2]
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "api/ZtApi.h"
#include "api/ZtApiSubmit.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessage.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "support/TestSupervisor.h"

namespace {

constexpr int kWorkItems = 1000;

double nowSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// µs per call of body, run for about seconds.
double measure(double seconds, const std::function<bool()>& body, long* count) {
  long n = 0;
  const double start = nowSeconds();
  double now = start;
  while (now - start < seconds) {
    if (!body()) {
      std::fprintf(stderr, "bench: a call failed\n");
      std::exit(1);
    }
    ++n;
    now = nowSeconds();
  }
  *count = n;
  return (now - start) * 1e6 / static_cast<double>(n);
}

ZtJob* makeJob() {
  ZtJob* job = new ZtJob;
  job->name(ZtString("bench"));
  job->priority(50);
  job->account(ZtString("a"));
  for (int i = 0; i < kWorkItems; ++i) {
    ZtWork* w = new ZtWork;
    ZtString name("frame_");
    name += i + 1;
    w->name(name);
    job->agenda().push(w);
  }
  return job;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  char dir[] = "/tmp/zt-bench-submit-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string root(dir);
  mkdir((root + "/etc").c_str(), 0755);
  mkdir((root + "/tmp").c_str(), 0755);
  setenv("HOME", dir, 1);
  setenv("ZTPATH", dir, 1);
  unsetenv("ZT_SUPERVISOR");
  ZtDefaultsTesting defaults{ZtString(dir)};

  TestSupervisor supervisor;
  TestReply answer;
  auto jobs = std::make_shared<ZtJobList>();
  jobs->push(std::make_unique<ZtJob>());
  answer.content = jobs;
  supervisor.scriptDefault(answer);
  if (!supervisor.start()) {
    std::fprintf(stderr, "bench: %s\n", supervisor.lastError().c_str());
    return 1;
  }
  {
    FILE* f = std::fopen((root + "/etc/zt.conf").c_str(), "w");
    if (f == nullptr) return 1;
    std::fprintf(f, "supervisor_port = %d\n", supervisor.port());
    std::fclose(f);
  }
  ztsetsupervisor(ZtString("127.0.0.1"));

  ZtJobList list;
  list.push(makeJob());
  ZtString path("/p");
  long nComplete = 0, nPack = 0, nEmpty = 0, nConverse = 0, nSubmit = 0;

  const double complete = measure(seconds, [&] {
    _zt_jobinit(list.get(0), path);
    return true;
  }, &nComplete);

  const double pack = measure(seconds, [&] {
    ZtMessage m(ZT_MSG_SUBMIT);
    m.content(&list);
    bool ok = m.pack();
    m.content(nullptr);
    return ok;
  }, &nPack);

  const double empty = measure(seconds, [&] {
    ZtClient client;
    ZtMessage request(ZT_MSG_SUBMIT);
    ZtMessage reply;
    return client.converse(ZtString("127.0.0.1"), supervisor.port(), request, reply);
  }, &nEmpty);

  const double converse = measure(seconds, [&] {
    ZtClient client;
    ZtMessage request(ZT_MSG_SUBMIT);
    ZtMessage reply;
    request.content(&list);
    bool ok = client.converse(ZtString("127.0.0.1"), supervisor.port(), request, reply);
    request.content(nullptr);
    return ok;
  }, &nConverse);

  const double submit = measure(seconds, [&] {
    ZtJobList submitted;
    return ztsubmit(list, submitted) == 1;
  }, &nSubmit);

  supervisor.stop();
  std::printf("ztsubmit of one job with %d work items against the test supervisor\n", kWorkItems);
  std::printf("%-10s %10s %10s %12s\n", "what", "calls", "us/call", "ztsubmit/x");
  std::printf("%-10s %10ld %10.1f %12.2f\n", "complete", nComplete, complete, submit / complete);
  std::printf("%-10s %10ld %10.1f %12.2f\n", "pack", nPack, pack, submit / pack);
  std::printf("%-10s %10ld %10.1f %12.2f\n", "empty", nEmpty, empty, submit / empty);
  std::printf("%-10s %10ld %10.1f %12.2f\n", "converse", nConverse, converse, submit / converse);
  std::printf("%-10s %10ld %10.1f %12.2f\n", "ztsubmit", nSubmit, submit, 1.0);
  std::printf("submissions per second: %.0f; ztsubmit / (complete + converse): %.2f\n", 1e6 / submit,
              submit / (complete + converse));
  return 0;
}
