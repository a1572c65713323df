// The command's own output in a work item's part of a log, as zt log
// ID:ITEM reads it from what the farm sends.  Input: a byte of flags
// (bit 0 standard error, bit 1 the item has ended), a byte that picks how
// much the streaming reader holds back and the pieces it is given, the
// command up to a NUL, then the part.  Properties: the answer is a piece
// of the part as it stands, and of an item still running only whole
// lines; read a piece at a time, the part gives the same answer wherever
// its closing lines fit in what the reader holds back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/farm/ZtItemLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 256 * 1024) return 0;
  const bool err = data[0] & 1, ended = data[0] & 2;
  const size_t held = 8u * (data[1] & 0x1F);
  const size_t piece = 1 + (data[1] >> 5) * 9;
  const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t nul = rest.find('\0');
  const std::string command = nul == std::string::npos ? std::string() : rest.substr(0, nul);
  const std::string part = nul == std::string::npos ? rest : rest.substr(nul + 1);
  const std::string out = zt_item_output(part, command, err, ended);
  if (out.size() > part.size() || part.find(out) == std::string::npos) std::abort();
  if (!ended && !out.empty() && out.back() != '\n') std::abort();

  // The same part a piece at a time; what was answered before the last
  // run began is not the item's output.
  ZtItemOutput reader(command, err, held);
  std::string streamed;
  for (size_t at = 0; at < part.size(); at += piece) {
    const int runs = reader.runs();
    const std::string certain = reader.take(part.data() + at, std::min(piece, part.size() - at));
    if (reader.runs() != runs) streamed.clear();
    streamed += certain;
    // An item still running: what is answered so far, as it would be shown.
    if (!ended) streamed += reader.now(false);
  }
  streamed += reader.now(ended);
  // Whatever the closing lines, the answer is bytes of the part.
  if (part.find(streamed) == std::string::npos && !streamed.empty()) std::abort();
  if (ended && reader.runBytes() - std::min(reader.runBytes(), out.size()) <= held && streamed != out) std::abort();
  return 0;
}
