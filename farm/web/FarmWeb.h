#ifndef FARM_WEB_FARMWEB_H
#define FARM_WEB_FARMWEB_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <set>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/farm/ZtItemLog.h"
#include "common/messaging/ZtCaller.h"
#include "web/WebLoop.h"

class Farm;
class ZtPack;
class ZtRegEx;
struct MHD_Connection;
struct MHD_Daemon;
struct sockaddr;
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
    // Where it stands for an operator: "failed", "retrying", "running",
    // "held", "waiting" (for its dependency), "never" (its dependency is
    // never met), "paused", "pending", "complete", "killed".
    std::string state;
    int priority = 0;
    int waiting = 0, running = 0, done = 0, failed = 0, retrying = 0;
    long long submitted = 0, started = 0, ended = 0;  // seconds
    // Time used: of ended runs, and of the runs going on, from their
    // starts (used at t = usedEnded + runTimed * t - runStarts).
    long long usedEnded = 0, runStarts = 0;
    int runTimed = 0;
    std::vector<int> upstream;  // the jobs its dependency names, by id
    std::vector<std::pair<int, int>> items;  // its items by status code: how many
    std::string json;  // the row as the pages read it
    std::uint64_t changed = 0;  // the version that last changed it
  };

  // What a page of the jobs shows: its filters, its order and its window
  // (FarmWebView.cpp).
  struct View {
    std::string mine;                 // the session's user when only theirs
    std::string user;                 // one user's jobs only
    std::vector<std::string> states;  // these states only (none: all)
    std::string text;                 // in the name: a glob, /a regular expression/, or a part
    std::string sort = "triage";
    bool down = true;
    int from = 0, count = 100;
    std::shared_ptr<ZtRegEx> pattern;  // text as /a regular expression/
  };
  // A page's view read from its request; false with why.
  static bool viewOf(const std::map<std::string, std::string>& args, const std::string& user, View& v,
                     std::string& why);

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
  // A browser elsewhere waiting to be signed in: the cookie that names it,
  // the code it shows, where it is; once zt web confirmed the code, for whom.
  struct Signin {
    std::string id, code, from;
    ZtCaller caller;
    bool confirmed = false;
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
  // On the loop, between rounds: looks at the jobs that changed since the
  // last look (their editions moved) and hands their rows to the watcher.
  // Its cost follows what changed, not what the farm holds.  now: at once,
  // however recent the last look.
  void look(bool now = false);
  // Waits until what the farm holds now is in the rows the pages read
  // (a look on the loop, taken by the watcher); false when it could not.
  bool lookNow();
  // The thread that takes what the loop looked at into the rows the pages
  // read, and wakes the live updates: on each change the loop hands over,
  // and once a second for the minutes of the farm's page.
  void watch();
  bool watched() const;
  // Under m_snapMutex (lock): waits for the first look after the start;
  // whether there was one.
  bool firstLook(std::unique_lock<std::mutex>& lock);
  void interest() { m_lastInterest = std::chrono::steady_clock::now().time_since_epoch().count(); }

  // Routes (FarmWeb.cpp).
  Reply page(const std::string& url, const Session& s);
  Reply jobJson(int id, const Session& s);
  Reply logJson(int id, const std::string& item, bool err, const Session& s);

 public:
  // What a page of the jobs was sent last (FarmWebView.cpp).
  struct ViewFollow {
    View view;
    std::uint64_t version = 0;
    std::vector<int> order;
    std::map<int, std::uint64_t> sent;  // the rows in the window, by the version each was sent at
    std::string counts;
    size_t total = ~size_t(0);
  };
  // A job's page following its job: what it was sent.
  struct JobFollow {
    int id = 0;
    Session session;
    std::uint64_t version = 0;
    std::string last;  // the job's facts as last sent
    std::vector<std::string> items;  // each item as last sent
    size_t history = 0;  // history lines sent
    std::map<std::string, std::string> exits;  // failed items' exits looked at, by item
    std::chrono::steady_clock::time_point lastAsk{};
  };
  // A page following an item's log: what it was sent, and what wakes it.
  struct LogFollow {
    int id = 0;
    std::string item;
    bool err = false;
    Session session;
    std::unique_ptr<ZtItemOutput> output;
    long long at = 0;        // bytes of the item's part read
    long long shown = 0;     // bytes of output sent
    bool asked = false, ended = false, watching = false;
    bool cut = false;  // the first event holds only the output's end
    int watch = -1;  // inotify on the job's log folder
    std::chrono::steady_clock::time_point lastAsk{};
    LogFollow();
    ~LogFollow();
  };

 private:
  // The view's window as an update, from what the page was sent; empty
  // when nothing it shows changed.  Under m_snapMutex.
  std::string viewUpdate(ViewFollow& f);
  std::string viewEventsFrom(ViewFollow& f, bool& stop);
  std::string jobEventsFrom(JobFollow& f, bool& stop);
  // The job's facts, items and history as its page reads them (JSON), or
  // the refusal; with f, only what changed since it was sent.
  bool jobState(int id, const Session& s, JobFollow* f, std::string& out, Reply& refusal);
  // The next events of a followed log, once something changed (or a
  // comment after a quiet while); stop: the stream ends.
  std::string logEventsFrom(LogFollow& f, bool& stop);
  // Reads what the item wrote since f.at through f.output; the job's record
  // as it was when read.  False with the refusal.
  bool readLog(LogFollow& f, std::string& out, Reply& refusal);
  Reply farmJson();
  Reply action(const std::string& body, const Session& s);
  Reply metrics(bool openMetrics);

  // The session of the cookie, when it belongs to the same account or a
  // one-time address opened it; else a new one of the socket's owner
  // (fresh is set); false when there is neither (a browser elsewhere
  // without a session).
  bool session(const std::string& cookie, const WebPeer& peer, Session& s, std::string& id, bool& fresh);
  // Under m_sessionsMutex: room for a new session of that account (its
  // oldest goes when it holds its share; another account's never does).
  void makeRoom(unsigned uid);
  // On the loop (zt web): with no code the monitor's address; with a code
  // a browser shows, that browser's session confirmed as caller's.
  bool mint(const ZtCaller& caller, const std::string& code, std::string& answer, std::string& why);
  // A browser without a session: the sign-in its cookie names, or a new
  // one (true: set its cookie) from that peer.
  bool signinStart(const std::string& cookie, const std::string& from, std::string& id, std::string& code);
  // "waiting", "expired", "unknown", or "open" with the session made for
  // it (s, id).
  std::string signinState(const std::string& cookie, Session& s, std::string& id);
  std::string signinCookie() const { return m_options.tls ? "__Host-ztsignin" : "ztsignin"; }

 public:
  // The connections of one account (or of one address beyond this host):
  // counted at accept (FarmWeb.cpp).
  struct Peer;
  // The connection accepted is the pending one of fd (null: none).
  Peer* takePending(int fd);
  // A connection ended: its account's count goes down.
  void closed(Peer* p);

 private:
  void acceptLoop();
  void accepted(int fd, const sockaddr* from, unsigned length);
  Farm& m_farm;
  Options m_options;
  int m_port = 0;
  std::string m_hostName;  // the address listened on, as a Host header names it
  MHD_Daemon* m_daemon = nullptr;
  WebLoop m_loop;
  std::string m_backend;
  std::string m_logFolder;  // the farm's job logs (empty: none to watch)

  int m_listen = -1;
  int m_wake[2] = {-1, -1};
  std::thread m_acceptor;
  std::mutex m_peersMutex;
  std::map<std::string, int> m_peerConnections;
  std::map<int, Peer*> m_pending;  // accepted, not yet taken by the library

  std::mutex m_sessionsMutex;
  std::map<std::string, Session> m_sessions;
  std::vector<Signin> m_signins;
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
  // The jobs each of the last versions changed (a page further behind
  // looks at everything).
  std::deque<std::pair<std::uint64_t, std::vector<int>>> m_changes;
  // Each job's downstream: the jobs whose dependency names it.
  std::map<int, std::set<int>> m_downstream;
  std::uint64_t m_looksAsked = 0, m_looksTaken = 0;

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
