// The web monitor's HTTP side: who is asking, sessions, the routes.  See
// FarmWeb.h.  Every response carries a strict Content-Security-Policy; the
// page's script writes what users wrote as text only.
#include "web/FarmWeb.h"

#include <microhttpd.h>
#include <netinet/in.h>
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
#include "common/job/ZtCommand.h"
#include "common/job/ZtModifyCommand.h"
#include "common/job/ZtJobId.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "common/messaging/ZtResult.h"
#include "utils/diag/ZtError.h"
#include "web/WebAssets.h"
#include "web/WebPeer.h"
#include "web/WebReply.h"

using nlohmann::json;

namespace {

constexpr const char* kCookie = "ztweb";
constexpr size_t kMaxBody = 64 * 1024;
constexpr size_t kMaxSessions = 1000;
constexpr auto kSessionLife = std::chrono::hours(12);
// A one-time address (zt web) opens a session within 5 minutes, once
// (ZTFARM_WEB_LOGIN_SECONDS: fewer, for tests).
constexpr size_t kMaxPasses = 64;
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

std::string cookieValue(MHD_Connection* c) {
  const char* v = MHD_lookup_connection_value(c, MHD_COOKIE_KIND, kCookie);
  return v ? v : "";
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

}  // namespace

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
  // A thread per connection: a live update waits on its own thread, and a
  // browser that stops reading holds that thread alone.  Idle connections
  // close after a minute; the live updates send a comment every 10 s.
  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD;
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
      flags, 0, nullptr, nullptr, &onRequest, this, MHD_OPTION_SOCK_ADDR, &at, MHD_OPTION_CONNECTION_LIMIT, 64u,
      MHD_OPTION_CONNECTION_TIMEOUT, 60u, MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(256 * 1024),
      MHD_OPTION_NOTIFY_COMPLETED, &completed, nullptr, MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u,
      m_options.tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, cert.c_str(), MHD_OPTION_HTTPS_MEM_KEY,
      key.c_str(), MHD_OPTION_HTTPS_PRIORITIES, kTlsVersions, MHD_OPTION_END);
  // The key is not kept beyond the library's own copy.
  std::fill(key.begin(), key.end(), '\0');
  if (!m_daemon) {
    error = "cannot listen on port " + std::to_string(m_options.port) + " for the web monitor: " +
            std::strerror(errno);
    return false;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
  m_port = info ? info->port : m_options.port;
  const std::uint32_t a = m_options.address;
  m_hostName = std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
               "." + std::to_string(a & 255);
  m_farm.betweenRounds([this] {
    m_loop.drain(8);
    look();
  });
  m_farm.webLogin([this](const ZtCaller& caller, std::string& address, std::string& why) {
    return mint(caller, address, why);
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
  MHD_stop_daemon(m_daemon);
  m_daemon = nullptr;
  if (m_watcher.joinable()) m_watcher.join();
  m_farm.betweenRounds(nullptr);
  m_farm.webLogin(nullptr);
}

namespace {

// Room for one more session: the one seen longest ago goes.
template <typename Sessions>
void makeRoom(Sessions& sessions) {
  if (sessions.size() < kMaxSessions) return;
  auto oldest = std::min_element(sessions.begin(), sessions.end(),
                                 [](const auto& a, const auto& b) { return a.second.seen < b.second.seen; });
  sessions.erase(oldest);
}

// A stream of server-sent events: next() answers what to send next (empty
// while nothing is new), with stop set once the stream has ended.
MHD_Response* eventStream(std::function<std::string(bool& stop)> next) {
  struct Stream {
    std::function<std::string(bool&)> next;
    std::string pending;
    size_t at = 0;
  };
  auto* st = new Stream{std::move(next), {}, 0};
  MHD_Response* response = MHD_create_response_from_callback(
      MHD_SIZE_UNKNOWN, 16 * 1024,
      [](void* cls, uint64_t, char* buf, size_t max) -> ssize_t {
        auto* st = static_cast<Stream*>(cls);
        if (st->at >= st->pending.size()) {
          bool stop = false;
          st->pending = st->next(stop);
          st->at = 0;
          if (stop) return MHD_CONTENT_READER_END_OF_STREAM;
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
  makeRoom(m_sessions);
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

bool FarmWeb::mint(const ZtCaller& caller, std::string& address, std::string& why) {
  if (!caller.known()) {
    why = "the caller is not known";
    return false;
  }
  if (!m_daemon) {
    why = "the web monitor is not serving";
    return false;
  }
  Pass p;
  p.secret = randomHex(32);
  p.caller = caller;
  const auto now = std::chrono::steady_clock::now();
  p.until = now + m_passLife;
  {
    std::lock_guard<std::mutex> lock(m_sessionsMutex);
    m_passes.erase(std::remove_if(m_passes.begin(), m_passes.end(), [&](const Pass& q) { return q.until <= now; }),
                   m_passes.end());
    if (m_passes.size() >= kMaxPasses) m_passes.erase(m_passes.begin());
    m_passes.push_back(p);
  }
  // Listening on every address, the address a browser elsewhere reaches is
  // the machine's name.
  std::string host = m_hostName;
  if (m_options.address == 0) {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0]) host = name;
  }
  address = m_scheme + "://" + host + ":" + std::to_string(m_port) + "/login?key=" + p.secret;
  return true;
}

bool FarmWeb::spend(const std::string& secret, Session& s, std::string& id) {
  std::lock_guard<std::mutex> lock(m_sessionsMutex);
  const auto now = std::chrono::steady_clock::now();
  // Every address is compared in full (no early end tells how much of one
  // matched); the one found is spent whatever follows.
  auto found = m_passes.end();
  for (auto it = m_passes.begin(); it != m_passes.end(); ++it)
    if (sameSecret(it->secret, secret)) found = it;
  if (found == m_passes.end()) return false;
  const Pass p = *found;
  m_passes.erase(found);
  if (p.until <= now) return false;
  makeRoom(m_sessions);
  s = Session{};
  s.user = p.caller.user;
  s.uid = p.caller.uid;
  s.proof = p.caller.proof;
  s.byAddress = true;
  s.token = randomHex(16);
  s.seen = now;
  id = randomHex(16);
  m_sessions[id] = s;
  return true;
}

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
  const MHD_ConnectionInfo* fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
  const WebPeer peer = fd ? webPeerOf(fd->connect_fd) : WebPeer{};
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
  if (!peer.local && !m_options.tls) {
    r = Reply::error(403, "ztfarm's web monitor serves browsers on this machine only");
  } else if (!named) {
    r = Reply::error(421, "this server answers for 127.0.0.1" + port + " and localhost" + port);
  } else if (method != "GET" && method != "POST") {
    r = Reply::error(405, "GET or POST");
  } else if (ex.tooLarge) {
    r = Reply::error(413, "the request is too large");
  } else if (url == "/login" && method == "GET") {
    // A one-time address: spent at its first use, whatever the outcome.
    if (spend(argument(c, "key"), s, sessionId)) {
      fresh = true;
      r = Reply::error(303, "to the jobs");
      r.headers.emplace_back("Location", "/");
    } else {
      r = Reply::error(403, "this login address was used already, has expired or was never given: run zt web "
                            "again for a new one");
    }
  } else if (url == "/metrics" && method == "GET" && peer.local) {
    // A scraper on this machine; one elsewhere needs a session.
    r = metrics(header(c, "Accept").find("application/openmetrics-text") != std::string::npos);
  } else if (!session(cookieValue(c), peer, s, sessionId, fresh)) {
    r = Reply::error(401, peer.local ? "the account that owns the browser's connection is not known"
                                     : "no session: open the address that zt web prints");
  } else if (url == "/metrics" && method == "GET") {
    r = metrics(header(c, "Accept").find("application/openmetrics-text") != std::string::npos);
  } else {
    const bool api = url.rfind("/api/", 0) == 0;
    int listing = 200;
    std::string refusal;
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
    } else if ((url == "/api/jobs" || url == "/api/events" || url == "/api/farm") &&
               (listing = mayList(s, refusal)) != 200) {
      // The jobs are listed through the farm's door, as zt jobs is.
      r = Reply::error(listing, refusal);
    } else if (url == "/api/jobs") {
      interest();
      r = jobsJson();
    } else if (url == "/api/events") {
      r.events = true;
    } else if (url == "/api/job") {
      r = jobJson(wholeNumber(argument(c, "id")), s);
    } else if (url == "/api/log") {
      r = logJson(wholeNumber(argument(c, "id")), argument(c, "item"), argument(c, "stderr") == "1", s);
    } else if (url == "/api/log-events") {
      const int id = wholeNumber(argument(c, "id"));
      const std::string item = argument(c, "item");
      if (id <= 0 || item.empty()) {
        r = Reply::error(400, "a log is a job id and an item");
      } else {
        r.events = true;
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
  if (r.events && r.follow) {
    std::shared_ptr<LogFollow> f = r.follow;
    response = eventStream([this, f](bool& stop) { return logEventsFrom(*f, stop); });
    r.type = "text/event-stream";
  } else if (r.events) {
    // A watcher is counted while its stream lasts.
    struct Watch {
      explicit Watch(FarmWeb* w) : web(w) { ++web->m_watchers; }
      ~Watch() { --web->m_watchers; }
      Watch(const Watch&) = delete;
      Watch& operator=(const Watch&) = delete;
      FarmWeb* web;
      std::uint64_t version = 0;
    };
    auto watch = std::make_shared<Watch>(this);
    interest();
    response = eventStream([this, watch](bool& stop) { return eventsFrom(watch->version, stop); });
    r.type = "text/event-stream";
  } else {
    auto* text = new std::string(std::move(r.body));
    response = MHD_create_response_from_buffer_with_free_callback_cls(text->size(), text->data(), &freeText, text);
  }
  if (!response) return 0;
  MHD_add_response_header(response, "Content-Type", r.type.c_str());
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

FarmWeb::Reply FarmWeb::action(const std::string& body, const Session& s) {
  const json in = json::parse(body, nullptr, false);
  if (!in.is_object() || !in.contains("verb") || !in["verb"].is_string() || !in.contains("id") ||
      !in["id"].is_number_integer())
    return Reply::error(400, "an action is {\"verb\": ..., \"id\": ...}");
  const std::string verb = in["verb"].get<std::string>();
  const long long id = in["id"].get<long long>();
  if (id <= 0 || id > 2147483647LL) return Reply::error(400, "not a job id");
  // The verbs of zt that act on a job, from the same rows zt reads.
  static const char* const kVerbs[] = {"hold", "release", "kill", "retry", "priority", "remove"};
  if (std::find_if(std::begin(kVerbs), std::end(kVerbs), [&](const char* v) { return verb == v; }) ==
      std::end(kVerbs))
    return Reply::error(400, "no such action: " + verb);
  const ZtCommandRow* row = nullptr;
  for (const ZtCommandRow& r : kZtCommands)
    if (r.verb && verb == r.verb && r.targets == ZtCommandTargets::Jobs) row = &r;
  if (!row) return Reply::error(400, "no such action: " + verb);
  std::unique_ptr<ZtPack> content;
  if (row->call == ZtCommandCall::Modify) {
    if (!in.contains("priority") || !in["priority"].is_number_integer() || in["priority"].get<long long>() < 0 ||
        in["priority"].get<long long>() > 2147483647LL)
      return Reply::error(400, "a priority is a whole number from 0 to 2147483647");
    auto modify = std::make_unique<ZtModifyCommand>();
    modify->jobids().push(std::make_unique<ZtJobId>(static_cast<int>(id)));
    ZtJob values;
    values.priority(static_cast<int>(in["priority"].get<long long>()));
    modify->job(values);
    modify->fields().push(std::make_unique<ZtField>(ZtString("priority")));
    content = std::move(modify);
  } else {
    auto cmd = std::make_unique<ZtCommand>();
    cmd->jobids().push(std::make_unique<ZtJobId>(static_cast<int>(id)));
    cmd->action(row->tag);
    content = std::move(cmd);
  }
  const std::string packed = ask(row->tag, std::move(content), s);
  if (packed.empty()) return Reply::error(503, "the farm is busy: try again");
  ZtMessage reply;
  reply.unpack(packed.data(), static_cast<int>(packed.size()));
  json acted = json::array();
  if (reply.tag() == ZT_MSG_ACK) {
    if (const ZtResult* result = reply.contentAs<ZtResult>(ZtContentLabel::Ignored)) {
      for (int i = 0; i < result->jobids().length(); ++i)
        if (const ZtJobId* j = result->jobids().get(i)) acted.push_back(j->id());
      if (result->error().integervalue() > 0)
        return Reply::json(result->error().integervalue() == 2054 ? 403 : 409,
                           {{"error", result->error().value().str()}, {"acted", acted}});
    }
    return Reply::json(200, {{"verb", verb}, {"acted", acted}});
  }
  std::string why = "refused";
  int code = 0;
  if (const auto* e = dynamic_cast<const ZtError*>(reply.content())) {
    why = e->detailed().str();
    code = e->integervalue();
  }
  return Reply::json(code == 2054 || reply.tag() == ZT_MSG_NAK ? 403 : 409, {{"error", why}, {"acted", acted}});
}
