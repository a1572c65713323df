#include "common/messaging/ZtClient.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "utils/base/ZtMonotonic.h"
#include "common/farm/ZtDomain.h"
#include "common/settings/ZtCurrentUser.h"
#include "common/settings/ZtDefaults.h"
#include "utils/diag/ZtDebug.h"
#include "utils/diag/ZtErrorNumbers.h"
#include "utils/files/ZtFile.h"
#include "utils/files/ZtPrivateFile.h"
#include "utils/net/ZtAddress.h"
#include "utils/net/ZtHostname.h"
#include "utils/net/ZtPeerAccount.h"
#include "utils/transport/ZtConnection.h"
#include "utils/transport/ZtTlsContext.h"
#include "utils/transport/ZtTlsStream.h"

namespace {

// Built-in defaults: the folder of the supervisor cache and the
// configuration file whose changes make the cache stale.
const int kCacheDirDefault = 32;
const int kConfigFileDefault = 301;
// A cache older than this many seconds is not used.
const long long kCacheLifetime = 600;
// The longest host text a cache file may hold.
const int kMaxCacheText = 255;

const int kConverseTimeout = 30000;
const int kOneWayTimeout = 30000;
// The wait of each poll try; a test may shorten it (_setPollWait).
int g_pollWait = 5000;
const int kPollTries = 6;
const int kFindRounds = 100;
const int kFindWait = 50;
const int kMeetTimeout = 4;

ZtClient::PauseHook g_pauseHook = nullptr;

// The primary MAC address goes into every message sent and every reply of
// the daemon loop; listing the interfaces (a netlink dump and the routing
// table) for each cost more than a small exchange itself.  An address
// looked up is used for this long.
const long long kMacLifetimeMs = 10000;

struct KnownMac {
  std::mutex lock;
  bool valid = false;
  long long at = 0;
  ZtMacAddress mac;
};

KnownMac& knownMac() {
  static KnownMac* k = new KnownMac;  // never destroyed: used until exit
  return *k;
}

// What a cache file may name: a dotted address or a host name.
bool cacheableHost(const ZtString& text) {
  if (ZtAddress::isaddress(text)) return true;
  int n = text.length();
  if (n == 0 || n > kMaxCacheText) return false;
  for (int i = 0; i < n; ++i) {
    char c = text.get(i);
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && (i == 0 || (c != '-' && c != '.'))) return false;
  }
  return true;
}

// A configured entry is host text, possibly "host:port" as the
// configuration lists it: its host part and its port (0 for none).
ZtHostname entryHost(const ZtHostname& entry) {
  ZtHostname h;
  h.value(entry.value());
  return h;
}

// The reply's content when it is a record of that class and number and the
// envelope names the same number; null otherwise.
template <class R>
R* contentOf(ZtMessage& reply, int type) {
  ZtPack* c = reply.content();
  if (!c || c->type() != type || reply.contenttype() != type) return nullptr;
  return dynamic_cast<R*>(c);
}

// A discovery answer counts only when it carries a domain record for the
// domain that was asked for (the request's record or its envelope).
ZtDomain* agreeingDomain(ZtMessage& answer, const ZtMessage& request) {
  ZtDomain* d = contentOf<ZtDomain>(answer, ZtType::Domain);
  if (!d || d->value().length() == 0) return nullptr;
  const ZtDomain* asked = dynamic_cast<const ZtDomain*>(request.content());
  if (asked && d->value() == asked->value()) return d;
  if (d->value() == request.zeftdomain()) return d;
  return nullptr;
}

// The secure connection of this thread's last exchange, kept for its next
// exchange with the same server and credential: over TLS a connection
// costs a handshake (a round trip more before the request, and the key
// exchange's work on both sides), which is more than a small request's
// whole exchange.  The server reads one request after another on it, and
// lets an idle one go with a close_notify, reading nothing more (see
// ZtDaemon).  A connection is kept for kKeptMs after its last exchange at
// most, and taken again only while its socket announces nothing; a
// process made by fork() never uses its parent's (the session's state
// would split in two) and lets it go without a word to the server.
struct KeptStream {
  std::unique_ptr<ZtConnection> connection;
  std::shared_ptr<ZtTlsContext> context;
  ZtString host;
  int port = 0;
  pid_t pid = 0;
  long long at = 0;
};
thread_local KeptStream t_kept;
const long long kKeptMs = 5000;

void markedLine(const ZtString& text) {
  ZtDebug& d = zt_debug_obj();
  d.lock();
  d.mark() << text << "\n";
  d.unlock();
}

}  // namespace

ZtClient::ZtClient() : m_conversetimeout(kConverseTimeout), m_rejected(false) {
  srand(static_cast<unsigned>(getpid()));
  if (const char* path = getenv("ZT_CREDENTIAL")) m_credential = path;
}

std::shared_ptr<ZtTlsContext> ZtClient::credentialContext(const ZtString& host) {
  std::string why;
  std::shared_ptr<ZtTlsContext> tls = ZtTlsContext::cachedClient(m_credential.str(), why);
  if (!tls) {
    m_error = ZtTlsStream::failure(why);
    line("ERROR: unable to establish ssl_tcp connection with " + host + " - " + m_error.value() + ".");
  }
  return tls;
}

std::unique_ptr<ZtConnection> ZtClient::connect(const ZtString& host, int port, int timeout, bool secure) {
  if (!secure) return std::make_unique<ZtConnection>(host, port, ZT_TRANSPORT_TCP, timeout);
  std::shared_ptr<ZtTlsContext> tls = credentialContext(host);
  return tls ? std::make_unique<ZtConnection>(host, port, timeout, tls) : nullptr;
}

ZtClient::~ZtClient() = default;

std::unique_ptr<ZtConnection> ZtClient::takeKept(const ZtString& host, int port,
                                                const std::shared_ptr<ZtTlsContext>& tls, int timeout) {
  KeptStream& k = t_kept;
  if (!k.connection) return nullptr;
  std::unique_ptr<ZtConnection> kept = std::move(k.connection);
  std::shared_ptr<ZtTlsContext> context = std::move(k.context);
  // A parent's session is let go here (its socket closed in this process
  // alone; nothing is sent), as is one that cannot carry this exchange.
  if (k.pid != getpid() || context != tls || k.port != port || k.host != host || zt_monotonic_ms() - k.at > kKeptMs || !kept->quiet())
    return nullptr;
  kept->timeout(timeout);
  return kept;
}

void ZtClient::keep(std::unique_ptr<ZtConnection> connection, const ZtString& host, int port,
                    const std::shared_ptr<ZtTlsContext>& tls) {
  if (!connection || !connection->quiet()) return;
  KeptStream& k = t_kept;
  k.connection = std::move(connection);
  k.context = tls;
  k.host = host;
  k.port = port;
  k.pid = getpid();
  k.at = zt_monotonic_ms();
}



int ZtClient::type() const { return 74; }

ZtString ZtClient::currentuser() { return zt_current_user(); }

ZtString ZtClient::currentdomain() {
  ZtClientConfig config;
  if (config.client_host_domain().length() == 0) return ZtString(".");
  return config.client_host_domain();
}

ZtMacAddress ZtClient::currentmacaddress() {
  KnownMac& known = knownMac();
  {
    std::lock_guard<std::mutex> hold(known.lock);
    if (known.valid && zt_monotonic_ms() - known.at < kMacLifetimeMs) return known.mac;
  }
  ZtMacAddress mac = ZtConnection::primarymacaddress();
  std::lock_guard<std::mutex> hold(known.lock);
  known.valid = true;
  known.at = zt_monotonic_ms();
  known.mac = mac;
  return mac;
}

ZtTime ZtClient::currenttime() {
  ZtTime t;
  t.setToNow();
  return t;
}

int ZtClient::backoffSeconds(int n, int r) {
  return 1 + static_cast<int>((static_cast<long long>(n) * r) >> 31);
}

int ZtClient::retrySeconds(int r) { return 5 + r % 6; }

int ZtClient::startIndex(int n, int r) {
  return static_cast<int>((static_cast<long long>(n) * r) >> 31);
}

ZtString ZtClient::cachePath() {
  return zt_default_string(kCacheDirDefault) + "/supervisor_" + zt_current_user() + ".tmp";
}

ZtClient::PauseHook ZtClient::_setPauseHook(PauseHook hook) {
  PauseHook previous = g_pauseHook;
  g_pauseHook = hook;
  return previous;
}

int ZtClient::_setPollWait(int ms) {
  const int previous = g_pollWait;
  g_pollWait = ms;
  return previous;
}

void ZtClient::pauseFor(int seconds) {
  if (g_pauseHook) return g_pauseHook(seconds);
  ZtTime::sleep_seconds(seconds);
}

void ZtClient::pause(int seconds) const { pauseFor(seconds); }

void ZtClient::line(const ZtString& text) const {
  ZtDebug& d = zt_debug_obj();
  d.lock();
  d << text << "\n";
  d.unlock();
}

const ZtString& ZtClient::zeftdomain() const {
  return m_domain.length() > 0 ? m_domain : m_config.zt_domain();
}

void ZtClient::stamp(ZtMessage& message) const {
  message.user(currentuser());
  // The host domain of this client's configuration, read when the client
  // was made: a fresh read per message cost a file read and an environment
  // capture.
  const ZtString& hostdomain = m_config.client_host_domain();
  message.domain(hostdomain.length() > 0 ? hostdomain : ZtString("."));
  message.macaddress(currentmacaddress());
  message.zeftdomain(zeftdomain());
  message.zeftregion(m_config.zt_region());
}

// --- exchanges with a known host ---------------------------------------------

bool ZtClient::converse(const ZtString& host, int port, ZtMessage& request, ZtMessage& reply) {
  return converseOn(host, port, request, reply, m_credential.length() > 0);
}

bool ZtClient::converseOn(const ZtString& host, int port, ZtMessage& request, ZtMessage& reply, bool secure,
                          bool worker) {
  m_rejected = false;
  if (host.length() == 0) return false;
  m_lastcontact = host;
  std::shared_ptr<ZtTlsContext> tls;
  if (secure && !(tls = credentialContext(host))) return false;
  // A kept secure connection whose server turns out to have let it go
  // without reading the request (see KeptStream) is followed by one made
  // afresh; a request the server may have read is never sent twice.
  std::unique_ptr<ZtConnection> made = secure ? takeKept(host, port, tls, m_conversetimeout) : nullptr;
  bool reused = made != nullptr;
  bool packed = false;
  for (;;) {
    if (!made)
      made = secure ? std::make_unique<ZtConnection>(host, port, m_conversetimeout, tls)
                    : std::make_unique<ZtConnection>(host, port, ZT_TRANSPORT_TCP, m_conversetimeout);
    ZtConnection& conn = *made;
    if (!conn.active()) {
      line("ERROR: unable to establish " + conn.stringtype() + " connection with " + host + " - " +
           conn.error().value() + ".");
      m_error = conn.error();
      return false;
    }
    if (worker && !workerOwns(conn, host, port)) return false;
    // Stamped once a peer is there to take it.
    if (!packed) {
      stamp(request);
      request.pack();
      packed = true;
    }
    int length = 0;
    std::unique_ptr<char[]> bytes;
    const bool sent = conn.send(request.packContents(), request.packSize()) > 0;
    if (sent) bytes.reset(conn.receive(length));
    if (!bytes) {
      // A kept connection that failed the send, or that its server ended
      // in order instead of answering: the request was not read.
      if (reused && (!sent || (conn.endedByPeer() && conn.error().integervalue() == ZtErr::TcpBlank))) {
        made.reset();
        reused = false;
        continue;
      }
      line(ZtString(sent ? "ERROR: unable to receive from " : "ERROR: unable to transmit to ") + host + " - " +
           conn.error().value() + ".");
      m_error = conn.error();
      return false;
    }
    const bool judged = judgeReply(reply, bytes.get(), length, conn, 10, &host, secure);
    if (secure) keep(std::move(made), host, port, tls);
    return judged;
  }
}

// The single reply of converse and poll: decoded into reply (a reply that
// does not decode must not keep the tag of an earlier one), then judged by
// its tag.  Tag 0 backs off for up to noneBackoff seconds, tag 5 writes the
// rejection line (naming host when there is one), marks the client
// rejected and backs off for up to 10 seconds; both fail.  Every other tag
// passes.  The connection is released first, unless keepOpen asks to keep
// it after a reply that passes.
bool ZtClient::judgeReply(ZtMessage& reply, const char* bytes, int length, ZtConnection& conn,
                          int noneBackoff, const ZtString* host, bool keepOpen) {
  reply.clear();
  reply.tag(ZT_MSG_NONE);
  reply.unpack(bytes, length);
  reply.address(conn.address());
  if (!keepOpen || reply.tag() == ZT_MSG_NONE || reply.tag() == ZT_MSG_REJECTED) conn.release();
  switch (reply.tag()) {
    case ZT_MSG_NONE:
      pause(backoffSeconds(noneBackoff, rand()));
      return false;
    case ZT_MSG_REJECTED:
      line(host != nullptr
               ? "ERROR: max connections reached for " + *host + " - connection rejected."
               : ZtString("ERROR: max connections reached."));
      m_rejected = true;
      m_error = conn.error();
      pause(backoffSeconds(10, rand()));
      return false;
    default:
      return true;
  }
}

bool ZtClient::transmit(const ZtString& host, int port, ZtMessage& message) {
  return transmitOn(host, port, message, m_credential.length() > 0);
}

bool ZtClient::transmitOn(const ZtString& host, int port, ZtMessage& message, bool secure, bool worker) {
  if (host.length() == 0) return false;
  m_lastcontact = host;
  std::unique_ptr<ZtConnection> made = connect(host, port, kOneWayTimeout, secure);
  if (!made) return false;
  ZtConnection& conn = *made;
  if (!conn.active()) {
    m_error = conn.error();
    return false;
  }
  if (worker && !workerOwns(conn, host, port)) return false;
  stamp(message);
  message.pack();
  int sent = conn.send(message.packContents(), message.packSize());
  m_error = conn.error();
  return sent > 0;
}

bool ZtClient::telegram(const ZtString& host, int port, ZtMessage& message) {
  if (host.length() == 0) return false;
  return broadcastTo(host, port, message);
}

bool ZtClient::broadcast(int port, ZtMessage& message) { return broadcastTo(ZtString(""), port, message); }

bool ZtClient::broadcastTo(const ZtString& host, int port, ZtMessage& message) {
  ZtConnection conn(host, port, ZT_TRANSPORT_UDP, kOneWayTimeout);
  stamp(message);
  message.pack();
  int sent = conn.send(message.packContents(), message.packSize());
  m_error = conn.error();
  return sent > 0;
}

bool ZtClient::poll(int port, ZtMessage& request, ZtMessageList& replies) {
  m_rejected = false;
  ZtConnection conn(ZtString(""), port, ZT_TRANSPORT_UDP, kOneWayTimeout);
  conn.timeout(g_pollWait);
  stamp(request);
  request.pack();
  for (int i = 0; i < kPollTries; ++i) {
    if (conn.send(request.packContents(), request.packSize()) <= 0) {
      line("ERROR: " + conn.error().value() + ".");
      m_error = conn.error();
      return false;
    }
    int length = 0;
    std::unique_ptr<char[]> bytes(conn.receive(length));
    if (!bytes) continue;
    // Answered: every reply that follows within the wait counts too.
    while (bytes) {
      std::unique_ptr<ZtMessage> m(new ZtMessage);
      m->unpack(bytes.get(), length);
      m->address(conn.address());
      if (m->tag() != ZT_MSG_NONE && m->tag() != ZT_MSG_REJECTED) replies.push(m.release());
      bytes.reset(conn.receive(length));
    }
    break;
  }
  if (replies.length() > 0) {
    conn.release();
    return true;
  }
  line("ERROR: " + conn.error().value() + ".");
  m_error = conn.error();
  return false;
}

bool ZtClient::poll(int port, ZtMessage& request, ZtMessage& reply) {
  m_rejected = false;
  ZtConnection conn(ZtString(""), port, ZT_TRANSPORT_UDP, kOneWayTimeout);
  conn.timeout(g_pollWait);
  stamp(request);
  request.pack();
  std::unique_ptr<char[]> bytes;
  int length = 0;
  for (int i = 0; i < kPollTries && !bytes; ++i) {
    if (conn.send(request.packContents(), request.packSize()) <= 0) {
      line("ERROR: " + conn.error().value() + ".");
      m_error = conn.error();
      return false;
    }
    bytes.reset(conn.receive(length));
  }
  if (!bytes) {
    line("ERROR: " + conn.error().value() + ".");
    m_error = conn.error();
    return false;
  }
  return judgeReply(reply, bytes.get(), length, conn, 20, nullptr);
}

bool ZtClient::converseWorker(const ZtString& host, ZtMessage& request, ZtMessage& reply) {
  return converseOn(host, m_config.worker_port(), request, reply, false, true);
}

bool ZtClient::transmitWorker(const ZtString& host, ZtMessage& message) {
  return transmitOn(host, m_config.worker_port(), message, false, true);
}

bool ZtClient::workerOwns(const ZtConnection& conn, const ZtString& host, int port) {
  const long long owner = m_config.worker_uid();
  if (owner < 0) return true;
  // Whoever holds the worker's port while the farm is away (a restart)
  // would hear a job's reports and answer its questions (the flight checks
  // it runs): the kernel's owner of the far end decides, asked before a
  // byte is sent.  A loopback connection is established at both ends as
  // connect() returns; a short wait covers a loaded host all the same.
  ZtPeerAccount peer;
  for (int round = 0; round < 20; ++round) {
    peer = ZtPeerAccount::ofSocket(conn.sock());
    if (peer.found() && peer.established()) break;
    usleep(10000);
  }
  if (peer.found() && peer.established() && static_cast<long long>(peer.uid()) == owner) return true;
  const std::string who = !peer.found()        ? "an owner the kernel does not tell"
                          : !peer.established() ? "a connection already closing"
                                                : "uid " + std::to_string(peer.uid());
  m_error = ZtError(ZtErr::ConnectReason);
  m_error.set("ERROR", ZtString((host.str() + ":" + std::to_string(port) + " is not this job's worker: " + who +
                                 " holds it, not the farm's account (uid " + std::to_string(owner) +
                                 "); nothing sent").c_str()));
  line("ERROR: " + m_error.value() + ".");
  return false;
}

bool ZtClient::telegramWorker(const ZtString& host, ZtMessage& message) {
  return telegram(host, m_config.worker_port(), message);
}

bool ZtClient::converseWorkerWithRetries(const ZtString& host, ZtMessage& request,
                                         ZtMessage& reply, int retries) {
  bool ok = false;
  for (int i = 1; i <= retries + 1; ++i) {
    srand(static_cast<unsigned>(time(nullptr)));
    int wait = retrySeconds(rand());
    ok = converseWorker(host, request, reply);
    if (ok) return true;
    markedLine(ZtString("WARNING: converseWorker() attempt[") + i + "/" + (retries + 1) +
               "] to worker[" + host + "] failed (worker down?)");
    if (i <= retries && !m_rejected) {
      markedLine(ZtString("WARNING:: retrying in [") + wait + "] seconds.");
      pause(wait);
    }
  }
  return ok;
}

// --- the supervisor -----------------------------------------------------------

bool ZtClient::send(Send how, const ZtString& host, int port, ZtMessage& request,
                    ZtMessage* reply) {
  switch (how) {
    case kConverse: return converse(host, port, request, *reply);
    case kTransmit: return transmit(host, port, request);
    case kTelegram: return telegram(host, port, request);
  }
  return false;
}

bool ZtClient::redirected(int port, ZtMessage& request, ZtMessage& reply, bool& result) {
  if (reply.tag() != ZT_MSG_REDIRECT) return false;
  ZtHostname* to = contentOf<ZtHostname>(reply, ZtType::Hostname);
  if (!to) {
    result = false;
    return true;
  }
  // Taken before the reply is reused by the next exchange.
  const ZtString host = to->host();
  result = converse(host, port, request, reply);
  return true;
}

bool ZtClient::cachedSupervisor(ZtString& host) {
  long long written = 0;
  bool fresh = zt_private_file_read(cachePath(), kMaxCacheText, host, &written) &&
               cacheableHost(host) &&
               ZtFile::modified(zt_default_string(kConfigFileDefault)) < written &&
               // The local clock, as the file system stamps the file.
               static_cast<long long>(time(nullptr)) - written < kCacheLifetime;
  if (!fresh) host = "";
  return fresh;
}

bool ZtClient::supervisorSearch(Send how, int port, ZtMessage& request, ZtMessage* reply,
                                bool redirect) {
  request.zeftdomain(zeftdomain());
  if (m_supervisor.length() > 0)
    return send(how, m_supervisor, m_supervisorPort > 0 ? m_supervisorPort : port, request, reply);

  ZtHostnameList& hosts = m_config.supervisor_hosts();
  if (redirect && hosts.length() == 0 && m_config.zt_domain().length() == 0 &&
      m_domain.length() == 0) {
    std::fprintf(stderr,
                 "WARNING: zt_supervisor/zt_domain undefined in zt.conf or "
                 "ZT_SUPERVISOR/ZT_DOMAIN undefined in  environment.\n");
    return false;
  }

  bool result = false;
  const int n = hosts.length();
  if (n > 0) {
    const int start = startIndex(n, rand());
    for (int k = 0; k < n; ++k) {
      const ZtHostname entry = entryHost(*hosts.get((start + k) % n));
      bool ok = send(how, entry.host(), entry.port() ? entry.port() : port, request, reply);
      if (redirect && redirected(port, request, *reply, result)) return result;
      if (ok) return true;
    }
  }

  ZtString cached;
  if (cachedSupervisor(cached)) {
    bool ok = send(how, cached, port, request, reply);
    if (redirect && redirected(port, request, *reply, result)) return result;
    if (ok) return true;
  }

  if (m_config.zt_domain().length() == 0 && m_domain.length() == 0) return false;
  ZtMessage ask(ZT_MSG_FIND_SUPERVISOR);
  ask.zeftdomain(zeftdomain());
  ask.zeftregion(m_config.zt_region());
  ask.content(std::make_unique<ZtDomain>(m_config.zt_domain(), m_config.zt_region()));
  ZtMessage answer;
  if (!poll(port, ask, answer)) return false;
  if (!agreeingDomain(answer, ask)) return false;
  const ZtString found = answer.address().stringvalue();
  bool listed = false;
  for (int i = 0; i < hosts.length() && !listed; ++i)
    listed = entryHost(*hosts.get(i)).host() == found;
  if (!listed) hosts.push(std::make_unique<ZtHostname>(found));
  zt_private_file_write(cachePath(), found);
  bool ok = send(how, found, port, request, reply);
  if (redirect && redirected(port, request, *reply, result)) return result;
  return ok;
}

bool ZtClient::converseSupervisor(ZtMessage& request, ZtMessage& reply) {
  return supervisorSearch(kConverse, m_config.supervisor_port(), request, &reply, true);
}

bool ZtClient::converseSupervisor(const ZtString& host, ZtMessage& request, ZtMessage& reply) {
  if (converse(host, m_config.supervisor_port(), request, reply)) return true;
  return converseSupervisor(request, reply);
}

bool ZtClient::converseSubSupervisor(ZtMessage& request, ZtMessage& reply) {
  return supervisorSearch(kConverse, m_config.supervisor_sub_port(), request, &reply, true);
}

bool ZtClient::converseSubSupervisor(const ZtString& host, ZtMessage& request,
                                     ZtMessage& reply) {
  if (converse(host, m_config.supervisor_sub_port(), request, reply)) return true;
  return converseSubSupervisor(request, reply);
}

bool ZtClient::converseSubSupervisorWithRetries(ZtMessage& request, ZtMessage& reply,
                                                int retries) {
  bool ok = false;
  for (int i = 1; i <= retries + 1; ++i) {
    srand(static_cast<unsigned>(time(nullptr)));
    int wait = retrySeconds(rand());
    ok = converseSubSupervisor(request, reply);
    if (ok) return true;
    markedLine(ZtString("WARNING: converseSubSupervisor() attempt[") + i + "/" + (retries + 1) +
               "] failed (supervisor down?).");
    if (i <= retries && !m_rejected) {
      markedLine(ZtString("WARNING:: retrying in [") + wait + "] seconds.");
      pause(wait);
    }
  }
  return ok;
}

bool ZtClient::telegramSupervisor(ZtMessage& message) {
  return supervisorSearch(kTelegram, m_config.supervisor_port(), message, nullptr, false);
}

bool ZtClient::telegramSubSupervisor(ZtMessage& message) {
  return supervisorSearch(kTelegram, m_config.supervisor_sub_port(), message, nullptr, false);
}

bool ZtClient::transmitSupervisor(ZtMessage& message) {
  return supervisorSearch(kTransmit, m_config.supervisor_port(), message, nullptr, false);
}

bool ZtClient::joinDomain(ZtDomain& domain) {
  if (m_config.zt_domain().length() > 0 || m_domain.length() > 0) return false;
  ZtMessage request(ZT_MSG_JOIN_DOMAIN);
  ZtMessage reply;
  const int port = m_config.supervisor_port();
  auto take = [&]() {
    ZtDomain* d = contentOf<ZtDomain>(reply, ZtType::Domain);
    if (!d) return false;
    domain.copy(*d);
    m_domain = d->value();
    return true;
  };
  if (m_supervisor.length() > 0)
    return converse(m_supervisor, m_supervisorPort > 0 ? m_supervisorPort : port, request, reply) && take();
  ZtHostnameList& hosts = m_config.supervisor_hosts();
  const int n = hosts.length();
  if (n == 0) return false;
  const int start = startIndex(n, rand());
  for (int k = 0; k < n; ++k) {
    const ZtHostname entry = entryHost(*hosts.get((start + k) % n));
    if (converse(entry.host(), entry.port() ? entry.port() : port, request, reply) && take())
      return true;
  }
  return false;
}

bool ZtClient::meetSupervisor(ZtMessage& request, ZtMessage& reply) {
  ZtHostnameList& hosts = m_config.supervisor_hosts();
  if (hosts.length() == 0) return false;
  const int saved = m_conversetimeout;
  m_conversetimeout = kMeetTimeout;
  for (int i = 0; i < hosts.length(); ++i) {
    const ZtHostname entry = entryHost(*hosts.get(i));
    converse(entry.host(), entry.port() ? entry.port() : m_config.supervisor_port(), request,
             reply);
  }
  m_conversetimeout = saved;
  return true;
}

bool ZtClient::findSupervisor(ZtHostnameList& list, bool force) {
  ZtHostnameList& hosts = m_config.supervisor_hosts();
  if (hosts.length() > 0 && !force) {
    list.copy(hosts);
    line(ZtString("INFO: findSupervisor() skipping detection... returning supervisor_host "
                  "defined in zt.conf"));
    return true;
  }
  const int port = m_config.supervisor_port();
  ZtMessage request(ZT_MSG_FIND_SUPERVISOR);
  request.content(std::make_unique<ZtDomain>(zeftdomain(), m_config.zt_region()));
  ZtConnection conn(ZtString(""), port, ZT_TRANSPORT_UDP, kOneWayTimeout);
  conn.timeout(kFindWait);
  stamp(request);
  request.pack();
  for (int round = 0; round < kFindRounds; ++round) {
    for (int i = -1; i < hosts.length(); ++i) {
      // The broadcast first, then each configured host on the supervisor
      // port.  An answer makes its sender the connection's peer, so the
      // port is set again for every send.
      conn.host(i < 0 ? ZtString("") : entryHost(*hosts.get(i)).host());
      conn.port(port);
      if (conn.send(request.packContents(), request.packSize()) <= 0) {
        line("ERROR: " + conn.error().value() + ".");
        m_error = conn.error();
        return false;
      }
    }
    int length = 0;
    std::unique_ptr<char[]> bytes(conn.receive(length));
    if (!bytes) continue;
    ZtMessage answer;
    answer.unpack(bytes.get(), length);
    answer.address(conn.address());
    ZtDomain* d = agreeingDomain(answer, request);
    if (!d) continue;
    const ZtString from = answer.address().stringvalue();
    bool listed = false;
    for (int i = 0; i < list.length() && !listed; ++i)
      listed = list.get(i) && entryHost(*list.get(i)).host() == from;
    if (!listed) list.push(std::make_unique<ZtHostname>(from, 0, d->id()));
  }
  return true;
}
