/*
 * Carries out one described API exchange. It picks the client conversation by peer and lends the
 * call's content to the request only while that conversation runs. It then records on the session
 * whether the reply was a refusal and what error it carried, and applies the call's named reply
 * rules in a fixed order, writing failure text to standard error or standard output. The single
 * rules are public too, each with a form on the calling thread's current session and one on a
 * named session. readErrorReply is shared by the error rule and the session's recorded error, so
 * both read an error reply the same way.
 */
#include "api/ZtApiExchange.h"

#include <cstdio>

#include "api/ZtApi.h"
#include "api/ZtSession.h"
#include "utils/diag/ZtOldError.h"

namespace {

// Each line is flushed at once, so it is not held in a buffer behind later output.
void errorLine(const char* text) {
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Gives the prefix that the type check prints before the content type it received; a value outside
// the listed kinds also falls through to the list text.
const char* kindText(ZtApiKind kind) {
  switch (kind) {
    case ZT_API_REPORT:
      return "ERROR: report object returned invalid. - ";
    case ZT_API_RESULT:
      return "ERROR: result object returned invalid. - ";
    case ZT_API_CONFIG:
      return "ERROR: config object returned invalid. - ";
    case ZT_API_LIST:
      break;
  }
  return "ERROR: list object returned invalid. - ";
}

// Both supervisor peers share the supervisor failure line; worker, local worker and host exchanges
// get the worker line.
bool toSupervisor(ZtApiPeer peer) {
  return peer == ZT_API_SUPERVISOR || peer == ZT_API_SUB_SUPERVISOR;
}

// Chooses the client call by peer and returns its success; any peer value not matched by a case
// also ends in converseSupervisor.
bool converse(ZtClient& client, const ZtApiCall& call, ZtMessage& request, ZtMessage& reply) {
  switch (call.peer) {
    case ZT_API_WORKER:
      return client.converseWorker(call.host, request, reply);
    case ZT_API_LOCAL_WORKER:
      // The local worker's host is worked out from the client's configuration on every exchange,
      // not stored in the call.
      return client.converseWorker(zt_api_local_worker(client.config()), request, reply);
    case ZT_API_HOST:
      return client.converse(call.host, call.port, request, reply);
    case ZT_API_SUB_SUPERVISOR:
      // The default of -1 keeps the plain sub-supervisor form; 0 or more selects the retrying form
      // with that count.
      if (call.retries >= 0)
        return client.converseSubSupervisorWithRetries(request, reply, call.retries);
      return client.converseSubSupervisor(request, reply);
    case ZT_API_SUPERVISOR:
      break;
  }
  return client.converseSupervisor(request, reply);
}

}  // namespace

ZtString zt_api_local_worker(const ZtClientConfig& config) {
  // A number, never a name to look up: a minimal system has no hosts file
  // to say what "localhost" is.
  return config.worker_address().length() > 0 ? config.worker_address() : ZtString("127.0.0.1");
}

// Resolved on the current session, so a thread with its own session gets that session's time-out.
int zt_api_timeout(ZtClient& client) { return ZtSession::current().callTimeout(client); }

void zt_api_failure_line(ZtApiPeer peer) {
  errorLine(toSupervisor(peer) ? "ERROR: unable to contact supervisor."
                               : "ERROR: unable to contact worker.");
}

// The sessionless forms of the rules act on the calling thread's current session.
bool zt_api_error_rule(const ZtMessage& reply) {
  return zt_api_error_rule(ZtSession::current(), reply);
}

namespace {

// The error an error reply (tag 4) carries, into error.
void readErrorReply(const ZtMessage& reply, ZtError& error) {
  // The content's own type decides, not the envelope's claim: only a record
  // that is really an error is read as one.
  if (const ZtOldError* old = reply.contentAs<ZtOldError>(ZtContentLabel::Ignored)) {
    // An old-style error record is turned into a new error: its text goes under "ERROR" and the
    // number is ZT_API_ERROR_TEXT.
    error.set("ERROR", old->value());
    error.value(ZT_API_ERROR_TEXT);
  } else if (const ZtError* sent = reply.contentAs<ZtError>(ZtContentLabel::Ignored)) {
    error = *sent;
  } else {
    error.value(ZT_API_ERROR_UNSPECIFIED);
  }
}

}  // namespace

bool zt_api_error_rule(ZtSession& session, const ZtMessage& reply) {
  // Every reply not tagged as an error passes, a refusal included; only an error reply writes the
  // session's error.
  if (reply.tag() != ZT_MSG_ERROR) return true;
  readErrorReply(reply, session.error());
  return false;
}

bool zt_api_refusal_rule(const ZtMessage& reply) {
  return zt_api_refusal_rule(ZtSession::current(), reply);
}

bool zt_api_refusal_rule(ZtSession& session, const ZtMessage& reply) {
  if (reply.tag() != ZT_MSG_NAK) return true;
  // A refusal sets only the session's error number; it reads nothing from the content.
  session.error().value(ZT_API_ERROR_DENIED);
  return false;
}

bool zt_api_blank_check(const ZtMessage& reply) {
  if (reply.content() != nullptr) return true;
  errorLine("ERROR: data returned blank");
  return false;
}

bool zt_api_type_check(const ZtMessage& reply, ZtApiKind kind, int expect) {
  // A content whose record is not of the announced type fails as well, so
  // that a passed check lets the caller read the content as its type.
  const ZtPack* content = reply.content();
  // Passes when the envelope's type equals expect and, if there is content, the record's own type
  // does too. With expect 7, envelope 7 and a record of type 9, it fails and prints the prefix
  // then 7. A missing content with the right envelope passes here; only the blank check rejects
  // it.
  if (reply.contenttype() == expect && (content == nullptr || content->type() == expect))
    return true;
  std::fprintf(stderr, "%s%d\n", kindText(kind), reply.contenttype());
  std::fflush(stderr);
  return false;
}

unsigned char zt_api_exchange(const ZtApiCall& call, ZtMessage& reply) {
  ZtClient client;
  return zt_api_exchange(ZtSession::current(), client, call, reply);
}

unsigned char zt_api_exchange(ZtClient& client, const ZtApiCall& call, ZtMessage& reply) {
  return zt_api_exchange(ZtSession::current(), client, call, reply);
}

unsigned char zt_api_exchange(ZtSession& session, ZtClient& client, const ZtApiCall& call,
                              ZtMessage& reply) {
  // call.supervisor replaces the session's supervisor for this client when it is set.
  session.aim(client, call.supervisor);
  // With timeout false the client keeps the time-out it already has, which matters when the caller
  // passes in a client it built itself.
  if (call.timeout) client.conversetimeout(session.callTimeout(client));

  ZtMessage request(call.tag);
  bool ok;
  {
    // The content is attached only inside this block; leaving it hands the record back before the
    // reply is judged, on success and failure alike.
    ZtLentContent lent(request, call.content);
    ok = converse(client, call, request, reply);
  }
  // Both session records are written on every exchange: a failed exchange or a non-refusal reply
  // passes false, and any reply that is not an error passes a default-built ZtError.
  session.refused(ok && reply.tag() == ZT_MSG_NAK);
  ZtError said;
  if (ok && reply.tag() == ZT_MSG_ERROR) readErrorReply(reply, said);
  session.replyError(said);

  // A failed exchange answers 0 before any rule runs; ZT_API_SILENT writes nothing, and so does
  // ZT_API_FAILURE_OUT when failureText is null.
  if (!ok) {
    if (call.failure == ZT_API_FAILURE_LINE) {
      if (call.failureText != nullptr)
        errorLine(call.failureText);
      else
        zt_api_failure_line(call.peer);
    } else if (call.failure == ZT_API_FAILURE_OUT && call.failureText != nullptr) {
      std::fputs(call.failureText, stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
    return 0;
  }
  // The order decides which rule reports: an error reply with both error and refusal rules set
  // fails at the error rule and never reaches the refusal rule.
  if ((call.rules & ZT_API_ERROR_RULE) && !zt_api_error_rule(session, reply)) return 0;
  if ((call.rules & ZT_API_REFUSAL_RULE) && !zt_api_refusal_rule(session, reply)) return 0;
  if ((call.rules & ZT_API_BLANK_CHECK) && !zt_api_blank_check(reply)) return 0;
  if ((call.rules & ZT_API_TYPE_CHECK) && !zt_api_type_check(reply, call.kind, call.expect))
    return 0;
  // Like the type check but silent, and stricter: a missing content fails, and both the envelope
  // type and the record type must equal expect.
  if (call.rules & ZT_API_QUIET_TYPE) {
    const ZtPack* content = reply.content();
    if (content == nullptr || content->type() != call.expect ||
        reply.contenttype() != call.expect)
      return 0;
  }
  return 1;
}
