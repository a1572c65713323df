// Information queries, job logs and the filter builder.

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "api/ZtApi.h"
#include "api/ZtApiExchange.h"
#include "api/ZtSession.h"
#include "common/farm/ZtAccess.h"
#include "common/farm/ZtAssignment.h"
#include "common/farm/ZtDuty.h"
#include "common/farm/ZtHistory.h"
#include "common/farm/ZtHost.h"
#include "common/farm/ZtLog.h"
#include "common/farm/ZtLogList.h"
#include "common/farm/ZtSupe.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtField.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJobBriefList.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtResourceList.h"
#include "common/messaging/ZtDataTable.h"
#include "common/settings/ZtClientConfig.h"
#include "utils/config/ZtDbRows.h"
#include "utils/config/ZtPreference.h"
#include "utils/files/ZtFileList.h"
#include "utils/record/ZtStringHash.h"
#include "utils/record/ZtStringList.h"

namespace {

// The rule sets are bit masks joined with |. kList asks for both the blank check and the type
// check, and kErrorList adds the error rule on top of them.
constexpr int kList = ZT_API_BLANK_CHECK | ZT_API_TYPE_CHECK;
constexpr int kErrorList = ZT_API_ERROR_RULE | kList;
// Calls whose reply carries nothing to take: an error or a refusal is
// their only way to fail once the peer answered.
constexpr int kErrorRefusal = ZT_API_ERROR_RULE | ZT_API_REFUSAL_RULE;

// One row per call: tag, what a failed exchange writes, the reply rules.
// The expected content type comes from the caller's container.
const ZtApiCall kJobInfo(ZT_MSG_JOB_INFO, ZT_API_FAILURE_LINE, kErrorList);
// Rows built on kList alone, like this one, leave out the error rule. Rows with ZT_API_SILENT
// write nothing when the exchange fails.
const ZtApiCall kHostInfo(ZT_MSG_HOST_INFO, ZT_API_SILENT, kList);
const ZtApiCall kJobOrder(ZT_MSG_JOB_ORDER, ZT_API_SILENT, kErrorList);
const ZtApiCall kHostOrder(ZT_MSG_HOST_ORDER, ZT_API_SILENT, kErrorList);
const ZtApiCall kDutyInfo(ZT_MSG_DUTY_INFO, ZT_API_FAILURE_LINE, kErrorList);
const ZtApiCall kHistory(ZT_MSG_HISTORY, ZT_API_SILENT, kList);
const ZtApiCall kQueueSummary(ZT_MSG_QUEUE_SUMMARY, ZT_API_SILENT, kList);
const ZtApiCall kQueueTally(ZT_MSG_QUEUE_TALLY, ZT_API_SILENT, kList);
const ZtApiCall kFarmInfo(ZT_MSG_FARM_INFO, ZT_API_SILENT, kList);
const ZtApiCall kStats(ZT_MSG_STATS, ZT_API_SILENT, kList);
const ZtApiCall kUsers(ZT_MSG_USERS, ZT_API_FAILURE_LINE, kList);
const ZtApiCall kResource(ZT_MSG_RESOURCE_INFO, ZT_API_FAILURE_LINE, kErrorList);
// Rows with kErrorRefusal go through sent(), which drops the reply, so the caller learns only
// whether the exchange succeeded.
const ZtApiCall kUpdateResource(ZT_MSG_UPDATE_RESOURCE, ZT_API_FAILURE_LINE, kErrorRefusal);
const ZtApiCall kSupervisorInfo(ZT_MSG_SUPERVISOR_INFO, ZT_API_SILENT, kList);
const ZtApiCall kListFiles(ZT_MSG_LIST_FILES, ZT_API_FAILURE_LINE, kErrorList);
const ZtApiCall kGetFiles(ZT_MSG_GET_FILES, ZT_API_FAILURE_LINE, kErrorList);
const ZtApiCall kGetPreferences(ZT_MSG_GET_PREFERENCES, ZT_API_FAILURE_LINE, kErrorList);
const ZtApiCall kSetPreference(ZT_MSG_SET_PREFERENCE, ZT_API_FAILURE_LINE, kErrorRefusal);
const ZtApiCall kDeletePreference(ZT_MSG_DELETE_PREFERENCE, ZT_API_FAILURE_LINE, kErrorRefusal);
const ZtApiCall kWebLogin(ZT_MSG_WEB_LOGIN, ZT_API_FAILURE_LINE, kErrorList);
const ZtApiCall kStdoutLog(ZT_MSG_STDOUT_LOG, ZT_API_SILENT, kList);
const ZtApiCall kStderrLog(ZT_MSG_STDERR_LOG, ZT_API_SILENT, kList);

// Worker calls: the exchange goes to the host the caller names.
ZtApiCall worker(int tag, ZtApiFailure failure, int rules, const ZtString& host, bool timeout) {
  ZtApiCall call(tag, failure, rules);
  // The row constructor takes only tag, failure and rules, so peer, host and timeout are set on
  // the local copy. It is returned by value, so each caller gets its own call.
  call.peer = ZT_API_WORKER;
  call.host = host;
  call.timeout = timeout;
  return call;
}

unsigned char sent(const ZtApiCall& call) {
  // The reply lives only inside this call; its content is never read.
  ZtMessage reply;
  return zt_api_exchange(call, reply);
}

}  // namespace

// kJobInfo stays const; lend hands back a call carrying q's address, so q must outlive the fetch.
unsigned char ztjobinfo(ZtQuery& q, ZtJobList& out) { return zt_api_fetch(kJobInfo.lend(&q), out); }
unsigned char ztjobinfobrief(ZtQuery& q, ZtJobBriefList& out) {
  ZtApiCall call = kJobInfo.lend(&q);
  // The expected label is ZtJobList's, not ZtJobBriefList's: the brief list is filled as the
  // content of a job-list reply.
  call.expect = ZtRecordOf<ZtJobList>::type;
  // Cleared first, so a failed or mistyped exchange leaves out marked as not listed.
  out.listed(false);
  ZtMessage reply;
  // into ties the reply's content to out for the exchange. Afterwards contentAs is compared with
  // &out to tell whether the content landed in out.
  ZtContentInto into(reply, out);
  const unsigned char ok = zt_api_exchange(call, reply);
  // As zt_api_fetch takes a reply's list: only with both type labels.
  out.listed(ok != 0 && reply.contentAs<ZtJobList>() == &out);
  return ok;
}
unsigned char zthostinfo(ZtQuery& q, ZtHostList& out) { return zt_api_fetch(kHostInfo.lend(&q), out); }
unsigned char ztjoborder(ZtQuery& q, ZtJobList& out) { return zt_api_fetch(kJobOrder.lend(&q), out); }
unsigned char zthostorder(ZtQuery& q, ZtHostList& out) { return zt_api_fetch(kHostOrder.lend(&q), out); }
// Calls that send no request body pass their row as it is.
unsigned char ztdutyinfo(ZtDutyList& out) { return zt_api_fetch(kDutyInfo, out); }
unsigned char zthist(ZtCommand& c, ZtHistoryList& out) { return zt_api_fetch(kHistory.lend(&c), out); }
unsigned char ztqueuetally(ZtDataTableList& out) { return zt_api_fetch(kQueueTally, out); }
unsigned char ztusers(ZtAccessList& out) { return zt_api_fetch(kUsers, out); }
unsigned char ztresource(ZtResourceList& out) { return zt_api_fetch(kResource, out); }
unsigned char ztsupervisorinfo(ZtSupeList& out) { return zt_api_fetch(kSupervisorInfo, out); }
// Files and file names skip empty slots of the reply.
unsigned char ztlistfiles(ZtStringList& out) { return zt_api_fetch(kListFiles, out, true); }
unsigned char ztweblogin(ZtStringList& out) { return zt_api_fetch(kWebLogin, out, true); }
// The code is sent as a one-entry list built here; it stays alive until the fetch returns.
unsigned char ztweblogincode(const ZtString& code, ZtStringList& out) {
  ZtStringList asked;
  asked.push(std::make_unique<ZtString>(code));
  return zt_api_fetch(kWebLogin.lend(&asked), out, true);
}
unsigned char ztgetfiles(ZtStringList& names, ZtFileList& out) {
  return zt_api_fetch(kGetFiles.lend(&names), out, true);
}
unsigned char ztupdateresource(ZtResourceList& r) { return sent(kUpdateResource.lend(&r)); }
unsigned char zt_set_preference(const ZtPreference& p) { return sent(kSetPreference.lend(&p)); }
unsigned char zt_delete_preference(const ZtPreference& p) { return sent(kDeletePreference.lend(&p)); }

unsigned char ztqueuesummary(ZtStringList& names, ZtDataTableList& out) {
  return zt_api_fetch(kQueueSummary.lend(&names), out);
}

unsigned char ztfarminfo(const ZtString& what, ZtStringList& out) {
  // The single "what" text is wrapped as a one-entry list, because the row lends a list.
  ZtStringList request;
  request.push(std::make_unique<ZtString>(what));
  return zt_api_fetch(kFarmInfo.lend(&request), out);
}

unsigned char zt_get_preferences(const ZtPreference& preference, ZtDbRows& rows) {
  // Cleared before the fetch, so no rows from an earlier call remain whatever the fetch does.
  rows.clear();
  return zt_api_fetch(kGetPreferences.lend(&preference), rows);
}

unsigned char ztassignmentinfo(const ZtString& host, ZtAssignmentList& out) {
  ZtApiCall call = worker(ZT_MSG_ASSIGNMENT_INFO, ZT_API_FAILURE_OUT, kList, host, true);
  // failureText is the line written on a failed exchange for the ZT_API_FAILURE_OUT mode.
  call.failureText = "Could not talk to worker";
  return zt_api_fetch(call, out);
}

unsigned char ztworkerassign(const ZtString& host, ZtAssignmentList& out) {
  // Same tag as ztassignmentinfo, but silent, with the quiet type rule and no timeout.
  return zt_api_fetch(worker(ZT_MSG_ASSIGNMENT_INFO, ZT_API_SILENT, ZT_API_QUIET_TYPE, host, false),
                      out);
}

unsigned char ztworkerinfo(const ZtString& host, ZtHost& out) {
  ZtApiCall call = worker(ZT_MSG_HOST_INFO, ZT_API_SILENT, ZT_API_QUIET_TYPE, host, false);
  // The reply must carry a single host. A reply without one answers 0 and leaves out unchanged.
  call.expect = ZtType::Host;
  ZtMessage reply;
  if (!zt_api_exchange(call, reply)) return 0;
  const ZtHost* received = reply.contentAs<ZtHost>();
  if (received == nullptr) return 0;
  out = *received;
  return 1;
}

unsigned char ztworkerupdatevars(ZtStringHash& vars, const ZtString& host) {
  // The caller's hash is lent to the call; the worker's reply is discarded by sent().
  return sent(worker(ZT_MSG_WORKER_UPDATE_VARS, ZT_API_SILENT, kErrorRefusal, host, false)
                  .lend(&vars));
}

// --- job logs

namespace {

// Bytes asked for per pass of the chunked fetch, sent as the value of a "len" filter.
constexpr int kLogChunk = 1024000;

// Reads the command's logs from the local log folder when they lie there:
// _zt_client_logpath, else the client's configured folder, unless the
// caller asked for the supervisor.
bool localLogs(ZtClient& client, ZtCommand& command, ZtLogList& logs, int logtype) {
  // The literal "USE_SUPERVISOR" in _zt_client_logpath forces the remote fetch.
  if (_zt_client_logpath == ZtString("USE_SUPERVISOR")) return false;
  // A non-empty _zt_client_logpath overrides the client's configured folder.
  ZtString dir = _zt_client_logpath.length() > 0 ? _zt_client_logpath : client.logpath();
  if (!ZtLog::islocal(dir, command)) return false;
  logs.load(dir, command, logtype);
  return true;
}

// What one pass of the chunked fetch received, to tell a repeated answer
// from new data.
struct PassPrint {
  // Three ints per non-null log (job id, instance id, data length) and one hash per log. Equality
  // compares both vectors in order, so the same logs in another order count as different.
  std::vector<int> ids;
  std::vector<size_t> hashes;
  bool operator==(const PassPrint& o) const { return ids == o.ids && hashes == o.hashes; }
};

PassPrint printOf(const ZtLogList& logs) {
  PassPrint p;
  for (int i = 0; i < logs.length(); ++i) {
    const ZtLog* log = logs.get(i);
    if (log == nullptr) continue;
    const ZtString& data = log->data();
    p.ids.push_back(log->jobid());
    p.ids.push_back(log->subid());
    p.ids.push_back(data.length());
    // The std::string is built with an explicit length, so zero bytes inside the data take part in
    // the hash.
    p.hashes.push_back(std::hash<std::string>()(std::string(data.value(), data.length())));
  }
  return p;
}

// A pass that claims, for every log with data, to start where it was asked
// to is new whatever its bytes.
bool startsAt(const ZtLogList& logs, long long position) {
  // Logs without data are skipped. A pass in which no log has data answers false, so an empty pass
  // never counts as new.
  bool any = false;
  for (int i = 0; i < logs.length(); ++i) {
    const ZtLog* log = logs.get(i);
    if (log == nullptr || log->data().length() == 0) continue;
    if (log->pos() != position) return false;
    any = true;
  }
  return any;
}

void merge(const ZtLogList& received, ZtLogList& logs) {
  // Logs are matched by job id and instance id. A match gets the new data appended; otherwise a
  // copy is pushed. Two entries of one instance in the same pass both land in a single log.
  for (int i = 0; i < received.length(); ++i) {
    const ZtLog* got = received.get(i);
    if (got == nullptr) continue;
    ZtLog* same = nullptr;
    for (int j = 0; j < logs.length() && same == nullptr; ++j) {
      ZtLog* have = logs.get(j);
      if (have != nullptr && have->jobid() == got->jobid() && have->subid() == got->subid())
        same = have;
    }
    if (same != nullptr) {
      same->append(got->data());
    } else {
      ZtLog* copy = new ZtLog;
      copy->copy(*got);
      logs.push(copy);
    }
  }
}

ZtField* positionField(ZtCommand& command, bool& hasLength) {
  // The last "pos" filter with a non-null first field wins. hasLength is set by any "len" filter,
  // even one without fields.
  ZtField* position = nullptr;
  hasLength = false;
  ZtFilterList& filters = command.filters();
  for (int i = 0; i < filters.length(); ++i) {
    ZtFilter* f = filters.get(i);
    if (f == nullptr) continue;
    if (f->name() == ZtString("len")) {
      hasLength = true;
    } else if (f->name() == ZtString("pos") && f->fields().length() > 0 &&
               f->fields().get(0) != nullptr) {
      position = f->fields().get(0);
    }
  }
  return position;
}

// The logs in chunks of kLogChunk bytes, from the command's "pos" on.  Ends
// when a pass brings no data, and also when a pass repeats the one before
// it without claiming the asked position: a peer that ignores "pos" would
// otherwise send its first chunk for ever.
unsigned char chunkedLogs(ZtClient& client, const ZtApiCall& call, ZtCommand& command,
                          ZtLogList& logs, ZtField* position) {
  long long pos = 0;
  // Without a "pos" filter one with value "0" is added. A negative caller value is reset to "0"
  // and the fetch starts at 0.
  if (position == nullptr) {
    ZtFilter* filter = new ZtFilter(ZtString("pos"));
    position = new ZtField(ZtString("0"));
    filter->fields().push(position);
    command.filters().push(filter);
  } else {
    long long v = position->value().longlongvalue();
    if (v < 0) {
      position->value(ZtString("0"));
    } else {
      pos = v;
    }
  }
  // The "pos" and "len" filters are pushed into the caller's command and stay there. Passing the
  // same command to _zt_get_log again takes the single-exchange path.
  ZtFilter* length = new ZtFilter(ZtString("len"));
  length->fields().push(std::make_unique<ZtField>(ZtString(kLogChunk)));
  command.filters().push(length);

  PassPrint previous;
  bool first = true;
  for (;;) {
    ZtMessage reply;
    // A failure after earlier passes answers 0, but logs keeps the chunks already merged.
    if (!zt_api_exchange(client, call, reply)) return 0;
    const ZtLogList* chunk = reply.contentAs<ZtLogList>();
    if (chunk == nullptr) return 0;
    const ZtLogList& received = *chunk;
    PassPrint print = printOf(received);
    // A pass that repeats the previous one is still taken when every log with data reports the
    // position that was asked for.
    if (!first && print == previous && !startsAt(received, pos)) return 1;
    merge(received, logs);
    // The step is the longest data received, not the sum. Example: a pass at pos 0 brings 1024000
    // bytes, so pos becomes 1024000; the next brings 500, so pos becomes 1024500; the next brings
    // nothing and the fetch answers 1.
    int step = 0;
    for (int i = 0; i < received.length(); ++i) {
      const ZtLog* got = received.get(i);
      if (got != nullptr && got->data().length() > step) step = got->data().length();
    }
    if (step <= 0) return 1;
    pos += step;
    // position points into the command's filter, and the call carries the command's address, so
    // the next pass asks from the new position.
    position->value(ZtString(pos));
    previous = print;
    first = false;
  }
}

}  // namespace

unsigned char _zt_get_log(ZtCommand& command, ZtLogList& logs, int logtype) {
  // 1 is standard output and 2 standard error, as ztstdout and ztstderr pass them.
  if (logtype != 1 && logtype != 2) {
    std::fprintf(stderr, "ERROR: unknown logtype: %d\n", logtype);
    std::fflush(stderr);
    return 0;
  }
  ZtClient client;
  ZtSession::current().aim(client);
  if (localLogs(client, command, logs, logtype)) return 1;

  // The row is chosen by log type and lent the command, so filter changes made in chunkedLogs
  // reach each request.
  ZtApiCall call = (logtype == 1 ? kStdoutLog : kStderrLog).lend(&command);
  call.expect = ZtType::LogList;
  bool hasLength = false;
  ZtField* position = positionField(command, hasLength);
  // A "len" the caller set means one exchange: the caller manages paging itself.
  if (!hasLength) return chunkedLogs(client, call, command, logs, position);

  ZtMessage reply;
  if (!zt_api_exchange(client, call, reply)) return 0;
  ZtLogList* received = reply.contentAs<ZtLogList>();
  if (received == nullptr) return 0;
  zt_api_move(*received, logs);
  return 1;
}

unsigned char ztstdout(ZtCommand& command, ZtLogList& logs) { return _zt_get_log(command, logs, 1); }
unsigned char ztstderr(ZtCommand& command, ZtLogList& logs) { return _zt_get_log(command, logs, 2); }

unsigned char ztstats(ZtCommand& command, ZtLogList& logs) {
  ZtClient client;
  ZtSession::current().aim(client);
  // Statistics use log type 3 for the local read and are fetched in one exchange, with no
  // chunking.
  if (localLogs(client, command, logs, 3)) return 1;
  ZtApiCall call = kStats.lend(&command);
  call.expect = ZtType::LogList;
  ZtMessage reply;
  if (!zt_api_exchange(client, call, reply)) return 0;
  ZtLogList* received = reply.contentAs<ZtLogList>();
  if (received == nullptr) return 0;
  zt_api_move(*received, logs);
  return 1;
}

int _zt_logstream(int jobid, int subid, int offset, ZtString& text, int logtype) {
  text.clear();
  ZtClientConfig config;
  ZtString path = ZtLog::joblogfile(config.worker_logpath(), jobid, subid, logtype);
  // The "e" mode flag of glibc opens the file close-on-exec, so commands run by ztsystem do not
  // inherit it.
  std::FILE* f = std::fopen(path.value(), "rbe");
  if (f == nullptr) return -1;
  int got = 0;
  // A negative offset, or a seek that fails, reads nothing and answers the offset unchanged; an
  // unopenable file answers -1.
  if (offset >= 0 && std::fseek(f, offset, SEEK_SET) == 0) {
    // Every byte to the end of the file: a log may hold any byte value.
    // The offset reached must stay an int.
    const long long room = static_cast<long long>(INT_MAX) - offset;
    char buffer[65536];
    size_t n;
    while (got < room && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
      // Example: offset INT_MAX - 10 gives room 10, so at most 10 bytes are appended and the
      // answer is INT_MAX.
      if (static_cast<long long>(n) > room - got) n = static_cast<size_t>(room - got);
      text.append(buffer, static_cast<int>(n));
      got += static_cast<int>(n);
    }
  }
  std::fclose(f);
  return offset + got;
}

int ztstdoutstream(int jobid, int subid, int offset, ZtString& text) {
  return _zt_logstream(jobid, subid, offset, text, 1);
}

int ztstderrstream(int jobid, int subid, int offset, ZtString& text) {
  return _zt_logstream(jobid, subid, offset, text, 2);
}

// --- filters

ZtFilter* ztfilterparam(const ZtString& name, const ZtString& values) {
  // Empty values answer null; no filter is made.
  if (values.length() == 0) return nullptr;
  ZtFilter* filter = new ZtFilter(name);
  const char* p = values.value();
  int n = values.length();
  int start = 0;
  // The loop runs to i == n so the last piece is flushed. Tab, comma and line feed separate
  // pieces, and empty pieces are skipped: "a,,b\n" gives fields a and b.
  for (int i = 0; i <= n; ++i) {
    if (i < n && p[i] != '\t' && p[i] != ',' && p[i] != '\n') continue;
    if (i > start) filter->fields().push(std::make_unique<ZtField>(ZtString(p + start, i - start)));
    start = i + 1;
  }
  // The filter is attached to nothing here; the caller receives it and decides where it goes.
  return filter;
}
