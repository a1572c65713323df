/*
 * Implements the client API's free functions: settings that mostly go through the calling thread's
 * ZtSession, host and clock queries, pings, commands sent through zt_api_exchange, a constant
 * lookup by name, and the parsing of id texts into id lists. Every command path ends in
 * _zt_api_command, which rejects codes without a command row, rewrites top and bottom into a bump
 * command, and reads the reply either as a current ZtResult or, from an older peer, as a bare id
 * list. The named per-command functions are generated from the ZT_MESSAGE_TAGS table by the macros
 * near the end. The id parsers split a text at its separator, refuse texts that would expand past
 * ZT_MAX_IDS, then expand the ranges.
 */
#include "api/ZtApi.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "api/ZtApiExchange.h"
#include "api/ZtSession.h"
#include "common/job/ZtBumpCommand.h"
#include "common/job/ZtCallbackId.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtField.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtModifyCommand.h"
#include "common/job/ZtWorkId.h"
#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtClockSync.h"
#include "common/messaging/ZtResult.h"
#include "common/settings/ZtDefaults.h"
#include "common/values/ZtTime.h"
#include "utils/diag/ZtDebug.h"
#include "utils/diag/ZtIntro.h"
#include "utils/diag/ZtOldError.h"
#include "utils/files/ZtPath.h"
#include "utils/text/ZtRange.h"
#include "utils/transport/ZtConnection.h"

// Process-wide state.  The order of these definitions is the order in
// which they are built at load (and torn down, reversed, at exit).
ZtError _zt_api_error;
ZtString _zt_debug_file;
ZtString _zt_supervisor;
ZtIntHash _zt_seq;
// Set by ztsetclientlogpath and read by ztgetclientlogpath; empty means a fresh client's log path
// is used.
ZtString _zt_client_logpath;
int _zt_timeout = 0;
int _zt_debug_id = 0;

// --- settings and state

// The settings and the error are those of the calling thread's session:
// the process-wide state above unless the thread has bound a session.
void ztsettimeout(int ms) { ZtSession::current().timeout(ms); }

int ztgettimeout() {
  // A fresh client is handed to the session, which answers with the timeout a call made on that
  // client would use.
  ZtClient client;
  return ZtSession::current().callTimeout(client);
}

// The second argument is 0, so the session's supervisor port is set to 0 and ztcurrenttime takes
// its host branch rather than aiming a client.
void ztsetsupervisor(const ZtString& host) { ZtSession::current().supervisor(host, 0); }

ZtString& ztgetsupervisor() { return ZtSession::current().supervisorHost(); }

// Unlike the timeout and the supervisor, the log path is process-wide: binding a session does not
// change it.
void ztsetclientlogpath(const ZtString& dir) { _zt_client_logpath = dir; }

ZtString ztgetclientlogpath() {
  // A path set here wins; otherwise the default comes from a freshly built client.
  if (_zt_client_logpath.length() > 0) return _zt_client_logpath;
  ZtClient client;
  return client.logpath();
}

ZtError& zterror() { return ZtSession::current().error(); }

bool ztrefused() { return ZtSession::current().refused(); }

const ZtError& ztreplyerror() { return ZtSession::current().replyError(); }

const ZtError& ztrefusal() { return ZtSession::current().refusal(); }

void _zt_init_api(const ZtString& path, int levels) {
  // The path loses its last `levels` components before it becomes the default directory.
  zt_default_set_ztdir(ZtPath::chomp(path, levels), 4);
}

// --- small functions

ZtString ztversion() { return ZtString("6.10-1"); }

int ztsleep(int seconds) {
  // A negative count would read as some 136 years.
  if (seconds <= 0) return 0;
  // sleep returns the seconds left when a signal cut it short, so a nonzero result means an early
  // wake.
  return static_cast<int>(sleep(static_cast<unsigned>(seconds)));
}

ZtString ztthishostname() {
  ZtConnection::init();
  char name[256];
  // The buffer is zeroed and gethostname is given one byte less than its size, so the name stays
  // NUL-terminated even when it is truncated.
  std::memset(name, 0, sizeof name);
  // On failure the loopback address text stands in for the name.
  if (gethostname(name, sizeof name - 1) != 0) return ZtString("127.0.0.1");
  return ZtString(name);
}

int ztcurrenttime() {
  ZtConnection::init();
  const ZtSession& session = ZtSession::current();
  // The clock is synced first, in one of three ways, so that setToNow below reads the synced time.
  if (session.supervisorPort() > 0) {
    // A supervisor on a port of its own is reached only through a client
    // aimed at it.
    ZtClient client;
    session.aim(client);
    zt_clock_sync(client, nullptr);
  } else if (session.supervisorHost().length() > 0) {
    ZtTime::syncToServer(session.supervisorHost());
  } else {
    ZtTime::syncToServer();
  }
  // The result is ZtTime's value(), after the sync.
  ZtTime now;
  now.setToNow();
  return now.value();
}

ZtString ztcurrentuser() {
  ZtConnection::init();
  return ZtClient::currentuser();
}

ZtString ztcurrentdomain() {
  ZtConnection::init();
  return ZtClient::currentdomain();
}

// Both always report success without contacting anyone.
unsigned char ztsupervisorlock() { return 1; }
unsigned char ztsupervisorunlock() { return 1; }

// Code ranges: 290 (top) is a job command, and a 6xx code is a work command.
bool _zt_is_job_command(int code) { return code >= 200 && code <= 299; }
bool _zt_is_work_command(int code) { return code >= 600 && code <= 699; }

// --- pings

namespace {

enum PingForm { kSupervisorPing, kWorkerPing, kHostPing };

unsigned char ping(const ZtApiCall& call, PingForm form, ZtString& out) {
  ZtMessage reply;
  // A failed exchange, or any reply other than an acknowledgement, counts as no answer.
  if (!zt_api_exchange(call, reply)) return 0;
  if (reply.tag() != ZT_MSG_ACK) return 0;
  // The reply always starts with the answering address; what follows depends on the content.
  ZtString text = reply.address().stringvalue();
  // The record's own type decides, as for an error reply.
  const ZtOldError* old = reply.contentAs<ZtOldError>(ZtContentLabel::Ignored);
  const ZtIntro* intro = reply.contentAs<ZtIntro>(ZtContentLabel::Ignored);
  if (reply.content() == nullptr) {
    // No content marks a peer older than the version named, with a different bound for supervisor
    // pings than for worker and host pings.
    text += form == kSupervisorPing ? " <3.0-8" : " <3.0-22";
  } else if (old != nullptr) {
    text += " ";
    text += old->value();
  } else if (intro != nullptr) {
    text += " ";
    if (form != kHostPing) {
      // Host pings leave out the MAC address; the other two forms put it before the intro text.
      text += reply.macaddress().value();
      text += " ";
    }
    text += intro->value();
  } else {
    // Content of another type still counts as an answer, but `out` is left as it was.
    return 1;
  }
  out = text;
  return 1;
}

// Built once; each ping function copies it and then sets its target and peer kind.
const ZtApiCall kPing(ZT_MSG_PING, ZT_API_SILENT, 0);

}  // namespace

unsigned char ztping(ZtString& out, const ZtString* host) {
  ZtApiCall call = kPing;
  // `host` may be null; it is passed through unchanged as the call's supervisor.
  call.supervisor = host;
  return ping(call, kSupervisorPing, out);
}

unsigned char ztworkerping(const ZtString& host, ZtString& out) {
  ZtApiCall call = kPing.to(host);
  call.peer = ZT_API_WORKER;
  return ping(call, kWorkerPing, out);
}

unsigned char zthostping(const ZtString& host, int port, ZtString& out) {
  ZtApiCall call = kPing.to(host, port);
  call.peer = ZT_API_HOST;
  return ping(call, kHostPing, out);
}

// --- commands

namespace {

// Every command row is a code the sender takes.
bool acceptedCommand(int code) { return zt_command(code) != nullptr; }

// The direction of the bump command that top (290) and bottom (291) travel as.
int bumpDirection(int code) { return code == ZT_COMMAND_TOP_JOB ? 1 : 2; }

// The bump command that top (290) and bottom (291) travel as.
void makeBump(const ZtCommand& command, int direction, ZtBumpCommand& bump) {
  // The bump command starts as a copy of the original command, so its targets carry over, and only
  // the direction is added.
  bump.copy(command);
  bump.direction(direction);
}

// Commands are silent on a failed exchange.  An error or a refusal fails
// the command with its reason in zterror(); any other reply is judged by
// its version.
const ZtApiCall kCommand(0, ZT_API_SILENT, ZT_API_ERROR_RULE | ZT_API_REFUSAL_RULE, ZT_API_REPORT,
                         ZtType::Result);

// A current peer answers with a result: blank and type checks, then the
// reply's result.  null when a check failed (its line is written).
ZtResult* currentResult(ZtMessage& reply) {
  if (!zt_api_blank_check(reply)) return nullptr;
  if (!zt_api_type_check(reply, ZT_API_REPORT, ZtType::Result)) return nullptr;
  return reply.contentAs<ZtResult>();
}

// An older peer answers with the ids themselves.  False (with the blank
// line) when the content type names a list that is missing.
template <class L>
bool olderIds(ZtMessage& reply, int type, L& out) {
  if (reply.contenttype() != type) return true;
  if (reply.content() == nullptr) return zt_api_blank_check(reply);
  if (L* list = reply.contentAs<L>()) zt_api_move(*list, out);
  return true;
}

// modify, top and bottom: the job ids of the reply.
unsigned char sendForJobIds(int tag, ZtCommand& command, ZtJobIdList& ids) {
  // Used by the generated modify and bump functions, which send their own tag rather than the
  // command's action.
  ZtApiCall call = kCommand.lend(&command);
  call.tag = tag;
  ZtMessage reply;
  if (!zt_api_exchange(call, reply)) return 0;
  if (reply.version() >= ZT_MSG_VERSION) {
    ZtResult* result = currentResult(reply);
    if (result == nullptr) return 0;
    // From a current peer only the result's job ids are kept; any other part of the result is
    // dropped.
    zt_api_move(result->jobids(), ids);
    return 1;
  }
  return olderIds(reply, ZtType::JobIdList, ids) ? 1 : 0;
}

// Top and bottom, when called by name, travel as a bump command under the bump tag.
unsigned char bump(ZtCommand& command, int direction, ZtJobIdList& ids) {
  ZtBumpCommand bumpCommand;
  makeBump(command, direction, bumpCommand);
  return sendForJobIds(ZT_COMMAND_BUMP_JOB, bumpCommand, ids);
}

}  // namespace

unsigned char _zt_api_command(ZtCommand& command, ZtResult& result) {
  int action = command.action();
  // Codes with no command row never reach the wire; the refusal is written to the debug log under
  // its lock.
  if (!acceptedCommand(action)) {
    ZtDebug& d = zt_debug_obj();
    d.lock();
    d.mark() << "ERROR: unknown command: " << action << "\n";
    d.unlock();
    return 0;
  }
  // Declared at function scope because the call keeps its address, so it must outlive the exchange
  // below.
  ZtBumpCommand bumpCommand;
  ZtApiCall call = kCommand.lend(&command);
  call.tag = action;
  // Example: 290 (top) becomes a bump with direction 1; 291 (bottom) becomes one with direction 2.
  if (action == ZT_COMMAND_TOP_JOB || action == ZT_COMMAND_BOTTOM_JOB) {
    makeBump(command, bumpDirection(action), bumpCommand);
    call = kCommand.lend(&bumpCommand);
    call.tag = ZT_COMMAND_BUMP_JOB;
  }
  ZtMessage reply;
  if (!zt_api_exchange(call, reply)) return 0;
  if (reply.version() >= ZT_MSG_VERSION) {
    ZtResult* got = currentResult(reply);
    if (got == nullptr) return 0;
    // The whole result is taken over from the reply, so job, work and callback ids all reach the
    // caller.
    result.steal(*got);
    return 1;
  }
  // An older peer sends one bare list; the content type picks which of the two calls fills its
  // list, and the other call passes.
  if (!olderIds(reply, ZtType::JobIdList, result.jobids())) return 0;
  if (!olderIds(reply, ZtType::WorkIdList, result.workids())) return 0;
  return 1;
}

unsigned char _zt_api_command(int code, ZtCommand& command, ZtJobIdList& ids) {
  // The code overrides whatever action the command carried.
  command.action(code);
  ZtResult result;
  unsigned char ok = _zt_api_command(command, result);
  // The ids are moved out even when the command failed, in which case the list gets whatever the
  // result held.
  zt_api_move(result.jobids(), ids);
  return ok;
}

unsigned char _zt_api_work_command(int code, ZtCommand& command, ZtWorkIdList& ids) {
  command.action(code);
  ZtResult result;
  unsigned char ok = _zt_api_command(command, result);
  zt_api_move(result.workids(), ids);
  return ok;
}

unsigned char _zt_api_callback_command(int code, ZtCommand& command, ZtCallbackIdList& ids) {
  command.action(code);
  ZtResult result;
  unsigned char ok = _zt_api_command(command, result);
  zt_api_move(result.callbackids(), ids);
  return ok;
}

// The work form takes the same path as the job form; the result tells the two kinds of id apart.
unsigned char ztcommand(ZtCommand& c, ZtResult& r) { return _zt_api_command(c, r); }
unsigned char ztcommandwork(ZtCommand& c, ZtResult& r) { return _zt_api_command(c, r); }
unsigned char ztcommand(int code, ZtCommand& c, ZtJobIdList& ids) { return _zt_api_command(code, c, ids); }
unsigned char ztcommandwork(int code, ZtCommand& c, ZtWorkIdList& ids) { return _zt_api_work_command(code, c, ids); }

// The named functions of the command rows (see api/ZtApi.h).
namespace {

// Overloads chosen by the list type, so the generated Ids functions need not know which kind of id
// they return.
unsigned char sendIds(int code, ZtCommand& c, ZtJobIdList& ids) { return _zt_api_command(code, c, ids); }
unsigned char sendIds(int code, ZtCommand& c, ZtWorkIdList& ids) { return _zt_api_work_command(code, c, ids); }
unsigned char sendIds(int code, ZtCommand& c, ZtCallbackIdList& ids) {
  return _zt_api_callback_command(code, c, ids);
}

}  // namespace

// Each ZT_MESSAGE_TAGS row names a call kind; a row of kind None generates no function.
#define ZT_API_COMMAND_None(NAME, function, targets)
// The list type comes from the row's targets, which picks the sendIds overload above.
#define ZT_API_COMMAND_Ids(NAME, function, targets)                                                 \
  unsigned char function(ZtCommand& c, ZtCommandIds<ZtCommandTargets::targets>::List& ids) { \
    return sendIds(NAME, c, ids);                                                                   \
  }
#define ZT_API_COMMAND_Modify(NAME, function, targets) \
  unsigned char function(ZtModifyCommand& c, ZtJobIdList& ids) { return sendForJobIds(NAME, c, ids); }
// The direction comes from the row's own code through bumpDirection.
#define ZT_API_COMMAND_Bump(NAME, function, targets) \
  unsigned char function(ZtCommand& c, ZtJobIdList& ids) { return bump(c, bumpDirection(NAME), ids); }
// Rows that are not commands expand to nothing; the undefs below keep these macros local to this
// expansion.
#define ZT_API_NO_COMMAND_(...)
#define ZT_API_COMMAND_(NAME, tag, reply, peer, targets, call, function, ...) \
  ZT_API_COMMAND_##call(NAME, function, targets)
ZT_MESSAGE_TAGS(ZT_API_NO_COMMAND_, ZT_API_COMMAND_)
#undef ZT_API_COMMAND_
#undef ZT_API_NO_COMMAND_
#undef ZT_API_COMMAND_Bump
#undef ZT_API_COMMAND_Modify
#undef ZT_API_COMMAND_Ids
#undef ZT_API_COMMAND_None

unsigned char ztsetpriority(const std::vector<int>& jobs, int priority, ZtJobIdList& ids) {
  ZtModifyCommand modify;
  // One job id per entry, in the given order; an empty vector sends a modify with no targets.
  for (int id : jobs) modify.jobids().push(std::make_unique<ZtJobId>(id));
  ZtJob values;
  values.priority(priority);
  modify.job(values);
  // The fields list names priority as the one field to take from `values`.
  modify.fields().push(std::make_unique<ZtField>(ZtString("priority")));
  return ztmodify(modify, ids);
}

// --- constants

int ztCONST(const ZtString& name) {
  static const struct {
    const char* name;
    int value;
  } kConstants[] = {
      {"ZT_COMMAND_REMOVE_JOB", ZT_COMMAND_REMOVE_JOB},
      {"ZT_COMMAND_KILL_JOB", ZT_COMMAND_KILL_JOB},
      {"ZT_COMMAND_PREEMPT_JOB", ZT_COMMAND_PREEMPT_JOB},
      {"ZT_COMMAND_BLOCK_JOB", ZT_COMMAND_BLOCK_JOB},
      {"ZT_COMMAND_MODIFY_JOB", ZT_COMMAND_MODIFY_JOB},
      {"ZT_COMMAND_UNBLOCK_JOB", ZT_COMMAND_UNBLOCK_JOB},
      {"ZT_COMMAND_SUSPEND_JOB", ZT_COMMAND_SUSPEND_JOB},
      {"ZT_COMMAND_RESUME_JOB", ZT_COMMAND_RESUME_JOB},
      {"ZT_COMMAND_REQUEUE_JOB", ZT_COMMAND_REQUEUE_JOB},
      {"ZT_COMMAND_RETRY_JOB", ZT_COMMAND_RETRY_JOB},
      {"ZT_COMMAND_RESUBMIT_JOB", ZT_COMMAND_RESUBMIT_JOB},
      {"ZT_COMMAND_BUMP_JOB", ZT_COMMAND_BUMP_JOB},
      {"ZT_COMMAND_MIGRATE_JOB", ZT_COMMAND_MIGRATE_JOB},
      {"ZT_COMMAND_SHOVE_JOB", ZT_COMMAND_SHOVE_JOB},
      {"ZT_COMMAND_FAIL_JOB", ZT_COMMAND_FAIL_JOB},
      {"ZT_COMMAND_RETIRE_JOB", ZT_COMMAND_RETIRE_JOB},
      {"ZT_COMMAND_RESET_JOB", ZT_COMMAND_RESET_JOB},
      {"ZT_COMMAND_RETRY_WORK", ZT_COMMAND_RETRY_WORK},
      {"ZT_COMMAND_KILL_WORK", ZT_COMMAND_KILL_WORK},
      {"ZT_COMMAND_INTERRUPT_WORK", ZT_COMMAND_INTERRUPT_WORK},
      {"ZT_COMMAND_PREEMPT_WORK", ZT_COMMAND_PREEMPT_WORK},
      {"ZT_COMMAND_BLOCK_WORK", ZT_COMMAND_BLOCK_WORK},
      {"ZT_COMMAND_MODIFY_WORK", ZT_COMMAND_MODIFY_WORK},
      {"ZT_COMMAND_UNBLOCK_WORK", ZT_COMMAND_UNBLOCK_WORK},
      {"ZT_COMMAND_SUSPEND_WORK", ZT_COMMAND_SUSPEND_WORK},
      {"ZT_COMMAND_RESUME_WORK", ZT_COMMAND_RESUME_WORK},
      {"ZT_COMMAND_REQUEUE_WORK", ZT_COMMAND_REQUEUE_WORK},
      {"ZT_COMMAND_COMPLETE_WORK", ZT_COMMAND_COMPLETE_WORK},
      {"ZT_COMMAND_RETIRE_WORK", ZT_COMMAND_RETIRE_WORK},
      {"ZT_ADMIN_ORDER_ACTION_SET", 1},
      {"ZT_ADMIN_ORDER_ACTION_UNSET", 2},
      {"ZT_ADMIN_ORDER_ACTION_MANAGE_USER", 3},
      {"ZT_ADMIN_ORDER_ACTION_MANAGE_GROUP", 4},
      {"ZT_ADMIN_ORDER_ACTION_RESYNC", 5},
      {"ZT_ADMIN_ORDER_ACTION_BACKUP", 6},
      {"ZT_ADMIN_ORDER_ACTION_RESET", 8},
      {"ZT_ADMIN_ORDER_ACTION_REFRESH_WORKERS", 9},
      {"ZT_ADMIN_ORDER_ACTION_UPDATE_WORKERS", 10},
      {"ZT_ADMIN_ORDER_ACTION_REVERIFY_WORKERS", 12},
      {"ZT_REVERSE", 1},
  };
  // Linear search by exact name; an unknown name gives 0.
  for (const auto& row : kConstants)
    if (name == ZtString(row.name)) return row.value;
  return 0;
}

// --- id texts

namespace {

// Splits text at its first separator into the job-id range text and the
// rest; false when one of the other two separators stands in the first part.
bool splitIds(const ZtString& text, char separator, ZtString& jobs, ZtString& rest) {
  const char* p = text.value();
  int n = text.length();
  int cut = n;
  // Example with '.': "12-14.2" gives jobs "12-14" and rest "2"; with no separator the whole text
  // is the jobs part and rest is empty.
  for (int i = 0; i < n; ++i) {
    if (p[i] == separator) {
      cut = i;
      break;
    }
    // The separator is checked first, so only the other marks reject; for ':' the text "12.3:x"
    // fails because '.' comes before the ':'.
    if (p[i] == '.' || p[i] == ':' || p[i] == '^') return false;
  }
  jobs = ZtString(p, cut);
  rest = cut < n ? ZtString(p + cut + 1, n - cut - 1) : ZtString();
  return true;
}

// A short text may name more ids than memory holds ("1-16000000.1-16000000"):
// past ZT_MAX_IDS it names nothing.  The ranges are counted before they are
// expanded.  inner: the instances or callbacks named for each job, when the
// text names any.
bool tooMany(const ZtString& jobs, const ZtString* inner = nullptr) {
  // Counts come from the range texts and are multiplied in 64 bits, so "1-16000000.1-16000000"
  // (about 2.56e14 ids) is caught before any expansion.
  const int64_t outer = ZtRange::count(jobs);
  const int64_t each = inner ? ZtRange::count(*inner) : 0;
  // An empty or zero-count inner part counts as one id per job.
  return outer * (each > 0 ? each : 1) > ZT_MAX_IDS;
}

}  // namespace

int _zt_interprit_jobids(const ZtString& text, ZtJobIdList& out) {
  ZtString first, rest;
  // A rejected text leaves `out` untouched, and the result is 0 in every case.
  if (!splitIds(text, '.', first, rest) || tooMany(first, &rest)) return 0;
  ZtRange jobs(first);
  ZtRange subs(rest);
  for (int i = 0; i < jobs.length(); ++i) {
    // With no instance part each job gets a plain id; otherwise the ids cross, so "5-6.1-2" gives
    // 5.1, 5.2, 6.1, 6.2.
    if (subs.length() == 0) {
      out.push(std::make_unique<ZtJobId>(jobs.get(i)));
      continue;
    }
    for (int j = 0; j < subs.length(); ++j) out.push(std::make_unique<ZtJobId>(jobs.get(i), subs.get(j)));
  }
  return 0;
}

int _zt_interprit_workids(const ZtString& text, ZtWorkIdList& out) {
  ZtString first, name;
  if (!splitIds(text, ':', first, name) || tooMany(first)) return 0;
  ZtRange jobs(first);
  for (int i = 0; i < jobs.length(); ++i)
    out.push(name.length() > 0 ? new ZtWorkId(jobs.get(i), name) : new ZtWorkId(jobs.get(i)));
  return 0;
}

int _zt_interprit_callbackids(const ZtString& text, ZtCallbackIdList& out) {
  ZtString first, rest;
  if (!splitIds(text, '^', first, rest) || tooMany(first, &rest)) return 0;
  ZtRange jobs(first);
  ZtRange calls(rest);
  for (int i = 0; i < jobs.length(); ++i) {
    // Same crossing as for job ids: "7^1-2" gives callbacks 1 and 2 of job 7.
    if (calls.length() == 0) {
      out.push(std::make_unique<ZtCallbackId>(jobs.get(i)));
      continue;
    }
    for (int j = 0; j < calls.length(); ++j)
      out.push(std::make_unique<ZtCallbackId>(jobs.get(i), calls.get(j)));
  }
  return 0;
}
