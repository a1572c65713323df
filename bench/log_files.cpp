// Benchmarks of the readers of the farm's log tree on files of 100,000
// lines in a temporary log tree: a job's history read whole, by work item
// and by instance (ZtHistory::query), the work map (ZtLog::readmap, the
// name looked for on the last line) and the lines of one work item in a
// standard error log (ZtLog loaded by work name).  The floor, measured in
// the same run for each file: reading the file's bytes and finding its
// lines (fread of the whole file, then memchr from line feed to line
// feed).  After the runs a summary gives, per reader, the time, ns per
// line and the time as a multiple of its file's floor.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchSummary.h"
#include "common/farm/ZtHistory.h"
#include "common/farm/ZtLog.h"
#include "common/values/ZtTime.h"
#include "utils/base/ZtString.h"
#include "utils/files/ZtDir.h"

namespace {

const int kLines = 100000;
const int kJob = 42;

enum File { kHistory, kMap, kErrLog, kFiles };
const char* const kFileNames[kFiles] = {"history", "map", "err log"};

struct Tree {
  ZtString dir;
  std::string path[kFiles];
  size_t bytes[kFiles] = {};
};

std::string frame(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "frame_%05d", i);
  return name;
}

void writeFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "log_files: cannot write %s\n", path.c_str());
    std::abort();
  }
}

// The three files, made once: a history of one line per job event (1 in
// 100), instance event (30 in 100) or work event (the rest); a work map of
// one line per work item (item i ran as instance i % 8); instance 4's
// standard error log, 100 lines of output per work item, each item's first
// line its "got work:" line.
const Tree& tree() {
  static Tree t = [] {
    Tree made;
    char tmpl[] = "/tmp/zt-bench-logs-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    made.dir = ZtString(tmpl);
    ZtLog::jobbuilddir(made.dir, kJob);
    made.path[kHistory] = ZtLog::joblogfile(made.dir, kJob, ZT_LOG_HIST).value();
    made.path[kMap] = ZtLog::joblogfile(made.dir, kJob, ZT_LOG_MAP).value();
    made.path[kErrLog] = ZtLog::joblogfile(made.dir, kJob, 500 % 8, ZT_LOG_ERR).value();

    std::string history, map, err;
    for (int i = 0; i < kLines; ++i) {
      const std::string stamp = "[Jan 5, 2024 9:07:03]\t" + std::to_string(757793223 + i) + "\t";
      const std::string job = std::to_string(kJob);
      if (i % 100 == 0) {
        history += stamp + "job\t" + job + "\t-1\tmodified (priority 50 by alice)\n";
      } else if (i % 100 < 31) {
        history += stamp + "subjob\t" + job + "\t" + std::to_string(i % 8) +
                   "\trunning (on node17, pid 12345)\n";
      } else {
        history += stamp + "work\t" + job + "\t" + frame(i % 1000) +
                   "\tcomplete (on node17 after 12.5 s)\n";
      }
      map += job + "\t" + std::to_string(i % 8) + "\t" + std::to_string(i) + "\t" + frame(i) + "\n";
      if (i % 100 == 0)
        err += "got work: " + job + ":" + frame(i / 100) + " - running\n";
      else
        err += "render: tile " + std::to_string(i % 100) + " of 99 done, 12.5 MB in use\n";
    }
    made.bytes[kHistory] = history.size();
    made.bytes[kMap] = map.size();
    made.bytes[kErrLog] = err.size();
    writeFile(made.path[kHistory], history);
    writeFile(made.path[kMap], map);
    writeFile(made.path[kErrLog], err);
    return made;
  }();
  return t;
}

// The readers must read what the files hold, or the figures mean nothing.
void check() {
  const Tree& t = tree();
  ZtHistoryList all, byWork, bySubjob;
  ZtHistory::query(t.dir, kJob, all);
  ZtHistory::query(t.dir, kJob, ZtString(frame(77).c_str()), byWork);
  ZtHistory::query(t.dir, kJob, 5, bySubjob);
  ZtLog lines(t.dir, kJob, ZtString(frame(500).c_str()), ZT_LOG_ERR, 0, -1);
  int counts[] = {all.length(), byWork.length(), bySubjob.length(),
                  ZtLog::readmap(t.dir, kJob, ZtString(frame(kLines - 1).c_str())),
                  lines.subid()};
  int expected[] = {kLines, 100, 4000, (kLines - 1) % 8, 500 % 8};
  for (size_t i = 0; i < sizeof counts / sizeof counts[0]; ++i) {
    if (counts[i] != expected[i]) {
      std::fprintf(stderr, "log_files: check %zu gives %d, not %d\n", i, counts[i], expected[i]);
      std::abort();
    }
  }
  if (std::strncmp(lines.data().value(), "got work: 42:frame_00500 - running\n", 35) != 0 ||
      lines.data().length() < 100 * 30) {
    std::fprintf(stderr, "log_files: the work's lines were not found\n");
    std::abort();
  }
}

void BM_floor(benchmark::State& state) {
  const Tree& t = tree();
  const std::string& path = t.path[state.range(0)];
  std::vector<char> buf;
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) std::abort();
    buf.resize(t.bytes[state.range(0)]);
    size_t n = std::fread(buf.data(), 1, buf.size(), f);
    std::fclose(f);
    int lines = 0;
    for (const char* p = buf.data(), *end = p + n; p < end; ++lines) {
      const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
      p = lf ? static_cast<const char*>(lf) + 1 : end;
    }
    benchmark::DoNotOptimize(lines);
  }
}

void BM_history_all(benchmark::State& state) {
  for (auto _ : state) {
    ZtHistoryList list;
    ZtHistory::query(tree().dir, kJob, list);
    benchmark::DoNotOptimize(list.length());
  }
}

void BM_history_work(benchmark::State& state) {
  const ZtString name(frame(77).c_str());
  for (auto _ : state) {
    ZtHistoryList list;
    ZtHistory::query(tree().dir, kJob, name, list);
    benchmark::DoNotOptimize(list.length());
  }
}

void BM_history_subjob(benchmark::State& state) {
  for (auto _ : state) {
    ZtHistoryList list;
    ZtHistory::query(tree().dir, kJob, 5, list);
    benchmark::DoNotOptimize(list.length());
  }
}

void BM_readmap(benchmark::State& state) {
  const ZtString name(frame(kLines - 1).c_str());
  for (auto _ : state) benchmark::DoNotOptimize(ZtLog::readmap(tree().dir, kJob, name));
}

void BM_log_by_work(benchmark::State& state) {
  const ZtString name(frame(500).c_str());
  for (auto _ : state) {
    ZtLog log(tree().dir, kJob, name, ZT_LOG_ERR, 0, -1);
    benchmark::DoNotOptimize(log.data().length());
  }
}

// The summary: each reader beside reading its file's lines (CPU time).
class Summary : public bench::SummaryReporter {
  void summary() override {
    struct Row {
      const char* op;
      File file;
    };
    const Row rows[] = {
        {"history_all", kHistory}, {"history_work", kHistory},
        {"history_subjob", kHistory}, {"readmap", kMap}, {"log_by_work", kErrLog},
    };
    std::printf("\n%-18s %-8s %10s %10s %9s %11s %9s\n", "reader", "file", "bytes", "ms",
                "ns/line", "floor ms", "x floor");
    for (const Row& row : rows) {
      const double t = ns(row.op);
      const double floor = ns("floor", {row.file});
      if (t <= 0 || floor <= 0) continue;
      std::printf("%-18s %-8s %10zu %10.2f %9.1f %11.2f %9.1f\n", row.op,
                  kFileNames[row.file], tree().bytes[row.file], t / 1e6, t / kLines,
                  floor / 1e6, t / floor);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // No clock-offset file is read: the stamps in the files are fixed.
  ZtTime::setAsReference();
  check();
  benchmark::RegisterBenchmark("BM_floor", BM_floor)
      ->Arg(kHistory)->Arg(kMap)->Arg(kErrLog)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_history_all", BM_history_all)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_history_work", BM_history_work)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_history_subjob", BM_history_subjob)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_readmap", BM_readmap)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_log_by_work", BM_log_by_work)->Unit(benchmark::kMillisecond);
  Summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  ZtDir(tree().dir).remove();
  return 0;
}
