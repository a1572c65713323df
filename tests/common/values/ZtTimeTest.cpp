/*
 * Tests ZtTime, a 32-bit count of library seconds measured from kEpoch. It covers local and UTC
 * text forms, duration text, the tokenizer, sleeps, and binary and XML records. A process-wide
 * clock offset is added by setToNow; it is read once from a per-user file under the defaults' tmp
 * folder or set by syncing to a database time. The offset tests reset its static state around each
 * case. The text tests run under a fixed TZ rule that the fixture sets and restores, so the
 * expected local times do not depend on the host's zone.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <climits>
#include <sstream>
#include <string>

#include "support/ChildProcess.h"
#include "support/FilesTestFolder.h"
#include "support/PackTestHelpers.h"
#include "support/SkipOutsideCi.h"
#include "common/settings/ZtCurrentUser.h"
#include "utils/diag/ZtDebug.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "utils/record/ZtStringList.h"
#include "common/values/ZtTime.h"

// Apart from the other test files compiled in the same batch.
namespace zt_time_test {

namespace {

// US Eastern rules written out, so that no time zone database is needed:
// standard time UTC-5, summer time UTC-4 from the second Sunday of March to
// the first Sunday of November.
const char kZone[] = "EST5EDT,M3.2.0,M11.1.0";

// Library seconds are Unix seconds minus this value; lib below converts a UTC date that way.
const int kEpoch = 946702800;

// Unix seconds of a UTC date.
long long utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = tm();
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // timegm reads the fields as UTC, so the result does not depend on TZ.
  return static_cast<long long>(timegm(&t));
}

// Library seconds of a UTC date.
int lib(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<int>(utc(year, month, day, hour, minute, second) - kEpoch);
}

// Every test of this file runs in the fixed zone above.
class ZtTimeZone : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadZone = tz != nullptr;
    if (hadZone) savedZone = tz;
    setenv("TZ", kZone, 1);
    // tzset makes the C library pick up the changed TZ before any conversion.
    tzset();
  }
  void TearDown() override {
    // The caller's TZ is restored, or removed if there was none, so later tests see the process's
    // own zone.
    if (hadZone) setenv("TZ", savedZone.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  bool hadZone = false;
  std::string savedZone;
};

using ZtTimeValue = ZtTimeZone;
using ZtTimeText = ZtTimeZone;

TEST_F(ZtTimeValue, ConstructionAndEpoch) {
  EXPECT_EQ(ZtTime().value(), 0);
  EXPECT_EQ(ZtTime(5).value(), 5);
  EXPECT_EQ(ZtTime(5, ZT_TIME_EPOCH_LIBRARY).value(), 5);
  EXPECT_EQ(ZtTime(kEpoch + 5, ZT_TIME_EPOCH_UNIX).value(), 5);
  // An epoch value outside the enum still subtracts kEpoch, so 0 gives -kEpoch, as the Unix epoch
  // does.
  EXPECT_EQ(ZtTime(0, static_cast<ZtTime_epoch>(7)).value(), -kEpoch);
  EXPECT_EQ(ZtTime(1).unixvalue(), kEpoch + 1);
  EXPECT_EQ(ZtTime().type(), 33);
  EXPECT_STREQ(ZtTime().typeXML(), "time");

  ZtTime a(42), b;
  b = a;
  EXPECT_EQ(b.value(), 42);
  ZtTime c(a);
  EXPECT_EQ(c.value(), 42);
  ZtTime d;
  d.copy(a);
  EXPECT_EQ(d.value(), 42);
  d.value(-3);
  EXPECT_EQ(d.value(), -3);
  // Setting Unix seconds subtracts kEpoch again, so kEpoch - 3 stores -3.
  d.unixvalue(kEpoch - 3);
  EXPECT_EQ(d.value(), -3);
}

TEST_F(ZtTimeValue, SumsWrapInThirtyTwoBits) {
  // INT_MAX plus kEpoch does not fit in an int. The expectation adds them as unsigned and narrows
  // the sum, which is the 32-bit wrap the code must match.
  EXPECT_EQ(ZtTime(INT_MAX).unixvalue(), static_cast<int>(INT_MAX + 0u + kEpoch));
  ZtTime t;
  t.unixvalue(INT_MIN);
  EXPECT_EQ(t.value(), static_cast<int>(static_cast<unsigned>(INT_MIN) - kEpoch));
}

TEST(ZtTimeClock, LocalClockInLibrarySeconds) {
  // The value must lie between two clock readings taken around it, which allows for crossing a
  // second boundary.
  long long before = static_cast<long long>(time(nullptr)) - kEpoch;
  ZtTime t;
  t.setToLocalClock();
  long long after = static_cast<long long>(time(nullptr)) - kEpoch;
  EXPECT_GE(t.value(), before);
  EXPECT_LE(t.value(), after);
}

TEST_F(ZtTimeText, Ascii) {
  struct Case {
    const char* name;
    int value;
    const char* text;
  };
  // Zero, which is also kEpoch in Unix seconds, prints None. Other values print in the fixed zone,
  // with no leading zero on the hour. INT_MIN and INT_MAX show that the range spans 1931 to 2068.
  const Case kCases[] = {
      {"unset", 0, "None"},
      {"the epoch itself", ZtTime(kEpoch, ZT_TIME_EPOCH_UNIX).value(), "None"},
      {"one second after", 1, "Jan 1, 2000 0:00:01"},
      {"Unix epoch", ZtTime(0, ZT_TIME_EPOCH_UNIX).value(), "Dec 31, 1969 19:00:00"},
      {"no leading zeros", lib(2024, 1, 5, 14, 5, 3), "Jan 5, 2024 9:05:03"},
      {"summer time", lib(2024, 7, 4, 16, 30, 0), "Jul 4, 2024 12:30:00"},
      {"past 2038", lib(2040, 12, 31, 17, 0, 59), "Dec 31, 2040 12:00:59"},
      {"before 1970", INT_MIN, "Dec 13, 1931 20:45:52"},
      {"last second of the range", INT_MAX, "Jan 19, 2068 3:14:07"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(ZtTime(c.value).ascii().value(), c.text);
  }
}

TEST_F(ZtTimeText, Streams) {
  std::ostringstream out;
  out << ZtTime(lib(2024, 1, 5, 14, 5, 3)) << "|" << ZtTime();
  EXPECT_EQ(out.str(), "Jan 5, 2024 9:05:03|None");

  FilesTestFolder folder;
  std::string log = folder / "debug.log";
  // The stream is locked around the write, and the debug file name is reset to empty before the
  // file is read back.
  zt_debug_filename(ZtString(log.c_str()), 0);
  ZtDebug& d = zt_debug_obj();
  d.lock();
  d << ZtTime(lib(2024, 1, 5, 14, 5, 3)) << "|" << ZtTime() << "\n";
  d.unlock();
  zt_debug_filename(ZtString(""), 0);
  EXPECT_EQ(FilesTestFolder::read(log), "Jan 5, 2024 9:05:03|None\n");
}

TEST_F(ZtTimeText, HourAndDay) {
  struct Case {
    int value;
    int hour;
    const char* day;
  };
  // Noon UTC is hour 7 in winter (UTC-5) and 8 in summer (UTC-4). 04:59:59 UTC on a Monday is
  // still 23 on Sunday locally. The names use the abbreviations Tues and Thurs.
  const Case kCases[] = {
      {lib(2024, 1, 7, 12, 0, 0), 7, "Sun"},    {lib(2024, 1, 8, 4, 59, 59), 23, "Sun"},
      {lib(2024, 1, 8, 5, 0, 0), 0, "Mon"},     {lib(2024, 1, 9, 12, 0, 0), 7, "Tues"},
      {lib(2024, 1, 10, 12, 0, 0), 7, "Wed"},   {lib(2024, 1, 11, 12, 0, 0), 7, "Thurs"},
      {lib(2024, 7, 12, 12, 0, 0), 8, "Fri"},   {lib(2024, 7, 13, 12, 0, 0), 8, "Sat"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    ZtTime t(c.value);
    EXPECT_EQ(t.hour(), c.hour);
    EXPECT_STREQ(t.day().value(), c.day);
  }
}

TEST(ZtTimeCounter, Durations) {
  struct Case {
    int value;
    const char* text;
  };
  // Values below 120 print in seconds, below 7200 in minutes with one decimal, and from 7200 on in
  // hours. 7199 gives 119.9 rather than 120.0, so the decimal is cut, not rounded. Negative values
  // stay in seconds.
  const Case kCases[] = {
      {0, "0 s"},       {45, "45 s"},       {119, "119 s"},     {120, "2.0 m"},
      {150, "2.5 m"},   {5400, "90.0 m"},   {7199, "119.9 m"},  {7200, "2.0 h"},
      {9000, "2.5 h"},  {-5, "-5 s"},       {INT_MIN, "-2147483648 s"},
      {INT_MAX, "596523.2 h"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_STREQ(ZtTime(c.value).counter().value(), c.text);
  }
}

std::string joined(const ZtStringList& l) {
  std::string s;
  for (int i = 0; i < l.length(); ++i) s += std::string("<") + l.get(i)->value() + ">";
  return s;
}

TEST(ZtTimeTokenize, Tokens) {
  struct Case {
    const char* text;
    const char* tokens;
  };
  // Spaces, tabs and line ends only separate tokens. Each comma and colon is a token of its own,
  // and other characters stay with their word, as pm does after 30.
  const Case kCases[] = {
      {"Jan 5, 2024 9:05:03", "<Jan><5><,><2024><9><:><05><:><03>"},
      {"", ""},
      {" \t\r\n", ""},
      {",:", "<,><:>"},
      {"a,,b", "<a><,><,><b>"},
      {"  x\ty\r\nz  ", "<x><y><z>"},
      {"12:30pm", "<12><:><30pm>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtStringList l;
    zt_time_tokenize(c.text, l);
    EXPECT_EQ(joined(l), c.tokens);
  }
  ZtStringList l;
  l.push(std::make_unique<ZtString>("kept"));
  // Tokens are appended, so the existing item stays in front.
  zt_time_tokenize("a b", l);
  EXPECT_EQ(joined(l), "<kept><a><b>");
}

TEST_F(ZtTimeText, ReadingLocalText) {
  const int kUnchanged = 777;
  struct Case {
    const char* text;
    int value;  // expected library seconds; kUnchanged when the value must not move
  };
  // A date alone gives local midnight, and a lone hour gives that hour. An out-of-range day rolls
  // over, so Feb 29, 2023 is Mar 1. Month words ignore case, Sept reads as January, and 5 Jan,
  // 2024 gives Dec 31, 2023. A missing comma or year, empty text, a semicolon or a year that does
  // not fit leaves the value at 777.
  const Case kCases[] = {
      {"Jan 5, 2024 9:05:03", lib(2024, 1, 5, 14, 5, 3)},
      {"Jan 5, 2024", lib(2024, 1, 5, 5, 0, 0)},
      {"Jan 5, 2024 9", lib(2024, 1, 5, 14, 0, 0)},
      {"Jul 4, 2024 12:30:00", lib(2024, 7, 4, 16, 30, 0)},
      {"Feb 29, 2023", lib(2023, 3, 1, 5, 0, 0)},
      {"jan 5, 2024", lib(2024, 1, 5, 5, 0, 0)},
      {"Sept 5, 2024", lib(2024, 1, 5, 5, 0, 0)},
      {"5 Jan, 2024", lib(2023, 12, 31, 5, 0, 0)},
      {"Dec 31, 2040 12:00:59", lib(2040, 12, 31, 17, 0, 59)},
      {"Jan 5 2024 10:00", kUnchanged},
      {"Jan 5", kUnchanged},
      {"", kUnchanged},
      {"Jan 5; 2024 10:00", kUnchanged},
      {"Jan 1, -2147483648", kUnchanged},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtTime t(kUnchanged);
    t.ascii(ZtString(c.text));
    EXPECT_EQ(t.value(), c.value);
  }
}

TEST_F(ZtTimeText, LocalTextReadsBackAsTheSameInstant) {
  // Writing and reading back must give the same value, including the first hour of summer time and
  // both ends of the range.
  const int kValues[] = {
      lib(2024, 1, 5, 14, 5, 3),   // winter
      lib(2024, 7, 4, 16, 30, 0),  // summer
      lib(2024, 3, 10, 7, 30, 0),  // first hour of summer time
      lib(2031, 8, 1, 0, 0, 0),
      INT_MIN,                     // both ends of the library range
      INT_MAX,
  };
  for (int v : kValues) {
    SCOPED_TRACE(v);
    ZtTime written(v), read;
    read.ascii(written.ascii());
    EXPECT_EQ(read.value(), written.value());
  }
}

TEST_F(ZtTimeText, ReadingUtcText) {
  ZtTime t(5);
  // UTC text ignores TZ, and 24:00:00 rolls into the next day. Text without the comma, or with a
  // year that does not fit, leaves the value from the previous call.
  t.ascii_utc("Jul 4, 2024 16:30:09");
  EXPECT_EQ(t.value(), lib(2024, 7, 4, 16, 30, 9));
  t.ascii_utc("Feb 29, 2023 24:00:00");
  EXPECT_EQ(t.value(), lib(2023, 3, 2, 0, 0, 0));
  t.ascii_utc("Feb 29 2023");
  EXPECT_EQ(t.value(), lib(2023, 3, 2, 0, 0, 0));
  t.ascii_utc("Jan 1, -2147483648");
  EXPECT_EQ(t.value(), lib(2023, 3, 2, 0, 0, 0));
}

TEST(ZtTimeSleep, Pauses) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  auto start = Clock::now();
  ZtTime::sleep_milliseconds(120);
  long long slept = ms(Clock::now() - start);
  // The sleeps are measured on a steady clock, with wide upper bounds to allow for scheduling
  // delays.
  EXPECT_GE(slept, 120);
  EXPECT_LT(slept, 2000);

  // Zero and negative durations must return at once.
  start = Clock::now();
  ZtTime::sleep_milliseconds(0);
  ZtTime::sleep_milliseconds(-5);
  ZtTime::sleep_seconds(0);
  ZtTime::sleep_seconds(-1);
  EXPECT_LT(ms(Clock::now() - start), 100);

  start = Clock::now();
  ZtTime::sleep_seconds(1);
  slept = ms(Clock::now() - start);
  EXPECT_GE(slept, 1000);
  EXPECT_LT(slept, 3000);
}

// The clock offset: defaults point into a fresh folder, the process-wide
// offset starts unsettled.
class ZtTimeOffset : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.path().empty());
    ASSERT_EQ(mkdir((folder / "tmp").c_str(), 0755), 0);
    root.reset(new ZtDefaultsTesting(folder.path().c_str()));
    // The offset statics are process-wide. Each test starts with no offset, not yet read and not
    // the reference, and TearDown resets them for the next test.
    ZtTime::_diff = 0;
    ZtTime::_init = false;
    ZtTime::_reference = false;
  }
  void TearDown() override {
    ZtTime::_diff = 0;
    ZtTime::_init = false;
    ZtTime::_reference = false;
  }
  std::string offsetPath() const {
    // The file name carries the current user's name, in the defaults root's tmp folder.
    return folder / ("tmp/time_" + std::string(zt_current_user().value()) + ".tmp");
  }
  void writeOffset(const std::string& text, mode_t mode = 0644) {
    std::string p = offsetPath();
    // The old entry is removed before writing, and the mode is set after writing so that it does
    // not depend on the umask.
    unlink(p.c_str());
    folder.write(p.substr(folder.path().size() + 1), text);
    chmod(p.c_str(), mode);
  }
  // The offset that setToNow applied, measured against the local clock.
  static int appliedOffset() {
    ZtTime local, now;
    local.setToLocalClock();
    // setToNow adds the offset to the local clock, so the difference is the offset, give or take a
    // second crossed between the readings.
    now.setToNow();
    return now.value() - local.value();
  }

  FilesTestFolder folder;
  std::unique_ptr<ZtDefaultsTesting> root;
};

TEST_F(ZtTimeOffset, FileContents) {
  struct Case {
    const char* text;
    int offset;
  };
  // Only a decimal integer counts: optionally negative, optionally ending in one newline or CRLF,
  // and within int. A plus sign, spaces, trailing text or a second line gives 0. Leading zeros
  // pass up to 13 characters in all, so 0000000000012 reads 12, and one more zero gives 0.
  const Case kCases[] = {
      {"-12\n", -12},       {"42", 42},          {"-12\r\n", -12},   {"0", 0},
      {"", 0},              {"\n", 0},           {"-", 0},           {"+5", 0},
      {" 12", 0},           {"12 ", 0},          {"12abc", 0},       {"12\n13", 0},
      {"1\n\n", 0},         {"2147483647", 2147483647},              {"-2147483648", INT_MIN},
      {"2147483648", 0},    {"99999999999", 0},  {"0000000000012", 12},
      {"00000000000012", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    writeOffset(c.text);
    // Clearing _init makes setToNow read the file again; afterwards _init is set whatever the file
    // held.
    ZtTime::_init = false;
    ZtTime now;
    now.setToNow();
    EXPECT_EQ(ZtTime::diff(), c.offset);
    EXPECT_TRUE(ZtTime::_init);
  }
}

TEST_F(ZtTimeOffset, AppliedToTheCurrentTime) {
  writeOffset("-12\n");
  int applied = appliedOffset();
  EXPECT_GE(applied, -12);
  EXPECT_LE(applied, -11);
}

TEST_F(ZtTimeOffset, UntrustedFilesGiveZero) {
  writeOffset("30\n");
  std::string p = offsetPath();
  std::string real = folder.write("real", "30\n");
  chmod(real.c_str(), 0600);

  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // Each case starts from a 0600 file reading 30 and then turns the path into something setToNow
  // must refuse. _diff is preset to 99 to show that the offset is reset to 0. Changing the owner
  // needs root, so without root that case leaves the file alone and still reads 30.
  const Case kCases[] = {
      {"group-writable", [&] { chmod(p.c_str(), 0664); }},
      {"world-writable", [&] { chmod(p.c_str(), 0646); }},
      {"link", [&] { unlink(p.c_str()); ASSERT_EQ(symlink(real.c_str(), p.c_str()), 0); }},
      {"folder", [&] { unlink(p.c_str()); ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
      {"fifo", [&] { unlink(p.c_str()); ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"other owner",
       [&] {
         if (geteuid() != 0) return;
         ASSERT_EQ(chown(p.c_str(), getuid() + 1, static_cast<gid_t>(-1)), 0);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    rmdir(p.c_str());
    writeOffset("30\n", 0600);
    ZtTime::_init = false;
    ZtTime::_diff = 0;
    ZtTime().setToNow();
    EXPECT_EQ(ZtTime::diff(), 30);  // the file as written is trusted
    c.make();
    ZtTime::_init = false;
    ZtTime::_diff = 99;
    ZtTime().setToNow();
    EXPECT_EQ(ZtTime::diff(), geteuid() != 0 && std::string(c.name) == "other owner" ? 30 : 0);
  }
}

TEST_F(ZtTimeOffset, ReadOncePerProcess) {
  writeOffset("7\n");
  ZtTime().setToNow();
  EXPECT_EQ(ZtTime::diff(), 7);
  writeOffset("9\n");
  // Once _init is set, the file is not read again in this process, so the new 9 is not seen.
  ZtTime().setToNow();
  EXPECT_EQ(ZtTime::diff(), 7);
}

TEST_F(ZtTimeOffset, MissingFileSettlesAtZero) {
  ZtTime().setToNow();
  EXPECT_EQ(ZtTime::diff(), 0);
  EXPECT_TRUE(ZtTime::_init);
  writeOffset("9\n");
  // A missing file still settles the offset at 0, so a file written later is ignored.
  ZtTime().setToNow();
  EXPECT_EQ(ZtTime::diff(), 0);
}

TEST_F(ZtTimeOffset, ReferenceNeverReadsTheFile) {
  writeOffset("7\n");
  // setAsReference holds the offset at 0: neither the file nor a database sync changes it.
  ZtTime::setAsReference();
  EXPECT_EQ(appliedOffset(), 0);
  EXPECT_EQ(ZtTime::diff(), 0);
  ZtTime::syncToDatabase(ZtTime(5));
  EXPECT_EQ(ZtTime::diff(), 0);
  EXPECT_TRUE(ZtTime::_reference);
}

TEST_F(ZtTimeOffset, SyncToDatabase) {
  writeOffset("7\n");
  ZtTime local;
  local.setToLocalClock();
  // The sync sets the offset to the given time minus the local clock, without using the file's 7.
  // The one-second range allows for the clock ticking between the readings.
  ZtTime::syncToDatabase(ZtTime(local.value() + 1000));
  int d = ZtTime::diff();
  EXPECT_GE(d, 999);
  EXPECT_LE(d, 1000);
  // The file was settled first, so it cannot overwrite the offset later.
  ZtTime().setToNow();
  EXPECT_EQ(ZtTime::diff(), d);
}

TEST_F(ZtTimeOffset, UserWithoutEntryReadsTimeDotTmp) {
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "needs root to take on an unknown uid";
  // A uid with no user entry makes the offset be read from tmp/time_.tmp.
  uid_t uid = unknownUid();
  ASSERT_NE(uid, 0u);
  // The folder is opened to other users so that the child can still reach the file after giving up
  // root.
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  std::string p = folder.write("tmp/time_.tmp", "-4\n");
  ASSERT_EQ(chown(p.c_str(), uid, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(chmod(p.c_str(), 0644), 0);
  std::string out = runInChild([uid] {
    // setuid runs only in the child, so the test process keeps root. If it fails, nothing is
    // printed and the search fails.
    if (setuid(uid) != 0) return;
    ZtTime().setToNow();
    printf("diff %d\n", ZtTime::diff());
  });
  EXPECT_NE(out.find("diff -4\n"), std::string::npos) << out;
}

}  // namespace

namespace {

using packtest::packed;
using packtest::unpackExact;
using packtest::xml;

// Version 1, then tag 1, kind 1 (int32) and the value, big-endian.
const std::string kMinusTwoBytes("\x00\x00\x00\x01\x00\x01\x00\x01\xff\xff\xff\xfe", 12);

TEST(ZtTimeRecord, BinaryForm) {
  ZtTime t(-2);
  EXPECT_EQ(packed(t), kMinusTwoBytes);
  ZtTime u(0x01020304);
  EXPECT_EQ(packed(u), std::string("\x00\x00\x00\x01\x00\x01\x00\x01\x01\x02\x03\x04", 12));

  ZtTime back(5);
  EXPECT_EQ(unpackExact(back, kMinusTwoBytes), 0);
  EXPECT_EQ(back.value(), -2);

  // An unknown string item is passed over; an absent value stays.
  ZtTime kept(5);
  EXPECT_EQ(unpackExact(kept, std::string("\x00\x00\x00\x01\x00\x07\x00\x03\x00\x00\x00\x01x", 13)),
            0);
  EXPECT_EQ(kept.value(), 5);
  // Tag 1 with another kind is not the value.
  EXPECT_EQ(unpackExact(kept, std::string("\x00\x00\x00\x01\x00\x01\x00\x06\x09", 9)), 0);
  EXPECT_EQ(kept.value(), 5);
}

TEST(ZtTimeRecord, EveryTruncationDecodesSafely) {
  // Every cut shorter than the full record leaves the value at 5.
  for (size_t n = 0; n < kMinusTwoBytes.size(); ++n) {
    SCOPED_TRACE(n);
    ZtTime t(5);
    unpackExact(t, kMinusTwoBytes.substr(0, n));
    EXPECT_EQ(t.value(), 5);
  }
}

TEST(ZtTimeRecord, XmlForm) {
  const char kText[] = "<version>1</version>\n<object type = 'time'>\n\t<value>-2</value>\n</object>";
  ZtTime t(-2);
  EXPECT_EQ(xml(t), kText);
  // The reader takes the two top-level elements inside one enclosing element.
  const char kEnclosed[] = "<d><version>1</version>\n<object type = 'time'>\n\t<value>-2</value>\n</object></d>";
  ZtTime back(5);
  // unpackXML takes the buffer and its length without the terminating NUL.
  EXPECT_EQ(back.unpackXML(kEnclosed, static_cast<int>(sizeof kEnclosed - 1)), 0);
  EXPECT_EQ(back.value(), -2);

  const char kNoValue[] = "<d><version>1</version>\n<object type = 'time'>\n</object></d>";
  ZtTime kept(5);
  EXPECT_EQ(kept.unpackXML(kNoValue, static_cast<int>(sizeof kNoValue - 1)), 0);
  EXPECT_EQ(kept.value(), 5);
}

TEST(ZtTimeRecord, CopiesCarryTheValue) {
  ZtTime a(77);
  a.pack();
  ZtTime b(a);
  EXPECT_EQ(b.value(), 77);
  // The copy takes the value but not the source's packed buffer, so its packSize is 0.
  EXPECT_EQ(b.packSize(), 0);
}

}  // namespace

}  // namespace zt_time_test
