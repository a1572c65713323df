// job.conf texts on arbitrary input, read through the job-type reader from
// a type folder made once under the temporary directory.  Properties: the
// rooted settings are rooted at the type folder or full paths; a
// resolved option agrees with zt_job_config_resolve_path; the names "."
// and ".." never find a type, not even where their folder holds a
// job.conf.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzParts.h"
#include "common/job/ZtJobConfig.h"

namespace {

struct Folder {
  std::string root, types, type, conf;
  Folder() {
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/zt-fuzz-types-XXXXXX";
    if (!mkdtemp(&templ[0])) std::abort();
    root = templ;
    types = root + "/types";
    type = types + "/t";
    conf = type + "/job.conf";
    mkdir(types.c_str(), 0700);
    mkdir(type.c_str(), 0700);
  }
  ~Folder() {
    unlink(conf.c_str());
    unlink((types + "/job.conf").c_str());
    rmdir(type.c_str());
    rmdir(types.c_str());
    rmdir(root.c_str());
  }
};

Folder& folder() {
  static Folder f;
  return f;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

bool rootedOrFull(const ZtString& value, const ZtString& dir) {
  ZtString prefix(dir);
  prefix += '/';
  if (value.length() >= prefix.length() &&
      std::memcmp(value.value(), prefix.value(), static_cast<size_t>(prefix.length())) == 0)
    return true;
  return sameBytes(zt_job_config_resolve_path(dir, value), value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  Folder& f = folder();
  writeFile(f.conf, data, size);
  writeFile(f.types + "/job.conf", data, size);

  const ZtString types(f.types.c_str());
  const ZtString dir(f.type.c_str());
  ZtJobConfig c(ZtString("t"), types);
  const ZtString* rooted[] = {&c.gui_icon(),
                              &c.callback_library(),
                              &c.gui_submit_library(),
                              &c.gui_job_display_library(),
                              &c.gui_subjob_display_library(),
                              &c.execute_library()};
  for (const ZtString* r : rooted) FUZZ_CHECK(rootedOrFull(*r, dir));
  const ZtString key("gui_icon");
  FUZZ_CHECK(sameBytes(c.option(key, 1), zt_job_config_resolve_path(dir, c.option(key, 0))));

  FUZZ_CHECK(!ZtJobConfig(ZtString("."), types).valid());
  FUZZ_CHECK(!ZtJobConfig(ZtString(".."), dir).valid());
  return 0;
}
