// The one fuzzing program: every target is linked in, and ZT_FUZZ_TARGET
// names the one a run exercises.  Each target's file is compiled with its
// entry point renamed to zt_fuzz_<target> (see CMakeLists.txt); the list
// of targets comes from the build, so it cannot differ from what is linked.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define ZT_FUZZ_TARGET(name) extern "C" int zt_fuzz_##name(const uint8_t* data, size_t size);
#include "FuzzTargets.inc"
#undef ZT_FUZZ_TARGET

namespace dispatch {

using Entry = int (*)(const uint8_t*, size_t);

struct Target {
  const char* name;
  Entry entry;
};

#define ZT_FUZZ_TARGET(name) {#name, zt_fuzz_##name},
const Target kTargets[] = {
#include "FuzzTargets.inc"
};
#undef ZT_FUZZ_TARGET

Entry chosen = nullptr;

}  // namespace dispatch

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* name = std::getenv("ZT_FUZZ_TARGET");
  for (const dispatch::Target& t : dispatch::kTargets)
    if (name && std::strcmp(name, t.name) == 0) dispatch::chosen = t.entry;
  if (!dispatch::chosen) {
    if (name && *name)
      std::fprintf(stderr, "fuzz: no target named \"%s\"\n", name);
    else
      std::fprintf(stderr, "fuzz: set ZT_FUZZ_TARGET to the target to run\n");
    std::fprintf(stderr, "targets:\n");
    for (const dispatch::Target& t : dispatch::kTargets) std::fprintf(stderr, "  %s\n", t.name);
    std::exit(2);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return dispatch::chosen(data, size);
}
