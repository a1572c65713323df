#ifndef ZT_LOG_RUNS_H
#define ZT_LOG_RUNS_H

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Where each work item's part of a job process's log lies, found as the
// log grows, so that a part can be read where it lies: one pass over what
// the process wrote, however often its parts are asked for.
//
// A part is what ZtLog::loaddata(path, workname, 0, 0) keeps: every
// stretch of lines that begins with a "got work:" line naming the work
// and ends before the next "got work:" line naming another one.  Each
// "got work:" line opens a run that lasts until the next one; a work's
// part is its runs, one after the other.
//
// The log is taken a piece at a time, in order, from its first byte.  Only
// the lines that hold the mark "got work:" are looked at; a line is judged
// once its end is taken, the line not yet ended (the last) as it stands
// whenever a part is asked for.  The bytes of a marked line that did not
// come in one piece are read again through the caller's reread (the log
// file itself), so that nothing of the log is held here but where runs
// begin.
//
//   ZtLogRuns runs;
//   runs.take(bytes, n, reread);            // as the file grows
//   for (auto& at : runs.part("frame_0005", reread)) pread(fd, ..., at.second - at.first, at.first);
class ZtLogRuns {
 public:
  // The bytes [from, to) of the log into out; false when they cannot be
  // had (out then holds what could).
  using Reread = std::function<bool(long long from, long long to, std::string& out)>;
  // The extents [from, to) of a part, in order.
  using Extents = std::vector<std::pair<long long, long long>>;

  // Takes the log's next n bytes (those at taken() onwards).
  void take(const char* bytes, size_t n, const Reread& reread);
  // The bytes taken so far.
  long long taken() const { return m_taken; }
  // The part of work in what was taken so far, the last line as it stands.
  Extents part(const std::string& work, const Reread& reread) const;
  // Its length in bytes.
  static long long length(const Extents& part);
  // Runs found in whole lines so far.
  size_t runs() const { return m_from.size(); }
  // Forgets everything: the log is taken anew from its first byte.
  void clear();

 private:
  // The line that begins at m_lineStart ended at end (its line end
  // included): judged when it holds a mark.
  void lineEnded(long long end, const Reread& reread);
  // Whether the bytes [m_markAt, end) of the current line make it a "got
  // work:" line (work: the one it names); those held, or read again.
  bool judge(long long end, const Reread& reread, std::string& work) const;

  long long m_taken = 0;
  // The line not yet ended: where it begins, where its first mark begins
  // (-1: none yet), and its bytes from the mark on while they are few.
  long long m_lineStart = 0;
  long long m_markAt = -1;
  std::string m_marked;
  bool m_markedWhole = true;  // m_marked holds every byte from the mark
  // The last bytes taken, where a mark may begin that the next piece ends.
  std::string m_carry;
  // Where each run begins, and the runs of each work (indexes into m_from).
  std::vector<long long> m_from;
  std::unordered_map<std::string, std::vector<size_t>> m_runsOf;
};

#endif
