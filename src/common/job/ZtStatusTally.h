#ifndef ZT_STATUS_TALLY_H
#define ZT_STATUS_TALLY_H

#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"

// Eleven counters of the statuses of many job instances or work items
// (record type 32, XML "status_tally").  Each status code is counted by
// one counter: running 336, blocked 272, complete 16, pending 320,
// suspended 304, failed 32, killed 48, waiting 323, warning 21, badlogin
// 325, and unknown for every other code (0, saved, dying, exiting,
// registering, paused and codes without a name).
//
// Wire order, used by both record forms and the text form: running,
// blocked, complete, pending, suspended, failed, killed, waiting, unknown,
// warning, badlogin, under tags 0 to 10 (ints; tag 0 is a real tag), XML
// elements of the counters' names.  Missing items or elements leave their
// counters as they were.
//
// Sums wrap around in 32 bits.
class ZtStatusTally : public ZtPack {
 public:
  // Every counter 0.
  ZtStatusTally();
  ZtStatusTally(const ZtStatusTally& o);
  ~ZtStatusTally() override;
  ZtStatusTally& operator=(const ZtStatusTally& o);
  void copy(const ZtStatusTally& o);

  // Every counter 0.
  void clear();

  int complete() const { return m_complete; }
  void complete(int n) { m_complete = n; }
  int failed() const { return m_failed; }
  void failed(int n) { m_failed = n; }
  int killed() const { return m_killed; }
  void killed(int n) { m_killed = n; }
  int blocked() const { return m_blocked; }
  void blocked(int n) { m_blocked = n; }
  int waiting() const { return m_waiting; }
  void waiting(int n) { m_waiting = n; }
  int suspended() const { return m_suspended; }
  void suspended(int n) { m_suspended = n; }
  int pending() const { return m_pending; }
  void pending(int n) { m_pending = n; }
  int running() const { return m_running; }
  void running(int n) { m_running = n; }
  int unknown() const { return m_unknown; }
  void unknown(int n) { m_unknown = n; }
  int warning() const { return m_warning; }
  void warning(int n) { m_warning = n; }
  int badlogin() const { return m_badlogin; }
  void badlogin(int n) { m_badlogin = n; }

  // Adds n (which may be negative) to the counter of the status code.
  void add(int code, int n);
  // The counter of the status code.
  int get(int code) const;
  // Adds each counter of o to the same counter here.
  void add(const ZtStatusTally& o);

  // complete + failed + killed + warning.
  int done() const;
  // blocked + waiting + suspended + pending + running.
  int active() const;
  // waiting + suspended + running.
  int assigned() const;
  // All eleven counters.
  int total() const;

  // The counters in wire order, in decimal, separated by one blank.
  ZtString convert() const;
  // Sets the counters in wire order from one scan of the text: each is the
  // run of digits at the scan position (0 when there is none; saturating
  // at the largest int), after which blanks (spaces only) are passed over.
  // Any other character ends the scan: it and all later counters read 0.
  // Reads back what convert wrote when no counter is negative.
  void revert(const ZtString& text);

  int type() const override;             // 32
  const char* typeXML() const override;  // "status_tally"
  ZT_PACK_FIELDS(ZtStatusTally, ZtPack)

 private:
  // The counter of a status code.
  int& slot(int code);

  int m_complete = 0;
  int m_failed = 0;
  int m_killed = 0;
  int m_blocked = 0;
  int m_waiting = 0;
  int m_suspended = 0;
  int m_pending = 0;
  int m_running = 0;
  int m_unknown = 0;
  int m_warning = 0;
  int m_badlogin = 0;
};

#endif
