#ifndef POLL_PACE_H
#define POLL_PACE_H

#include <algorithm>

// How long to wait before the next poll of what the farm follows (a
// cluster's scheduler): the shortest pause after anything changed (or was
// asked of it), doubling while nothing changes, up to the longest.  One poll
// covers every job, so the load on what is polled stays one call per pause
// however many items there are.
class PollPace {
 public:
  PollPace(int shortestMs, int longestMs)
      : m_shortest(std::max(1, shortestMs)), m_longest(std::max(m_shortest, longestMs)), m_next(m_shortest) {}

  int pauseMs() const { return m_next; }
  // After a poll that saw a change, or after a command (submit, cancel...).
  void changed() { m_next = m_shortest; }
  // After a poll that saw nothing new.
  void unchanged() { m_next = std::min(m_longest, m_next * 2); }

 private:
  int m_shortest;
  int m_longest;
  int m_next;
};

#endif
