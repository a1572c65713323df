// gzip through zlib's deflate (see WebGzip.h).
#include "web/WebGzip.h"

#include <zlib.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

// ok records whether deflateInit2 succeeded; add() returns nothing and the destructor skips
// deflateEnd when it is false.
struct WebGzip::State {
  z_stream z{};
  bool ok = false;
};

WebGzip::WebGzip() : m_state(std::make_unique<State>()) {
  // 15 + 16: a gzip wrapper; memory level 8 (zlib's default), level 6.
  m_state->ok = deflateInit2(&m_state->z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

WebGzip::~WebGzip() {
  if (m_state->ok) deflateEnd(&m_state->z);
}

// Z_SYNC_FLUSH ends each piece on a byte boundary, so the reader can decompress it at once;
// Z_FINISH writes the gzip trailer.
std::string WebGzip::add(const std::string& text, bool last) {
  if (!m_state->ok) return std::string();
  z_stream& z = m_state->z;
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  unsigned char buffer[16384];
  for (;;) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    const int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) {
      m_state->ok = false;
      return std::string();
    }
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - z.avail_out);
    // A full output buffer may mean more output is waiting, so deflate is called again until the
    // buffer has room left and all input is used.
    if (z.avail_out != 0 && z.avail_in == 0) break;
    if (rc == Z_STREAM_END) break;
  }
  return out;
}

// A fresh stream finished in one call gives a complete gzip body.
std::string WebGzip::whole(const std::string& text) {
  WebGzip g;
  return g.add(text, true);
}

bool WebGzip::accepted(const std::string& header) {
  // "gzip" as one of the codings, not refused with q=0.
  size_t at = 0;
  while (at < header.size()) {
    const size_t comma = header.find(',', at);
    std::string part = header.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    at = comma == std::string::npos ? header.size() : comma + 1;
    for (char& c : part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    part.erase(0, part.find_first_not_of(" \t"));
    if (part.compare(0, 4, "gzip") != 0) continue;
    const size_t q = part.find("q=");
    // "gzip;q=0" refuses gzip, and "deflate, gzip;q=0.5" accepts it.
    if (q != std::string::npos && std::strtod(part.c_str() + q + 2, nullptr) <= 0) return false;
    return part.size() == 4 || part[4] == ';' || part[4] == ' ';
  }
  return false;
}
