// The parts of libzt-drmaa in-process: every farm status as a DRMAA state
// (the table), a task's result as its ending, and the readers of what
// callers write (contact strings, paths, times, the native options string).
#include <gtest/gtest.h>

#include <string>

#include "DrmaaState.h"
#include "DrmaaText.h"
#include "common/job/ZtStatus.h"
#include "drmaa.h"

namespace {

using drmaa::taskState;

// Each row gives a job status with its reason text, a task status and the retry flag, and the
// state taskState must give. The two reason texts matter only while the job is BLOCKED: one that
// waits on another job makes a system hold, and the other makes a user hold. When both the job and
// its task are held, the result is the combined user-and-system hold.
TEST(DrmaaState, EveryFarmStatusHasItsState) {
  const std::string none, held = "blocked by request", waits = "waits for done-job-12";
  // One table row: the farm's view of the job and of one of its tasks, whether the task is to run
  // again, and the expected DRMAA state.
  const struct {
    int job;
    std::string reason;
    int task;
    bool retry;
    int want;
  } rows[] = {
      // A task's own status.
      {ZT_STATUS_RUNNING, none, ZT_STATUS_PENDING, false, DRMAA_PS_QUEUED_ACTIVE},
      {ZT_STATUS_PENDING, none, ZT_STATUS_WAITING, false, DRMAA_PS_QUEUED_ACTIVE},
      {ZT_STATUS_PENDING, none, ZT_STATUS_REGISTERING, false, DRMAA_PS_QUEUED_ACTIVE},
      {ZT_STATUS_RUNNING, none, ZT_STATUS_RUNNING, false, DRMAA_PS_RUNNING},
      {ZT_STATUS_RUNNING, none, ZT_STATUS_DYING, false, DRMAA_PS_RUNNING},
      {ZT_STATUS_RUNNING, none, ZT_STATUS_EXITING, false, DRMAA_PS_RUNNING},
      {ZT_STATUS_RUNNING, none, ZT_STATUS_SUSPENDED, false, DRMAA_PS_USER_SUSPENDED},
      {ZT_STATUS_RUNNING, none, ZT_STATUS_PAUSED, false, DRMAA_PS_SYSTEM_SUSPENDED},
      {ZT_STATUS_PENDING, none, ZT_STATUS_BLOCKED, false, DRMAA_PS_USER_ON_HOLD},
      {ZT_STATUS_PENDING, none, ZT_STATUS_BADLOGIN, false, DRMAA_PS_SYSTEM_ON_HOLD},
      {ZT_STATUS_COMPLETE, none, ZT_STATUS_COMPLETE, false, DRMAA_PS_DONE},
      {ZT_STATUS_COMPLETE, none, ZT_STATUS_WARNING, false, DRMAA_PS_DONE},
      // Failed, whatever ended it (drmaa_wait tells), unless it runs again.
      {ZT_STATUS_FAILED, none, ZT_STATUS_FAILED, false, DRMAA_PS_FAILED},
      {ZT_STATUS_RUNNING, none, ZT_STATUS_FAILED, true, DRMAA_PS_QUEUED_ACTIVE},  // runs again
      {ZT_STATUS_FAILED, none, ZT_STATUS_FAILED, true, DRMAA_PS_FAILED},          // its job ended
      {ZT_STATUS_KILLED, none, ZT_STATUS_KILLED, false, DRMAA_PS_FAILED},
      // What its job says of a waiting task.
      {ZT_STATUS_BLOCKED, held, ZT_STATUS_PENDING, false, DRMAA_PS_USER_ON_HOLD},
      {ZT_STATUS_BLOCKED, waits, ZT_STATUS_PENDING, false, DRMAA_PS_SYSTEM_ON_HOLD},
      {ZT_STATUS_BLOCKED, waits, ZT_STATUS_BLOCKED, false, DRMAA_PS_USER_SYSTEM_ON_HOLD},
      {ZT_STATUS_SUSPENDED, none, ZT_STATUS_PENDING, false, DRMAA_PS_USER_ON_HOLD},
      {ZT_STATUS_BADLOGIN, none, ZT_STATUS_PENDING, false, DRMAA_PS_SYSTEM_ON_HOLD},
      {ZT_STATUS_KILLED, none, ZT_STATUS_PENDING, false, DRMAA_PS_FAILED},
      // No status the farm names.
      {ZT_STATUS_PENDING, none, ZT_STATUS_NONE, false, DRMAA_PS_UNDETERMINED},
      {ZT_STATUS_PENDING, none, ZT_STATUS_SAVED, false, DRMAA_PS_UNDETERMINED},
      {ZT_STATUS_PENDING, none, 7, false, DRMAA_PS_UNDETERMINED},
  };
  // On a mismatch the message names both statuses and the reason, so a failing row can be found
  // without counting rows.
  for (const auto& r : rows)
    EXPECT_EQ(taskState(r.job, r.reason, r.task, r.retry), r.want)
        << ZtStatus(r.job).value().str() << " (" << r.reason << ") / " << ZtStatus(r.task).value().str();
}

// endingOf reads a task's result text (exit=N seconds=S, then an optional signal=K and core)
// together with the task's farm status. Any text that does not fit, or that fits badly, ends as
// aborted with nothing else set. That covers exit=-1 with no signal, exit=0 under a FAILED status,
// an exit above 255, an empty result and a stray prefix.
TEST(DrmaaState, AResultTellsHowATaskEnded) {
  // Expected fields of the Ending; code and signal stay 0 whenever exited or signaled is false.
  const struct {
    const char* result;
    int status;
    bool exited;
    int code;
    bool signaled;
    int signal;
    bool core, aborted;
  } rows[] = {
      {"exit=0 seconds=0.010", ZT_STATUS_COMPLETE, true, 0, false, 0, false, false},
      {"exit=3 seconds=1.5", ZT_STATUS_FAILED, true, 3, false, 0, false, false},
      {"exit=255 seconds=0", ZT_STATUS_FAILED, true, 255, false, 0, false, false},
      {"exit=-1 seconds=0.2 signal=9", ZT_STATUS_FAILED, false, 0, true, 9, false, false},
      {"exit=-1 seconds=0.2 signal=11 core", ZT_STATUS_FAILED, false, 0, true, 11, true, false},
      {"exit=-1 seconds=0.2", ZT_STATUS_FAILED, false, 0, false, 0, false, true},  // no signal told
      {"exit=0 seconds=0.2", ZT_STATUS_FAILED, false, 0, false, 0, false, true},   // failed for the farm's reason
      {"ran past its time limit of 60 s", ZT_STATUS_FAILED, false, 0, false, 0, false, true},
      {"", ZT_STATUS_KILLED, false, 0, false, 0, false, true},
      {"exit=300 seconds=1", ZT_STATUS_FAILED, false, 0, false, 0, false, true},
      {"xexit=3 seconds=1", ZT_STATUS_FAILED, false, 0, false, 0, false, true},
  };
  for (const auto& r : rows) {
    // The status is passed in because the same exit=0 text means a clean exit under COMPLETE but
    // an abort under FAILED.
    const drmaa::Ending e = drmaa::endingOf(r.result, r.status);
    EXPECT_EQ(e.exited, r.exited) << r.result;
    EXPECT_EQ(e.exitStatus, r.code) << r.result;
    EXPECT_EQ(e.signaled, r.signaled) << r.result;
    EXPECT_EQ(e.signal, r.signal) << r.result;
    EXPECT_EQ(e.core, r.core) << r.result;
    EXPECT_EQ(e.aborted, r.aborted) << r.result;
    // drmaa_wait's stat carries it whole.
    const drmaa::Ending back = drmaa::unpackStat(drmaa::packStat(e));
    EXPECT_EQ(back.exited, e.exited);
    EXPECT_EQ(back.exitStatus, e.exitStatus);
    EXPECT_EQ(back.signaled, e.signaled);
    EXPECT_EQ(back.signal, e.signal);
    EXPECT_EQ(back.core, e.core);
    EXPECT_EQ(back.aborted, e.aborted);
  }
  // signalName turns a number into the name drmaa_wifsignaled callers receive, as the SIGTERM
  // check in the live tests relies on.
  EXPECT_EQ(drmaa::signalName(9), "SIGKILL");
  EXPECT_EQ(drmaa::signalName(15), "SIGTERM");
}

TEST(DrmaaText, ContactStringsPathsAndTimes) {
  drmaa::Contact c;
  std::string why;
  // Host and port split at the colon; the port must be 1 to 65535 and all digits.
  ASSERT_TRUE(drmaa::readContact("farm.example:5600", c, why));
  EXPECT_EQ(c.host, "farm.example");
  EXPECT_EQ(c.port, 5600);
  // An empty contact is accepted and leaves the host empty.
  ASSERT_TRUE(drmaa::readContact("", c, why));
  EXPECT_EQ(c.host, "");
  // Rejected: an empty or zero port, one above 65535, trailing junk, an empty host, and separators
  // or whitespace in the host.
  for (const char* bad : {"h:", "h:0", "h:65536", "h:1x", ":1", "a,b", "a b", "h\n"})
    EXPECT_FALSE(drmaa::readContact(bad, c, why)) << bad;

  drmaa::PathPieces p;
  drmaa::PathRules files;
  // With these rules a path must carry a host part before a colon, and the working-directory
  // placeholder is allowed.
  files.hostPart = files.workDir = true;
  // After the host part node: the rest splits into four pieces: the home placeholder, the text
  // /o., the index placeholder, and the text .txt.
  ASSERT_TRUE(drmaa::readPath("node:$drmaa_hd_ph$/o.$drmaa_incr_ph$.txt", files, p, why)) << why;
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].kind, drmaa::PathPiece::Home);
  EXPECT_EQ(p[1].text, "/o.");
  EXPECT_EQ(p[2].kind, drmaa::PathPiece::Index);
  EXPECT_EQ(p[3].text, ".txt");
  EXPECT_FALSE(drmaa::readPath("no-colon", files, p, why));
  // The working-directory placeholder is refused here because it does not lead the path.
  EXPECT_FALSE(drmaa::readPath(":/x/$drmaa_wd_ph$", files, p, why));
  EXPECT_FALSE(drmaa::readPath("$drmaa_wd_ph$", drmaa::PathRules(), p, why));  // drmaa_wd itself
  // A placeholder with no closing dollar sign is refused.
  EXPECT_FALSE(drmaa::readPath(":$drmaa_incr_ph", files, p, why));
  // Only known placeholder names are accepted.
  EXPECT_FALSE(drmaa::readPath(":$drmaa_other_ph$", files, p, why));

  long long s = 0;
  // Hours, minutes and seconds: 1*3600 + 2*60 + 3 = 3723.
  ASSERT_TRUE(drmaa::readDuration("1:02:03", s, why));
  EXPECT_EQ(s, 3723);
  ASSERT_TRUE(drmaa::readDuration("90", s, why));
  EXPECT_EQ(s, 90);
  // Refused: empty, more than three fields, a sign, a fraction, letters, and a number too large to
  // hold.
  for (const char* bad : {"", "1:2:3:4", "-1", "1.5", "a", "99999999999999999999"})
    EXPECT_FALSE(drmaa::readDuration(bad, s, why)) << bad;

  // 2026-12-17 10:00:00 UTC.
  const std::time_t now = 1797501600;
  long long when = 0;
  // A full date with an explicit zero offset converts directly to epoch seconds.
  ASSERT_TRUE(drmaa::readTime("2027/01/02 03:04:05 +00:00", now, when, why)) << why;
  EXPECT_EQ(when, 1798859045);
  // A bare time today, one hour after now.
  ASSERT_TRUE(drmaa::readTime("11:00 +00:00", now, when, why));
  EXPECT_EQ(when, now + 3600);
  ASSERT_TRUE(drmaa::readTime("09:00 +00:00", now, when, why));  // passed today: tomorrow
  EXPECT_EQ(when, now + 23 * 3600);
  // Twelve at +02:00 is ten UTC, which equals now: the offset is subtracted before the comparison.
  ASSERT_TRUE(drmaa::readTime("12:00 +02:00", now, when, why));
  EXPECT_EQ(when, now);
  // Refused: no time, words, an hour above 23, minutes above 59, too many date fields, a day of
  // 40, a one-digit offset hour, and trailing junk.
  for (const char* bad : {"", "noon", "25:00", "10:61", "1/2/3/4 10:00", "12/40 10:00", "10:00 +1:00", "10:00 x"})
    EXPECT_FALSE(drmaa::readTime(bad, now, when, why)) << bad;

  drmaa::NativeOptions native;
  // Both the space-separated and the = forms are read. A bare job number in --after becomes a done
  // dependency, and a typed one keeps its type, so the list holds exactly the two strings below.
  ASSERT_TRUE(drmaa::readNativeOptions(" --priority 5 --after 12 --after=afternotok:13:2 --retries 2 --export-env", native, why))
      << why;
  EXPECT_EQ(native.priority, 5);
  EXPECT_EQ(native.after, (std::vector<std::string>{"done-job-12", "afternotok-job-13"}));
  EXPECT_EQ(native.retries, 2);
  EXPECT_TRUE(native.exportEnv);
  // Refused: a missing or non-numeric value, a dependency that is not a positive job number, a
  // short option, a value given to a flag, and a negative time limit.
  for (const char* bad : {"--priority", "--priority x", "--after job", "--after 0", "-p 5", "--export-env=1", "--time-limit -1"})
    EXPECT_FALSE(drmaa::readNativeOptions(bad, native, why)) << bad;

  // Words with no special characters are left bare.
  EXPECT_EQ(drmaa::shellQuote("/bin/echo"), "/bin/echo");
  // A single quote closes the quoted run, adds an escaped quote and reopens, so $HOME stays
  // literal.
  EXPECT_EQ(drmaa::shellQuote("it's $HOME"), "'it'\\''s $HOME'");
  // An empty argument becomes '' so the shell still sees one word.
  EXPECT_EQ(drmaa::shellQuote(""), "''");
}

}  // namespace
