#ifndef ZT_API_LINES_H
#define ZT_API_LINES_H

#include <cstdio>

#include "utils/base/ZtString.h"
#include "utils/diag/ZtDebug.h"

// The lines that the job-process calls write.  Internal to the API.

// The pieces (texts and ints) joined into one text.
template <class... Parts>
ZtString zt_api_text(const Parts&... parts) {
  ZtString s;
  ((s += parts), ...);
  return s;
}

// One line on the debug stream, after the stream's mark, whatever its
// verbosity.
inline void zt_api_debug_line(const ZtString& text) {
  ZtDebug& d = zt_debug_obj();
  d.lock();
  d.mark() << text << "\n";
  d.unlock();
}

// One line (text and a line feed) on a standard stream, flushed.
inline void zt_api_stream_line(FILE* stream, const ZtString& text) {
  std::fwrite(text.value(), 1, static_cast<size_t>(text.length()), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

#endif
