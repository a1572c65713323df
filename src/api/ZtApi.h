#ifndef ZT_API_H
#define ZT_API_H

#include <vector>

#include "common/messaging/ZtMessageTags.h"
#include "utils/base/ZtString.h"
#include "utils/diag/ZtError.h"
#include "utils/diag/ZtErrorNumbers.h"
#include "utils/record/ZtIntHash.h"

class ZtAccessList;
class ZtAssignmentList;
class ZtCallbackIdList;
class ZtCommand;
class ZtConfig;
class ZtConfigHash;
class ZtDataTableList;
class ZtDbRows;
class ZtDutyList;
class ZtFileList;
class ZtFilter;
class ZtHistoryList;
class ZtHost;
class ZtHostList;
class ZtJobBriefList;
class ZtJobIdList;
class ZtJobList;
class ZtLogList;
class ZtModifyCommand;
class ZtPreference;
class ZtQuery;
class ZtResourceList;
class ZtResult;
class ZtStringHash;
class ZtStringList;
class ZtSupeList;
class ZtWorkIdList;

// The library's public API: free functions with which client programs and
// job processes talk to the farm.  Every exchanging function builds its own
// client, sends one message and answers 1 (success) or 0 (failure); none
// keeps a connection between calls.  Failures leave a line on standard
// error (or nothing, for the silent calls) and, for error and refused
// replies, the reason in zterror().
//
// Every call runs on the calling thread's session (api/ZtSession.h): its
// supervisor, time-out and last error.  A thread that binds no session of
// its own uses the standard session, the process-wide state below, which is
// used by one thread; what else may be used from several threads is said in
// utils/base/ZtThreads.h.

// --- request tags (the message tag names the operation) and command codes
// (the code is also the message tag): every tag is a row of
// common/messaging/ZtMessageTags.h.  The older names of the tag type:
using ZtApiMessage = ZtMessageTag;
using ZtApiCommand = ZtMessageTag;

// --- error numbers that the API sets in zterror()
// (rows of utils/diag/ZtErrorNumbers.h).
enum ZtApiErrorNumber {
  ZT_API_ERROR_TEXT = ZtErr::Text,               // 100000 "$ERROR": an old-style error's text
  ZT_API_ERROR_UNSPECIFIED = ZtErr::Unspecified,  // 2051 "unspecifed error"
  ZT_API_ERROR_BLANK = ZtErr::Blank,             // 2052 "ERROR: data returned blank"
  ZT_API_ERROR_GENERAL = ZtErr::ApiGeneral,      // 2053 "general error"
  ZT_API_ERROR_DENIED = ZtErr::AccessDenied,     // 2054 "access denied"
};

// --- process-wide state (constructed at load in this order, destroyed in
// reverse at exit); the first, third and sixth are the standard session's
extern ZtError _zt_api_error;       // the last error an API call set; number -1 at first
extern ZtString _zt_debug_file;     // debug submission's file
extern ZtString _zt_supervisor;     // supervisor override; empty: find it
extern ZtIntHash _zt_seq;           // work report sequence numbers
extern ZtString _zt_client_logpath; // log folder; "USE_SUPERVISOR": ask the supervisor
extern int _zt_timeout;             // API time-out in ms; < 1: configured
extern int _zt_debug_id;            // debug submission's id

// --- settings and state, of the calling thread's session
// Stores ms as it is; 0 or less makes calls use the configured time-out.
void ztsettimeout(int ms);
// _zt_timeout when it is 1 or more, else the configured client time-out.
int ztgettimeout();
// The supervisor every later call talks to (used as written, not split at
// a colon); an empty text makes calls find the supervisor themselves.
void ztsetsupervisor(const ZtString& host);
ZtString& ztgetsupervisor();
void ztsetclientlogpath(const ZtString& dir);
// The folder set, else the configured client log folder.
ZtString ztgetclientlogpath();
// The error of the last call that set one; no call clears it.
ZtError& zterror();
// Whether the last exchange of the calling thread's session was refused
// (reply tag 3), whatever its call made of it: one that applies no refusal
// rule (ztping, ztstdout, ztstderr, ...) answers as for any other reply and
// leaves zterror() as it was, so that a client tells "access denied" from
// "not reached" by this.
bool ztrefused();
// The error that the last exchange's reply carried when it was an error
// reply (tag 4), whatever its call made of it (the permission calls answer
// 0 and leave zterror() as it was); number -1 when it was none.
const ZtError& ztreplyerror();
// Offers path without its last `levels` components as the installation
// directory (level 4).
void _zt_init_api(const ZtString& path, int levels);

// --- small functions
ZtString ztversion();  // "6.10-1"
int ztsleep(int seconds);
// The system's host name, or "127.0.0.1" when it cannot be read.
ZtString ztthishostname();
// Now on the supervisor's clock, in seconds since the library's epoch.
int ztcurrenttime();
ZtString ztcurrentuser();
ZtString ztcurrentdomain();
unsigned char ztsupervisorlock();    // does nothing; 1
unsigned char ztsupervisorunlock();  // does nothing; 1
bool _zt_is_job_command(int code);   // 200 to 299
bool _zt_is_work_command(int code);  // 600 to 699

// --- pings (tag 400, no content; silent on failure; out untouched unless
// the reply has tag 1 and no content, an old error or an intro)
unsigned char ztping(ZtString& out, const ZtString* host = nullptr);
unsigned char ztworkerping(const ZtString& host, ZtString& out);
unsigned char zthostping(const ZtString& host, int port, ZtString& out);

// --- job, work and callback commands (supervisor; silent on failure)
// The sender: the command's own action must be an accepted code, one of the
// command rows of common/messaging/ZtMessageTags.h (201, 207-211, 215-217,
// 219-221, 223-227, 231, 290, 291, 604-615, 802); 290 and 291 go out as a
// bump command (tag 223, direction 1 or 2).  The reply's
// result is moved into result.
unsigned char _zt_api_command(ZtCommand& command, ZtResult& result);
// Set the command's action to code, send it, move the result's ids onto ids.
unsigned char _zt_api_command(int code, ZtCommand& command, ZtJobIdList& ids);
unsigned char _zt_api_work_command(int code, ZtCommand& command, ZtWorkIdList& ids);
unsigned char _zt_api_callback_command(int code, ZtCommand& command, ZtCallbackIdList& ids);

unsigned char ztcommand(ZtCommand& command, ZtResult& result);
unsigned char ztcommandwork(ZtCommand& command, ZtResult& result);
unsigned char ztcommand(int code, ZtCommand& command, ZtJobIdList& ids);
unsigned char ztcommandwork(int code, ZtCommand& command, ZtWorkIdList& ids);
// One function for each command row of common/messaging/ZtMessageTags.h
// that names one (its function column): ztremove (201), ztkill (207),
// ztinterrupt (208), ztpreempt (209), ztblock (210), ztunblock (215),
// ztsuspend (216), ztresume (217), ztrequeue (219), ztretry (220),
// ztmigrate (224), ztshove (225), ztretire (227), ztreset (231) with job
// ids; ztretrywork (604), ztkillwork (605), ztblockwork (608),
// ztunblockwork (610), ztrequeuework (613), ztcompletework (614) and
// ztretirework (615) with work ids; ztremovecallback (802) with callback
// ids: unsigned char f(ZtCommand& command, <ids>& ids), through the id-list
// wrappers above.  Sent without the check of the action: ztmodify, the
// modify command with tag 211 (unsigned char ztmodify(ZtModifyCommand&,
// ZtJobIdList&)); zttop and ztbottom, a bump command (direction 1 top, 2
// bottom) with tag 223.
template <ZtCommandTargets>
struct ZtCommandIds;
template <>
struct ZtCommandIds<ZtCommandTargets::Jobs> {
  using List = ZtJobIdList;
};
template <>
struct ZtCommandIds<ZtCommandTargets::Work> {
  using List = ZtWorkIdList;
};
template <>
struct ZtCommandIds<ZtCommandTargets::Callbacks> {
  using List = ZtCallbackIdList;
};
#define ZT_API_COMMAND_None(function, targets)
#define ZT_API_COMMAND_Ids(function, targets) \
  unsigned char function(ZtCommand& command, ZtCommandIds<ZtCommandTargets::targets>::List& ids);
#define ZT_API_COMMAND_Modify(function, targets) unsigned char function(ZtModifyCommand& command, ZtJobIdList& ids);
#define ZT_API_COMMAND_Bump(function, targets) unsigned char function(ZtCommand& command, ZtJobIdList& ids);
#define ZT_API_NO_COMMAND_(...)
#define ZT_API_COMMAND_(NAME, tag, reply, peer, targets, call, function, ...) ZT_API_COMMAND_##call(function, targets)
ZT_MESSAGE_TAGS(ZT_API_NO_COMMAND_, ZT_API_COMMAND_)
#undef ZT_API_COMMAND_
#undef ZT_API_NO_COMMAND_
#undef ZT_API_COMMAND_Bump
#undef ZT_API_COMMAND_Modify
#undef ZT_API_COMMAND_Ids
#undef ZT_API_COMMAND_None
// The modify command that gives the jobs a new priority: ztmodify with
// the job record's priority field named; ids gets the jobs acted on.
unsigned char ztsetpriority(const std::vector<int>& jobs, int priority, ZtJobIdList& ids);

// --- constants and id texts
// The value of a named constant (exact, case-sensitive name); 0 for others.
int ztCONST(const ZtString& name);
// Append the ids that a text names ("1-3.0-1", "7:name", "4^1,3"); nothing
// for a misplaced separator, nor for a text that names more than
// ZT_MAX_IDS ids (a short text such as "1-9999999" would otherwise build a
// list of gigabytes).  All answer 0.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr int ZT_MAX_IDS = 1 << 10;  // fuzz builds: the same limit, reached quickly
#else
constexpr int ZT_MAX_IDS = 1 << 18;
#endif
int _zt_interprit_jobids(const ZtString& text, ZtJobIdList& out);
int _zt_interprit_workids(const ZtString& text, ZtWorkIdList& out);
int _zt_interprit_callbackids(const ZtString& text, ZtCallbackIdList& out);

// --- information queries (the reply's records are appended to the
// caller's container)
unsigned char ztjobinfo(ZtQuery& query, ZtJobList& jobs);
// ztjobinfo for a listing: the reply's jobs are handed to the list's sink
// as they are read, each with only the fields a listing shows
// (ZtJobBriefList), instead of being kept.  Answers what ztjobinfo
// answers; jobs.listed() is then true when ztjobinfo would have appended
// the reply's jobs.  When it is false, what the sink saw (from a reply
// that was not the answer) is to be dropped.
unsigned char ztjobinfobrief(ZtQuery& query, ZtJobBriefList& jobs);
unsigned char zthostinfo(ZtQuery& query, ZtHostList& hosts);
unsigned char ztjoborder(ZtQuery& query, ZtJobList& jobs);
unsigned char zthostorder(ZtQuery& query, ZtHostList& hosts);
unsigned char ztdutyinfo(ZtDutyList& duties);
unsigned char zthist(ZtCommand& command, ZtHistoryList& history);
unsigned char ztqueuesummary(ZtStringList& names, ZtDataTableList& tables);
unsigned char ztqueuetally(ZtDataTableList& tables);
unsigned char ztfarminfo(const ZtString& what, ZtStringList& out);
unsigned char ztstats(ZtCommand& command, ZtLogList& logs);
unsigned char ztusers(ZtAccessList& users);
unsigned char ztresource(ZtResourceList& resources);
// True for every reply but a refusal (which sets zterror() to 2054).
unsigned char ztupdateresource(ZtResourceList& resources);
unsigned char ztsupervisorinfo(ZtSupeList& supervisors);
unsigned char ztlistfiles(ZtStringList& names);
// The address of the farm's web monitor (its one text).
unsigned char ztweblogin(ZtStringList& address);
// Opens the web monitor as the caller in the browser that shows code (a
// browser elsewhere shows one on its sign-in page); the farm's answer is
// its one text.
unsigned char ztweblogincode(const ZtString& code, ZtStringList& answer);
unsigned char ztgetfiles(ZtStringList& names, ZtFileList& files);
// Clears rows first, so they are empty after any failure.
unsigned char zt_get_preferences(const ZtPreference& preference, ZtDbRows& rows);
unsigned char zt_set_preference(const ZtPreference& preference);
unsigned char zt_delete_preference(const ZtPreference& preference);
unsigned char ztassignmentinfo(const ZtString& host, ZtAssignmentList& assignments);
unsigned char ztworkerassign(const ZtString& host, ZtAssignmentList& assignments);
unsigned char ztworkerinfo(const ZtString& host, ZtHost& out);
unsigned char ztworkerupdatevars(ZtStringHash& vars, const ZtString& host);

// --- job logs
unsigned char ztstdout(ZtCommand& command, ZtLogList& logs);
unsigned char ztstderr(ZtCommand& command, ZtLogList& logs);
// Log type 1 standard output, 2 standard error: from the local log folder
// when the command's logs lie there, else from the supervisor (in chunks
// of 1024000 bytes unless the command holds a "len" filter).
unsigned char _zt_get_log(ZtCommand& command, ZtLogList& logs, int logtype);
// Reads the local worker's log of a job instance from offset to the end;
// answers the offset reached, or -1 when the log cannot be opened.
int ztstdoutstream(int jobid, int subid, int offset, ZtString& text);
int ztstderrstream(int jobid, int subid, int offset, ZtString& text);
int _zt_logstream(int jobid, int subid, int offset, ZtString& text, int logtype);
// A new filter named name with one field per tab-, comma- or
// newline-separated value; null for empty values.  The caller owns it.
ZtFilter* ztfilterparam(const ZtString& name, const ZtString& values);

// --- configuration
unsigned char ztsupervisorconfig(ZtConfig& config);
unsigned char ztworkerconfig(const ZtString& host, ZtConfig& config);
// 0 for a failed exchange or a refusal, 1 for any other reply.
unsigned char ztsendworkerconfig(ZtConfigHash& configs);
// Loads the local configuration file; always 1 (config.valid() tells).
unsigned char ztlocalconfig(ZtConfig& config);
// Rewrites the local configuration file with config's values; 1 when the
// whole new file is in place.
unsigned char ztlocalupdateconfig(ZtConfig& config);
ZtString ztjobconfig(const ZtString& jobtype, const ZtString& key, unsigned char resolve);
unsigned char ztjobtypeavailable(ZtString dir, ZtStringList& types);
ZtString zt_flags_to_string_or_integer(const ZtString& key, const ZtString& value);
ZtString zt_conf_param_to_string_or_integer(const ZtString& key, const ZtString& value);
int zt_cmp_strings(const ZtString* a, const ZtString* b);
void ztdisplayconfig(const ZtConfig& config);

#endif
