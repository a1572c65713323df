#ifndef ZT_CLIENT_H
#define ZT_CLIENT_H

#include <memory>

#include "common/messaging/ZtMessage.h"
#include "common/settings/ZtClientConfig.h"
#include "common/values/ZtTime.h"
#include "utils/base/ZtBase.h"
#include "utils/base/ZtString.h"
#include "utils/diag/ZtError.h"
#include "utils/net/ZtHostnameList.h"
#include "utils/net/ZtMacAddress.h"

class ZtConnection;
class ZtTlsContext;
class ZtDomain;

// The sending side of every exchange with the supervisor, with workers and
// with any other host (type 74, not a record).  One client serves one API
// call or one task and is used by one thread.
//
// Every message sent is first stamped with the sender's identity: user
// (currentuser), domain (client_host_domain of the configuration the client
// read when it was made, else "."), MAC address (currentmacaddress), zeft
// domain (the domain override, else the configured zt_domain) and zeft
// region (the configured zt_region); the caller's message keeps them.
// The identity is the sender's own claim and is not proof of anything.
//
// Exchanges with a known host:
//   converse   request and reply over TCP (converse time-out, 30000 ms);
//              false on a connection, send or receive failure, after an
//              empty reply (tag 0) and after a rejected one (tag 5, which
//              also sets rejected()); any other reply tag gives true and is
//              the caller's to judge.  The reply is emptied (tag 0, no
//              content) before a received reply is decoded into it.
//              Over the secure stream (a credential set) the thread keeps
//              the connection for its next converse with the same server
//              (5 s at most; never in a forked child); a request that such
//              a connection's server ended without reading (its
//              close_notify came instead of the reply) goes once more on a
//              new connection, and no other request is ever sent twice.
//   transmit   one message over TCP, no reply.
//   telegram   one UDP datagram to a host; broadcast: to 255.255.255.255.
//   poll       a UDP broadcast request and the replies to it.
// Empty and rejected replies are followed by a random pause (see
// backoffSeconds).
//
// The supervisor exchanges find the supervisor themselves: the explicit
// supervisor (setSupervisor), else the configured hosts from a random
// start, a supervisor remembered in the per-user cache file
// (<default 32>/supervisor_<user>.tmp, fresh for 600 seconds and while the
// configuration file is older), then a UDP discovery broadcast that only a
// supervisor answering with a domain record accepts.  A redirect (tag 7
// with a host name record) is followed once.
//
// Failure lines go to the debug stream whatever its verbosity mask; the
// reason of the last failure is in error().
//
// With a credential (a PEM file an administrator of the farm issued, see
// utils/transport/ZtTlsContext.h), the stream exchanges with the
// supervisor and with other hosts go over the secure stream (ssl_tcp)
// instead of tcp, presenting the credential; the exchanges with workers
// stay tcp.  The credential is ZT_CREDENTIAL's path when the client is
// made, else none; credential() sets another.  One that cannot be used
// fails the exchange with error 2 ("openssl error: ...").
class ZtClient : public ZtBase {
 public:
  // Empty overrides, configuration read, converse time-out 30000; seeds the
  // process's random generator with the process id.
  ZtClient();
  ZtClient(const ZtClient&) = delete;
  ZtClient& operator=(const ZtClient&) = delete;
  ~ZtClient() override;

  int type() const override;  // 74
  const char* nametag() const { return "ZtClient"; }

  void conversetimeout(int ms) { m_conversetimeout = ms; }
  int conversetimeout() const { return m_conversetimeout; }
  bool rejected() const { return m_rejected; }
  const ZtError& error() const { return m_error; }
  const ZtString& logpath() const { return m_config.client_logpath(); }
  const ZtString& lastcontact() const { return m_lastcontact; }
  ZtClientConfig& config() { return m_config; }
  const ZtHostnameList& supe_list() const { return m_config.supervisor_hosts(); }

  // The login name of the real user (empty when there is none).
  static ZtString currentuser();
  // client_host_domain of a freshly read configuration, or ".".
  static ZtString currentdomain();
  // The primary MAC address, as looked up at most 10 seconds ago.
  static ZtMacAddress currentmacaddress();
  // Now on the supervisor's clock.
  static ZtTime currenttime();

  // The credential file of the secure exchanges; empty: none (tcp).
  void credential(const ZtString& path) { m_credential = path; }
  const ZtString& credential() const { return m_credential; }

  // --- exchanges with a known host
  bool converse(const ZtString& host, int port, ZtMessage& request, ZtMessage& reply);
  bool transmit(const ZtString& host, int port, ZtMessage& message);
  bool telegram(const ZtString& host, int port, ZtMessage& message);
  bool broadcast(int port, ZtMessage& message);
  // Broadcasts the request up to 6 times, 5 seconds apart, until answered;
  // then keeps every reply that arrives until 5 seconds pass without one,
  // dropping tags 0 and 5.  True when the list is not empty.
  bool poll(int port, ZtMessage& request, ZtMessageList& replies);
  // The same, up to the first reply, which is decoded into reply and judged
  // as converse judges it (the pause after tag 0 is up to 20 seconds).
  bool poll(int port, ZtMessage& request, ZtMessage& reply);
  bool converseWorker(const ZtString& host, ZtMessage& request, ZtMessage& reply);
  bool transmitWorker(const ZtString& host, ZtMessage& message);
  bool telegramWorker(const ZtString& host, ZtMessage& message);
  // converseWorker up to retries + 1 times, with a pause of 5 to 10 seconds
  // between attempts (none after a rejected one, which paused already).
  bool converseWorkerWithRetries(const ZtString& host, ZtMessage& request, ZtMessage& reply,
                                 int retries);

  // --- the supervisor
  // The supervisor of every supervisor exchange (empty: find it), used as
  // written; a port above 0 replaces the exchange's own port.
  void setSupervisor(const ZtString& host, int port = 0) {
    m_supervisor = host;
    m_supervisorPort = port;
  }
  void setDomain(const ZtString& domain) { m_domain = domain; }
  const ZtString& supervisor() const { return m_supervisor; }
  int supervisorPort() const { return m_supervisorPort; }
  const ZtString& domainOverride() const { return m_domain; }

  bool converseSupervisor(ZtMessage& request, ZtMessage& reply);
  bool converseSupervisor(const ZtString& host, ZtMessage& request, ZtMessage& reply);
  bool converseSubSupervisor(ZtMessage& request, ZtMessage& reply);
  bool converseSubSupervisor(const ZtString& host, ZtMessage& request, ZtMessage& reply);
  bool converseSubSupervisorWithRetries(ZtMessage& request, ZtMessage& reply, int retries);
  bool telegramSupervisor(ZtMessage& message);
  bool telegramSubSupervisor(ZtMessage& message);
  bool transmitSupervisor(ZtMessage& message);

  // Asks the override supervisor, else the configured hosts, which domain
  // to join (tag 402); false, sending nothing, when a domain is configured
  // or set already.  Success copies the answer into domain and makes its
  // name the domain override.
  bool joinDomain(ZtDomain& domain);
  // Converses the request with every configured host with a 4 ms time-out;
  // true when any hosts are configured.
  bool meetSupervisor(ZtMessage& request, ZtMessage& reply);
  // With configured hosts and no force: copies them into list.  Otherwise
  // 100 rounds of a discovery broadcast plus a datagram to each configured
  // host, each round waiting up to 50 ms for an answer; every supervisor
  // answering with a domain record is appended once (port 0, the record's
  // id).  False only when a send fails.
  bool findSupervisor(ZtHostnameList& list, bool force);

  // --- pauses
  // The pause after an empty or rejected reply, at most n seconds, from a
  // generator value r (0 to 2^31 - 1): 1 + floor(n * r / 2^31).
  static int backoffSeconds(int n, int r);
  // The pause between two attempts of a retrying exchange: 5 + r mod 6.
  static int retrySeconds(int r);
  // The index among n configured hosts at which a search starts:
  // floor(n * r / 2^31).
  static int startIndex(int n, int r);
  // The supervisor cache file of the current user.
  static ZtString cachePath();
  // The host that the cache file names when the cache is fresh: a regular
  // file of the current user's own that only the user may write, written
  // less than 600 seconds ago by the local clock and after the
  // configuration file was last changed, holding a dotted address or a host
  // name and nothing else.  False (host then empty) otherwise.
  static bool cachedSupervisor(ZtString& host);

  // Test seam: when set, every pause of the client calls hook with its
  // length in seconds instead of sleeping.  Returns the hook it replaces.
  using PauseHook = void (*)(int seconds);
  static PauseHook _setPauseHook(PauseHook hook);
  // Test seam: the wait of each poll try in milliseconds (5000) for the
  // polls that start after the call.  Returns the wait it replaces.
  static int _setPollWait(int ms);
  // A pause of the given length through the same hook: the API's own retry
  // loops wait with it, so that one seam covers every pause.
  static void pauseFor(int seconds);

 private:
  enum Send { kConverse, kTransmit, kTelegram };
  void stamp(ZtMessage& message) const;
  const ZtString& zeftdomain() const;
  void pause(int seconds) const;
  void line(const ZtString& text) const;
  bool broadcastTo(const ZtString& host, int port, ZtMessage& message);
  bool send(Send how, const ZtString& host, int port, ZtMessage& request, ZtMessage* reply);
  bool supervisorSearch(Send how, int port, ZtMessage& request, ZtMessage* reply, bool redirect);
  bool redirected(int port, ZtMessage& request, ZtMessage& reply, bool& result);
  bool judgeReply(ZtMessage& reply, const char* bytes, int length, ZtConnection& conn,
                  int noneBackoff, const ZtString* host, bool keepOpen = false);
  // worker: the peer is a worker, whose end must be owned by the account
  // the configuration names (worker_uid) before anything is sent.
  bool converseOn(const ZtString& host, int port, ZtMessage& request, ZtMessage& reply, bool secure,
                  bool worker = false);
  bool transmitOn(const ZtString& host, int port, ZtMessage& message, bool secure, bool worker = false);
  // Whether the far end of conn (made to host and port) is owned by the
  // worker's account when the configuration names one; when it is not,
  // says so on standard error and in error(), and nothing may be sent.
  bool workerOwns(const ZtConnection& conn, const ZtString& host, int port);
  // The secure connection this thread kept from its last exchange, when it
  // goes to host and port with the context tls and may carry another
  // exchange now (its time-out set to timeout); null otherwise.
  static std::unique_ptr<ZtConnection> takeKept(const ZtString& host, int port,
                                                const std::shared_ptr<ZtTlsContext>& tls, int timeout);
  // Keeps a secure connection after a whole exchange, for the thread's
  // next one.
  static void keep(std::unique_ptr<ZtConnection> connection, const ZtString& host, int port,
                   const std::shared_ptr<ZtTlsContext>& tls);
  // The client side of the credential, loaded once per process; null (the
  // failure told and kept) when it cannot be used.
  std::shared_ptr<ZtTlsContext> credentialContext(const ZtString& host);
  // A stream connection to the host: ssl_tcp with the credential when
  // secure, else tcp.
  std::unique_ptr<ZtConnection> connect(const ZtString& host, int port, int timeout, bool secure);

  ZtString m_supervisor;
  int m_supervisorPort = 0;
  ZtString m_domain;
  ZtClientConfig m_config;
  int m_conversetimeout;
  bool m_rejected;
  ZtString m_lastcontact;
  ZtError m_error;
  ZtString m_credential;
};

#endif
