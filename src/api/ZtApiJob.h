#ifndef ZT_API_JOB_H
#define ZT_API_JOB_H

#include "common/messaging/ZtMessageTags.h"
#include "utils/base/ZtString.h"
#include "utils/config/ZtPathMap.h"
#include "utils/record/ZtStringList.h"

class ZtAssignment;
class ZtJob;
class ZtStatus;
class ZtSubjob;
class ZtVariable;
class ZtVariableId;
class ZtWork;
struct _zt_package_pack;

// What a job process on a worker calls: its assignment, the next work item
// of the job's agenda and the reports of work and instance status; the
// flight checks and the command runner; job variables, path conversion and
// package text.  See api/ZtApi.h for the common rules of an exchanging
// call.  None of these calls sets zterror(): they write to the debug
// stream (and, where said, to standard output or standard error).
//
// Retry loops wait through ZtClient's pause hook (ZtClient::pauseFor), so
// that tests can record the pauses instead of sleeping them.

// --- message tags of the job process: rows of common/messaging/ZtMessageTags.h
using ZtApiJobMessage = ZtMessageTag;

// --- process-wide state of the job process (one thread: utils/base/ZtThreads.h)
// The assignment of this process; null until one of _zt_init_assign,
// _zt_set_assign or _zt_set_job has run.  An assignment that is replaced
// is kept for the life of the process, so that the records ztjobobj() and
// ztsubjobobj() handed out stay valid.
extern ZtAssignment* zt_api_assignment;
// Development mode: work comes from the job file's agenda and reports are
// only logged.
extern bool zt_dev_env;
// The next agenda item that development mode hands out.
extern int zt_work_pos;

// --- the assignment
// Fetches the assignment of the job instance named by ZTJOBID and ZTSUBID
// from the local worker (tag 100): up to 1440 rounds with a pause of 5 to
// 10 seconds after each failed one; an error reply (tag 4) counts as a
// failed round.  zt_api_assignment becomes the assignment answered, or
// null.  After 1440 rounds without a reply it writes "ERROR: unable to
// contact worker... recommending immediate shutdown." on standard error.
void _zt_init_assign();
// Makes assignment (which the caller keeps alive) this process's; a
// non-null one sets development mode from its develop flag.
void _zt_set_assign(ZtAssignment* assignment);
// Development mode with the job read from file: the job and its instance
// get id 0 and status pending, as does every agenda item.
void _zt_set_job(const ZtString& file);
// Keeps the two values; nothing reads them.
void _zt_set_jobid(int jobid, int subid);
// The assignment's job id and instance id, job and instance.  Without an
// assignment each writes "ERROR: couldn't obtain assignment" on standard
// error and answers 0 or null.
int ztjobid();
int ztsubid();
ZtJob* ztjobobj();
ZtSubjob* ztsubjobobj();

// --- work
// Asks the supervisor for the next work item (tag 600, retried 1440
// times); work receives it.  An item to be processed first gets the frame
// variables ZT_FRAME_NUMBER, _START, _END, _STEP, _RANGE, _PADDING and
// ZT_PADDED_FRAME_NUMBER, _START, _END, _STEP exported (padded to the width
// in ZT_FRAME_PADDING), then the agenda preflights: when one fails, work
// gets the item's name and status failed, nothing is reported and the
// answer is 1.  Otherwise the item is reported as started (sequence number
// raised by 3), "got work: job:name - status" is written, an automatic
// retry waits its retry delay, and the local worker is told.  A complete
// item means the job is done, a pending one that the process should exit.
// 0, with work marked complete, when the supervisor cannot be reached or
// answers without a work item.  Development mode hands out the job file's
// agenda items one by one (running), then complete, and sends nothing.
unsigned char ztrequestwork(ZtWork& work);
// Reports the item's status to the supervisor (tag 602) after the agenda
// postflights of a finished item (a failing postflight makes it failed);
// sets ZT_FRAME_STATUS.  Missing job and instance ids are this process's;
// the sequence number continues from the item's last one by 3.  Up to 1440
// rounds with a pause of 5 to 10 seconds after each failed one; 0 when none
// was answered.  A failed item of a job with flag migrate_on_frame_retry
// (0x10000) pauses 20 seconds after the report.
unsigned char ztreportwork(ZtWork& work);

// --- the instance
// Reports the instance's status to the local worker (tag 206) with this
// process's job id, instance id and host.  Up to 64 attempts, the pause
// starting at 1 to 5 seconds and doubling while below 600.  1 when the
// worker confirms (tag 1); 0 without an assignment.  A shutdown order
// (tag 203), and 64 attempts without confirmation, end the process with
// exit status 1.
unsigned char ztreportjob(ZtSubjob& subjob);
unsigned char ztreportjob(const ZtStatus& status);

// --- flight checks
enum ZtFlightCheckType {
  ZT_FLIGHT_CHECK_INSTANCE_PRE = 0,   // job preflights, <base>/instance/pre
  ZT_FLIGHT_CHECK_INSTANCE_POST = 1,  // job postflights, <base>/instance/post
  ZT_FLIGHT_CHECK_AGENDA_PRE = 2,     // job agenda_preflights, <base>/agenda/pre
  ZT_FLIGHT_CHECK_AGENDA_POST = 3,    // job agenda_postflights, <base>/agenda/post
};

// Runs the job's checks of that kind (its comma-separated command list),
// then the worker's (every file of the kind's folder below each base folder
// of the local worker's "worker_flight_check_path", run by its path alone),
// each with ztsystem; stops at the first that does not exit with 0 and
// answers its result.  0 when every check passed or there was none.
int _zt_run_flight_checks(const ZtJob& job, ZtFlightCheckType type);
// The full paths of the worker's checks of that kind, in running order:
// the entries of each folder as the system lists them, except ".", ".."
// and ".txt" (in any letter case).  Empty for any other kind.
ZtStringList _zt_get_worker_flight_checks(ZtFlightCheckType type);

// --- the command runner
// Runs command with "shell -c command" in a child process ("/bin/sh" when
// shell is empty; a login shell, named "-" + the shell's file name, when
// login is set) and waits for it.  Answers its exit status, or -1 when it
// could not be started or was ended by a signal, and leaves that answer
// in ZT_SYSTEM_EXIT_CODE.  The child inherits the process's open files and
// environment; the broken-pipe signal is back to its default action there.
int ztsystem(ZtString command);
int ztsystem(ZtString shell, ZtString command);
int ztsystem(ZtString shell, unsigned char login, ZtString command);
// ztsystem(command), and waitStatus the child's status as waitpid gave it
// (-1 when it was not started), which tells the signal that ended it.
int ztsystemstatus(ZtString command, int& waitStatus);
// The fork-and-wait step of ztsystem.
int _ztsystem_unix(ZtString shell, unsigned char login, ZtString command);
int _ztsystem_unix_status(ZtString shell, unsigned char login, ZtString command, int& waitStatus);
// Runs nothing; -1.
int _ztsystem_win32(ZtString shell, unsigned char login, ZtString command);
// The command that runs the file at path and nothing else under sh -c:
// the path in single quotes, each quote in it written '\''.
ZtString _zt_shell_quote(const ZtString& path);

// --- job variables (class 1 job and 2 global: the supervisor; 256 host
// and 257 scoped: the local worker, except that deletes go to the
// supervisor).  A negative job id becomes ztjobid().  Nothing is written
// when no reply came.
// 1 when the peer kept the variable.  0 when no reply came, and 0 when the
// peer refused: an error reply (tag 4) sets _zt_api_error from its content
// as the error-reply rule does, a refusal (tag 3) sets it to 2054; neither
// writes anything.  Any other class writes "unidentified type!!!" on
// standard output and answers 0.
unsigned char ztsetvariable(ZtVariable& variable);
// 1 when the reply carries a variable, which is copied into variable;
// otherwise 0 with variable unchanged (the reply's tag is not judged).
unsigned char ztgetvariable(ZtVariableId& id, ZtVariable& variable);
// 1 when the peer removed the variable (or held none); 0 when no reply
// came or the peer refused, as for ztsetvariable.
unsigned char ztdeletevariable(ZtVariableId& id);

// --- paths
// The path through the assignment's path map; unchanged without one.
ZtString ztconvertpath(const ZtString& path);
// The path through map; unchanged for an empty map.
ZtString ztconvertpath(const ZtString& path, ZtPathMap& map);
// The assignment's path map; without an assignment the local worker's
// "worker_path_map" (empty when the worker cannot be asked).
ZtPathMap ztworkerpathmap();

// --- package text
// The package text as indented lines: a scalar's value and a line feed; a
// list's line feed, then per child three blanks per level, its name (or
// its index, when the first child has no name), ": " and the child's own
// text.  A single line feed for an empty text.
ZtString ztdecodepackage(const ZtString& text);
// The XML-like form of the package text; empty for an empty text.
ZtString ztdecodepackagexml(const ZtString& text);
// The indented text of node at depth (the recursive step of
// ztdecodepackage).
ZtString _pack(_zt_package_pack* node, int depth);

#endif
