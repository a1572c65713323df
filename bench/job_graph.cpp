// Benchmarks of job graph compilation: graphs of n jobs shaped as a chain
// (job i waits for job i - 1) and as a fan-in (every other job feeds the
// last one), compiled into a fresh job list per round.  The floor is the
// copying that compilation cannot avoid: a copy of every node's job pushed
// into a fresh list.  Each benchmark runs one untimed round first.  After
// the runs a summary gives, per shape and n, ns per job for compile and
// for the floor and their ratio; the ratio and the time per job must stay
// flat as n grows.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BenchSummary.h"
#include "common/job/ZtJobGraph.h"
#include "utils/base/ZtString.h"

namespace {

ZtString numbered(const char* prefix, int n) {
  ZtString s(prefix);
  s += n;
  return s;
}

ZtJobLink* link(int from, int to) {
  ZtJobLink* l = new ZtJobLink;
  l->startlabel(numbered("job_", from));
  l->endlabel(numbered("job_", to));
  return l;
}

enum Shape { kChain = 0, kFanIn = 1 };
const char* kShapeName[] = {"chain", "fan-in"};

// A graph of n jobs with labels job_0 .. job_n-1, a few fields of their
// own, the graph-wide values that fill the rest, and n - 1 links.
std::unique_ptr<ZtJobGraph> makeGraph(Shape shape, int n) {
  std::unique_ptr<ZtJobGraph> g(new ZtJobGraph);
  g->priority(50);
  g->cluster(ZtString("/fx"));
  g->user(ZtString("alice"));
  g->cpus(4);
  g->reservations(ZtString("host.processors=1+"));
  for (int i = 0; i < n; ++i) {
    ZtJobNode* node = new ZtJobNode;
    node->job().label(numbered("job_", i));
    node->job().name(numbered("shot_", i));
    node->job().prototype(ZtString("cmdline"));
    g->jobs().push(node);
  }
  for (int i = 1; i < n; ++i) g->links().push(shape == kChain ? link(i - 1, i) : link(i - 1, n - 1));
  return g;
}

const ZtJobGraph& graph(Shape shape, int n) {
  static std::map<std::pair<int, int>, std::unique_ptr<ZtJobGraph>> cache;
  auto& g = cache[{shape, n}];
  if (!g) {
    g = makeGraph(shape, n);
    // The compiled list must carry the links, or the figures mean nothing.
    ZtJobList out;
    g->compile(out);
    const ZtJob* last = out.get(n - 1);
    bool ok = out.length() == n && last && last->subjobstatus().blocked();
    if (ok && shape == kFanIn && n > 1) {
      // n - 1 texts "done-job-<i>" joined by " and ".
      ok = last->dependency().length() > 14 * (n - 1) - 5;
    }
    if (!ok) {
      std::fprintf(stderr, "job_graph: compiled %s of %d jobs is wrong\n", kShapeName[shape], n);
      std::abort();
    }
  }
  return *g;
}

void BM_copyJobs(benchmark::State& state) {
  const Shape shape = static_cast<Shape>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const ZtJobGraph& g = graph(shape, n);
  auto round = [&g] {
    ZtJobList out;
    for (int i = 0; i < g.jobs().length(); ++i) out.push(std::make_unique<ZtJob>(g.jobs().get(i)->job()));
    benchmark::DoNotOptimize(out.length());
  };
  round();  // untimed: the heap reaches its size first
  for (auto _ : state) round();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void BM_compile(benchmark::State& state) {
  const Shape shape = static_cast<Shape>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const ZtJobGraph& g = graph(shape, n);
  auto round = [&g] {
    ZtJobList out;
    g.compile(out);
    benchmark::DoNotOptimize(out.length());
  };
  round();  // untimed: the heap reaches its size first
  for (auto _ : state) round();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

std::vector<int> sizes() {
  const char* env = std::getenv("ZT_BENCH_GRAPH_JOBS");
  std::vector<int> out;
  std::string text = env && *env ? env : "1000,100000";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    int v = std::atoi(text.substr(start, end - start).c_str());
    if (v > 0) out.push_back(v);
    start = end + 1;
  }
  return out;
}

// The summary: per shape and size, ns per job to compile beside copying
// the same jobs (CPU time).
class Summary : public bench::SummaryReporter {
  void summary() override {
    std::printf("\n%-7s %9s %14s %14s %9s\n", "shape", "jobs", "compile ns/job", "copy ns/job",
                "x copy");
    for (const auto& entry : times()) {
      const std::vector<long>& args = entry.first;
      if (args.size() != 2 || args[1] <= 0) continue;
      const double compile = ns("compile", args), copy = ns("copyJobs", args);
      if (compile <= 0 || copy <= 0) continue;
      const double n = static_cast<double>(args[1]);
      std::printf("%-7s %9ld %14.0f %14.0f %9.2f\n", kShapeName[args[0]], args[1], compile / n,
                  copy / n, compile / copy);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Freed memory stays in the heap between rounds: otherwise every round
  // of 100,000 jobs (about 0.5 GB) would be handed back to the system and
  // faulted in again, and the figures would measure the kernel.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  auto* copy = benchmark::RegisterBenchmark("BM_copyJobs", BM_copyJobs);
  auto* compile = benchmark::RegisterBenchmark("BM_compile", BM_compile);
  for (int shape : {kChain, kFanIn}) {
    for (int n : sizes()) {
      copy->Args({shape, n});
      compile->Args({shape, n});
      // Every graph is built (and checked) before anything is timed, so
      // that all runs meet the same heap.
      graph(static_cast<Shape>(shape), n);
    }
  }
  copy->Unit(benchmark::kMillisecond);
  compile->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();
  return 0;
}
