#ifndef FARM_WEB_WEBGZIP_H
#define FARM_WEB_WEBGZIP_H

#include <memory>
#include <string>

// gzip for the web monitor's answers (zlib): a whole body at once, or a
// stream of live updates a piece at a time, each piece flushed so that the
// browser reads it at once.
class WebGzip {
 public:
  WebGzip();
  ~WebGzip();
  WebGzip(const WebGzip&) = delete;
  WebGzip& operator=(const WebGzip&) = delete;

  // The next piece of the stream, compressed and flushed; last: the
  // stream's end follows it.  Empty when zlib failed (the stream is then
  // over).
  std::string add(const std::string& text, bool last = false);

  // A whole body, gzipped.
  static std::string whole(const std::string& text);
  // Whether an Accept-Encoding header takes gzip.
  static bool accepted(const std::string& acceptEncoding);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

#endif
