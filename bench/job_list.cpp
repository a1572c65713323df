// Benchmarks of the job list's record forms: binary pack and unpack, XML
// pack and unpack of lists of filled jobs (most fields set, 100 work items
// each), next to memcpy of the same binary bytes as the floor.  After the
// runs a summary gives, per operation and list length, jobs per second,
// MB/s, ns per 100 bytes and the ratios to memcpy and to the binary form;
// for reading the XML form also the peak memory it takes.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchSummary.h"
#include "BenchWork.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "utils/base/ZtString.h"

namespace {

const int kWorkItems = 100;

using bench::numbered;
using bench::work;

ZtJob* filledJob(int i) {
  ZtJob* j = new ZtJob;
  j->id(100000 + i);
  j->priority(50);
  j->pgrp(100000 + i);
  j->user(ZtString("alice"));
  j->domain(ZtString("studio"));
  j->status(ZtStatus(ZtString("running")));
  j->name(numbered("shot_", i));
  j->cpus(8);
  j->max_cpus(16);
  j->todo(kWorkItems);
  j->cluster(ZtString("/fx/lighting"));
  j->requirements(ZtString("host.os=linux"));
  j->reservations(ZtString("host.processors=1+,host.memory=4096"));
  j->data(ZtString("(cmd=(render -f ${QB_FRAME_NUMBER}))"));
  j->prototype(ZtString("cmdrange"));
  j->logpath(ZtString("/var/log/farm"));
  j->timesubmit(ZtTime(788900000 + i));
  j->timestart(ZtTime(788990000 + i));
  j->flags(0x20);
  j->account(ZtString("show/seq"));
  j->env().set(ZtString("PATH"), ZtString("/usr/bin:/bin"));
  j->env().set(ZtString("HOME"), ZtString("/home/alice"));
  j->kind(ZtString("render"));
  j->lastupdate(ZtTime(789000000 + i));
  j->pathmap().addToDirectMap(ZtString("/mnt/proj"), ZtString("P:"));
  j->mailaddress(ZtString("alice@example.com"));
  j->prod_show(ZtString("show"));
  j->prod_shot(numbered("sh", i));
  j->preflights(ZtString("check_license"));
  for (int w = 0; w < kWorkItems; ++w) j->agenda().push(work(100000 + i, w));
  return j;
}

void fill(ZtJobList& list, int n) {
  for (int i = 0; i < n; ++i) list.push(filledJob(i));
}

// The packed form of a list of n jobs, and its XML form when asked for,
// each made once.
struct Forms {
  std::string binary, xml;
};

const Forms& forms(int n, bool withXML) {
  static std::map<int, Forms> cache;
  Forms& f = cache[n];
  if (!f.binary.empty() && (!withXML || !f.xml.empty())) return f;
  ZtJobList list;
  fill(list, n);
  if (f.binary.empty()) {
    if (!list.pack()) std::abort();
    f.binary.assign(list.packContents(), static_cast<size_t>(list.packSize()));
    list._clear();
    // The form must read back to the same bytes, or the figures mean
    // nothing.
    ZtJobList back;
    if (back.unpack(f.binary.data(), static_cast<int>(f.binary.size())) != 0 ||
        back.length() != n || !back.pack() ||
        std::string(back.packContents(), static_cast<size_t>(back.packSize())) != f.binary) {
      std::fprintf(stderr, "job_list: binary round trip differs for %d jobs\n", n);
      std::abort();
    }
  }
  if (withXML && f.xml.empty()) {
    list.packXML();
    // One enclosing element makes the two top-level elements a document,
    // as archives do.
    f.xml = "<pack>\n";
    f.xml.append(list.packContents(), static_cast<size_t>(list.packSize()));
    f.xml += "\n</pack>";
    list._clear();
    ZtJobList back;
    if (back.unpackXML(f.xml.data(), static_cast<int>(f.xml.size())) != 0 ||
        back.length() != n || !back.pack() ||
        std::string(back.packContents(), static_cast<size_t>(back.packSize())) != f.binary) {
      std::fprintf(stderr, "job_list: XML round trip differs for %d jobs\n", n);
      std::abort();
    }
  }
  return f;
}

void counters(benchmark::State& state, int n, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_memcpy(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  const std::string& src = forms(n, false).binary;
  std::vector<char> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  counters(state, n, src.size());
}

void BM_pack(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  size_t bytes = forms(n, false).binary.size();
  ZtJobList list;
  fill(list, n);
  // The buffer grows to its size in a first pack that is not timed: the
  // figures are those of packing again into a buffer that has room.
  list.pack();
  for (auto _ : state) {
    list.pack();
    benchmark::DoNotOptimize(list.packContents());
  }
  counters(state, n, bytes);
}

void BM_unpack(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  const std::string& src = forms(n, false).binary;
  for (auto _ : state) {
    // Decoding appends, so every round decodes into a fresh list; its
    // release is part of the cost, as it is for callers.
    ZtJobList list;
    list.unpack(src.data(), static_cast<int>(src.size()));
    benchmark::DoNotOptimize(list.length());
  }
  counters(state, n, src.size());
}

void BM_packXML(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  size_t bytes = forms(n, true).xml.size();
  ZtJobList list;
  fill(list, n);
  list.packXML();
  for (auto _ : state) {
    list.packXML();
    benchmark::DoNotOptimize(list.packContents());
  }
  counters(state, n, bytes);
}

void BM_unpackXML(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  const std::string& src = forms(n, true).xml;
  for (auto _ : state) {
    ZtJobList list;
    list.unpackXML(src.data(), static_cast<int>(src.size()));
    benchmark::DoNotOptimize(list.length());
  }
  counters(state, n, src.size());
}

// List lengths from an environment variable (comma-separated; "0" for
// none), or the default when it is not set.
std::vector<int> lengths(const char* variable, std::vector<int> fallback) {
  std::vector<int> out;
  const char* env = std::getenv(variable);
  if (!env) return fallback;
  for (const char* p = env; *p;) {
    int v = std::atoi(p);
    if (v > 0) out.push_back(v);
    const char* comma = std::strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
  return out;
}

// A line of /proc/self/status ("VmRSS", "VmHWM") in bytes; -1 when it
// cannot be read.
long long statusBytes(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long long kb = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::atoll(line + n + 1);
  std::fclose(f);
  return kb < 0 ? -1 : kb * 1024;
}

// The memory that reading the XML of n jobs takes at its peak, the decoded
// list included, in bytes; -1 when it cannot be measured.  Measured in a
// child process, once per length: the heap's free pages go back to the
// system and the kernel's peak resident size is reset to the resident size
// (clear_refs), the child reads the text once into a fresh list and
// answers its peak resident size (VmHWM) above the resident size before
// the read.  The text itself was resident before and is not counted.
long long xmlReadPeak(int n) {
  static std::map<int, long long> measured;
  auto it = measured.find(n);
  if (it != measured.end()) return it->second;
  const std::string& src = forms(n, true).xml;
  int fds[2];
  if (pipe(fds) != 0) return measured[n] = -1;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return measured[n] = -1;
  }
  if (pid == 0) {
    close(fds[0]);
    malloc_trim(0);
    long long peak = -1;
    FILE* reset = std::fopen("/proc/self/clear_refs", "w");
    if (reset && std::fputs("5", reset) >= 0 && std::fclose(reset) == 0) {
      const long long before = statusBytes("VmRSS");
      {
        ZtJobList list;
        list.unpackXML(src.data(), static_cast<int>(src.size()));
        if (list.length() != n) _exit(1);
        const long long high = statusBytes("VmHWM");
        if (before >= 0 && high >= 0) peak = high - before;
      }
    } else if (reset) {
      std::fclose(reset);
    }
    ssize_t w = write(fds[1], &peak, sizeof peak);
    _exit(w == static_cast<ssize_t>(sizeof peak) ? 0 : 1);
  }
  close(fds[1]);
  long long peak = -1;
  if (read(fds[0], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) peak = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) peak = -1;
  return measured[n] = peak;
}

// The peak column of an operation's row: for unpackXML, the memory its
// reading takes (see xmlReadPeak) in MB and as a multiple of the text's
// size; empty for the other operations.
std::string xmlPeakColumn(const char* op, int n) {
  if (std::strcmp(op, "unpackXML") != 0) return "";
  const long long peak = xmlReadPeak(n);
  if (peak < 0) return "n/a";
  char cell[48];
  std::snprintf(cell, sizeof cell, "%.1f MB %.2fx", peak / 1e6,
                static_cast<double>(peak) / static_cast<double>(forms(n, true).xml.size()));
  return cell;
}

// The summary: per list length, each operation beside memcpy of the same
// bytes, and the XML forms beside the binary ones.
class Summary : public bench::SummaryReporter {
  void summary() override {
    std::printf("\n%-10s %6s %11s %10s %8s %10s %10s %9s  %s\n", "operation", "jobs", "bytes",
                "jobs/s", "MB/s", "ns/100B", "x memcpy", "x binary", "read peak, x text");
    for (const auto& [args, ops] : times()) {
      if (args.size() != 1) continue;
      const int n = static_cast<int>(args[0]);
      const double floor = ns("memcpy", args);
      for (const char* op : {"memcpy", "pack", "unpack", "packXML", "unpackXML"}) {
        if (!ops.count(op)) continue;
        bool xml = std::strstr(op, "XML") != nullptr;
        size_t bytes = xml ? forms(n, true).xml.size() : forms(n, false).binary.size();
        double t = ops.at(op);
        char vsBinary[16] = "";
        if (xml) {
          const double bin = ns(std::strcmp(op, "packXML") == 0 ? "pack" : "unpack", args);
          if (bin > 0) std::snprintf(vsBinary, sizeof vsBinary, "%.1f", t / bin);
        }
        std::printf("%-10s %6d %11zu %10.0f %8.0f %10.1f %10.1f %9s  %s\n", op, n, bytes,
                    n / t * 1e9, bytes / t * 1e3, t / bytes * 100, floor > 0 ? t / floor : 0.0,
                    vsBinary, xmlPeakColumn(op, n).c_str());
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The binary form of 10,000 jobs takes about 300 MB; its XML form
  // 1.3 GB, and reading that back builds a parse tree of about 15 GB, so
  // the XML operations run on 1,000 jobs unless ZT_BENCH_XML_JOBS says
  // otherwise.  Binary operations run on every length of either list.
  std::vector<int> binary = lengths("ZT_BENCH_JOBS", {1000, 10000});
  std::vector<int> xml = lengths("ZT_BENCH_XML_JOBS", {1000});
  std::vector<int> all = binary;
  for (int n : xml)
    if (std::find(all.begin(), all.end(), n) == all.end()) all.push_back(n);
  std::sort(all.begin(), all.end());
  for (int n : all) {
    benchmark::RegisterBenchmark("BM_memcpy", BM_memcpy)->Arg(n);
    benchmark::RegisterBenchmark("BM_pack", BM_pack)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_unpack", BM_unpack)->Arg(n)->Unit(benchmark::kMillisecond);
    if (std::find(xml.begin(), xml.end(), n) == xml.end()) continue;
    benchmark::RegisterBenchmark("BM_packXML", BM_packXML)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_unpackXML", BM_unpackXML)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond);
  }
  Summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
