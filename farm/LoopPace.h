#ifndef LOOP_PACE_H
#define LOOP_PACE_H

// The pace of ztfarm's loop: how long it waits for a request or an event
// when nothing is left to do (its idle wait), and how long one round goes
// on starting job processes before the requests waiting meanwhile are
// served and the starts go on in the next round, which follows at once.
//
// Both may be set for a test, each read once from the environment:
// ZTFARM_TEST_IDLE_WAIT_MS and ZTFARM_TEST_START_ROUND_MS, whole
// milliseconds from 0 to 60000 (anything else: the default).  A long idle
// wait makes a round that should follow at once, but waits instead, cost
// seconds that a test sees; a start round of 0 ends each round after one
// start.

#include <stdlib.h>

#include <chrono>
#include <string>

namespace loop_pace {

// The whole milliseconds in the environment variable name, or fallback.
inline int settingMs(const char* name, int fallback) {
  const char* text = getenv(name);
  if (!text) return fallback;
  const std::string t = text;
  if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos) return fallback;
  const int v = std::stoi(t);
  return v <= 60000 ? v : fallback;
}

}  // namespace loop_pace

// How long the loop waits when it has nothing left to do.
inline int loopIdleWaitMs() {
  static const int ms = loop_pace::settingMs("ZTFARM_TEST_IDLE_WAIT_MS", 50);
  return ms;
}

// How long one round goes on starting job processes.
inline std::chrono::milliseconds loopStartRound() {
  static const std::chrono::milliseconds round(loop_pace::settingMs("ZTFARM_TEST_START_ROUND_MS", 10));
  return round;
}

#endif
