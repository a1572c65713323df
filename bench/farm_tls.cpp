// What TLS adds to ztfarm's requests, side by side with plain loopback on
// one ztfarm: ztfarm --tls listens on 127.0.0.2 and serves plain clients
// on 127.0.0.1, and both are asked in pairs, one plain and one TLS, the
// order turned from pair to pair, so that both halves of a pair meet the
// same load on a shared machine:
//   - a submission: ztsubmit of a one-item job, SUBMITS pairs a round, one
//     process making call after call (a plain call makes a connection of
//     its own; over TLS the thread keeps its connection for the next
//     call, and only the first pays a handshake);
//   - a submission from the command line: `zt submit` of a one-item job, a
//     process of its own (over TLS a full handshake), one pair a round;
//   - the listing at JOBS jobs: `zt jobs --all`, a process of its own, one
//     pair a round.
// Each figure: the median over its pairs of TLS / plain, beside the
// medians of each side.
//
//   farm_tls [JOBS] [ROUNDS] [SUBMITS]     (default 10000, 9, 50)
//
// The jobs wait for a client event no client fires, so none runs (those
// of zt submit wait for the first of them).  The server certificate comes
// from the openssl program; the credential from ztfarm token create, for
// the account that runs the program, so that both sides ask as the same
// user.  ztfarm runs as a child with a data folder under $TMPDIR, removed
// afterwards.  $ZT names another build of zt.
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "api/ZtApi.h"
#include "api/ZtApiSubmit.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtWork.h"
#include "support/FarmProcess.h"
#include "utils/config/ZtPackage.h"
#include "utils/transport/ZtTlsContext.h"

#ifndef ZT_PROGRAM
#define ZT_PROGRAM "/usr/bin/zt"
#endif

namespace {

using bench::percentile;
using bench::runQuiet;
using bench::since;
using Clock = bench::Clock;

ZtJob* waitingJob() {
  ZtJob* j = new ZtJob;
  j->name(ZtString("bench"));
  j->prototype(ZtString("cmdline"));
  j->dependency(ZtString("go-client-never"));
  ZtPackage p;
  p.set(ZtString("cmdline"), ZtString("true"));
  j->package(p);
  ZtWork* w = new ZtWork;
  w->name(ZtString(1));
  j->agenda().push(w);
  return j;
}

// The client's way to ztfarm: plain on 127.0.0.1, or TLS on 127.0.0.2
// with the credential.
void aim(bool tls, const std::string& plain, const std::string& secure, const std::string& credential) {
  if (tls) {
    setenv("ZT_SUPERVISOR", secure.c_str(), 1);
    setenv("ZT_CREDENTIAL", credential.c_str(), 1);
  } else {
    setenv("ZT_SUPERVISOR", plain.c_str(), 1);
    unsetenv("ZT_CREDENTIAL");
  }
  ztsetsupervisor(ZtString(""));
}

}  // namespace

int main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 9;
  const int submits = argc > 3 ? std::max(1, atoi(argv[3])) : 50;
  const char* tmp = getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/farm_tls.XXXXXX";
  if (!mkdtemp(&folder[0])) return std::perror("farm_tls: mkdtemp"), 1;
  const std::string cert = folder + "/server.pem", key = folder + "/server.key", cred = folder + "/credential.pem";
  const std::string zt = getenv("ZT") ? getenv("ZT") : ZT_PROGRAM;
  int status = 1;
  {
    if (runQuiet({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=farm_tls", "-batch"}) < 0)
      return std::fprintf(stderr, "farm_tls: openssl did not make a certificate\n"), 1;
    FarmProcess farm(ZTFARM_PROGRAM, folder + "/data");
    if (!farm.start(2, {"--listen", "127.0.0.2", "--tls", "--tls-cert", cert, "--tls-key", key}))
      return std::fprintf(stderr, "farm_tls: ztfarm did not start:\n%s\n", farm.log().c_str()), 1;
    const std::string log = farm.log(), mark = "its jobs on 127.0.0.1:";
    const size_t at = log.find(mark);
    if (at == std::string::npos) return std::fprintf(stderr, "farm_tls: no plain port in\n%s\n", log.c_str()), 1;
    const std::string plain = "127.0.0.1:" + std::to_string(atoi(log.c_str() + at + mark.size()));
    const std::string secure = "127.0.0.2:" + std::to_string(farm.port());
    // The credential names the account that runs the program, the caller
    // of the plain port: both sides ask as the same user, who sees the
    // same jobs.
    const struct passwd* self = getpwuid(geteuid());
    if (!self) return std::fprintf(stderr, "farm_tls: this account has no name\n"), 1;
    if (runQuiet({ZTFARM_PROGRAM, "token", "create", self->pw_name, "--data", folder + "/data", "--tls-cert", cert,
                  "--out", cred}) < 0)
      return std::fprintf(stderr, "farm_tls: ztfarm token create failed\n"), 1;

    aim(false, plain, secure, cred);
    for (int done = 0; done < jobs;) {
      ZtJobList list, submitted;
      const int n = std::min(100, jobs - done);
      for (int i = 0; i < n; ++i) list.push(waitingJob());
      if (!ztsubmit(list, submitted, 0) || submitted.length() != n)
        return std::fprintf(stderr, "farm_tls: submitting the jobs failed\n"), 1;
      done += n;
    }

    std::vector<double> submitMs[2], listMs[2], cliMs[2], submitRatio, listRatio, cliRatio;
    long resumed = 0;
    bool failed = false;
    // One submission or one listing on one side: its time in ms.
    auto submitOne = [&](bool tls) {
      aim(tls, plain, secure, cred);
      ZtJobList list, submitted;
      list.push(waitingJob());
      const auto t0 = Clock::now();
      if (!ztsubmit(list, submitted, 0) || submitted.length() != 1) failed = true;
      submitMs[tls].push_back(1000 * since(t0));
    };
    auto listAll = [&](bool tls) {
      aim(tls, plain, secure, cred);
      const double listing = runQuiet({zt, "jobs", "--all"});
      if (listing < 0) failed = true;
      listMs[tls].push_back(1000 * listing);
    };
    auto cliSubmit = [&](bool tls) {
      aim(tls, plain, secure, cred);
      const double took = runQuiet({zt, "submit", "--name", "bench", "--after", "afterok:1", "--", "true"});
      if (took < 0) failed = true;
      cliMs[tls].push_back(1000 * took);
    };
    for (int round = 0; round < rounds && !failed; ++round) {
      for (int i = 0; i < submits && !failed; ++i) {
        bench::inTurn(round + i, [&] { submitOne(false); }, [&] { submitOne(true); });
        submitRatio.push_back(submitMs[1].back() / submitMs[0].back());
      }
      bench::inTurn(round, [&] { cliSubmit(false); }, [&] { cliSubmit(true); });
      cliRatio.push_back(cliMs[1].back() / cliMs[0].back());
      bench::inTurn(round, [&] { listAll(false); }, [&] { listAll(true); });
      listRatio.push_back(listMs[1].back() / listMs[0].back());
    }
    {
      std::string why;
      const std::shared_ptr<ZtTlsContext> context = ZtTlsContext::cachedClient(cred, why);
      if (context) resumed = context->resumptions();
    }
    unsetenv("ZT_CREDENTIAL");
    if (failed) {
      std::fprintf(stderr, "farm_tls: a request failed:\n%s\n", farm.log().c_str());
    } else {
      std::printf("ztfarm at %d jobs, %d rounds (TLS on 127.0.0.2, plain on 127.0.0.1)\n", jobs, rounds);
      std::printf("%-34s %6s %12s %12s %14s\n", "measurement", "pairs", "plain, ms", "TLS, ms", "added % (pairs)");
      auto row = [](const char* name, const std::vector<double>* ms, const std::vector<double>& ratio) {
        std::printf("%-34s %6zu %12.2f %12.2f %14.1f\n", name, ratio.size(), percentile(ms[0], 0.5),
                    percentile(ms[1], 0.5), 100 * (percentile(ratio, 0.5) - 1));
      };
      row("submission (ztsubmit, one job)", submitMs, submitRatio);
      row("zt submit (a process, one job)", cliMs, cliRatio);
      row("zt jobs --all", listMs, listRatio);
      std::printf("TLS connections of this process that resumed a session: %ld (its %d submissions share "
                  "kept connections; each zt is a process of its own)\n",
                  resumed, rounds * submits);
      status = 0;
    }
    farm.stop();
  }
  runQuiet({"rm", "-rf", folder});
  return status;
}
