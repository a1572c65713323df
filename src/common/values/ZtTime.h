#ifndef ZT_TIME_H
#define ZT_TIME_H

#include <iosfwd>

#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"

class ZtDebug;
class ZtStringList;

// How ZtTime(int, ZtTime_epoch) reads its seconds.
enum ZtTime_epoch : int {
  ZT_TIME_EPOCH_LIBRARY = 0,  // library seconds
  ZT_TIME_EPOCH_UNIX = 1,     // any non-zero selector: Unix seconds
};

// A point in time in whole seconds (signed 32-bit) counted from the library
// epoch, 2000-01-01 05:00:00 UTC (946702800 Unix seconds).  0 means that no
// time is set and reads "None".  Record type 33, XML name "time": one
// 32-bit field, tag 1, XML element "value".
//
// Sums and differences of seconds wrap around in 32 bits.  The current time
// (setToNow) includes a process-wide offset to the supervisor's clock,
// settled once per process: read from the clock-offset file, set by the
// clock synchronisation or by syncToDatabase, or fixed at 0 by
// setAsReference.  The clock-offset file is <default 304>/time_<user>.tmp;
// it is used only when it is a regular file (not a link) owned by the
// process's real user, writable by no one else, and holds nothing but an
// optional minus sign and decimal digits, optionally followed by a line
// end.  Anything else counts as offset 0.
//
// The process-wide state is meant for one thread; the conversions to local
// time are thread-safe.
class ZtTime : public ZtPack {
 public:
  static const int kEpoch = 946702800;

  ZtTime() : m_value(0) {}
  ZtTime(const ZtTime& t);
  explicit ZtTime(int seconds);
  // Library seconds for ZT_TIME_EPOCH_LIBRARY, Unix seconds otherwise.
  ZtTime(int seconds, ZtTime_epoch epoch);
  ~ZtTime() override = default;

  ZtTime& operator=(const ZtTime& t);
  void copy(const ZtTime& t);

  ZT_RECORD(Time)

  int value() const { return m_value; }
  void value(int seconds) { m_value = seconds; }
  // value + kEpoch, and value = seconds - kEpoch, both wrapping in 32 bits.
  int unixvalue() const;
  void unixvalue(int seconds);

  // The local clock without any offset.
  void setToLocalClock();
  // The current time on the supervisor's clock: the local clock plus the
  // process-wide offset, which is settled first if it is not yet.
  void setToNow();
  // Sets the offset so that the current time is t (nothing in reference
  // mode).  Settles the offset from the file first, so that the file cannot
  // overwrite it later.
  static void syncToDatabase(const ZtTime& t);
  static int diff();
  // This process is the reference clock: offset 0, the file is never read.
  static void setAsReference();
  // Clock synchronisation with the supervisor (defined with the supervisor
  // client): one exchange with tag 107, through host first when one is
  // given.  The offset is settled to 0 first; a reply carrying the
  // supervisor's time sets it to the supervisor's time at the middle of the
  // exchange minus the local clock then, and writes it to the clock-offset
  // file.  Nothing beyond settling in reference mode.
  static void syncToServer();
  static void syncToServer(const ZtString& host);

  // "Mon D, YYYY H:MM:SS" in local time (e.g. "Jan 5, 2024 9:05:03");
  // "None" for 0; empty when the local time cannot be determined.  The
  // text forms cover the whole library range (1931 to 2068), past 2038
  // included.
  ZtString ascii() const;
  // Sets the value from text of that shape read as local time (the platform
  // decides whether daylight saving time applies), or as UTC.  Needs at
  // least four tokens, the third a comma; an unknown month reads as
  // January, missing hour, minutes and seconds as 0, out-of-range fields
  // are normalised.  Text that cannot be read leaves the value unchanged.
  void ascii(const ZtString& text);
  void ascii_utc(const ZtString& text);

  // Local hour, 0 to 23 (0 when the local time cannot be determined).
  int hour() const;
  // Local weekday: "Sun", "Mon", "Tues", "Wed", "Thurs", "Fri", "Sat";
  // empty when the local time cannot be determined.
  ZtString day() const;
  // The value read as a duration: "45 s" below 120, "2.5 m" (tenths
  // truncated) below 7200, "2.5 h" above.
  ZtString counter() const;

  // Pause the calling thread for n seconds, or n milliseconds; nothing for
  // n <= 0.  A signal does not cut the pause short.
  static void sleep_seconds(int n);
  static void sleep_milliseconds(int n);

  // Process-wide offset state; the supervisor clock synchronisation writes
  // _diff and _init itself.
  static int _diff;        // seconds added to the local clock
  static bool _init;       // the offset has been settled
  static bool _reference;  // this process is the reference clock

  ZT_PACK_FIELDS(ZtTime, ZtPack)

 private:
  int m_value;
};

// The clock-offset file: <default 304>/time_<user>.tmp.
ZtString zt_time_offset_path();

// Appends the tokens of a time text to tokens (not emptied first): each
// comma and colon is a token of its own, blanks, tabs, CR and LF separate,
// any other bytes make up the tokens between them.
void zt_time_tokenize(const ZtString& text, ZtStringList& tokens);

std::ostream& operator<<(std::ostream& out, const ZtTime& t);
ZtDebug& operator<<(ZtDebug& out, const ZtTime& t);

#endif
