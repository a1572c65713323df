// The client configuration on arbitrary settings: the file (through a
// temporary root that stands in for the system's folders), the
// environment and the supervisor host list.  Input: the file's text, then
// ZT_SUPERVISOR, ZT_DOMAIN and ZT_DIR (four texts separated by NUL bytes;
// empty ones are unset).
// Properties: ZT_SUPERVISOR gives one supervisor host per token (blanks
// and commas separate), each non-empty and free of blanks and commas; the
// environment's domain wins over the file's.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzParts.h"
#include "common/settings/ZtClientConfig.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "utils/net/ZtHostname.h"
#include "utils/net/ZtHostnameList.h"

namespace {

const std::string& rootFolder() {
  static const std::string root = [] {
    char tmpl[] = "/tmp/zt-fuzz-client-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) std::abort();
    std::string r = made;
    mkdir((r + "/etc").c_str(), 0700);
    return r;
  }();
  return root;
}

void setOrUnset(const char* name, const ZtString& value) {
  if (value.length() > 0)
    setenv(name, value.value(), 1);
  else
    unsetenv(name);
}

std::vector<std::string> tokens(const ZtString& text) {
  std::vector<std::string> out;
  std::string cur;
  for (int i = 0; i <= text.length(); ++i) {
    char c = i < text.length() ? text.get(i) : ' ';
    if (c == ' ' || c == ',') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  std::vector<ZtString> part = fuzzParts(data, size, 4);
  const std::string& root = rootFolder();
  {
    FILE* f = std::fopen((root + "/etc/zt.conf").c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(part[0].value(), 1, static_cast<size_t>(part[0].length()), f);
    std::fclose(f);
  }
  setOrUnset("ZT_SUPERVISOR", part[1]);
  setOrUnset("ZT_DOMAIN", part[2]);
  setOrUnset("ZT_DIR", part[3]);

  ZtDefaultsTesting seam(ZtString(root.c_str()));
  {
    ZtClientConfig c;
    const ZtHostnameList& hosts = c.supervisor_hosts();
    if (part[1].length() > 0) {
      std::vector<std::string> want = tokens(part[1]);
      FUZZ_CHECK(hosts.length() == static_cast<int>(want.size()));
      FUZZ_CHECK(sameBytes(c.zt_supervisor(), part[1]));
    }
    for (int i = 0; i < hosts.length(); ++i) {
      const ZtString& h = hosts.get(i)->value();
      FUZZ_CHECK(h.length() > 0);
      for (int j = 0; j < h.length(); ++j) FUZZ_CHECK(h.get(j) != ',' && h.get(j) != ' ');
    }
    if (part[2].length() > 0) FUZZ_CHECK(sameBytes(c.zt_domain(), part[2]));
    (void)c.zt_directory();
    (void)c.client_logpath();
  }
  ZtDefaultsTesting::resetInstallationDirectory();
  return 0;
}
