// The web monitor's HTTP side: who is asking, sessions, the routes.  See
// FarmWeb.h.  Every response carries a strict Content-Security-Policy; the
// page's script writes what users wrote as text only.
#include "web/FarmWeb.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "Farm.h"
#include "common/job/ZtBumpCommand.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtModifyCommand.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtWorkId.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "common/messaging/ZtResult.h"
#include "utils/diag/ZtError.h"
#include "web/WebAssets.h"
#include "web/WebGzip.h"
#include "web/WebPeer.h"
#include "web/WebReply.h"

using nlohmann::json;

namespace {

constexpr const char* kCookie = "ztweb";
constexpr size_t kMaxBody = 64 * 1024;
constexpr size_t kMaxSessions = 1000;
// Sessions one account holds at most: its oldest goes for a new one, never
// another account's.
constexpr size_t kSessionsPerAccount = 16;
// Connections at once: in all; of one account on this machine; of sockets
// whose owner the kernel did not name; of one address beyond this host.
// An account that holds its share idle keeps out only itself.
constexpr unsigned kMaxConnections = 256;
constexpr int kConnectionsPerAccount = 32;
constexpr int kConnectionsUnknown = 8;
constexpr int kConnectionsPerAddress = 16;
// Actions of one request at most (each job is judged on its own).
constexpr size_t kMaxActed = 1000;
// Bodies smaller than this go as they are.
constexpr size_t kGzipFrom = 1024;
constexpr auto kSessionLife = std::chrono::hours(12);
// A browser elsewhere shows a sign-in code that zt web, run by its user,
// confirms within 5 minutes (ZTFARM_WEB_LOGIN_SECONDS: fewer, for tests).
// Browsers waiting to be signed in: in all, and from one address.
constexpr size_t kMaxSignins = 256;
constexpr size_t kSigninsPerPeer = 8;
// No script but the page's own files, no inline script or style, nothing
// framed, no form posts anywhere, no other origin reached.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

std::string randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  size_t got = 0;
  while (got < bytes) {
    const ssize_t n = getrandom(&raw[got], bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Equal texts, in a time that does not tell how much of them matched.
bool sameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char d = 0;
  for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

std::string cookieValue(MHD_Connection* c, const std::string& name) {
  const char* v = MHD_lookup_connection_value(c, MHD_COOKIE_KIND, name.c_str());
  return v ? v : "";
}

// The pages' own files, served to anyone: no page, nothing of the farm's.
bool isAsset(const std::string& url) {
  static const char* const kAssets[] = {"/monitor.css", "/common.js", "/jobs.js", "/job.js", "/farm.js",
                                        "/signin.js", "/favicon.svg", "/favicon.ico"};
  return std::find_if(std::begin(kAssets), std::end(kAssets), [&](const char* a) { return url == a; }) !=
         std::end(kAssets);
}

std::string header(MHD_Connection* c, const char* name) {
  const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
  return v ? v : "";
}

std::string argument(MHD_Connection* c, const char* name) {
  const char* v = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, name);
  return v ? v : "";
}

// A whole PEM file; false when it cannot be read.
bool readPem(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad() && !out.empty() && out.size() < 1024 * 1024;
}

int wholeNumber(const std::string& s) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(s);
}

MHD_Result onRequest(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                     const char* upload, size_t* uploadSize, void** state) {
  return static_cast<FarmWeb*>(cls)->handle(c, url, method, upload, uploadSize, state) ? MHD_YES : MHD_NO;
}

}  // namespace

struct FarmWeb::Exchange {
  std::string body;
  bool tooLarge = false;
};


namespace {

void completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
  delete static_cast<FarmWeb::Exchange*>(*state);
  *state = nullptr;
}

void freeText(void* text) { delete static_cast<std::string*>(text); }

void connectionNotice(void* cls, MHD_Connection* c, void** context, MHD_ConnectionNotificationCode code) {
  auto* web = static_cast<FarmWeb*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    *context = fd ? web->takePending(fd->connect_fd) : nullptr;
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    web->closed(static_cast<FarmWeb::Peer*>(*context));
    *context = nullptr;
  }
}

}  // namespace

struct FarmWeb::Peer {
  std::string key;  // "account N", "unknown", or "address A"
  WebPeer who;      // as the kernel named the socket's owner at accept
};

void FarmWeb::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (m_stopping || (p[1].revents & POLLIN)) return;
    if (!(p[0].revents & POLLIN)) continue;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const int fd = accept4(m_listen, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors, say: a pause, not a spin.
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) poll(nullptr, 0, 100);
      continue;
    }
    accepted(fd, reinterpret_cast<const sockaddr*>(&from), length);
  }
}

void FarmWeb::accepted(int fd, const sockaddr* from, unsigned length) {
  // Who it is, asked of the kernel now, while the socket is surely open.
  auto* peer = new Peer;
  peer->who = webPeerOf(fd);
  int limit = kConnectionsPerAddress;
  if (peer->who.known) {
    peer->key = "account " + std::to_string(peer->who.uid);
    limit = kConnectionsPerAccount;
  } else if (peer->who.local) {
    peer->key = "unknown";
    limit = kConnectionsUnknown;
  } else {
    const auto* in = reinterpret_cast<const sockaddr_in*>(from);
    peer->key = "address " + std::to_string(ntohl(in->sin_addr.s_addr));
  }
  {
    std::lock_guard<std::mutex> lock(m_peersMutex);
    int& held = m_peerConnections[peer->key];
    if (held >= limit) {
      if (held == 0) m_peerConnections.erase(peer->key);
      delete peer;
      peer = nullptr;
    } else {
      ++held;
      m_pending[fd] = peer;
    }
  }
  if (!peer) {
    // Over its share: told so plainly (over HTTP), and closed.
    if (!m_options.tls) {
      static const char kBusy[] =
          "HTTP/1.1 429 Too Many Requests\r\nContent-Type: text/plain\r\nConnection: close\r\n"
          "Content-Length: 56\r\n\r\ntoo many connections of this account to the web monitor\n";
      (void)!send(fd, kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    close(fd);
    return;
  }
  if (MHD_add_connection(m_daemon, fd, from, length) != MHD_YES) {
    // The library closed the socket; what it counted is given back.
    Peer* left = takePending(fd);
    if (left) closed(left);
  }
}

FarmWeb::Peer* FarmWeb::takePending(int fd) {
  std::lock_guard<std::mutex> lock(m_peersMutex);
  auto it = m_pending.find(fd);
  if (it == m_pending.end()) return nullptr;
  Peer* p = it->second;
  m_pending.erase(it);
  return p;
}

void FarmWeb::closed(Peer* p) {
  if (!p) return;
  {
    std::lock_guard<std::mutex> lock(m_peersMutex);
    auto it = m_peerConnections.find(p->key);
    if (it != m_peerConnections.end() && --it->second <= 0) m_peerConnections.erase(it);
  }
  delete p;
}

FarmWeb::FarmWeb(Farm& farm, const Options& options) : m_farm(farm), m_options(options) {}

FarmWeb::~FarmWeb() { stop(); }

bool FarmWeb::start(std::string& error) {
  m_backend = m_farm.backendName();
  m_logFolder = m_farm.logFolder();
  if (const char* life = std::getenv("ZTFARM_WEB_LOGIN_SECONDS")) {
    const int seconds = wholeNumber(life);
    if (seconds > 0 && seconds < 300) m_passLife = std::chrono::seconds(seconds);
  }
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(m_options.port));
  at.sin_addr.s_addr = htonl(m_options.address);
  // Connections are accepted here, not by the library: each is counted
  // against its account (or its address) before it is served.
  m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (m_listen < 0 || setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(m_listen, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || listen(m_listen, 128) != 0) {
    const int saved = errno;
    error = "cannot listen on port " + std::to_string(m_options.port) + " for the web monitor: " +
            std::strerror(saved);
    if (m_listen >= 0) close(m_listen);
    m_listen = -1;
    return false;
  }
  sockaddr_in bound{};
  socklen_t boundLength = sizeof bound;
  getsockname(m_listen, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  m_port = ntohs(bound.sin_port);
  if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("the web monitor cannot make a pipe: ") + std::strerror(errno);
    close(m_listen);
    m_listen = -1;
    return false;
  }
  // A thread per connection: a live update waits on its own thread, and a
  // browser that stops reading holds that thread alone.  Idle connections
  // close after a minute; the live updates send a comment every 10 s.
  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_NO_LISTEN_SOCKET |
                   MHD_USE_ITC;
  std::string cert, key;
  if (m_options.tls) {
    if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
      error = "the web monitor cannot serve HTTPS: this libmicrohttpd was built without TLS";
      return false;
    }
    if (!readPem(m_options.certFile, cert) || !readPem(m_options.keyFile, key)) {
      error = "the web monitor cannot read its certificate " + m_options.certFile + " or key " + m_options.keyFile;
      return false;
    }
    flags |= MHD_USE_TLS;
    m_scheme = "https";
  }
  // TLS 1.2 and later only, as the farm's own port.
  static const char* const kTlsVersions = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";
  m_daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &onRequest, this, MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
      MHD_OPTION_CONNECTION_TIMEOUT, 60u, MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(256 * 1024),
      MHD_OPTION_NOTIFY_COMPLETED, &completed, nullptr, MHD_OPTION_NOTIFY_CONNECTION, &connectionNotice, this,
      m_options.tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, cert.c_str(), MHD_OPTION_HTTPS_MEM_KEY,
      key.c_str(), MHD_OPTION_HTTPS_PRIORITIES, kTlsVersions, MHD_OPTION_END);
  // The key is not kept beyond the library's own copy.
  std::fill(key.begin(), key.end(), '\0');
  if (!m_daemon) {
    error = "cannot start the web monitor's server on port " + std::to_string(m_port) + ": " + std::strerror(errno);
    close(m_listen);
    m_listen = -1;
    return false;
  }
  m_acceptor = std::thread([this] { acceptLoop(); });
  const std::uint32_t a = m_options.address;
  m_hostName = std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
               "." + std::to_string(a & 255);
  m_farm.betweenRounds([this] {
    m_loop.drain(8);
    look();
  });
  m_farm.webLogin([this](const ZtCaller& caller, const std::string& code, std::string& answer, std::string& why) {
    return mint(caller, code, answer, why);
  });
  m_watcher = std::thread([this] { watch(); });
  return true;
}

void FarmWeb::stop() {
  if (!m_daemon) return;
  m_stopping = true;
  m_changed.notify_all();
  m_handed.notify_all();
  m_loop.close();
  if (m_wake[1] >= 0) (void)!write(m_wake[1], "x", 1);
  if (m_acceptor.joinable()) m_acceptor.join();
  for (int& fd : {std::ref(m_listen), std::ref(m_wake[0]), std::ref(m_wake[1])}) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  MHD_stop_daemon(m_daemon);
  m_daemon = nullptr;
  if (m_watcher.joinable()) m_watcher.join();
  m_farm.betweenRounds(nullptr);
  m_farm.webLogin(nullptr);
}

namespace {

// A stream of server-sent events: next() answers what to send next (empty
// while nothing is new), with stop set once the stream has ended.
// gzip: each piece compressed and flushed as it is sent.
MHD_Response* eventStream(std::function<std::string(bool& stop)> next, bool gzip) {
  struct Stream {
    std::function<std::string(bool&)> next;
    std::string pending;
    size_t at = 0;
    std::unique_ptr<WebGzip> gzip;
    bool ending = false;
  };
  auto* st = new Stream{std::move(next), {}, 0, gzip ? std::make_unique<WebGzip>() : nullptr};
  MHD_Response* response = MHD_create_response_from_callback(
      MHD_SIZE_UNKNOWN, 16 * 1024,
      [](void* cls, uint64_t, char* buf, size_t max) -> ssize_t {
        auto* st = static_cast<Stream*>(cls);
        while (st->at >= st->pending.size()) {
          if (st->ending) return MHD_CONTENT_READER_END_OF_STREAM;
          bool stop = false;
          st->pending = st->next(stop);
          st->at = 0;
          if (st->gzip) {
            st->pending = st->gzip->add(st->pending, stop);
            st->ending = stop || st->pending.empty();
          } else if (stop) {
            return MHD_CONTENT_READER_END_OF_STREAM;
          }
        }
        const size_t n = std::min(max, st->pending.size() - st->at);
        std::memcpy(buf, st->pending.data() + st->at, n);
        st->at += n;
        return static_cast<ssize_t>(n);
      },
      st, [](void* cls) { delete static_cast<Stream*>(cls); });
  if (!response) delete st;
  return response;
}

}  // namespace

bool FarmWeb::session(const std::string& cookie, const WebPeer& peer, Session& s, std::string& id, bool& fresh) {
  std::lock_guard<std::mutex> lock(m_sessionsMutex);
  const auto now = std::chrono::steady_clock::now();
  auto it = cookie.empty() ? m_sessions.end() : m_sessions.find(cookie);
  // A session is the account's that opened it: another account's browser
  // with the same cookie starts its own.  One a one-time address opened is
  // its caller's in any browser that holds the cookie.
  if (it != m_sessions.end() && now - it->second.seen < kSessionLife &&
      (it->second.byAddress || (peer.known && it->second.uid == peer.uid))) {
    it->second.seen = now;
    id = cookie;
    fresh = false;
    s = it->second;
    return true;
  }
  if (!peer.known) return false;
  makeRoom(peer.uid);
  s = Session{};
  s.user = peer.user;
  s.uid = peer.uid;
  s.token = randomHex(16);
  s.seen = now;
  id = randomHex(16);
  fresh = true;
  m_sessions[id] = s;
  return true;
}

void FarmWeb::makeRoom(unsigned uid) {
  const auto oldestOf = [this](unsigned who) {
    auto oldest = m_sessions.end();
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
      if (it->second.uid == who && (oldest == m_sessions.end() || it->second.seen < oldest->second.seen)) oldest = it;
    return oldest;
  };
  std::map<unsigned, size_t> held;
  for (const auto& e : m_sessions) ++held[e.second.uid];
  if (held[uid] >= kSessionsPerAccount) {
    m_sessions.erase(oldestOf(uid));
    return;
  }
  if (m_sessions.size() < kMaxSessions) return;
  // Full: the account that holds the most gives up its oldest.
  unsigned most = uid;
  for (const auto& h : held)
    if (h.second > held[most]) most = h.first;
  auto oldest = oldestOf(most);
  if (oldest != m_sessions.end()) m_sessions.erase(oldest);
}

namespace {

// A sign-in code as typed: its letters and digits, upper case.
std::string plainCode(const std::string& text) {
  std::string out;
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c)) && out.size() < 64)
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// 12 characters of an alphabet without look-alikes (about 59 bits), in
// groups of four.
std::string newCode() {
  static const char kLetters[] = "23456789ABCDEFGHJKMNPQRSTVWXYZ";
  const std::string raw = randomHex(12);
  std::string out;
  for (size_t i = 0; i < 12; ++i) {
    if (i && i % 4 == 0) out += '-';
    const unsigned v = static_cast<unsigned>(std::stoul(raw.substr(2 * i, 2), nullptr, 16));
    out += kLetters[v % (sizeof kLetters - 1)];
  }
  return out;
}

}  // namespace

bool FarmWeb::mint(const ZtCaller& caller, const std::string& code, std::string& answer, std::string& why) {
  if (!caller.known()) {
    why = "the caller is not known";
    return false;
  }
  if (!m_daemon) {
    why = "the web monitor is not serving";
    return false;
  }
  if (code.empty()) {
    // Listening on every address, the address a browser elsewhere reaches
    // is the machine's name.
    std::string host = m_hostName;
    if (m_options.address == 0) {
      char name[256] = {};
      if (gethostname(name, sizeof name - 1) == 0 && name[0]) host = name;
    }
    answer = m_scheme + "://" + host + ":" + std::to_string(m_port) + "/";
    return true;
  }
  const std::string asked = plainCode(code);
  std::lock_guard<std::mutex> lock(m_sessionsMutex);
  const auto now = std::chrono::steady_clock::now();
  // Every code is compared in full (no early end tells how much of one
  // matched).
  auto found = m_signins.end();
  for (auto it = m_signins.begin(); it != m_signins.end(); ++it)
    if (sameSecret(plainCode(it->code), asked)) found = it;
  if (found == m_signins.end() || found->until <= now || found->confirmed) {
    why = "no browser shows the code " + code.substr(0, 32) +
          ": it was used already, has expired or was never shown (open the web monitor again for a new one)";
    return false;
  }
  found->confirmed = true;
  found->caller = caller;
  answer = "the browser that shows " + found->code + " now acts as " + caller.user;
  return true;
}

bool FarmWeb::signinStart(const std::string& cookie, const std::string& from, std::string& id, std::string& code) {
  std::lock_guard<std::mutex> lock(m_sessionsMutex);
  const auto now = std::chrono::steady_clock::now();
  m_signins.erase(std::remove_if(m_signins.begin(), m_signins.end(), [&](const Signin& x) { return x.until <= now; }),
                  m_signins.end());
  for (const Signin& x : m_signins)
    if (!cookie.empty() && sameSecret(x.id, cookie) && !x.confirmed) {
      id = x.id;
      code = x.code;
      return false;
    }
  // One address holds a few waiting at most (its oldest goes), all of them
  // a bounded number.
  size_t held = 0;
  for (const Signin& x : m_signins) held += x.from == from;
  if (held >= kSigninsPerPeer) {
    m_signins.erase(std::find_if(m_signins.begin(), m_signins.end(), [&](const Signin& x) { return x.from == from; }));
  } else if (m_signins.size() >= kMaxSignins) {
    m_signins.erase(m_signins.begin());
  }
  Signin x;
  x.id = randomHex(16);
  x.code = newCode();
  x.from = from;
  x.until = now + m_passLife;
  m_signins.push_back(x);
  id = x.id;
  code = x.code;
  return true;
}

std::string FarmWeb::signinState(const std::string& cookie, Session& s, std::string& id) {
  std::lock_guard<std::mutex> lock(m_sessionsMutex);
  const auto now = std::chrono::steady_clock::now();
  auto found = m_signins.end();
  for (auto it = m_signins.begin(); it != m_signins.end(); ++it)
    if (!cookie.empty() && sameSecret(it->id, cookie)) found = it;
  if (found == m_signins.end()) return "unknown";
  if (found->until <= now) {
    m_signins.erase(found);
    return "expired";
  }
  if (!found->confirmed) return "waiting";
  const ZtCaller caller = found->caller;
  m_signins.erase(found);
  makeRoom(caller.uid);
  s = Session{};
  s.user = caller.user;
  s.uid = caller.uid;
  s.proof = caller.proof;
  s.byAddress = true;
  s.token = randomHex(16);
  s.seen = now;
  id = randomHex(16);
  m_sessions[id] = s;
  return "open";
}

namespace {

MHD_Result collectArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* args = static_cast<std::map<std::string, std::string>*>(cls);
  if (key && args->size() < 32) (*args)[key] = value ? value : "";
  return MHD_YES;
}

std::map<std::string, std::string> arguments(MHD_Connection* c) {
  std::map<std::string, std::string> args;
  MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, &collectArgument, &args);
  return args;
}

}  // namespace

int FarmWeb::handle(MHD_Connection* c, const std::string& url, const std::string& method, const char* upload,
                    size_t* uploadSize, void** state) {
  if (*state == nullptr) {
    *state = new Exchange;
    return 1;
  }
  Exchange& ex = *static_cast<Exchange*>(*state);
  if (*uploadSize > 0) {
    if (ex.body.size() + *uploadSize > kMaxBody) ex.tooLarge = true;
    else ex.body.append(upload, *uploadSize);
    *uploadSize = 0;
    return 1;
  }
  Reply r;
  // Who it is: as the kernel named the socket's owner when it was accepted.
  WebPeer peer;
  const MHD_ConnectionInfo* context = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (context && context->socket_context) peer = static_cast<const Peer*>(context->socket_context)->who;
  const std::string host = header(c, MHD_HTTP_HEADER_HOST);
  const std::string port = ":" + std::to_string(m_port);
  std::string sessionId;
  bool fresh = false;
  Session s;
  // Over HTTPS the certificate stands for the name the browser asked for;
  // over plain HTTP only this machine's names are answered (a page of
  // another site reaching this port under a name of its own is not).
  const bool named = m_options.tls || host == "127.0.0.1" + port || host == "localhost" + port ||
                     host == m_hostName + port;
  const bool gzip = WebGzip::accepted(header(c, "Accept-Encoding"));
  enum class Stream { None, View, Job, Log } stream = Stream::None;
  auto viewFollow = std::make_shared<ViewFollow>();
  auto jobFollow = std::make_shared<JobFollow>();
  if (!peer.local && !m_options.tls) {
    r = Reply::error(403, "ztfarm's web monitor serves browsers on this machine only");
  } else if (!named) {
    r = Reply::error(421, "this server answers for 127.0.0.1" + port + " and localhost" + port);
  } else if (method != "GET" && method != "POST") {
    r = Reply::error(405, "GET or POST");
  } else if (ex.tooLarge) {
    r = Reply::error(413, "the request is too large");
  } else if (url == "/login") {
    // The one-time addresses of old: one made by another account could be
    // opened in this browser.  A browser signs in by the code it shows.
    r = Reply::error(410, "sign in by the code the web monitor shows: open it and run zt web CODE");
  } else if (url == "/signin" && method == "GET") {
    r = page("/signin.html", s);
  } else if (url == "/api/signin") {
    // A browser without a session: a code of its own, bound to a cookie of
    // its own, that its user confirms with zt web; then its session.
    const std::string cookie = cookieValue(c, signinCookie());
    const Peer* who = context && context->socket_context ? static_cast<const Peer*>(context->socket_context) : nullptr;
    if (method == "POST") {
      std::string id, code;
      if (signinStart(cookie, who ? who->key : "unknown", id, code))
        r.headers.emplace_back("Set-Cookie", signinCookie() + "=" + id + "; Path=/; HttpOnly; SameSite=Strict" +
                                                 (m_options.tls ? "; Secure" : "") + "; Max-Age=" +
                                                 std::to_string(m_passLife.count()));
      r.body = json({{"code", code}}).dump();
    } else {
      const std::string state = signinState(cookie, s, sessionId);
      fresh = state == "open";
      r.body = json({{"state", state}}).dump();
    }
  } else if (url == "/metrics" && method == "GET" && peer.local) {
    // A scraper on this machine; one elsewhere needs a session.
    r = metrics(header(c, "Accept").find("application/openmetrics-text") != std::string::npos);
  } else if (method == "GET" && isAsset(url)) {
    // The pages' code, style and icon are the same for everyone.
    r = page(url, s);
  } else if (!session(cookieValue(c, kCookie), peer, s, sessionId, fresh)) {
    if (!peer.local && method == "GET" && url.rfind("/api/", 0) != 0 && url != "/metrics") {
      r = Reply::error(303, "sign in first");
      r.headers.emplace_back("Location", "/signin");
    } else {
      r = Reply::error(401, peer.local ? "the account that owns the browser's connection is not known"
                                       : "no session: open the web monitor and sign in with zt web CODE");
    }
  } else if (url == "/metrics" && method == "GET") {
    r = metrics(header(c, "Accept").find("application/openmetrics-text") != std::string::npos);
  } else {
    const bool api = url.rfind("/api/", 0) == 0;
    if (api && fresh) {
      r = Reply::error(401, "no session: load the page again");
    } else if (method == "POST" && url == "/api/action") {
      // The token went to this session's page alone: a form or a script of
      // another site cannot send it.
      if (!sameSecret(header(c, "X-Zt-Token"), s.token)) r = Reply::error(403, "the session token is missing or wrong");
      else r = action(ex.body, s);
    } else if (method != "GET") {
      r = Reply::error(405, "GET");
    } else if (url == "/api/session") {
      r = Reply::json(200, {{"user", s.user}, {"token", s.token}});
    } else if (url == "/api/jobs" || url == "/api/events") {
      // A page of the jobs: its window now, or followed.
      interest();
      std::string why;
      if (!viewOf(arguments(c), s.user, viewFollow->view, why)) {
        r = Reply::error(400, why);
      } else if (url == "/api/events") {
        stream = Stream::View;
      } else {
        std::unique_lock<std::mutex> lock(m_snapMutex);
        firstLook(lock);
        viewFollow->version = m_version;
        r.body = viewUpdate(*viewFollow);
      }
    } else if (url == "/api/job") {
      r = jobJson(wholeNumber(argument(c, "id")), s);
    } else if (url == "/api/job-events") {
      jobFollow->id = wholeNumber(argument(c, "id"));
      jobFollow->session = s;
      if (jobFollow->id <= 0) r = Reply::error(400, "not a job id");
      else stream = Stream::Job;
    } else if (url == "/api/log") {
      r = logJson(wholeNumber(argument(c, "id")), argument(c, "item"), argument(c, "stderr") == "1", s);
    } else if (url == "/api/log-events") {
      const int id = wholeNumber(argument(c, "id"));
      const std::string item = argument(c, "item");
      if (id <= 0 || item.empty()) {
        r = Reply::error(400, "a log is a job id and an item");
      } else {
        stream = Stream::Log;
        r.follow = std::make_shared<LogFollow>();
        r.follow->id = id;
        r.follow->item = item;
        r.follow->err = argument(c, "stderr") == "1";
        r.follow->session = s;
      }
    } else if (url == "/api/farm") {
      interest();
      r = farmJson();
    } else {
      r = page(url, s);
    }
  }
  MHD_Response* response = nullptr;
  bool zipped = false;
  if (stream != Stream::None) {
    // A watcher is counted while its stream lasts.
    struct Watch {
      explicit Watch(FarmWeb* w) : web(w) { ++web->m_watchers; }
      ~Watch() { --web->m_watchers; }
      Watch(const Watch&) = delete;
      Watch& operator=(const Watch&) = delete;
      FarmWeb* web;
    };
    auto watch = std::make_shared<Watch>(this);
    interest();
    std::function<std::string(bool&)> next;
    if (stream == Stream::Log) {
      std::shared_ptr<LogFollow> f = r.follow;
      next = [this, f, watch](bool& stop) { return logEventsFrom(*f, stop); };
    } else if (stream == Stream::Job) {
      next = [this, jobFollow, watch](bool& stop) { return jobEventsFrom(*jobFollow, stop); };
    } else {
      next = [this, viewFollow, watch](bool& stop) { return viewEventsFrom(*viewFollow, stop); };
    }
    response = eventStream(std::move(next), gzip);
    zipped = gzip;
    r.type = "text/event-stream";
  } else {
    auto* text = new std::string(std::move(r.body));
    if (gzip && text->size() >= kGzipFrom) {
      std::string packed = WebGzip::whole(*text);
      if (!packed.empty()) {
        text->swap(packed);
        zipped = true;
      }
    }
    response = MHD_create_response_from_buffer_with_free_callback_cls(text->size(), text->data(), &freeText, text);
  }
  if (!response) return 0;
  MHD_add_response_header(response, "Content-Type", r.type.c_str());
  if (zipped) MHD_add_response_header(response, "Content-Encoding", "gzip");
  MHD_add_response_header(response, "Vary", "Accept-Encoding");
  MHD_add_response_header(response, "Content-Security-Policy", kPolicy);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "X-Frame-Options", "DENY");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(response, "Cache-Control", "no-store");
  if (fresh && !sessionId.empty()) {
    const std::string cookie = std::string(kCookie) + "=" + sessionId + "; Path=/; HttpOnly; SameSite=Strict" +
                               (m_options.tls ? "; Secure" : "");
    MHD_add_response_header(response, "Set-Cookie", cookie.c_str());
  }
  for (const auto& h : r.headers) MHD_add_response_header(response, h.first.c_str(), h.second.c_str());
  const MHD_Result queued = MHD_queue_response(c, static_cast<unsigned>(r.status), response);
  MHD_destroy_response(response);
  return queued == MHD_YES;
}

FarmWeb::Reply FarmWeb::page(const std::string& url, const Session&) {
  std::string name = url;
  if (url == "/" || url == "/jobs") name = "/jobs.html";
  else if (url == "/job") name = "/job.html";
  else if (url == "/farm") name = "/farm.html";
  else if (url == "/favicon.ico") name = "/favicon.svg";
  const WebAsset* a = webAsset(name.c_str() + 1);
  if (!a) return Reply::error(404, "no such page");
  Reply r;
  r.type = a->type;
  r.body.assign(a->bytes, a->size);
  return r;
}

namespace {

// A verb of zt's rows that names jobs (targets Jobs) or items (Work).
const ZtCommandRow* verbRow(const std::string& verb, ZtCommandTargets targets) {
  for (const ZtCommandRow& r : kZtCommands)
    if (r.verb && verb == r.verb && r.targets == targets) return &r;
  return nullptr;
}

// The ids an answer says were acted on (or made), and the farm's refusal.
void answerOf(const std::string& packed, std::vector<int>& acted, std::string& refused, int& code) {
  ZtMessage reply;
  reply.unpack(packed.data(), static_cast<int>(packed.size()));
  if (reply.tag() == ZT_MSG_ACK) {
    if (const ZtResult* result = reply.contentAs<ZtResult>(ZtContentLabel::Ignored)) {
      for (int i = 0; i < result->jobids().length(); ++i)
        if (const ZtJobId* j = result->jobids().get(i)) acted.push_back(j->id());
      if (result->error().integervalue() > 0) {
        refused = result->error().value().str();
        code = result->error().integervalue();
      }
    }
    return;
  }
  refused = "refused";
  code = reply.tag() == ZT_MSG_NAK ? 2054 : 0;
  if (const auto* e = dynamic_cast<const ZtError*>(reply.content())) {
    refused = e->value().str();
    code = e->integervalue();
  }
}

}  // namespace

FarmWeb::Reply FarmWeb::action(const std::string& body, const Session& s) {
  const json in = json::parse(body, nullptr, false);
  if (!in.is_object() || !in.contains("verb") || !in["verb"].is_string())
    return Reply::error(400, "an action is {\"verb\": ..., \"ids\": [...]}");
  const std::string verb = in["verb"].get<std::string>();
  // The jobs: "ids", or one "id"; of items, "items" of that job.
  std::vector<int> ids;
  const auto takeId = [&](const json& v) {
    if (!v.is_number_integer() || v.get<long long>() <= 0 || v.get<long long>() > 2147483647LL) return false;
    if (std::find(ids.begin(), ids.end(), v.get<int>()) == ids.end()) ids.push_back(v.get<int>());
    return true;
  };
  if (in.contains("ids")) {
    if (!in["ids"].is_array() || in["ids"].empty() || in["ids"].size() > kMaxActed)
      return Reply::error(400, "ids is a list of 1 to 1000 job ids");
    for (const json& v : in["ids"])
      if (!takeId(v)) return Reply::error(400, "not a job id");
  } else if (!in.contains("id") || !takeId(in["id"])) {
    return Reply::error(400, "not a job id");
  }
  std::vector<std::string> items;
  if (in.contains("items")) {
    if (!in["items"].is_array() || in["items"].empty() || in["items"].size() > kMaxActed || ids.size() != 1)
      return Reply::error(400, "items are a list of one job's item names");
    for (const json& v : in["items"]) {
      if (!v.is_string() || v.get<std::string>().empty() || v.get<std::string>().size() > 256)
        return Reply::error(400, "an item is its name");
      items.push_back(v.get<std::string>());
    }
  }
  const ZtCommandRow* row = verbRow(verb, items.empty() ? ZtCommandTargets::Jobs : ZtCommandTargets::Work);
  if (!row) return Reply::error(400, "no such action: " + verb);
  int priority = 0;
  if (row->call == ZtCommandCall::Modify) {
    if (!in.contains("priority") || !in["priority"].is_number_integer() || in["priority"].get<long long>() < 0 ||
        in["priority"].get<long long>() > 2147483647LL)
      return Reply::error(400, "a priority is a whole number from 0 to 2147483647");
    priority = static_cast<int>(in["priority"].get<long long>());
  }
  // One request a job, each judged on its own by the farm's door as this
  // session's caller, all served in one turn of the loop.
  std::vector<Question> questions;
  if (!items.empty()) {
    auto cmd = std::make_unique<ZtCommand>();
    for (const std::string& item : items) cmd->workids().push(std::make_unique<ZtWorkId>(ids[0], ZtString(item)));
    cmd->action(row->tag);
    questions.push_back({row->tag, std::move(cmd)});
  }
  for (size_t i = 0; items.empty() && i < ids.size(); ++i) {
    const int id = ids[i];
    if (row->call == ZtCommandCall::Modify) {
      auto modify = std::make_unique<ZtModifyCommand>();
      modify->jobids().push(std::make_unique<ZtJobId>(id));
      ZtJob values;
      values.priority(priority);
      modify->job(values);
      modify->fields().push(std::make_unique<ZtField>(ZtString("priority")));
      questions.push_back({row->tag, std::move(modify)});
    } else if (row->call == ZtCommandCall::Bump) {
      // top and bottom travel as a bump command.
      auto bump = std::make_unique<ZtBumpCommand>();
      bump->jobids().push(std::make_unique<ZtJobId>(id));
      bump->action(row->tag);
      bump->direction(row->tag == ZT_COMMAND_TOP_JOB ? 1 : 2);
      questions.push_back({ZT_COMMAND_BUMP_JOB, std::move(bump)});
    } else {
      auto cmd = std::make_unique<ZtCommand>();
      cmd->jobids().push(std::make_unique<ZtJobId>(id));
      cmd->action(row->tag);
      questions.push_back({row->tag, std::move(cmd)});
    }
  }
  const std::vector<std::string> packed = askAll(std::move(questions), s);
  json answers = json::array(), acted = json::array();
  bool anyDone = false, allRefused = true;
  std::string firstRefusal;
  if (!items.empty()) {
    if (packed[0].empty()) return Reply::error(503, "the farm is busy: try again");
    std::vector<int> done;
    std::string refused;
    int code = 0;
    answerOf(packed[0], done, refused, code);
    if (!refused.empty()) return Reply::json(code == 2054 ? 403 : 409, {{"error", refused}, {"acted", acted}});
    return Reply::json(200, {{"verb", verb}, {"acted", json::array({ids[0]})}, {"answers", json::array({json::array({ids[0], "done", ""})})}});
  }
  // The jobs left as they were are told by their state, as zt tells them.
  std::map<int, std::string> states;
  {
    std::lock_guard<std::mutex> lock(m_snapMutex);
    for (int id : ids) {
      auto it = m_rows.find(id);
      states[id] = it == m_rows.end() ? std::string() : it->second.status;
    }
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    const int id = ids[i];
    if (packed[i].empty()) {
      answers.push_back(json::array({id, "busy", "the farm is busy: try again"}));
      allRefused = false;
      continue;
    }
    std::vector<int> done;
    std::string refused;
    int code = 0;
    answerOf(packed[i], done, refused, code);
    if (!refused.empty()) {
      answers.push_back(json::array({id, "refused", refused}));
      if (firstRefusal.empty()) firstRefusal = refused;
      continue;
    }
    allRefused = false;
    if (done.empty()) {
      answers.push_back(json::array({id, "left", states[id].empty() ? "job " + std::to_string(id) + " is not there"
                                                                     : "job " + std::to_string(id) + " is " + states[id]}));
      continue;
    }
    anyDone = true;
    for (int d : done) acted.push_back(d);
    answers.push_back(json::array({id, "done", row->answer == ZtCommandAnswer::NewJobs && !done.empty()
                                                   ? "as job " + std::to_string(done.front())
                                                   : std::string()}));
  }
  (void)anyDone;
  if (allRefused) return Reply::json(403, {{"error", firstRefusal}, {"acted", acted}, {"answers", answers}});
  return Reply::json(200, {{"verb", verb}, {"acted", acted}, {"answers", answers}});
}
