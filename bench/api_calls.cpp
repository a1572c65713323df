// Benchmarks of the client API's two local hot paths, each beside its floor
// in the same run:
//   BM_move/n        moving n reply elements into the caller's list
//                    (zt_api_move, as every query does) — floor BM_push/n,
//                    pushing n pointers that the list does not own;
//   BM_logstream     reading an 8 MiB job log from offset 0
//                    (ztstdoutstream) — floor BM_fread, fread of the same
//                    file into a std::string.
// The log tree lies below a fresh temporary folder, reached through the
// default-location seam, never the machine's own configuration.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/ZtApi.h"
#include "api/ZtApiExchange.h"
#include "common/farm/ZtLog.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "utils/record/ZtStringList.h"

namespace {

void BM_move(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ZtStringList a, b;
  for (int i = 0; i < n; ++i) a.push(std::make_unique<ZtString>("x"));
  for (auto _ : state) {
    zt_api_move(a, b);
    zt_api_move(b, a);
  }
  state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(BM_move)->Arg(1000)->Arg(100000);

void BM_push(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<ZtString*> items;
  for (int i = 0; i < n; ++i) items.push_back(new ZtString("x"));
  ZtStringList a, b;
  for (auto _ : state) {
    for (ZtString* s : items) a.push(s);
    for (ZtString* s : items) b.push(s);
    a.release();
    b.release();
  }
  for (ZtString* s : items) delete s;
  state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(BM_push)->Arg(1000)->Arg(100000);

constexpr size_t kLogBytes = 8u << 20;

struct LogTree {
  std::string root;
  std::string file;
  std::unique_ptr<ZtDefaultsTesting> seam;
};

const LogTree& tree() {
  static LogTree t = [] {
    LogTree made;
    char tmpl[] = "/tmp/zt-bench-api-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    made.root = tmpl;
    mkdir((made.root + "/etc").c_str(), 0755);
    const std::string logs = made.root + "/logs";
    mkdir(logs.c_str(), 0755);
    FILE* conf = std::fopen((made.root + "/etc/zt.conf").c_str(), "w");
    if (!conf) std::abort();
    std::fprintf(conf, "worker_logpath = %s\n", logs.c_str());
    std::fclose(conf);
    made.seam.reset(new ZtDefaultsTesting(ZtString(made.root.c_str())));
    ZtLog::jobbuilddir(ZtString(logs.c_str()), 7);
    made.file = ZtLog::joblogfile(ZtString(logs.c_str()), 7, 1, 1).value();
    std::string text;
    for (size_t i = 0; i < kLogBytes; ++i) text += static_cast<char>(i * 131 % 256);
    FILE* f = std::fopen(made.file.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
    std::fclose(f);
    return made;
  }();
  return t;
}

void BM_logstream(benchmark::State& state) {
  tree();
  ZtString text;
  for (auto _ : state) {
    if (ztstdoutstream(7, 1, 0, text) != static_cast<int>(kLogBytes)) std::abort();
    benchmark::DoNotOptimize(text.value());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLogBytes));
}
BENCHMARK(BM_logstream);

void BM_fread(benchmark::State& state) {
  const std::string& path = tree().file;
  for (auto _ : state) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    std::fclose(f);
    if (text.size() != kLogBytes) std::abort();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLogBytes));
}
BENCHMARK(BM_fread);

}  // namespace

BENCHMARK_MAIN();
