// The debug stream is process-wide state, so every case of the stream runs
// the probe program (ZtDebugProbe.cpp) in a fresh process and looks at what
// it wrote; the filter's own cases (DebugFilter) need no stream.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "utils/diag/ZtDebug.h"

// Apart from the other test files compiled in the same batch.
namespace zt_debug_test {

namespace {

// A missing or unreadable file yields an empty string, so a test can compare an absent file with
// "".
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The host name is used to build the expected mark; it is empty if gethostname fails. The last
// byte is forced to NUL because a truncated name need not be terminated.
std::string hostName() {
  char host[1024];
  if (gethostname(host, sizeof host) != 0) host[0] = '\0';
  host[sizeof host - 1] = '\0';
  return host;
}

// pid lets the mark tests expect the child's process id in the text it wrote.
struct ProbeRun {
  int status = -1;  // exit status, or -1 when the probe did not exit normally
  pid_t pid = -1;
  std::string out;  // what the debug stream wrote to standard output
  std::string err;  // what the probe reported
};

// Each test gets its own mkdtemp directory, removed with rm -rf in TearDown. The probe's
// redirected output files also live there, so parallel runs do not collide.
class DebugStream : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zt-debug-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr) << strerror(errno);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) {
      std::string cmd = "rm -rf '" + dir_ + "'";
      EXPECT_EQ(system(cmd.c_str()), 0);
    }
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs the probe with `args` and TZ set to `tz`; bounded to 20 seconds.
  ProbeRun probe(const std::vector<std::string>& args, const char* tz = "UTC0") {
    ProbeRun run;
    const std::string outPath = path(".probe-out"), errPath = path(".probe-err");
    // Before exec, the child points descriptor 1 and descriptor 2 at separate files, so the
    // stream's standard output and the probe's reports are captured apart. Exit code 70 marks a
    // failed redirect and 71 a failed exec.
    pid_t pid = fork();
    if (pid == 0) {
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(70);
      // TZ is set only in the child, so local-time marks and week names follow each case's zone
      // without touching the test process.
      setenv("TZ", tz, 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(ZT_DEBUG_PROBE));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(ZT_DEBUG_PROBE, argv.data());
      _exit(71);
    }
    EXPECT_GT(pid, 0);
    if (pid <= 0) return run;
    run.pid = pid;
    int status = 0;
    pid_t done = 0;
    // Polls every 10 ms for up to 2000 rounds, about 20 seconds. On timeout the child is killed
    // and reaped so it does not linger. A killed child did not exit normally, so status stays -1.
    for (int i = 0; i < 2000 && done == 0; ++i) {
      done = waitpid(pid, &status, WNOHANG);
      if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "probe did not finish";
    }
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return run;
  }

  std::string dir_;
};

TEST_F(DebugStream, MaskStartsWithEveryCategoryButBit0x1000) {
  // Reading 2000 after setverb 0x2000 shows the mask is replaced, not or-ed in. The table then
  // checks single bits of the starting mask ffffefff, of which only 0x1000 is clear among those
  // listed.
  ProbeRun r = probe({"verb", "setverb", "0x2000", "verb"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "verb=ffffefff\nverb=2000\n");

  const unsigned initial = 0xffffefffu;
  struct Case {
    unsigned bit;
    bool set;
  };
  const Case kCases[] = {{0x2000, true}, {0x4000, true}, {0x100000, true}, {0x1000, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bit);
    EXPECT_EQ((initial & c.bit) != 0, c.set);
  }
}

TEST_F(DebugStream, WithoutAFileNameTextGoesToStandardOutput) {
  ProbeRun r = probe({"msg", "hello", "msg", "again"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hello\nagain\n");
}

// A command line whose standard output is its answer sends the lines to
// standard error through the sink and its filter: the "timed out" line of
// a connect refused at once is dropped, every other line goes on in order
// (a held one at the next message or at flush()); a file, when set, still
// wins.
TEST_F(DebugStream, FilteredSinkTakesTheLinesThatWouldGoToStandardOutput) {
  // The marked port[1] time-out is followed by its refused cause and dropped. port[2]'s time-out
  // is followed by "waited" and passes. port[3]'s is held until flush, which comes after the file
  // was set and cleared again. So the file holds only "to file", and after nosink plain output
  // returns to standard output.
  ProbeRun r = probe({"filter", "msg", "to err",
                      "markmsg", "connect() host[h] port[1] timed out",
                      "markmsg", "connect() host[h] port[1] failed: Connection refused",
                      "msg", "connect() host[h] port[2] timed out", "msg", "waited",
                      "msg", "connect() host[h] port[3] timed out",
                      "file", path("log"), "0", "msg", "to file", "file", "", "0",
                      "flush", "nosink", "msg", "to out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "to out\n");
  EXPECT_EQ(readFile(path("log")), "to file\n");
  const std::string refused = "]: connect() host[h] port[1] failed: Connection refused\n";
  const size_t at = r.err.find(refused);
  ASSERT_NE(at, std::string::npos) << r.err;
  // The first sink line is unmarked; the next one begins with the mark's bracket, which belongs to
  // the refused line because its time-out was dropped.
  EXPECT_EQ(r.err.substr(0, 8), "to err\n[") << r.err;
  EXPECT_EQ(r.err.find("port[1] timed out"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(at + refused.size()),
            "connect() host[h] port[2] timed out\nwaited\nconnect() host[h] port[3] timed out\n");
}

// The filter's one rule, as written out by hand: a "timed out" line
// followed by the cause of the same host and port.
TEST(DebugFilter, RefusedAtOnceIsATimedOutLineFollowedByItsCause) {
  struct Case {
    const char* name;
    const char* message;
    const char* next;
    bool refused;
  };
  // The leading "[time] host[pid]: " mark must not stop the host and port comparison, which the
  // "marked" case checks.
  const char* mark = "[Dec 15, 2026 17:36:21] box[42]: ";
  const std::string timedOut = std::string(mark) + "connect() host[farm.example] port[50001] timed out\n";
  const std::string cause = std::string(mark) + "connect() host[farm.example] port[50001] failed: Connection refused\n";
  // A pair counts only when the first message is one "timed out" line and the next is one "failed"
  // line with the same host and port. Missing line feeds still count. A second line in either
  // message, a repeated time-out, or text with no host and port does not.
  const Case kCases[] = {
      {"refused", "connect() host[a] port[1] timed out\n", "connect() host[a] port[1] failed: Connection refused\n", true},
      {"marked", timedOut.c_str(), cause.c_str(), true},
      {"no line feeds", "connect() host[a] port[1] timed out", "connect() host[a] port[1] failed: x", true},
      {"another port", "connect() host[a] port[1] timed out\n", "connect() host[a] port[2] failed: x\n", false},
      {"another host", "connect() host[a] port[1] timed out\n", "connect() host[b] port[1] failed: x\n", false},
      {"waited, then another try", "connect() host[a] port[1] timed out\n", "connect() host[a] port[1] timed out\n", false},
      {"not a time-out", "connect() host[a] port[1] failed: x\n", "connect() host[a] port[1] failed: x\n", false},
      {"name not resolved", "connect() host[a] port[1] unable to resolve host name: x\n",
       "connect() host[a] port[1] failed: x\n", false},
      {"two lines", "connect() host[a] port[1] timed out\nmore\n", "connect() host[a] port[1] failed: x\n", false},
      {"cause of two lines", "connect() host[a] port[1] timed out\n", "connect() host[a] port[1] failed: x\nmore\n", false},
      {"empty", "", "", false},
      {"timed out alone", "timed out\n", "failed: x\n", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZtDebugFilter::refusedAtOnce(ZtString(c.message), ZtString(c.next)), c.refused);
  }
}

// Messages reach the sink as they came, only the one line left out; a
// held line waits for the next message or flush().
TEST(DebugFilter, PassesEveryOtherMessageInOrder) {
  std::vector<std::string> seen;
  ZtDebugFilter filter([](const ZtString& m, void* to) { static_cast<std::vector<std::string>*>(to)->push_back(m.str()); },
                       &seen);
  const char* in[] = {"one\n",
                      "connect() host[a] port[1] timed out\n",
                      "connect() host[a] port[1] failed: Connection refused\n",
                      "connect() host[a] port[2] timed out\n",
                      "connect() host[a] port[3] timed out\n",
                      "two\n",
                      "connect() host[a] port[4] timed out\n"};
  // Messages go through the static sink entry with the filter as context. port[1]'s time-out is
  // dropped, port[2]'s is released when port[3] arrives, port[3]'s when "two" arrives, and
  // port[4]'s stays held.
  for (const char* m : in) ZtDebugFilter::sink(ZtString(m), &filter);
  EXPECT_EQ(seen, (std::vector<std::string>{"one\n", "connect() host[a] port[1] failed: Connection refused\n",
                                            "connect() host[a] port[2] timed out\n",
                                            "connect() host[a] port[3] timed out\n", "two\n"}));
  // The first flush releases port[4]'s line. The second finds nothing held and adds nothing, so
  // the count stays 6.
  filter.flush();
  filter.flush();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen.back(), "connect() host[a] port[4] timed out\n");
}

// A sink takes what would go to standard output, one whole message at a
// time; a named file still gets its messages.
TEST_F(DebugStream, SinkTakesWholeMessagesInsteadOfStandardOutput) {
  // "nested a b" reaches the sink as one message "ab\n", so an inner lock/unlock does not end the
  // message. "put" then "unlock" hands over "loose" with no line feed. The file-bound message
  // bypasses the sink.
  ProbeRun r = probe({"sink", "msg", "one", "nested", "a", "b", "put", "loose", "unlock",
                      "file", path("log"), "0", "msg", "in file", "file", "", "0",
                      "markmsg", "marked", "nosink", "msg", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(readFile(path("log")), "in file\n");
  const std::string head = "sink<one\n>\nsink<ab\n>\nsink<loose>\nsink<[";
  ASSERT_EQ(r.err.substr(0, head.size()), head) << r.err;
  // The last 12 characters are the end of the marked message followed by the sink report's closing
  // ">" line.
  EXPECT_EQ(r.err.substr(r.err.size() - 12), "]: marked\n>\n") << r.err;
}

TEST_F(DebugStream, ModesOtherThanFileAndWeeklyAndEmptyNamesUseStandardOutput) {
  struct Case {
    const char* name;
    const char* mode;
  };
  // Mode 2 or -1 with a name, and an empty name in mode 0 or 1, all keep text on standard output
  // and create no file.
  const Case kCases[] = {{"log", "2"}, {"log", "-1"}, {"", "0"}, {"", "1"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " mode " + c.mode);
    std::string name = c.name[0] ? path(c.name) : "";
    ProbeRun r = probe({"file", name, c.mode, "msg", "text"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "text\n");
    EXPECT_FALSE(fileExists(path("log")));
  }
}

TEST_F(DebugStream, FileModeAppendsEveryMessage) {
  std::ofstream(path("log")) << "old\n";
  // Mode 0 appends: the old line survives and nothing reaches standard output.
  ProbeRun r = probe({"file", path("log"), "0", "msg", "one", "msg", "two"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readFile(path("log")), "old\none\ntwo\n");
}

// Messages written between lock() and unlock() on several threads come out
// whole, each on its line, none lost.
TEST_F(DebugStream, MessagesOfSeveralThreadsDoNotMix) {
  const int kThreads = 4, kCount = 150;
  ProbeRun r = probe({"file", path("log"), "0", "threads", std::to_string(kThreads),
                      std::to_string(kCount)});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(readFile(path("log")));
  std::vector<int> next(kThreads, 0);
  std::string line;
  int total = 0;
  // Each line must parse as "t<k> <j> end" with k in range and j counting up from 0 per thread.
  // The yields between pieces give other threads room to cut in if the lock did not keep them out.
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line);
    int k = -1, j = -1;
    char end[8] = {0};
    ASSERT_EQ(sscanf(line.c_str(), "t%d %d %7s", &k, &j, end), 3);
    ASSERT_STREQ(end, "end");
    ASSERT_GE(k, 0);
    ASSERT_LT(k, kThreads);
    EXPECT_EQ(j, next[k]) << "each thread's messages in its own order";
    next[k] = j + 1;
    ++total;
  }
  EXPECT_EQ(total, kThreads * kCount);
}

TEST_F(DebugStream, FileDeletedBetweenMessagesIsCreatedAgain) {
  // Only "two" survives the delete, so the next message recreates the file by its name.
  ProbeRun r = probe({"file", path("log"), "0", "msg", "one", "rm", path("log"), "msg", "two"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(path("log")), "two\n");
}

TEST_F(DebugStream, OpenStreamStaysInUseUntilUnlock) {
  // "put x" leaves the stream open on a. Naming b while it is open does not redirect it, so "y"
  // still lands in a, and only after unlock does "z" go to b.
  ProbeRun r = probe({"file", path("a"), "0", "put", "x", "file", path("b"), "0", "put", "y",
                      "unlock", "msg", "z"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(path("a")), "xy");
  EXPECT_EQ(readFile(path("b")), "z\n");
}

// The open debug file is not handed to programs the process starts.
TEST_F(DebugStream, OpenFileIsCloseOnExec) {
  // "fds" runs while "put" holds the file open, so the one descriptor found on the path must carry
  // FD_CLOEXEC.
  ProbeRun r = probe({"file", path("log"), "0", "put", "x", "fds", path("log"), "unlock", "msg", "y"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "fd cloexec\n");
  EXPECT_EQ(readFile(path("log")), "xy\n");
}

TEST_F(DebugStream, UnopenableFileSwallowsTheText) {
  // A name inside a directory that does not exist cannot be opened. The text then appears nowhere,
  // not even on standard output, and a later usable name works again.
  ProbeRun r = probe({"file", path("missing/log"), "0", "msg", "lost", "file", path("log"), "0",
                      "msg", "kept"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readFile(path("log")), "kept\n");
}

TEST_F(DebugStream, WeeklyModeWritesToTheFileOfTheCurrentWeek) {
  // The week is taken before and after the run because the probe may cross a week boundary. Mode 1
  // writes to "<name>.<week>" and never to the bare name.
  auto week = [] {
    time_t now = time(nullptr);
    struct tm t;
    gmtime_r(&now, &t);
    return t.tm_yday / 7;
  };
  int before = week();
  ProbeRun r = probe({"file", path("log"), "1", "msg", "weekly"});
  int after = week();
  ASSERT_EQ(r.status, 0) << r.err;
  std::string a = path("log." + std::to_string(before)), b = path("log." + std::to_string(after));
  EXPECT_TRUE(readFile(a) == "weekly\n" || readFile(b) == "weekly\n") << a;
  EXPECT_FALSE(fileExists(path("log")));
}

TEST_F(DebugStream, WeekNumberIsTheLocalDayOfTheYearDividedBySeven) {
  struct Case {
    const char* tz;
    const char* when;
    const char* name;
  };
  // The week is tm_yday / 7 in local time: day index 6 gives 0 and 7 gives 1. The last day of the
  // year is index 364 in an ordinary year and 365 in a leap year, and both divide to 52.
  const Case kCases[] = {
      {"UTC0", "1672531200", "log.0"},   // 2023-01-01
      {"UTC0", "1673049600", "log.0"},   // 2023-01-07
      {"UTC0", "1673136000", "log.1"},   // 2023-01-08
      {"UTC0", "1703980800", "log.52"},  // 2023-12-31, ordinary year
      {"UTC0", "1704067200", "log.0"},   // 2024-01-01
      {"UTC0", "1735603200", "log.52"},  // 2024-12-31, leap year
      {"EST5", "1704078000", "log.52"},  // 2024-01-01 03:00 UTC is still 2023 in EST
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.when);
    ProbeRun r = probe({"weekat", "log", c.when}, c.tz);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, std::string(c.name) + "\n");
  }
}

TEST_F(DebugStream, MarkGivesLocalTimeHostAndProcessId) {
  struct Case {
    const char* tz;
    const char* when;
    const char* stamp;
  };
  // Hours are not zero-padded (9:07:03) while minutes and seconds are. EST5 shifts the same
  // instant five hours back.
  const Case kCases[] = {
      {"UTC0", "1709629623", "[Mar 5, 2024 9:07:03] "},
      {"EST5", "1709629623", "[Mar 5, 2024 4:07:03] "},
      {"UTC0", "1672531200", "[Jan 1, 2023 0:00:00] "},
      {"UTC0", "1735689599", "[Dec 31, 2024 23:59:59] "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.when);
    ProbeRun r = probe({"markat", c.when}, c.tz);
    ASSERT_EQ(r.status, 0) << r.err;
    // markat prints the mark between < and >, so the ": " before ">" shows that the mark ends with
    // a space.
    EXPECT_EQ(r.err, "<" + std::string(c.stamp) + hostName() + "[" + std::to_string(r.pid) + "]: >\n");
  }
}

TEST_F(DebugStream, MarkedMessageBeginsWithTheMark) {
  ProbeRun r = probe({"file", path("log"), "0", "markmsg", "hello"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The day and hour may be one or two digits, and the pattern is anchored so the mark must begin
  // the file and "hello" must end it.
  std::string expected = "^\\[(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [1-9][0-9]?, "
                         "[0-9]{4} [0-9]{1,2}:[0-9]{2}:[0-9]{2}\\] " +
                         hostName() + "\\[" + std::to_string(r.pid) + "\\]: hello\n$";
  EXPECT_THAT(readFile(path("log")), ::testing::ContainsRegex(expected));
}

TEST_F(DebugStream, ValuesAreWrittenInTheirTextForms) {
  ProbeRun r = probe({"values"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Floats come out with six significant digits: 3.14159274f prints as 3.14159 and 1234567.0f as
  // 1.23457e+06. The null const char* adds nothing, leaving one space between "zt" and "end".
  EXPECT_EQ(r.out, "-7 4000000000 -9000000000 3.14159 0.1 1.23457e+06 zt end\n");
}

TEST_F(DebugStream, LogFilesListsExistingWeekFilesInOrder) {
  // Only "<base>.<digits>" regular files are listed, sorted by number (3 before 52), after the
  // "kept" entry already in the list. log.53, log.x, the bare log and the directory log.7 are all
  // left out.
  for (const char* n : {"log.52", "log.3", "log.53", "log.x", "log"}) std::ofstream(path(n)) << "x";
  ASSERT_EQ(mkdir(path("log.7").c_str(), 0700), 0);
  ProbeRun r = probe({"logfiles", path("log")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "kept\n" + path("log.3") + "\n" + path("log.52") + "\n");
}

}  // namespace

}  // namespace zt_debug_test
