// What a browser sends the web monitor's jobs page: the view's arguments
// (whose, user, state, q, sort, dir, from, count) and an Accept-Encoding
// header, separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "web/FarmWeb.h"
#include "web/WebGzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static const char* const kNames[] = {"whose", "user", "state", "q", "sort", "dir", "from", "count"};
  std::map<std::string, std::string> args;
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t at = 0, field = 0;
  std::string encoding;
  while (at <= text.size()) {
    const size_t nul = text.find('\0', at);
    const std::string part = text.substr(at, nul == std::string::npos ? std::string::npos : nul - at);
    if (field < 8) args[kNames[field]] = part;
    else encoding = part;
    ++field;
    if (nul == std::string::npos) break;
    at = nul + 1;
  }
  FarmWeb::View view;
  std::string why;
  FarmWeb::viewOf(args, "alice", view, why);
  WebGzip::accepted(encoding);
  if (!encoding.empty()) {
    const std::string packed = WebGzip::whole(encoding);
    (void)packed;
  }
  return 0;
}
