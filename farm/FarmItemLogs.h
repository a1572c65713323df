#ifndef FARM_ITEM_LOGS_H
#define FARM_ITEM_LOGS_H

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "common/farm/ZtLogRuns.h"

// The parts of work items in the job processes' logs, for `zt log
// JOB:ITEM` and the web monitor's item view, each read where it lies: a
// log is read once, as far as the parts asked of it reach (ZtLogRuns), so
// that a slice of an item's part costs the slice, however long the log
// around it and however often it is asked for.  What it knows of the few
// logs read last is kept.  Loop only.
class FarmItemLogs {
 public:
  // Logs whose runs are kept.
  static constexpr size_t kKept = 16;

  // len bytes of work's part (ZtLog::loaddata by work name) of the log at
  // path, from byte pos of the part; fewer when the part ends sooner (a
  // missing or unreadable log has an empty part).  The bytes are this
  // object's until the next read.
  std::string_view read(const std::string& path, const std::string& work, long long pos, long long len);
  // Bytes of logs read since the start: to find runs, and to answer.
  std::uint64_t bytesRead() const { return m_bytesRead; }

 private:
  struct Log {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    ZtLogRuns runs;
  };
  // The log at path, first in the list (taken anew when the file is
  // another or shorter than what was taken of it).
  Log& log(const std::string& path, dev_t dev, ino_t ino, long long size);
  // Reads [from, to) of fd into buffer at its byte at (grown as needed);
  // the bytes read.
  size_t readAt(int fd, long long from, long long to, std::vector<char>& buffer, size_t at = 0);

  std::list<Log> m_logs;  // the last used first
  // Kept from one read to the next, so that their pages stay the
  // process's (fresh pages cost a fault each): what was read for runs
  // (m_seenBytes of it), and the slice when it is not in that.
  std::vector<char> m_seen;
  size_t m_seenBytes = 0;
  std::vector<char> m_slice;
  std::uint64_t m_bytesRead = 0;
};

#endif
