// A work item's own output cut from its part of a job process's log: the
// parts below are written as a job process writes them, with and without a
// worker to tell of the item on this host.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/farm/ZtItemLog.h"

namespace item_log_test {
namespace {

const char kMark[] = "[Dec 15, 2026 18:50:52] vm[681]: ";

std::string marked(const std::string& line) { return kMark + line + "\n"; }

TEST(ItemLog, TheCommandsOutputAloneWhateverTheLibraryWroteAroundIt) {
  const std::string refused = marked("connect() host[localhost] port[50011] timed out") +
                              marked("connect() host[localhost] port[50011] failed: Connection refused") +
                              "ERROR: unable to establish tcp connection with localhost - unable to connect to host.\n";
  const std::string opens = "INFO: Using shell: /bin/sh\nCOMMAND: run it\n";
  const std::string ends = marked("reporting status on work for: 1.0 1 - complete") +
                           marked("requesting work for: 1.0") +
                           marked("complete notification - job done: 1");
  struct Case {
    const char* what;
    std::string part;
    bool err;
    bool ended;
    std::string out;
  };
  const Case kCases[] = {
      {"worker answers", opens + "hi\nINFO: execution successful.\n" + ends, false, true, "hi\n"},
      {"no worker", opens + "hi\nINFO: execution successful.\n" + refused + ends + refused, false, true, "hi\n"},
      {"unended line, no worker", opens + "one\nno endINFO: execution successful.\n" + refused + ends, false, true,
       "one\nno end"},
      {"output that looks like a mark stays", opens + "[x] y[1]: mine\nINFO: execution successful.\n" + ends,
       false, true, "[x] y[1]: mine\n"},
      {"not started", "got work: 1:1 - running\n", false, true, ""},
      {"stderr, no worker", "got work: 1:1 - running\ntwo\nERROR: non-zero child exit status: 1\n"
                            "ERROR: unable to contact worker.\nrequesting work for: 1.1\nERROR: unable to contact worker.\n",
       true, true, "two\n"},
      {"run twice by one process: the last run", "got work: 1:1 - running\nfirst\nERROR: non-zero child exit status: 3\n"
                                                 "requesting work for: 1.0\ngot work: 1:1 - running\nsecond\n",
       true, true, "second\n"},
      {"stdout, run twice by one process: the last run",
       opens + "first\n" + marked("requesting work for: 1.0") + opens + "second\nINFO: execution successful.\n" + ends,
       false, true, "second\n"},
      {"running: the last whole line held back while it may be the library's",
       opens + "a\nb\n" + refused, false, false, "a\nb\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zt_item_output(c.part, "run it", c.err, c.ended), c.out);
    // Read a piece at a time, holding back no more than the closing lines
    // take (here less than 1 KiB), as zt log reads it: the same output.
    if (!c.ended) continue;
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
      ZtItemOutput reader("run it", c.err, 1024);
      std::string out;
      for (size_t at = 0; at < c.part.size(); at += piece) {
        const int runs = reader.runs();
        const std::string certain = reader.take(c.part.data() + at, std::min(piece, c.part.size() - at));
        if (reader.runs() != runs) out.clear();
        out += certain;
      }
      EXPECT_EQ(out + reader.now(true), c.out) << "in pieces of " << piece;
    }
  }
}

// An output far longer than what is held back comes out whole, every byte
// before the held end answered as soon as it is certain.
TEST(ItemLog, ALongOutputReadInPiecesComesOutWhole) {
  const std::string opens = "INFO: Using shell: /bin/sh\nCOMMAND: run it\n";
  std::string lines;
  for (int i = 0; i < 20000; ++i) lines += "line " + std::to_string(i) + "\n";
  for (bool err : {false, true}) {
    SCOPED_TRACE(err ? "standard error" : "standard output");
    const std::string part = err ? "got work: 1:1 - running\n" + lines + "ERROR: non-zero child exit status: 1\n" +
                                       "requesting work for: 1.0\n"
                                 : opens + lines + "INFO: execution successful.\n" + marked("requesting work for: 1.0");
    ZtItemOutput reader("run it", err, 4096);
    std::string out;
    size_t mostHeld = 0;
    for (size_t at = 0; at < part.size(); at += 1000) {
      out += reader.take(part.data() + at, std::min<size_t>(1000, part.size() - at));
      mostHeld = std::max(mostHeld, std::min(at + 1000, part.size()) - out.size());
    }
    out += reader.now(true);
    EXPECT_EQ(out, lines);
    // Held back: the opening line, 4 KiB and a piece at most.
    EXPECT_LE(mostHeld, opens.size() + 4096 + 1000);
  }
}

}  // namespace
}  // namespace item_log_test
