#ifndef FARM_WEB_FARMWEB_H
#define FARM_WEB_FARMWEB_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/messaging/ZtCaller.h"
#include "web/WebLoop.h"

class Farm;
class ZtPack;
struct MHD_Connection;
struct MHD_Daemon;
struct WebPeer;

// ztfarm's web monitor: the jobs, a job's items and logs, the farm, and
// /metrics, served over HTTP (libmicrohttpd, a thread per connection) on
// threads of its own.  What it reads of a job and every action it takes is
// a request served on the farm's loop between rounds (WebLoop), the same
// request zt sends, in the name of the browser's account; the list of
// jobs is the loop's own look, between rounds, at the jobs that changed
// (look()).  A browser on this machine is known by the account that owns
// its socket; a browser anywhere else by a session that a one-time address
// opened (zt web), over HTTPS.  A slow or silent browser holds only its
// own connection's thread.
class FarmWeb {
 public:
  struct Options {
    std::uint32_t address = 0x7F000001;  // host order
    int port = 50080;                    // 0: the system chooses
    // HTTPS with this certificate (PEM, chain allowed) and key: needed to
    // listen beyond loopback, where browsers log in with a one-time address.
    bool tls = false;
    std::string certFile, keyFile;
  };
  FarmWeb(Farm& farm, const Options& options);
  ~FarmWeb();
  FarmWeb(const FarmWeb&) = delete;
  FarmWeb& operator=(const FarmWeb&) = delete;

  // Listens and hooks itself into the farm's loop; false with the reason.
  bool start(std::string& error);
  // The port listened on.
  int port() const { return m_port; }
  // Stops serving (the connections end) and unhooks itself.
  void stop();

  // One request, as libmicrohttpd hands it over (FarmWeb.cpp).
  struct Exchange;
  int handle(MHD_Connection* connection, const std::string& url, const std::string& method,
             const char* upload, size_t* uploadSize, void** state);

  // A job as the last look at the farm saw it (FarmWebJobs.cpp).
  struct Row {
    int id = 0;
    std::string name, user, status, reason;
    int priority = 0;
    int waiting = 0, running = 0, done = 0, failed = 0;
    long long submitted = 0, started = 0, ended = 0, used = 0;  // seconds
    std::vector<std::pair<int, int>> items;  // its items by status code: how many
    std::string json;  // the row as the pages read it
  };

 private:
  struct Session {
    std::string user;
    unsigned uid = 0;
    ZtCaller::Proof proof = ZtCaller::Proof::PeerSocket;
    // Opened by a one-time address: the caller that asked for it, from
    // whichever browser holds the cookie; else the socket's owner's, for
    // that account's browsers alone.
    bool byAddress = false;
    std::string token;  // what an action must carry
    std::chrono::steady_clock::time_point seen{};
  };
  // A one-time address not used yet: whom it opens a session for, until when.
  struct Pass {
    std::string secret;
    ZtCaller caller;
    std::chrono::steady_clock::time_point until{};
  };
  struct Reply;

  // On the loop: one request as zt sends it, served for user; the answer
  // packed (empty: the loop did not take it in time).
  std::string ask(int tag, std::unique_ptr<ZtPack> content, const Session& s);
  // Several, served one after the other in one call on the loop (a page
  // that needs two answers waits for one round, not two).
  struct Question {
    int tag;
    std::unique_ptr<ZtPack> content;
  };
  std::vector<std::string> askAll(std::vector<Question> questions, const Session& s);
  // The caller a session's requests are served as.
  static ZtCaller callerOf(const Session& s);
  // Whether the farm's door lets the session's caller list the jobs, as
  // zt jobs asks (the pages' own view of them, the farm's figures): 200,
  // 403 with why, or 503 when the loop did not take the question in time.
  int mayList(const Session& s, std::string& why);
  // On the loop, between rounds: looks at the jobs that changed since the
  // last look (their editions moved) and hands their rows to the watcher.
  // Its cost follows what changed, not what the farm holds.
  void look();
  // The thread that takes what the loop looked at into the rows the pages
  // read, and wakes the live updates: on each change the loop hands over,
  // and once a second for the minutes of the farm's page.
  void watch();
  // Under m_snapMutex: the rows of every job as JSON (built again only
  // after a change).
  const std::string& fullJson();
  bool watched() const;
  // Under m_snapMutex (lock): waits for the first look after the start;
  // whether there was one.
  bool firstLook(std::unique_lock<std::mutex>& lock);
  void interest() { m_lastInterest = std::chrono::steady_clock::now().time_since_epoch().count(); }

  // Routes (FarmWeb.cpp).
  Reply page(const std::string& url, const Session& s);
  Reply jobsJson();
  Reply jobJson(int id, const Session& s);
  Reply logJson(int id, const std::string& item, bool err, const Session& s);
  // An item's output as zt log shows it (refusal: why not).
  struct LogPart {
    std::string text;
    bool ended = false, cut = false;
  };
  bool logText(int id, const std::string& item, bool err, const Session& s, LogPart& part, Reply& refusal);
 public:
  // A page following an item's log: what it was sent, and what wakes it.
  struct LogFollow {
    int id = 0;
    std::string item;
    bool err = false;
    Session session;
    std::string text;  // sent so far
    bool asked = false, ended = false, watching = false;
    int watch = -1;  // inotify on the job's log folder
    std::chrono::steady_clock::time_point lastAsk{};
    ~LogFollow();
  };
 private:
  // The next events of a followed log, once something changed (or a
  // comment after a quiet while); stop: the stream ends.
  std::string logEventsFrom(LogFollow& f, bool& stop);
  Reply farmJson();
  Reply action(const std::string& body, const Session& s);
  Reply metrics(bool openMetrics);
  std::string eventsFrom(std::uint64_t& version, bool& stop);

  // The session of the cookie, when it belongs to the same account or a
  // one-time address opened it; else a new one of the socket's owner
  // (fresh is set); false when there is neither (a browser elsewhere
  // without a session).
  bool session(const std::string& cookie, const WebPeer& peer, Session& s, std::string& id, bool& fresh);
  // On the loop (zt web): a one-time address for caller.
  bool mint(const ZtCaller& caller, std::string& address, std::string& why);
  // The first use of a one-time address: a new session for its caller.
  bool spend(const std::string& secret, Session& s, std::string& id);

  Farm& m_farm;
  Options m_options;
  int m_port = 0;
  std::string m_hostName;  // the address listened on, as a Host header names it
  MHD_Daemon* m_daemon = nullptr;
  WebLoop m_loop;
  std::string m_backend;
  std::string m_logFolder;  // the farm's job logs (empty: none to watch)

  std::mutex m_sessionsMutex;
  std::map<std::string, Session> m_sessions;
  std::vector<Pass> m_passes;
  std::string m_scheme = "http";
  std::chrono::seconds m_passLife{300};

  // The loop's own (look()): each job's edition as the last look saw it,
  // by id, and when it looked.
  std::vector<std::pair<int, unsigned long long>> m_editions;
  unsigned m_seenChanges = ~0u;
  size_t m_seenJobs = ~size_t(0);
  std::chrono::steady_clock::time_point m_lastLook{}, m_lastSweep{};
  bool m_lookLeft = false;  // the last look stopped at its bound: more rows wait
  bool m_lookedOnce = false;

  // From the loop to the watcher: the rows looked at, the ids gone.
  std::mutex m_handMutex;
  std::condition_variable m_handed;
  std::vector<Row> m_handRows;
  std::vector<int> m_handGone;
  bool m_handAny = false;  // a look to take (the first, maybe of no job)

  // What the pages read (the web server's threads and the watcher; never
  // the loop): the jobs as the last look saw them.
  std::mutex m_snapMutex;
  std::condition_variable m_changed;
  std::map<int, Row> m_rows;
  std::map<std::string, int> m_jobsByStatus;
  std::map<int, int> m_itemsByStatus;  // by status code
  int m_waiting = 0;
  std::uint64_t m_version = 0;  // 0: no look yet
  // The last changes as live updates' events, each from version - 1 to
  // version; a page further behind is sent every row.
  std::deque<std::pair<std::uint64_t, std::string>> m_deltas;
  std::string m_fullJson;
  std::uint64_t m_fullVersion = 0;

  // Items started and ended, and the waiting items, by minute (the last hour).
  struct Minute {
    long long minute = 0;
    std::uint64_t started = 0, ended = 0;
    int waiting = -1;  // -1: not looked at in that minute
  };
  std::vector<Minute> m_minutes;
  std::uint64_t m_startedBefore = 0, m_endedBefore = 0;

  std::atomic<long long> m_lastInterest{0};
  std::atomic<int> m_watchers{0};
  std::atomic<bool> m_stopping{false};
  std::thread m_watcher;
};

#endif
