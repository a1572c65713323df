/*
 * Turns the Linux load average and terminal access times, read below a configurable root, into
 * text readings in a ZtStringHash. read() calls loadAverage() and idleSeconds(). When either one
 * returns false because its source cannot be read, read() removes the matching keys instead of
 * keeping stale ones. The load threshold and screen delay are plain fields consulted on each call,
 * so changing them affects the next read().
 */
#include "common/values/ZtHostReadings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// /proc/loadavg is one short line; anything longer is not that file.
const int kLoadLineMax = 256;

// Empty text is rejected, so a device named exactly "tty" does not count.
bool allDigits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The newest access time, in Unix seconds, of the entries of dir whose
// names are prefix followed by digits.  Directories and links are passed
// over.
void newestAccess(const ZtString& dir, const char* prefix, bool& found, long long& newest) {
  DIR* d = opendir(dir.value());
  if (!d) return;
  size_t plen = std::strlen(prefix);
  while (struct dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, prefix, plen) != 0 || !allDigits(e->d_name + plen)) continue;
    struct stat st;
    // The link itself is examined, not its target, so the check below can pass over links.
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
    long long t = static_cast<long long>(st.st_atime);
    // found and newest carry over between calls, so the second directory counts only when it holds
    // a newer time.
    if (!found || t > newest) newest = t;
    found = true;
  }
  closedir(d);
}

void put(ZtStringHash& readings, const char* key, const ZtString& value) {
  readings.set(new ZtString(value), ZtString(key));
}

void drop(ZtStringHash& readings, const char* key) { delete readings.remove(ZtString(key)); }

}  // namespace

ZtHostReadings::ZtHostReadings() : ZtHostReadings(ZtString("")) {}

ZtHostReadings::ZtHostReadings(const ZtString& root) : m_root(root), m_screenDelay(60) {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // Falls back to 1 when the processor count cannot be read.
  m_loadThreshold = n > 0 ? static_cast<float>(n) : 1.0f;
}

ZtString ZtHostReadings::path(const char* name) const { return m_root + name; }

bool ZtHostReadings::loadAverage(float& load) const {
  int fd = open(path("/proc/loadavg").value(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char line[kLoadLineMax + 1];
  ssize_t n;
  do {
    n = ::read(fd, line, kLoadLineMax);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return false;
  line[n] = '\0';
  // The first field, e.g. "0.42 0.30 0.25 1/123 4567".
  char* end = nullptr;
  float v = std::strtof(line, &end);
  // From "0.42 0.30 ..." this takes 0.42; text such as "0.42x" fails.
  if (end == line || (*end != ' ' && *end != '\n' && *end != '\0')) return false;
  // Also rejects NaN, for which every comparison is false.
  if (!(v >= 0.0f)) return false;
  load = v;
  return true;
}

bool ZtHostReadings::idleSeconds(int& seconds) const {
  bool found = false;
  long long newest = 0;
  newestAccess(path("/dev"), "tty", found, newest);
  newestAccess(path("/dev/pts"), "", found, newest);
  if (!found) return false;
  long long idle = static_cast<long long>(time(nullptr)) - newest;
  if (idle < 0) idle = 0;
  seconds = idle > INT_MAX ? INT_MAX : static_cast<int>(idle);
  return true;
}

void ZtHostReadings::read(ZtStringHash& readings) const {
  float load = 0.0f;
  if (loadAverage(load)) {
    put(readings, "loadmonitor", ZtString(load >= m_loadThreshold ? "1" : "0"));
  } else {
    drop(readings, "loadmonitor");
  }
  int idle = 0;
  if (idleSeconds(idle)) {
    put(readings, "last_activity", ZtString(idle));
    // With the 60-second delay, 59 idle seconds give "0" and 60 give "1".
    put(readings, "ScreenSaver", ZtString(idle < m_screenDelay ? "0" : "1"));
  } else {
    drop(readings, "last_activity");
    drop(readings, "ScreenSaver");
  }
}
