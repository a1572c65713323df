#ifndef ZT_MONOTONIC_H
#define ZT_MONOTONIC_H

#include <ctime>

// Milliseconds on the monotonic clock: for deadlines and the age of a cached
// value, never for a time shown to anyone (it starts at an arbitrary point
// and does not follow changes of the wall clock).
inline long long zt_monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

#endif
