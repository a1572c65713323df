#include "utils/diag/ZtDebug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>

#include "utils/record/ZtStringList.h"

namespace {

// The debug file, appended to as std::ofstream would (created with 0666
// less the umask), but close-on-exec: a program the process starts does not
// inherit it.  A file that cannot be opened leaves a stream that drops what
// it is given.
class DebugFile : public std::ostream {
 public:
  explicit DebugFile(const char* path)
      : std::ostream(nullptr), m_fd(open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666)) {
    if (m_fd < 0) {
      setstate(std::ios::badbit);
      return;
    }
    m_buf = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(m_fd, std::ios::out | std::ios::app);
    rdbuf(m_buf.get());
  }
  ~DebugFile() override { close(); }
  DebugFile(const DebugFile&) = delete;
  DebugFile& operator=(const DebugFile&) = delete;
  void close() {
    if (m_buf) {
      flush();
      m_buf->close();  // closes the descriptor too
      rdbuf(nullptr);
      m_buf.reset();
    }
  }

 private:
  int m_fd;
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> m_buf;
};

// Shared by every ZtDebug object; a unique_ptr so that a stream left open
// at exit is still flushed and closed.
std::unique_ptr<DebugFile> _zt_debug_ofs;

// Held from lock() to unlock(), so that messages of different threads do
// not mix; t_held counts this thread's lock() calls not yet unlocked.
std::recursive_mutex& debugMutex() {
  static std::recursive_mutex m;
  return m;
}
thread_local int t_held = 0;

// The receiver of what would go to standard output, and this thread's
// message for it so far.
ZtDebugSink g_sink = nullptr;
void* g_sinkContext = nullptr;
thread_local std::ostringstream t_sinkText;

// Every category but 0x1000.
int _zt_debug_verbosity = static_cast<int>(0xffffefffu);

// A regular file at path (the test of ZtFile::exists; the debug stream
// stands below the file layer).
bool isRegularFile(const ZtString& path) {
  struct stat st;
  return stat(path.value(), &st) == 0 && S_ISREG(st.st_mode);
}

const char* const kDebugMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The week of the local date: 0 for the 1st of January up to 52 for the
// 365th day of a leap year.  A moment whose local time is unknown counts as
// week 0.
int weekNumber(time_t when) {
  struct tm t;
  if (localtime_r(&when, &t) == nullptr) return 0;
  return t.tm_yday / 7;
}

}  // namespace

ZtDebug::ZtDebug() : m_mode(0) {}

ZtDebug::~ZtDebug() = default;

void ZtDebug::filename(const ZtString& name) { m_filename = name; }

void ZtDebug::mode(int mode) { m_mode = mode; }

int ZtDebug::mode() const { return m_mode; }

void ZtDebug::lock() {
  debugMutex().lock();
  ++t_held;
}

void ZtDebug::unlock() {
  if (_zt_debug_ofs) {
    _zt_debug_ofs->close();
    _zt_debug_ofs.reset();
  }
  std::cout.flush();
  // The message is whole when the thread's outermost lock() ends.
  if (g_sink && t_held <= 1 && t_sinkText.tellp() > 0) {
    const std::string text = t_sinkText.str();
    t_sinkText.str(std::string());
    g_sink(ZtString(text), g_sinkContext);
  }
  if (t_held > 0) {
    --t_held;
    debugMutex().unlock();
  }
}

ZtString ZtDebug::weekFileName(const ZtString& base, time_t when) {
  ZtString name(base);
  name += ".";
  name += weekNumber(when);
  return name;
}

ZtString ZtDebug::markText(time_t when) {
  struct tm t;
  if (localtime_r(&when, &t) == nullptr) return ZtString();
  if (t.tm_mon < 0 || t.tm_mon > 11) return ZtString();

  char host[1024];
  if (gethostname(host, sizeof host) != 0) host[0] = '\0';
  host[sizeof host - 1] = '\0';

  char stamp[96];
  snprintf(stamp, sizeof stamp, "[%s %d, %04d %d:%02d:%02d] ", kDebugMonths[t.tm_mon],
           t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  ZtString text(stamp);
  text += host;
  text += "[";
  text += static_cast<int>(getpid());
  text += "]: ";
  return text;
}

ZtDebug& ZtDebug::mark() { return *this << markText(time(nullptr)); }

// The stream that the next value goes to: the open file stream, a file
// stream opened now, or standard output.
static std::ostream& currentOutput(const ZtString& filename, int mode) {
  if (_zt_debug_ofs) return *_zt_debug_ofs;
  if (filename.length() > 0 && (mode == 0 || mode == 1)) {
    ZtString path = mode == 0 ? filename : ZtDebug::weekFileName(filename, time(nullptr));
    // A stream that fails to open is kept as well: the text is lost rather
    // than sent somewhere the caller did not ask for.
    _zt_debug_ofs.reset(new DebugFile(path.value()));
    return *_zt_debug_ofs;
  }
  if (g_sink) return t_sinkText;
  return std::cout;
}

ZtDebug& ZtDebug::operator<<(const char* text) {
  if (text != nullptr) currentOutput(m_filename, m_mode) << text;
  return *this;
}

ZtDebug& ZtDebug::operator<<(const ZtString& text) {
  currentOutput(m_filename, m_mode) << text.value();
  return *this;
}

ZtDebug& ZtDebug::operator<<(char c) {
  currentOutput(m_filename, m_mode) << c;
  return *this;
}

ZtDebug& ZtDebug::operator<<(int n) {
  currentOutput(m_filename, m_mode) << n;
  return *this;
}

ZtDebug& ZtDebug::operator<<(unsigned int n) {
  currentOutput(m_filename, m_mode) << n;
  return *this;
}

ZtDebug& ZtDebug::operator<<(long long n) {
  currentOutput(m_filename, m_mode) << n;
  return *this;
}

ZtDebug& ZtDebug::operator<<(float x) {
  currentOutput(m_filename, m_mode) << x;
  return *this;
}

ZtDebug& zt_debug_obj() {
  static ZtDebug _zt_debug_global_obj;
  return _zt_debug_global_obj;
}

int zt_debug_verb() { return _zt_debug_verbosity; }

void zt_debug_verbosity(int mask) { _zt_debug_verbosity = mask; }

void zt_debug_filename(const ZtString& name, int mode) {
  ZtDebug& d = zt_debug_obj();
  d.mode(mode);
  d.filename(name);
}

void zt_debug_sink(ZtDebugSink sink, void* context) {
  g_sink = sink;
  g_sinkContext = context;
}

// The filter's helpers, apart from other files' in a batched build.
namespace zt_debug_filter {
namespace {

constexpr std::string_view kConnect = "connect() host[";
constexpr std::string_view kTimedOut = "timed out";
constexpr std::string_view kFailed = "failed: ";

// The message's one line without its line feed; empty for a message of
// several lines.
std::string_view oneLine(const ZtString& message) {
  std::string_view line = message.view();
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line.find('\n') == std::string_view::npos ? line : std::string_view();
}

// "connect() host[H] port[P] " of a "... timed out" line; empty for any
// other line.
std::string_view timedOutHead(std::string_view line) {
  const size_t at = line.find(kConnect);
  if (at == std::string_view::npos || line.size() < at + kConnect.size() + kTimedOut.size() ||
      line.substr(line.size() - kTimedOut.size()) != kTimedOut)
    return std::string_view();
  std::string_view head = line.substr(at, line.size() - kTimedOut.size() - at);
  if (head.size() < 2 || head.substr(head.size() - 2) != "] " || head.find("] port[") == std::string_view::npos)
    return std::string_view();
  return head;
}

}  // namespace
}  // namespace zt_debug_filter

bool ZtDebugFilter::refusedAtOnce(const ZtString& message, const ZtString& next) {
  namespace f = zt_debug_filter;
  const std::string_view head = f::timedOutHead(f::oneLine(message));
  if (head.empty()) return false;
  const std::string_view cause = f::oneLine(next);
  const size_t at = cause.find(head);
  return at != std::string_view::npos && cause.substr(at + head.size(), f::kFailed.size()) == f::kFailed;
}

void ZtDebugFilter::sink(const ZtString& message, void* filter) {
  static_cast<ZtDebugFilter*>(filter)->take(message);
}

void ZtDebugFilter::take(const ZtString& message) {
  if (m_holding) {
    m_holding = false;
    if (!refusedAtOnce(m_held, message)) m_out(m_held, m_context);
  }
  if (!zt_debug_filter::timedOutHead(zt_debug_filter::oneLine(message)).empty()) {
    m_held = message;
    m_holding = true;
  } else {
    m_out(message, m_context);
  }
}

void ZtDebugFilter::flush() {
  // The sink runs under the debug lock; so does this.
  std::lock_guard<std::recursive_mutex> hold(debugMutex());
  if (!m_holding) return;
  m_holding = false;
  m_out(m_held, m_context);
}

void zt_debug_logfiles(const ZtString& base, ZtStringList& list) {
  for (int n = 0; n <= 52; ++n) {
    ZtString name(base);
    name += ".";
    name += n;
    if (isRegularFile(name)) list.push(std::make_unique<ZtString>(name));
  }
}
