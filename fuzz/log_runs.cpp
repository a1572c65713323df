// The runs of work items found as a job process's log grows (ZtLogRuns),
// against the loader of a work item's lines (ZtLog::loaddata by work
// name) on the same bytes.  Input: a work name, NUL, the sizes of the
// pieces the log is taken in (each byte one piece of 1 to 256 bytes, used
// in turn), NUL, the log's bytes.  Properties: after each piece, the part
// of the work in the log taken so far, read from its extents, is exactly
// the lines the loader keeps from a file that holds those bytes; the
// extents are in order, do not overlap and lie within what was taken; a
// marked line longer than what is held is read again, never guessed.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzParts.h"
#include "common/farm/ZtLog.h"
#include "common/farm/ZtLogRuns.h"

namespace {

const std::string& file() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/zt-fuzz-runs-XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) std::abort();
    close(fd);
    return std::string(tmpl);
  }();
  return path;
}

std::string loaded(const std::string& text, const ZtString& work) {
  std::FILE* f = std::fopen(file().c_str(), "wb");
  if (!f) std::abort();
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
  std::fclose(f);
  ZtLog l;
  l.loaddata(ZtString(file().c_str()), work, 0, 0);
  return l.data().str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  std::vector<ZtString> parts = fuzzParts(data, size, 3);
  const std::string work = parts[0].str();
  const std::string sizes = parts[1].str();
  const std::string log = parts[2].str();
  const ZtLogRuns::Reread reread = [&log](long long from, long long to, std::string& out) {
    FUZZ_CHECK(0 <= from && from <= to && to <= static_cast<long long>(log.size()));
    out = log.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
    return true;
  };
  ZtLogRuns runs;
  size_t at = 0, turn = 0;
  while (at < log.size()) {
    const size_t n = std::min(log.size() - at, sizes.empty() ? log.size() : 1 + static_cast<uint8_t>(sizes[turn++ % sizes.size()]));
    runs.take(log.data() + at, n, reread);
    at += n;
    FUZZ_CHECK(runs.taken() == static_cast<long long>(at));
    std::string got;
    long long last = 0;
    for (const auto& e : runs.part(work, reread)) {
      FUZZ_CHECK(last <= e.first && e.first < e.second && e.second <= runs.taken());
      got += log.substr(static_cast<size_t>(e.first), static_cast<size_t>(e.second - e.first));
      last = e.second;
    }
    FUZZ_CHECK(got == loaded(log.substr(0, at), parts[0]));
  }
  return 0;
}
