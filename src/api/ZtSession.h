#ifndef ZT_SESSION_H
#define ZT_SESSION_H

#include "utils/base/ZtString.h"
#include "utils/diag/ZtError.h"

class ZtClient;

// The state that the API's calls share: the supervisor they talk to, their
// time-out and the error the last of them set.  Every exchange of the API
// takes a session; the zt... free functions use the session that is current
// on the calling thread, which is the standard session unless the thread
// has bound one of its own (ZtSession::Use).
//
// The standard session is the API's process-wide state: its supervisor is
// _zt_supervisor (ztsetsupervisor, ztgetsupervisor), its time-out
// _zt_timeout (ztsettimeout) and its error _zt_api_error (zterror).  Like
// that state it belongs to one thread of the process.
//
// A session of its own belongs to whoever made it.  Two threads may each
// run calls on a session of their own at the same time; one session is
// used by one thread at a time (utils/base/ZtThreads.h).
//
//   ZtSession session;
//   session.supervisor(ZtString("render-01:5600"));
//   session.timeout(5000);
//   ZtSession::Use use(session);   // this thread's calls, until use ends
//   ZtJobList jobs;
//   ZtQuery query;
//   if (!ztjobinfo(query, jobs)) report(session.error());
class ZtSession {
 public:
  // A session of its own: the supervisor found as the library finds it
  // (configured hosts, cache, discovery), the configured time-out, error
  // number -1.
  ZtSession();
  ZtSession(const ZtSession&) = delete;
  ZtSession& operator=(const ZtSession&) = delete;
  ~ZtSession();

  // --- the supervisor
  // HOST or HOST:PORT (a port from 1 to 65535 after the last colon): every
  // supervisor exchange of the session talks to that host, on that port
  // when one is given, else on the exchange's own port; no configured
  // host, cache or discovery is tried.  Any other text is a host name as
  // written.  The empty text makes calls find the supervisor themselves.
  void supervisor(const ZtString& hostAndPort);
  // The host as written (never split) and a port (0: the exchange's own).
  // ztsetsupervisor sets the standard session's supervisor this way.
  void supervisor(const ZtString& host, int port);
  // The host; empty when calls find the supervisor themselves.
  ZtString& supervisorHost() { return *m_supervisor; }
  const ZtString& supervisorHost() const { return *m_supervisor; }
  // The port given with the host; 0 for the exchange's own.
  int supervisorPort() const { return m_port; }

  // --- the time-out
  // Stored as it is; 0 or less makes calls use the configured time-out.
  void timeout(int ms) { *m_timeout = ms; }
  // The value stored.
  int timeout() const { return *m_timeout; }
  // The time-out a call with this client runs with: the stored value when
  // it is 1 or more, else the client configuration's client time-out.
  int callTimeout(ZtClient& client) const;

  // --- the last error
  // The error of the last call that set one; no call clears it.
  ZtError& error() { return *m_error; }
  const ZtError& error() const { return *m_error; }
  // Whether the last exchange of a call on the session was answered with a
  // refusal (reply tag 3), whatever the call made of it: calls that apply
  // no refusal rule fail without an error number then.
  bool refused() const { return m_refused; }
  void refused(bool r) { m_refused = r; }
  // The error that the last exchange's reply carried when it was an error
  // reply (tag 4), whatever the call made of it; number -1 otherwise.
  const ZtError& replyError() const { return m_replyError; }
  void replyError(const ZtError& e) { m_replyError = e; }
  // The last exchange's refusal (reply tag 3): the error record it
  // carried, read as an error reply's is (ztfarm's: 2054 "access denied",
  // its reason under "ERROR", ZtError::detailed()), or 2054 when it
  // carried none; number -1 when it was no refusal.
  const ZtError& refusal() const { return m_refusal; }
  void refusal(const ZtError& e) { m_refusal = e; }
  // Set, a refused reply fails a call's blank-content and content-type
  // checks without their lines on standard error: for a caller that says
  // the refusal in its own words (zt, zeft).  Not set unless asked.
  bool quietRefusals() const { return m_quietRefusals; }
  void quietRefusals(bool on) { m_quietRefusals = on; }

  // Hands the session's supervisor to a client: the client's supervisor
  // override (and its port), or, with override set, that host as written
  // with the exchange's port instead.
  void aim(ZtClient& client, const ZtString* override = nullptr) const;

  // The session over the API's process-wide state.
  static ZtSession& standard();
  // The session of the calling thread's calls: the one a Use binds, else
  // the standard session.
  static ZtSession& current();

  // Binds a session to the calling thread for the scope's life: the zt...
  // calls the thread makes meanwhile run on it.  Scopes nest; the end of
  // one gives the thread back the session it had before.  The session
  // must outlive the scope.
  class Use {
   public:
    explicit Use(ZtSession& session);
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use();

   private:
    ZtSession* m_previous;
  };

 private:
  // The standard session: over the process-wide state, not copies of it.
  ZtSession(ZtString& supervisor, int& timeout, ZtError& error);

  ZtString m_ownSupervisor;
  int m_ownTimeout = 0;
  ZtError m_ownError;
  ZtString* m_supervisor;
  int* m_timeout;
  ZtError* m_error;
  int m_port = 0;
  bool m_refused = false;
  bool m_quietRefusals = false;
  ZtError m_replyError;
  ZtError m_refusal;
};

#endif
