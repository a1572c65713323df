#ifndef ZT_ITEM_LOG_H
#define ZT_ITEM_LOG_H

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

// The command a cmdline job runs (the "cmdline" value of its package), as
// its items' logs show it; empty when the job has none.
std::string zt_job_command(const ZtJob& job);

#endif
