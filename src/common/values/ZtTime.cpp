#include "common/values/ZtTime.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <ostream>

#include "common/settings/ZtCurrentUser.h"
#include "utils/diag/ZtDebug.h"
#include "common/settings/ZtDefaults.h"
#include "utils/files/ZtPrivateFile.h"
#include "utils/record/ZtStringList.h"

int ZtTime::_diff = 0;
bool ZtTime::_init = false;
bool ZtTime::_reference = false;

namespace {

// Directory of the clock-offset file among the built-in defaults.
const int kOffsetDirDefault = 304;
// The longest offset text taken: a sign, ten digits and CR LF.  Longer
// content is not an offset.
const int kMaxOffsetText = 13;

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[7] = {"Sun", "Mon", "Tues", "Wed", "Thurs", "Fri", "Sat"};

// 32-bit sums wrap through unsigned arithmetic rather than overflowing.
int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t cut32(long long v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The local clock in library seconds.
int32_t localLibrarySeconds() { return wrapSub(cut32(time(nullptr)), ZtTime::kEpoch); }

// The Unix seconds of a library value.  Done in 64 bits, so that values
// past 2038 still convert to the instant they stand for.
time_t unixSeconds(int32_t value) {
  return static_cast<time_t>(value) + static_cast<time_t>(ZtTime::kEpoch);
}

bool localParts(int32_t value, struct tm& out) {
  time_t t = unixSeconds(value);
  return localtime_r(&t, &out) != nullptr;
}

// The offset text: optional minus sign, at least one digit, optional line
// end, within the range of a signed 32-bit number.
bool parseOffset(const char* p, int n, int& offset) {
  int i = 0;
  bool negative = false;
  if (i < n && p[i] == '-') { negative = true; ++i; }
  long long v = 0;
  int digits = 0;
  while (i < n && p[i] >= '0' && p[i] <= '9') {
    v = v * 10 + (p[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
    ++i;
    ++digits;
  }
  if (digits == 0) return false;
  if (i < n && p[i] == '\r') ++i;
  if (i < n && p[i] == '\n') ++i;
  if (i != n) return false;
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return false;
  offset = static_cast<int>(v);
  return true;
}

// The offset held by the clock-offset file, 0 when the file is missing or
// cannot be trusted (see zt_private_file_read: the file lies in a shared
// temporary folder).
int readOffsetFile() {
  ZtString text;
  int offset = 0;
  if (!zt_private_file_read(zt_time_offset_path(), kMaxOffsetText, text)) return 0;
  if (!parseOffset(text.value(), text.length(), offset)) return 0;
  return offset;
}

}  // namespace

ZtString zt_time_offset_path() {
  return zt_default_string(kOffsetDirDefault) + "/time_" + zt_current_user() + ".tmp";
}

namespace {

void settleOffset() {
  if (ZtTime::_init || ZtTime::_reference) return;
  ZtTime::_diff = readOffsetFile();
  ZtTime::_init = true;
}

void pause(time_t seconds, long nanoseconds) {
  struct timespec want = {seconds, nanoseconds};
  struct timespec left;
  while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

}  // namespace

ZtTime::ZtTime(const ZtTime& t) : ZtPack(t), m_value(t.m_value) {}
ZtTime::ZtTime(int seconds) : m_value(seconds) {}
ZtTime::ZtTime(int seconds, ZtTime_epoch epoch) : m_value(seconds) {
  if (epoch != ZT_TIME_EPOCH_LIBRARY) unixvalue(seconds);
}

ZtTime& ZtTime::operator=(const ZtTime& t) {
  copy(t);
  return *this;
}

void ZtTime::copy(const ZtTime& t) { fields().copy(*this, t); }

int ZtTime::unixvalue() const { return wrapAdd(m_value, kEpoch); }
void ZtTime::unixvalue(int seconds) { m_value = wrapSub(seconds, kEpoch); }

void ZtTime::setToLocalClock() { m_value = localLibrarySeconds(); }

void ZtTime::setToNow() {
  settleOffset();
  m_value = wrapAdd(localLibrarySeconds(), _diff);
}

void ZtTime::syncToDatabase(const ZtTime& t) {
  if (_reference) return;
  settleOffset();
  _diff = wrapSub(t.m_value, localLibrarySeconds());
}

int ZtTime::diff() { return _diff; }

void ZtTime::setAsReference() {
  _diff = 0;
  _init = true;
  _reference = true;
}

ZtString ZtTime::ascii() const {
  if (m_value == 0) return ZtString("None");
  struct tm t;
  if (!localParts(m_value, t)) return ZtString();
  ZtString s(kMonths[t.tm_mon]);
  s += ' ';
  s += t.tm_mday;
  s += ", ";
  s += t.tm_year + 1900;
  s += ' ';
  s += t.tm_hour;
  s += ':';
  s.integervalue(t.tm_min, 2);
  s += ':';
  s.integervalue(t.tm_sec, 2);
  return s;
}

namespace {

// Reads "Mon D, YYYY H:MM:SS" into a broken-down time; false when the text
// has fewer than four tokens or its third token is not a comma.
bool readTimeText(const ZtString& text, struct tm& out) {
  ZtStringList tokens;
  zt_time_tokenize(text, tokens);
  int n = tokens.length();
  if (n < 4) return false;
  out = tm();
  for (int m = 0; m < 12; ++m)
    if (*tokens.get(0) == ZtString(kMonths[m])) out.tm_mon = m;
  out.tm_mday = tokens.get(1)->integervalue();
  if (*tokens.get(2) != ZtString(",")) return false;
  // A year so far back that it has no tm_year cannot be read.
  int year = tokens.get(3)->integervalue();
  if (year < INT_MIN + 1900) return false;
  out.tm_year = year - 1900;
  if (n > 4) out.tm_hour = tokens.get(4)->integervalue();
  if (n > 6) out.tm_min = tokens.get(6)->integervalue();
  if (n > 8) out.tm_sec = tokens.get(8)->integervalue();
  return true;
}

}  // namespace

void ZtTime::ascii(const ZtString& text) {
  struct tm t;
  if (!readTimeText(text, t)) return;
  // Let the platform decide whether daylight saving time was in effect, so
  // that a summer time written by ascii() reads back as the same instant.
  t.tm_isdst = -1;
  // mktime answers -1 both for failure and for one valid instant; only a
  // success fills in the weekday.
  t.tm_wday = -1;
  time_t u = mktime(&t);
  if (u == static_cast<time_t>(-1) && t.tm_wday == -1) return;
  unixvalue(cut32(u));
}

void ZtTime::ascii_utc(const ZtString& text) {
  struct tm t;
  if (!readTimeText(text, t)) return;
  t.tm_wday = -1;
  time_t u = timegm(&t);
  if (u == static_cast<time_t>(-1) && t.tm_wday == -1) return;
  unixvalue(cut32(u));
}

int ZtTime::hour() const {
  struct tm t;
  return localParts(m_value, t) ? t.tm_hour : 0;
}

ZtString ZtTime::day() const {
  struct tm t;
  if (!localParts(m_value, t) || t.tm_wday < 0 || t.tm_wday > 6) return ZtString();
  return ZtString(kDays[t.tm_wday]);
}

ZtString ZtTime::counter() const {
  int v = m_value;
  ZtString s;
  if (v < 120) {
    s += v;
    s += " s";
  } else if (v < 7200) {
    s += v / 60;
    s += '.';
    s += (v % 60) / 6;
    s += " m";
  } else {
    s += v / 3600;
    s += '.';
    s += (v % 3600) / 360;
    s += " h";
  }
  return s;
}

void ZtTime::sleep_seconds(int n) {
  if (n > 0) pause(n, 0);
}

void ZtTime::sleep_milliseconds(int n) {
  if (n > 0) pause(n / 1000, (n % 1000) * 1000000L);
}

const ZtFieldTable<ZtTime>& ZtTime::fields() {
  // Tag and kind are part of the record's wire form: never change them.
  static const ZtFieldTable<ZtTime> t{
      {1, "value", &ZtTime::m_value},
  };
  return t;
}

void zt_time_tokenize(const ZtString& text, ZtStringList& tokens) {
  ZtString current;
  const char* p = text.value();
  for (int i = 0; i < text.length(); ++i) {
    char c = p[i];
    if (c == ',' || c == ':' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (current.length() > 0) {
        tokens.push(std::make_unique<ZtString>(current));
        current.clear();
      }
      if (c == ',' || c == ':') tokens.push(std::make_unique<ZtString>(&c, 1));
    } else {
      current += c;
    }
  }
  if (current.length() > 0) tokens.push(std::make_unique<ZtString>(current));
}

std::ostream& operator<<(std::ostream& out, const ZtTime& t) { return out << t.ascii(); }

ZtDebug& operator<<(ZtDebug& out, const ZtTime& t) { return out << t.ascii(); }
