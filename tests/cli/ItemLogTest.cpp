// A work item's own output cut from its part of a job process's log: the
// parts below are written as a job process writes them, with and without a
// worker to tell of the item on this host.

#include <gtest/gtest.h>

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
  }
}

}  // namespace
}  // namespace item_log_test
