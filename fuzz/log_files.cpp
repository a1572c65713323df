// The readers of the farm's log tree on arbitrary files: the history
// readers (ZtHistory::query in its three forms and queryHost), the work
// map reader (ZtLog::readmap) and the loader of a work item's lines
// ("got work:" lines, ZtLog::loaddata by work name), fed through files in
// a temporary log tree.  Input: a name, NUL, a text, NUL, the file's bytes.
// Properties: no reader takes more entries than the file has lines; the
// filtered readers take no more than the reader of all lines, and only
// entries of their work or instance; the lines of a work item are whole
// lines of the file, and a limit of n lines keeps a prefix of what no
// limit keeps; a history line formed from any texts reads back as exactly
// one entry, found by its work name; a map line written for any name is
// found again.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzParts.h"
#include "common/farm/ZtHistory.h"
#include "common/farm/ZtLog.h"
#include "common/values/ZtTime.h"
#include "utils/files/ZtFile.h"

namespace {

const ZtString& root() {
  static const ZtString dir = [] {
    char tmpl[] = "/tmp/zt-fuzz-logs-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) std::abort();
    // The offset to the supervisor's clock is settled now, from no file.
    ZtTime::setAsReference();
    ZtString d(made);
    ZtLog::jobbuilddir(d, 42);
    ZtLog::jobbuilddir(d, 43);
    ZtLog::hostbuilddir(d, "node1");
    return d;
  }();
  return dir;
}

int lines(const ZtString& text) {
  int n = 0;
  for (int i = 0; i < text.length(); ++i)
    if (text.get(i) == '\n') ++n;
  return n + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::vector<ZtString> parts = fuzzParts(data, size, 3);
  const ZtString& name = parts[0];
  const ZtString& text = parts[1];
  const ZtString& file = parts[2];
  const ZtString& dir = root();
  const int most = lines(file);

  // History files: the job's and the host's.
  const ZtString history = ZtLog::joblogfile(dir, 42, ZT_LOG_HIST);
  FUZZ_CHECK(ZtFile::save(history, file));
  FUZZ_CHECK(ZtFile::save(ZtLog::hostlogfile(dir, "node1", ZT_LOG_HOST_HIST), file));
  ZtHistoryList all, host, byWork, bySubjob;
  ZtHistory::query(dir, 42, all);
  ZtHistory::queryHost(dir, "node1", host);
  ZtHistory::query(dir, 42, name, byWork);
  const int subid = name.integervalue();
  ZtHistory::query(dir, 42, subid, bySubjob);
  FUZZ_CHECK(all.length() <= most);
  FUZZ_CHECK(host.length() == all.length());
  FUZZ_CHECK(byWork.length() <= all.length());
  FUZZ_CHECK(bySubjob.length() <= all.length());
  for (int i = 0; i < bySubjob.length(); ++i) FUZZ_CHECK(bySubjob.get(i)->subid() == subid);

  // The work map, and the lines of a work item in a log.
  const ZtString map = ZtLog::joblogfile(dir, 42, ZT_LOG_MAP);
  FUZZ_CHECK(ZtFile::save(map, file));
  (void)ZtLog::readmap(dir, 42, name);
  const ZtString err = ZtLog::joblogfile(dir, 42, 0, ZT_LOG_ERR);
  FUZZ_CHECK(ZtFile::save(err, file));
  ZtLog whole, firstLines;
  const int kept = whole.loaddata(err, name, 0, -1);
  FUZZ_CHECK(kept == whole.data().length());
  FUZZ_CHECK(kept <= file.length());
  FUZZ_CHECK(whole.fullsize() == file.length());
  // Whole lines: only the file's last line may end without a line feed.
  FUZZ_CHECK(kept == 0 || whole.data().get(kept - 1) == '\n' ||
             file.get(file.length() - 1) != '\n');
  firstLines.loaddata(err, name, 0, 2);
  FUZZ_CHECK(firstLines.data().length() <= kept);
  FUZZ_CHECK(sameBytes(firstLines.data(), whole.data().substr(0, firstLines.data().length())));

  // Lines written for any texts read back as one entry each.
  const ZtString line = ZtHistory::data(43, name, text, text);
  FUZZ_CHECK(ZtFile::save(ZtLog::joblogfile(dir, 43, ZT_LOG_HIST), line));
  ZtHistoryList back, backByWork;
  ZtHistory::query(dir, 43, back);
  ZtHistory::query(dir, 43, name, backByWork);
  FUZZ_CHECK(back.length() == 1);
  FUZZ_CHECK(back.get(0)->jobid() == 43);
  FUZZ_CHECK(backByWork.length() == 1);
  FUZZ_CHECK(sameBytes(backByWork.get(0)->comment(), back.get(0)->comment()));

  const ZtString map43 = ZtLog::joblogfile(dir, 43, ZT_LOG_MAP);
  ZtFile::remove(map43);
  ZtLog::writemap(dir, 43, 5, 1, name);
  // An empty name leaves the line without its fourth field.
  FUZZ_CHECK(ZtLog::readmap(dir, 43, name) == (name.length() > 0 ? 5 : -1));
  return 0;
}
