#ifndef ZT_API_EXCHANGE_H
#define ZT_API_EXCHANGE_H

#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessage.h"
#include "utils/base/ZtBaseList.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtPack.h"

class ZtSession;

// The one exchange that (almost) every API function makes, and the rules by
// which it judges the reply.  Internal to the API; client programs include
// api/ZtApi.h.
//
// An API function describes its exchange with a ZtApiCall (the request tag,
// the peer, what a failed exchange writes, which reply rules apply, which
// content it expects) and hands it to zt_api_exchange, which
//   1. builds a ZtClient (or takes the caller's) and aims it at the
//      session's supervisor (or the call's own) and, unless the call says
//      otherwise, gives it the session's time-out;
//   2. sends one request with the call's tag, lending the call's content,
//      and takes the content back right after the exchange, whatever its
//      outcome;
//   3. judges the reply in this order: the failure line (exchange failed),
//      the error-reply rule (tag 4), the refusal rule (tag 3), the
//      blank-content check, the content-type check, each only when the
//      call names it;
//   4. answers 1 when every named rule passed, else 0.
// The caller then takes what it wants from the reply, usually by moving
// the reply list's elements into its own container (zt_api_fetch); it reads
// the reply's record only through ZtMessage::contentAs, which checks the
// envelope's content type and the record's own type together.
//
// The texts:
//   failure line    "ERROR: unable to contact supervisor." or
//                   "ERROR: unable to contact worker." (standard error)
//   error reply     nothing written; the session's error from the content:
//                   ZtOldError: value "ERROR" = its text, number 100000;
//                   ZtError: copied; anything else or none: number 2051
//   refusal         nothing written; the session's error number 2054
//   blank content   "ERROR: data returned blank" (standard error)
//   content type    "ERROR: <kind> object returned invalid. - <type>"
//                   (standard error), kind list, report, result or config
// Every line ends with a newline and is flushed.
//
// The session (api/ZtSession.h) is the calling thread's current one unless
// a form below takes it: the supervisor, the time-out and the error that
// the rules set are the session's.

// How the call reaches its peer.
enum ZtApiPeer {
  ZT_API_SUPERVISOR,      // converseSupervisor
  ZT_API_WORKER,          // converseWorker(host)
  ZT_API_LOCAL_WORKER,    // converseWorker(worker_address, else 127.0.0.1)
  ZT_API_HOST,            // converse(host, port)
  ZT_API_SUB_SUPERVISOR,  // converseSubSupervisor, with retries when set
};

// What a failed exchange writes.
enum ZtApiFailure {
  ZT_API_SILENT,        // nothing
  ZT_API_FAILURE_LINE,  // the supervisor line after a supervisor or
                        // sub-supervisor exchange, else the worker line;
                        // failureText replaces it when set
  ZT_API_FAILURE_OUT,   // failureText on standard output
};

// The reply rules a call applies (bits; applied in the order listed).
enum ZtApiRule {
  ZT_API_ERROR_RULE = 0x1,    // tag 4: _zt_api_error from the content; 0
  ZT_API_REFUSAL_RULE = 0x2,  // tag 3: _zt_api_error 2054; 0
  ZT_API_BLANK_CHECK = 0x4,   // no content: the blank line; 0
  ZT_API_TYPE_CHECK = 0x8,    // content type not `expect`: the kind line; 0
  ZT_API_QUIET_TYPE = 0x10,   // content missing or not `expect`: 0, silent
};
// The rules of most administration and submission calls.
constexpr int ZT_API_REPLY_RULES = ZT_API_ERROR_RULE | ZT_API_REFUSAL_RULE;

// The kind a content-type line names.
enum ZtApiKind { ZT_API_LIST, ZT_API_REPORT, ZT_API_RESULT, ZT_API_CONFIG };

// One exchange, described.  The content is lent: the exchange only encodes
// it and gives it back; the caller keeps ownership.
struct ZtApiCall {
  int tag = 0;
  ZtApiFailure failure = ZT_API_FAILURE_LINE;
  int rules = 0;
  ZtApiKind kind = ZT_API_LIST;
  int expect = 0;  // the content type the type checks want
  ZtApiPeer peer = ZT_API_SUPERVISOR;
  bool timeout = true;  // false: the client keeps its own default
  ZtPack* content = nullptr;
  ZtString host;  // worker and host exchanges
  int port = 0;   // host exchange
  int retries = -1;  // sub-supervisor exchange: >= 0 retries that often
  const ZtString* supervisor = nullptr;  // replaces the session's when set (as written)
  const char* failureText = nullptr;

  ZtApiCall() = default;
  ZtApiCall(int t, ZtApiFailure f, int r, ZtApiKind k = ZT_API_LIST, int e = 0)
      : tag(t), failure(f), rules(r), kind(k), expect(e) {}

  // A copy that lends record as content.  A const record is only encoded.
  ZtApiCall lend(const ZtPack* record) const {
    ZtApiCall c = *this;
    c.content = const_cast<ZtPack*>(record);
    return c;
  }
  // A copy aimed at a worker or a host.
  ZtApiCall to(const ZtString& h, int p = 0) const {
    ZtApiCall c = *this;
    c.host = h;
    c.port = p;
    return c;
  }
};

// The exchange and the rules, as above, with a client of its own; the
// reply stays with the caller.
unsigned char zt_api_exchange(const ZtApiCall& call, ZtMessage& reply);
// The same with a client that the caller built (and may have used before).
unsigned char zt_api_exchange(ZtClient& client, const ZtApiCall& call, ZtMessage& reply);
// The same on a session that the caller names.
unsigned char zt_api_exchange(ZtSession& session, ZtClient& client, const ZtApiCall& call,
                              ZtMessage& reply);

// The current session's time-out for a call with client: the session's
// when it is 1 or more, else the client configuration's client time-out.
int zt_api_timeout(ZtClient& client);
// The host of the local worker exchange: the configuration's worker
// address (which ztfarm gives its job processes), else 127.0.0.1.
ZtString zt_api_local_worker(const ZtClientConfig& config);

// The rules one by one, for calls that judge a reply in their own way.
// Each answers true when the reply passes.
void zt_api_failure_line(ZtApiPeer peer);                 // writes the line
bool zt_api_error_rule(const ZtMessage& reply);           // false on tag 4
bool zt_api_error_rule(ZtSession& session, const ZtMessage& reply);
bool zt_api_refusal_rule(const ZtMessage& reply);         // false on tag 3
bool zt_api_refusal_rule(ZtSession& session, const ZtMessage& reply);
bool zt_api_blank_check(const ZtMessage& reply);          // false without content
bool zt_api_type_check(const ZtMessage& reply, ZtApiKind kind, int expect);

// Moves every element of from onto the end of to, in order; from ends
// empty.  Linear in the number of elements.  Null slots are skipped (and
// dropped) when skipNull is set.
template <class T>
void zt_api_move(ZtBaseList<T>& from, ZtBaseList<T>& to, bool skipNull = false) {
  while (from.length() > 0) {
    T* e = from.shift();
    if (e != nullptr || !skipNull) to.push(e);
  }
  // The emptied list starts again at its first slot.
  from.release();
}

// The exchange, then the reply list's elements moved onto the end of out
// (empty slots dropped when skipNull is set).  The call's expected type is
// L's own type number; the list is read only when the reply is one
// (ZtMessage::contentAs).
template <class L>
unsigned char zt_api_fetch(ZtApiCall call, L& out, bool skipNull = false) {
  call.expect = ZtRecordOf<L>::type;
  ZtMessage reply;
  if (!zt_api_exchange(call, reply)) return 0;
  if (L* got = reply.contentAs<L>()) zt_api_move(*got, out, skipNull);
  return 1;
}

#endif
