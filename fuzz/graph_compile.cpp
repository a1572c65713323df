// Job graphs decoded from arbitrary bytes (binary form, or XML when the
// first byte is odd), then compiled into a job list.  Properties:
// compilation answers 1, appends one job per node, leaves the graph's
// encoding unchanged, and gives each job either the dependency of its node
// or one made of "done-job-" texts; memory is released (the sanitizer's
// leak check) and time stays linear in the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzParts.h"
#include "common/job/ZtJobGraph.h"

namespace {

std::string packedBytes(ZtPack& p) {
  FUZZ_CHECK(p.pack());
  return std::string(p.packContents(), static_cast<size_t>(p.packSize()));
}

bool startsWith(const ZtString& s, const char* prefix) {
  const int n = static_cast<int>(std::strlen(prefix));
  return s.length() >= n && std::memcmp(s.value(), prefix, static_cast<size_t>(n)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const size_t n = size - 1;
  std::unique_ptr<char[]> bytes(new char[n ? n : 1]);
  if (n) std::memcpy(bytes.get(), data + 1, n);

  ZtJobGraph graph;
  if (data[0] & 1) {
    std::string doc = "<pack>" + std::string(bytes.get(), n) + "</pack>";
    graph.unpackXML(doc.data(), static_cast<int>(doc.size()));
  } else {
    graph.unpack(bytes.get(), static_cast<int>(n));
  }

  const std::string before = packedBytes(graph);
  ZtJobList out;
  out.push(std::make_unique<ZtJob>());
  FUZZ_CHECK(graph.compile(out) == 1);
  FUZZ_CHECK(out.length() == 1 + graph.jobs().length());
  FUZZ_CHECK(packedBytes(graph) == before);
  for (int i = 0; i < graph.jobs().length(); ++i) {
    const ZtJob& from = graph.jobs().get(i)->job();
    const ZtJob* job = out.get(i + 1);
    FUZZ_CHECK(job && sameBytes(job->label(), from.label()));
    if (!sameBytes(job->dependency(), from.dependency()))
      FUZZ_CHECK(startsWith(job->dependency(), "done-job-") && job->subjobstatus().blocked());
  }
  return 0;
}
