// Benchmarks of the record forms: binary pack and unpack, XML pack and
// unpack of lists of a representative record, next to memcpy of the same
// bytes as the floor.  After the runs a summary gives, per operation and
// list length, MB/s, ns per record, ns per 100 bytes and the ratios to
// memcpy and to the binary form.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchSummary.h"
#include "utils/base/ZtPool.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtList.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtStringList.h"

namespace {

// A record of the benchmark only, shaped like a typical job record:
// numbers, names, a nested record and a string list, 20 fields.
class BenchSlot : public ZtPack {
 public:
  int type() const override { return 9101; }
  const char* typeXML() const override { return "bench_slot"; }
  void copy(const BenchSlot& o) { fields().copy(*this, o); }
  int cores = 0;
  ZtString pool;
  ZT_PACK_FIELDS(BenchSlot, ZtPack)
};

const ZtFieldTable<BenchSlot>& BenchSlot::fields() {
  static const ZtFieldTable<BenchSlot> t{
      {1, "cores", &BenchSlot::cores},
      {2, "pool", &BenchSlot::pool},
  };
  return t;
}

class BenchJob : public ZtPack {
 public:
  int type() const override { return 9102; }
  const char* typeXML() const override { return "bench_job"; }
  void copy(const BenchJob& o) { fields().copy(*this, o); }
  int id = 0, subid = -1, priority = 50, status = 0, frames = 0, done = 0, failed = 0,
      retries = 0;
  long long submitted = 0;
  char state = 'Q';
  unsigned char paused = 0;
  float progress = 0;
  ZtString name, user, host, cmd;
  BenchSlot slot;
  ZtStringList tags;
  int owner = 0, group = 0;
  ZT_PACK_FIELDS(BenchJob, ZtPack)
};

const ZtFieldTable<BenchJob>& BenchJob::fields() {
  static const ZtFieldTable<BenchJob> t{
      {1, "id", &BenchJob::id},
      {2, "sub_id", &BenchJob::subid},
      {3, "priority", &BenchJob::priority},
      {4, "status", &BenchJob::status},
      {5, "frames", &BenchJob::frames},
      {6, "done", &BenchJob::done},
      {7, "failed", &BenchJob::failed},
      {8, "retries", &BenchJob::retries},
      {9, "submitted", &BenchJob::submitted},
      {10, "state", &BenchJob::state},
      {11, "paused", &BenchJob::paused},
      {12, "progress", &BenchJob::progress},
      {13, "name", &BenchJob::name},
      {14, "user", &BenchJob::user},
      {15, "host", &BenchJob::host},
      {16, "cmd", &BenchJob::cmd},
      {17, "slot", &BenchJob::slot},
      {18, "tags", &BenchJob::tags},
      {19, "owner", &BenchJob::owner},
      {20, "group", &BenchJob::group},
  };
  return t;
}

class BenchJobList : public ZtList<BenchJob> {
 public:
  int type() const override { return 9103; }
  const char* typeXML() const override { return "bench_job_list"; }
};

void fill(BenchJobList& list, int n) {
  for (int i = 0; i < n; ++i) {
    BenchJob* j = new BenchJob;
    j->id = 100000 + i;
    j->subid = i % 7;
    j->frames = 240;
    j->done = i % 240;
    j->submitted = 1767225600LL + i;
    j->state = 'R';
    j->paused = i % 2;
    j->progress = static_cast<float>(i % 100) / 100.0f;
    ZtString name("shot_");
    name += i;
    j->name = name;
    j->user = "alice";
    j->host = "node17";
    j->cmd = "render -f";
    j->slot.cores = 8;
    j->slot.pool = "gpu";
    j->tags.push(std::make_unique<ZtString>("fx"));
    j->tags.push(std::make_unique<ZtString>("hi"));
    j->owner = 12;
    j->group = 3;
    list.push(j);
  }
}

// The packed and XML forms of a list of n records, made once.
struct Forms {
  std::string binary, xml;
};

const Forms& forms(int n) {
  static std::map<int, Forms> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  BenchJobList list;
  fill(list, n);
  Forms f;
  if (!list.pack()) std::abort();
  f.binary.assign(list.packContents(), static_cast<size_t>(list.packSize()));
  list.packXML();
  // The text holds two top-level elements; as archives do, one enclosing
  // element makes it a document for the reader.
  f.xml = "<pack>\n";
  f.xml.append(list.packContents(), static_cast<size_t>(list.packSize()));
  f.xml += "\n</pack>";
  // Both forms must read back to the same bytes, or the figures mean
  // nothing.
  BenchJobList back, backXML;
  if (back.unpack(f.binary.data(), static_cast<int>(f.binary.size())) != 0 || back.length() != n ||
      !back.pack() ||
      std::string(back.packContents(), static_cast<size_t>(back.packSize())) != f.binary) {
    std::fprintf(stderr, "record_codec: binary round trip differs for %d records\n", n);
    std::abort();
  }
  if (backXML.unpackXML(f.xml.data(), static_cast<int>(f.xml.size())) != 0 ||
      backXML.length() != n || !backXML.pack() ||
      std::string(backXML.packContents(), static_cast<size_t>(backXML.packSize())) != f.binary) {
    std::fprintf(stderr, "record_codec: XML round trip differs for %d records\n", n);
    std::abort();
  }
  return cache.emplace(n, std::move(f)).first->second;
}

void counters(benchmark::State& state, int n, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["per_record"] = benchmark::Counter(
      static_cast<double>(n),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_memcpy(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  const std::string& src = forms(n).binary;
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
  BenchJobList list;
  fill(list, n);
  for (auto _ : state) {
    list.pack();
    benchmark::DoNotOptimize(list.packContents());
  }
  counters(state, n, forms(n).binary.size());
}

void BM_unpack(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  const std::string& src = forms(n).binary;
  for (auto _ : state) {
    // Decoding appends, so every round decodes into a fresh list; its
    // release is part of the cost.
    BenchJobList list;
    list.unpack(src.data(), static_cast<int>(src.size()));
    benchmark::DoNotOptimize(list.length());
  }
  counters(state, n, src.size());
}

void BM_packXML(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  BenchJobList list;
  fill(list, n);
  for (auto _ : state) {
    list.packXML();
    benchmark::DoNotOptimize(list.packContents());
  }
  counters(state, n, forms(n).xml.size());
}

void BM_unpackXML(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  const std::string& src = forms(n).xml;
  for (auto _ : state) {
    BenchJobList list;
    list.unpackXML(src.data(), static_cast<int>(src.size()));
    benchmark::DoNotOptimize(list.length());
  }
  counters(state, n, src.size());
}

// The XML floor: expat alone parsing the same text, with callbacks that do
// nothing (the reader needs the same three kinds of event).
void noStart(void*, const char*, const char**) {}
void noEnd(void*, const char*) {}
void noData(void*, const char*, int) {}

void BM_expat(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  const std::string& src = forms(n).xml;
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(parser, noStart, noEnd);
    XML_SetCharacterDataHandler(parser, noData);
    XML_Status status = XML_Parse(parser, src.data(), static_cast<int>(src.size()), XML_TRUE);
    XML_ParserFree(parser);
    if (status != XML_STATUS_OK) std::abort();
    benchmark::DoNotOptimize(status);
  }
  counters(state, n, src.size());
}

// Heap bytes held by one decoded record: the growth of malloc's in-use
// bytes while a list of n records decoded from the binary form is alive,
// divided by n.  The pool's kept blocks go back to malloc first, so that
// every block of the records is counted.
double bytesPerDecodedRecord(int n) {
  const std::string& src = forms(n).binary;
  ZtPool::trim();
  size_t before = mallinfo2().uordblks;
  BenchJobList list;
  list.unpack(src.data(), static_cast<int>(src.size()));
  size_t after = mallinfo2().uordblks;
  return static_cast<double>(after - before) / n;
}

BENCHMARK(BM_memcpy)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(BM_pack)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(BM_unpack)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(BM_packXML)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(BM_unpackXML)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(BM_expat)->Arg(1)->Arg(100)->Arg(10000);

// The summary: per number of records, each operation beside memcpy of the
// same bytes, the XML forms beside the binary ones and the XML reader
// beside expat alone (CPU time).
class Summary : public bench::SummaryReporter {
  void summary() override {
    std::printf("\n%-10s %7s %10s %10s %10s %10s %10s %9s %8s\n", "operation", "records", "bytes",
                "MB/s", "ns/record", "ns/100B", "x memcpy", "x binary", "x expat");
    for (const auto& [args, ops] : times()) {
      if (args.size() != 1) continue;
      const int n = static_cast<int>(args[0]);
      const double floor = ns("memcpy", args);
      for (const char* op : {"memcpy", "pack", "unpack", "packXML", "unpackXML", "expat"}) {
        if (!ops.count(op)) continue;
        bool xml = std::strstr(op, "XML") != nullptr || std::strcmp(op, "expat") == 0;
        size_t bytes = xml ? forms(n).xml.size() : forms(n).binary.size();
        double t = ops.at(op);
        char vsBinary[16] = "";
        char vsExpat[16] = "";
        const double expat = ns("expat", args);
        if (std::strcmp(op, "unpackXML") == 0 && expat > 0)
          std::snprintf(vsExpat, sizeof vsExpat, "%.2f", t / expat);
        if (xml && std::strcmp(op, "expat") != 0) {
          const double bin = ns(std::strcmp(op, "packXML") == 0 ? "pack" : "unpack", args);
          if (bin > 0) std::snprintf(vsBinary, sizeof vsBinary, "%.1f", t / bin);
        }
        std::printf("%-10s %7d %10zu %10.0f %10.1f %10.1f %10.1f %9s %8s\n", op, n, bytes,
                    bytes / t * 1e3, t / n, t / bytes * 100, floor > 0 ? t / floor : 0.0,
                    vsBinary, vsExpat);
      }
    }
    std::printf("heap bytes per decoded record (10,000 records): %.1f\n",
                bytesPerDecodedRecord(10000));
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
