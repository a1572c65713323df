#ifndef ZT_ITEM_LOG_H
#define ZT_ITEM_LOG_H

#include <cstddef>
#include <string>

class ZtJob;

// A work item's part of a job process's log runs from its "got work:" line
// to the next item's.  Around the command's output it holds the library's
// lines: on standard output the job process's debug lines ("[date]
// host[pid]: ..."), "INFO: Using shell: ...", "COMMAND: <the command>"
// before it and "INFO: execution successful." after it; on standard error
// "got work: ..." before it and "ERROR: non-zero child exit status: N" and
// "requesting work for: ..." after it; and, when no worker answers on
// this host, the library's lines saying so after it on both.  What stands between them is the
// command's own.  An item that one job process ran more than once has a
// part per run, one after the other; the last run's is answered.
//
// zt_item_output answers that: part is the item's part of the standard output
// (err false) or error (err true) log, command the job's command.  ended:
// the item has ended, so its part is whole; else only whole lines are
// answered, and a last one that may be the library's is held back until it
// is known.  Empty when the command has not started.
std::string zt_item_output(const std::string& part, const std::string& command, bool err, bool ended);

// zt_item_output over a part that comes a piece at a time, in order, so
// that a reader need not hold the part: of the last run's output only the
// last `held` bytes are kept back (where the library's closing lines
// stand, to be cut or not once the part is known), everything before them
// is answered as it comes.  For a part whose closing lines (what
// zt_item_output cuts from the end) take at most `held` bytes, what take
// answered since the last run began, followed by now(true), is exactly
// zt_item_output(part, command, err, true).  A new run (a later opening
// line) starts the output anew: what was held of the run before is let go.
class ZtItemOutput {
 public:
  static const size_t kHeld = 64 * 1024;
  ZtItemOutput(const std::string& command, bool err, size_t held = kHeld);
  ZtItemOutput(const ZtItemOutput&) = delete;
  ZtItemOutput& operator=(const ZtItemOutput&) = delete;

  // Takes the part's next n bytes; answers the output that is now certain,
  // to be written after what earlier calls answered.
  std::string take(const char* bytes, size_t n);
  // The same, appended to out: a buffer the caller keeps from one piece to
  // the next needs no memory of its own for each.
  void take(const char* bytes, size_t n, std::string& out);
  // What follows the output answered so far as the part stands: ended as
  // for zt_item_output.  Of an item still running it may be answered
  // again, grown, by a later call: only the bytes beyond what any earlier
  // call answered are answered.
  std::string now(bool ended);

  // Runs begun so far (each opening line is one), and the current run's
  // output bytes taken so far.
  int runs() const { return m_runs; }
  size_t runBytes() const { return m_runBytes; }

 private:
  void append(const char* bytes, size_t n);
  void flush(std::string& out);

  std::string m_marker;   // a run's opening, after a line end
  bool m_err;
  size_t m_held;
  std::string m_carry;    // the last bytes taken, where a marker may begin
  bool m_started;         // within a run's output (standard error: from the start)
  bool m_skipLine = false;  // standard error: the rest of the opening line is not output
  std::string m_tail;     // the run's output not yet certain
  size_t m_shown = 0;     // bytes at the front of m_tail answered by now()
  size_t m_runBytes = 0;
  int m_runs = 0;
};

// The command a cmdline job runs (the "cmdline" value of its package), as
// its items' logs show it; empty when the job has none.
std::string zt_job_command(const ZtJob& job);

#endif
