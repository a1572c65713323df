#ifndef ZT_API_SUBMIT_H
#define ZT_API_SUBMIT_H

#include "common/messaging/ZtMessageTags.h"
#include "utils/base/ZtString.h"

class ZtCallbackList;
class ZtJob;
class ZtJobGraph;
class ZtJobList;
class ZtPostList;

// Putting work into the farm through the API: jobs, job graphs, callbacks,
// trigger posts and events, waiting for a trigger, and jobs kept in files.
// See api/ZtApi.h for the common rules of an exchanging call.

// --- request tags: rows of common/messaging/ZtMessageTags.h
using ZtApiSubmitMessage = ZtMessageTag;

// Job flag bits that submission reads.
enum ZtApiSubmitFlag {
  ZT_JOB_FLAG_AUTO_MOUNT = 0x8,
  ZT_JOB_FLAG_EXPORT_ENVIRONMENT = 0x10,
  ZT_JOB_FLAG_P_AGENDA = 0x8000,
};

// Submits the jobs (tag 232 when flag is not 0, else 200).  Each job is
// completed in place (_zt_jobinit) and picks up ZTJOBID and ZTPGRPID as
// its pid and pgrp when it has none.  A job with a priority agenda (or
// flag p_agenda) is sent as two: first a companion copy holding the
// priority items, then the job with the rest; a job with more priority
// items than the supervisor's "supervisor_p_agenda_max" is left out with a
// line on standard error.  The jobs the supervisor answers (with their ids)
// are appended to submitted.  On failure zterror() tells why: the client's
// error for a failed exchange, the error reply for tags 3 and 4, 2052 for
// a reply without content, 2053 (value "ID" the type) for another record.
// With a debug file set (zt_debug) nothing is sent and the call answers 1.
unsigned char ztsubmit(ZtJobList& jobs, ZtJobList& submitted, unsigned char flag = 0);
// Submits a graph (tag 1100) after completing each of its jobs; the
// supervisor's graph replaces submitted.  Silent on a failed exchange.
unsigned char ztsubmitgraph(ZtJobGraph& graph, ZtJobGraph& submitted);
// Submits callbacks (tag 801); the answered callbacks are appended to
// submitted.  Silent on a failed exchange.
unsigned char ztsubmitcallback(ZtCallbackList& callbacks, ZtCallbackList& submitted);
// Registers posts (tag 1100); 1 when the supervisor took them, 0 (silent)
// for a failed exchange and for an error or refusal reply, which sets
// zterror().
unsigned char ztsubmitpost(ZtPostList& posts);
// Fires the event (tag 803); 1 for a reply of tag 1, otherwise the line
// "ERROR: couldn't execute event(s)." for a reply, silence for a failed
// exchange, and 0.
unsigned char zttrigger(const ZtString& event);

// Waits for one of the triggers: registers a post for a datagram port of
// its own with the supervisor (tag 1100), serves that port until the
// supervisor sends back a post with trigger text (only the supervisor that
// took the registration is heard) or, with seconds 1 or more, until that
// many seconds have passed at the end of a round of serving, then
// withdraws the post (tag 1102).  1 when the withdrawal was taken; 0
// when the port cannot be opened, the registration fails (a failed
// exchange, or an error or refusal reply, which sets zterror()) or the
// withdrawal fails in the same ways.  triggers is not changed.
unsigned char ztwaitfor(ZtString& triggers, int seconds);
// Test seam, internal to the library's tests: how long one wait for a
// message may last while ztwaitfor serves its port (30000 ms unless set;
// 0 or less restores that).  Returns the value it replaces.
int _zt_waitfor_wait(int ms);

// --- jobs in files (format 2 the XML form, 1 or any other the binary
// form; recovery with 0 tries every form)
// The bytes read, 0 when nothing could be read.
int ztrecoverjob(const ZtString& path, ZtJob& job, int format);
// The bytes written, 0 on failure.  A job's archive holds its password and
// is written for its owner only (mode 0600).
int ztarchivejob(const ZtString& path, ZtJob& job, int format);

// --- debug submission
// A non-empty text makes ztsubmit prepare the jobs and send nothing; an
// empty one switches back.
void zt_debug(const ZtString& file);
// Gives the job the next debug id; 1.
int _zt_debug_init_job(ZtJob* job);
// Starts the debug ids again at 1; 1.  The lists are not touched.
int _zt_debug_submit(ZtJobList& jobs, ZtJobList& submitted);

// Completes a job (and first its children) for submission: unset fields
// from the client configuration, then from its job type, then the captured
// environment under the job's own variables.  path becomes the job's path
// when it has none.  Nothing for a null job.
void _zt_jobinit(ZtJob* job, ZtString& path);

#endif
