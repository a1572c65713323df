// The per-user files of the shared temporary folder on arbitrary content:
// the supervisor cache and the clock offset.  Properties: a cache is taken
// only when it holds a dotted address or a host name and nothing else, and
// then as written; an offset is applied only when the file holds an
// optional minus sign and digits (and an optional line end) within 32 bits.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/messaging/ZtClient.h"
#include "common/settings/ZtCurrentUser.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "common/values/ZtTime.h"
#include "utils/files/ZtPrivateFile.h"

namespace {

// The defaults point into a folder of this run's own.
const ZtString& folder() {
  static ZtString tmp;
  static ZtDefaultsTesting* root = nullptr;
  if (!root) {
    char templ[] = "/tmp/zt-fuzz-files-XXXXXX";
    if (!mkdtemp(templ)) abort();
    root = new ZtDefaultsTesting(ZtString(templ));
    tmp = ZtString(templ) + "/tmp";
    mkdir(tmp.value(), 0700);
  }
  return tmp;
}

bool hostText(const std::string& s) {
  if (s.empty() || s.size() > 255) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!isalnum(c) && (i == 0 || (c != '-' && c != '.'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;
  const std::string content(reinterpret_cast<const char*>(data), size);
  const ZtString user = zt_current_user();
  const ZtString bytes(content.data(), static_cast<int>(size));

  if (!zt_private_file_write(folder() + "/supervisor_" + user + ".tmp", bytes)) abort();
  ZtString host;
  if (ZtClient::cachedSupervisor(host)) {
    if (std::string(host.value(), host.length()) != content) abort();
    if (!hostText(content)) abort();
  } else if (host.length() != 0) {
    abort();
  }

  if (!zt_private_file_write(zt_time_offset_path(), bytes)) abort();
  ZtTime::_init = false;
  ZtTime::_diff = 0;
  ZtTime local, now;
  local.setToLocalClock();
  now.setToNow();
  const int applied = ZtTime::diff();
  // The file's own reading of the content.
  std::string digits = content;
  if (!digits.empty() && digits.back() == '\n') digits.pop_back();
  if (!digits.empty() && digits.back() == '\r') digits.pop_back();
  bool number = !digits.empty();
  size_t i = digits[0] == '-' ? 1 : 0;
  if (i == digits.size()) number = false;
  for (; number && i < digits.size(); ++i)
    if (!isdigit(static_cast<unsigned char>(digits[i]))) number = false;
  long long want = 0;
  // A file longer than a sign, ten digits and CR LF is no offset.
  if (number && content.size() <= 13) {
    want = strtoll(digits.c_str(), nullptr, 10);
    if (want > INT_MAX || want < INT_MIN) want = 0;
  } else {
    want = 0;
  }
  if (applied != want) abort();
  return 0;
}
