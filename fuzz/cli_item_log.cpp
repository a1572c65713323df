// The command's own output in a work item's part of a log, as zt log
// ID:ITEM reads it from what the farm sends.  Input: a byte of flags
// (bit 0 standard error, bit 1 the item has ended), the command up to a
// NUL, then the part.  Property: the answer is a piece of the part as it
// stands, and of an item still running only whole lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/farm/ZtItemLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 256 * 1024) return 0;
  const bool err = data[0] & 1, ended = data[0] & 2;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = rest.find('\0');
  const std::string command = nul == std::string::npos ? std::string() : rest.substr(0, nul);
  const std::string part = nul == std::string::npos ? rest : rest.substr(nul + 1);
  const std::string out = zt_item_output(part, command, err, ended);
  if (out.size() > part.size() || part.find(out) == std::string::npos) std::abort();
  if (!ended && !out.empty() && out.back() != '\n') std::abort();
  return 0;
}
