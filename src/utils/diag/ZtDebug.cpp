#include "utils/diag/ZtDebug.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>

#include "utils/record/ZtStringList.h"

namespace {

// Shared by every ZtDebug object; a unique_ptr so that a stream left open
// at exit is still flushed and closed.
std::unique_ptr<std::ofstream> _zt_debug_ofs;

// Held from lock() to unlock(), so that messages of different threads do
// not mix; t_held counts this thread's lock() calls not yet unlocked.
std::recursive_mutex& debugMutex() {
  static std::recursive_mutex m;
  return m;
}
thread_local int t_held = 0;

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
    _zt_debug_ofs.reset(new std::ofstream(path.value(), std::ios::out | std::ios::app));
    return *_zt_debug_ofs;
  }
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

void zt_debug_logfiles(const ZtString& base, ZtStringList& list) {
  for (int n = 0; n <= 52; ++n) {
    ZtString name(base);
    name += ".";
    name += n;
    if (isRegularFile(name)) list.push(new ZtString(name));
  }
}
