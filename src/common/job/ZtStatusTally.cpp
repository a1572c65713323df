/*
 * Counts statuses in eleven fixed counters. slot routes a code to its counter, and per-code add
 * and get go through that route. The group sums done, active, assigned and total are built from
 * the counters with 32-bit wrapping addition. The counters travel in one wire order, shared by the
 * field table, convert and revert, and these three must stay in step. Copies go through the field
 * table.
 */
#include "common/job/ZtStatusTally.h"

#include <climits>
#include <cstdint>

#include "common/job/ZtStatus.h"

namespace {

// Counters wrap around in 32 bits rather than overflowing.
int addCounts(int a, int b) {
  // Adding as unsigned keeps the sum defined, modulo 2^32, instead of overflowing. A negative n
  // such as -1 lowers a counter by one.
  return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

// Tags and kinds are written to the wire, and the order of the rows is the
// wire order: never change either.
const ZtFieldTable<ZtStatusTally>& ZtStatusTally::fields() {
  static const ZtFieldTable<ZtStatusTally> t{
      {0, "running", &ZtStatusTally::m_running},
      {1, "blocked", &ZtStatusTally::m_blocked},
      {2, "complete", &ZtStatusTally::m_complete},
      {3, "pending", &ZtStatusTally::m_pending},
      {4, "suspended", &ZtStatusTally::m_suspended},
      {5, "failed", &ZtStatusTally::m_failed},
      {6, "killed", &ZtStatusTally::m_killed},
      {7, "waiting", &ZtStatusTally::m_waiting},
      {8, "unknown", &ZtStatusTally::m_unknown},
      {9, "warning", &ZtStatusTally::m_warning},
      {10, "badlogin", &ZtStatusTally::m_badlogin},
  };
  return t;
}

ZtStatusTally::ZtStatusTally() = default;

ZtStatusTally::ZtStatusTally(const ZtStatusTally& o) : ZtPack(o) { copy(o); }

ZtStatusTally::~ZtStatusTally() = default;

ZtStatusTally& ZtStatusTally::operator=(const ZtStatusTally& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

void ZtStatusTally::copy(const ZtStatusTally& o) { fields().copy(*this, o); }

void ZtStatusTally::clear() {
  m_complete = m_failed = m_killed = m_blocked = m_waiting = m_suspended = 0;
  m_pending = m_running = m_unknown = m_warning = m_badlogin = 0;
}

// Codes outside the ten named cases, such as 0, saved 5 or paused 293, all share the unknown
// counter, so get of any of them returns the same count.
int ZtStatusTally::*ZtStatusTally::slot(int code) {
  switch (code) {
    case ZT_STATUS_RUNNING: return &ZtStatusTally::m_running;
    case ZT_STATUS_BLOCKED: return &ZtStatusTally::m_blocked;
    case ZT_STATUS_COMPLETE: return &ZtStatusTally::m_complete;
    case ZT_STATUS_PENDING: return &ZtStatusTally::m_pending;
    case ZT_STATUS_SUSPENDED: return &ZtStatusTally::m_suspended;
    case ZT_STATUS_FAILED: return &ZtStatusTally::m_failed;
    case ZT_STATUS_KILLED: return &ZtStatusTally::m_killed;
    case ZT_STATUS_WAITING: return &ZtStatusTally::m_waiting;
    case ZT_STATUS_WARNING: return &ZtStatusTally::m_warning;
    case ZT_STATUS_BADLOGIN: return &ZtStatusTally::m_badlogin;
    default: return &ZtStatusTally::m_unknown;
  }
}

void ZtStatusTally::add(int code, int n) {
  // Picks the counter through a pointer to member: add(ZT_STATUS_RUNNING, 2) raises m_running by
  // 2, and add(293, 1) raises m_unknown.
  int& c = this->*slot(code);
  c = addCounts(c, n);
}

int ZtStatusTally::get(int code) const { return this->*slot(code); }

void ZtStatusTally::add(const ZtStatusTally& o) {
  // Taken first: o may be this tally.
  const ZtStatusTally from(o);
  // When o is this tally, each counter doubles, since from still holds the old values.
  m_complete = addCounts(m_complete, from.m_complete);
  m_failed = addCounts(m_failed, from.m_failed);
  m_killed = addCounts(m_killed, from.m_killed);
  m_blocked = addCounts(m_blocked, from.m_blocked);
  m_waiting = addCounts(m_waiting, from.m_waiting);
  m_suspended = addCounts(m_suspended, from.m_suspended);
  m_pending = addCounts(m_pending, from.m_pending);
  m_running = addCounts(m_running, from.m_running);
  m_unknown = addCounts(m_unknown, from.m_unknown);
  m_warning = addCounts(m_warning, from.m_warning);
  m_badlogin = addCounts(m_badlogin, from.m_badlogin);
}

int ZtStatusTally::done() const {
  return addCounts(addCounts(m_complete, m_failed), addCounts(m_killed, m_warning));
}

int ZtStatusTally::active() const {
  return addCounts(addCounts(addCounts(m_blocked, m_waiting), addCounts(m_suspended, m_pending)),
                 m_running);
}

int ZtStatusTally::assigned() const { return addCounts(addCounts(m_waiting, m_suspended), m_running); }

int ZtStatusTally::total() const {
  return addCounts(addCounts(done(), active()), addCounts(m_unknown, m_badlogin));
}

ZtString ZtStatusTally::convert() const {
  // Same order as the field table rows. For example, running 3, complete 2 and the rest 0 gives "3
  // 0 2 0 0 0 0 0 0 0 0".
  const int wire[] = {m_running, m_blocked, m_complete, m_pending, m_suspended, m_failed,
                      m_killed,  m_waiting, m_unknown,  m_warning, m_badlogin};
  ZtString out;
  for (size_t i = 0; i < sizeof wire / sizeof wire[0]; ++i) {
    if (i > 0) out += ' ';
    out += wire[i];
  }
  return out;
}

void ZtStatusTally::revert(const ZtString& text) {
  int* wire[] = {&m_running, &m_blocked, &m_complete, &m_pending, &m_suspended, &m_failed,
                 &m_killed,  &m_waiting, &m_unknown,  &m_warning, &m_badlogin};
  const char* p = text.value();
  const int n = text.length();
  int at = 0;
  // Each counter takes its value in turn. "3 0 12" sets running 3, blocked 0 and complete 12; the
  // other eight become 0 because the scan has run out.
  for (int* counter : wire) {
    long long v = 0;
    // Capping at INT_MAX after every digit keeps v at most INT_MAX * 10 + 9, which a long long
    // holds, however long the run of digits.
    while (at < n && p[at] >= '0' && p[at] <= '9') {
      v = v * 10 + (p[at] - '0');
      if (v > INT_MAX) v = INT_MAX;
      ++at;
    }
    *counter = static_cast<int>(v);
    while (at < n && p[at] == ' ') ++at;
  }
}
