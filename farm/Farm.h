#ifndef FARM_H
#define FARM_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Executor.h"
#include "FarmChildProgram.h"
#include "FarmJob.h"
#include "ProcessGroups.h"
#include "FarmCounters.h"
#include "common/job/ZtCallbackList.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkList.h"
#include "utils/base/ZtString.h"
#include "common/messaging/ZtCaller.h"
#include "common/messaging/ZtDaemon.h"

class ZtCommand;
class ZtExpression;
class ZtHost;
class ZtJob;
class ZtJobList;
class ZtMessage;
class ZtPack;
class ZtExpression;
class ZtModifyCommand;
class ZtPostList;
class ZtStringHash;
class ZtQuery;
class ZtResult;
class JobBook;
class JobTable;
class WorkRunner;
struct WorkDependency;
struct FarmRunnerState;
struct FarmRunnerSnapshot;
class FarmSubmitted;
class FarmAccess;
class FarmSeal;

// ztfarm: the supervisor for its clients and the worker for its own host,
// on the library's daemon loop.  Jobs, work items, instances and history
// live in a FarmStore, and every change of their status is a transition of
// its JobBook; the job processes it starts are the execution modules of the
// jobs' types, which ask it for their assignment and their work and report
// each item.
//
// One thread serves: requests are served one at a time between rounds of
// scheduling (reaping ended job processes, starting new ones).  The
// daemon's readers (kReaders threads) receive and decode the requests and
// encode and send the answers meanwhile.
// fork() for a process the farm starts (a job process, a callback): in the
// child, its own process group, killed when the farm dies, SIGPIPE back to
// its default, standard output and error on out and err (when >= 0) and
// standard input from /dev/null; the child then execs what a
// FarmChildProgram made ready before the fork, and nothing else.  Answers
// as fork() does.  A job process leads a session of its own
// instead, and is sent SIGTERM when the farm dies, so that it can end its
// commands first (see ProcessGroups.h).
pid_t forkFarmChild(int out, int err, bool jobProcess = false);

class Farm : public ZtDaemon, private Executor {
 public:
  // Work items as elements of a work list's binary form, in order: each
  // item's packed record (its items, without the version word) behind the
  // head of a list element (tag 10, a nested record of type Work, its
  // length).  Held in chunks of about a megabyte, one after the other, so
  // that gathering a hundred thousand items never copies what it holds
  // (a large copy, and the pages it touches, would hold the loop up).
  struct ItemElements {
    static constexpr size_t kChunk = 1 << 20;
    std::vector<std::vector<char>> chunks;
    size_t size = 0;  // bytes, all chunks
    int count = 0;
    // A record packed by pack(): the version word, then its items.
    void add(const char* packed, int size);
  };
  struct Options {
    std::string data;        // data folder (state, logs)
    std::string types;       // ztfarm's own job types folder
    int address = 0x7F000001;  // listening address, host order
    int port = 50001;          // 0: the system chooses
    int slots = 1;             // job processes at once
    std::string domain = "ztfarm";  // the farm domain it answers discovery for
    // The port its job processes reach their worker on, on 127.0.0.1 (the
    // library's worker port, unless /etc/zt.conf names another); 0: none.
    int workerPort = 50011;
    // Work items one job may have; a submission with a larger job is
    // refused whole.
    int maxItems = 100000;
    // Ended jobs are removed once they ended that many days ago (at start,
    // then hourly); 0: kept until removed by request.
    int keepDays = 30;
    // Where work runs: null for its own job processes on this host, else
    // the runner that hands it to a cluster's scheduler (--backend NAME),
    // which check() found working.
    std::shared_ptr<WorkRunner> runner;
    // Run as root, the farm runs each job process and callback as the
    // job's user; one of root only when this is set.
    bool allowRootJobs = false;
    // The stream entry is the secure stream (ssl_tcp; the daemon's tls()
    // set before start()), and plain clients of this host and the job
    // processes reach ztfarm on 127.0.0.1:localPort (0: one the system
    // chooses).
    bool tls = false;
    int localPort = 0;
    // Start even though the key (ztfarm.key) opens none of the passwords
    // sealed in the state: those jobs keep no password.
    bool forgetPasswords = false;
  };

  explicit Farm(const Options& options);
  ~Farm() override;

  // Opens the store and the port and loads the jobs; false with the reason
  // in lastError().
  bool start();
  // Only the store and the jobs, without a port (for serve() alone).
  bool openState();
  const std::string& lastError() const { return m_error; }
  // The port actually listened on.
  int listeningPort() const { return port(0); }
  // With tls, the plain port on 127.0.0.1; else 0.
  int localPort() const { return m_localEntry >= 0 ? port(m_localEntry) : 0; }
  // The worker port listened on; 0 when none.
  int workerPort() const { return m_workerPort; }
  // Serves until stop is set (by a signal handler).
  void run(volatile int& stop);
  // Kills every job process that is still running (on shutdown).
  void shutdown();
  // Copies the state to DATA/ztfarm.db.good (at a good start and a clean
  // stop): what to start from when ztfarm.db is found damaged.
  bool keepGoodCopy();

  void eventhandler(int tag, ZtMessage& message, ZtConnection& connection) override;

  // --- for the web monitor (farm/web)
  // What it counts of its work; read from any thread.
  FarmCounters& counters() override { return m_counters; }
  // Called on the loop once a round, between requests (null: nothing).
  void betweenRounds(std::function<void()> call) { m_betweenRounds = std::move(call); }
  // Serves zt web (FarmWebLogin.cpp): on the loop, the one-time address
  // that opens a browser session as the caller, or false with why (null:
  // no web monitor runs).
  using WebLogin = std::function<bool(const ZtCaller& caller, std::string& address, std::string& why)>;
  void webLogin(WebLogin mint) { m_webLogin = std::move(mint); }
  // Moves with every change of a job or an item kept; with jobCount(),
  // what tells a listing that nothing changed.  Loop only.
  unsigned changes() const;
  size_t jobCount() const;
  // The jobs held, to read on the loop (the web monitor's look at them).
  const JobTable* jobTable() const { return m_table.get(); }
  // Where the job processes' logs are written (DATA/log).
  const std::string& logFolder() const { return m_logdir; }
  // "local", or the runner's name ("Slurm").
  std::string backendName() const;
  // Removes the ended jobs older than --keep-days now; how many.
  int expireJobs();

  using FarmJob = ::FarmJob;
  using Handler = void (Farm::*)(ZtMessage& request, ZtMessage& answer);

 private:
  // --- requests
  void ping(ZtMessage& request, ZtMessage& answer);
  void time(ZtMessage& request, ZtMessage& answer);
  void submit(ZtMessage& request, ZtMessage& answer);
  void jobInfo(ZtMessage& request, ZtMessage& answer);
  void command(ZtMessage& request, ZtMessage& answer);
  void requestWork(ZtMessage& request, ZtMessage& answer);
  void reportWork(ZtMessage& request, ZtMessage& answer);
  void reportJob(ZtMessage& request, ZtMessage& answer);
  void submitObject(ZtMessage& request, ZtMessage& answer);
  void history(ZtMessage& request, ZtMessage& answer);
  void logs(ZtMessage& request, ZtMessage& answer);
  void hostInfo(ZtMessage& request, ZtMessage& answer);
  void queueSummary(ZtMessage& request, ZtMessage& answer);
  void queueTally(ZtMessage& request, ZtMessage& answer);
  void getVariable(ZtMessage& request, ZtMessage& answer);
  void setVariable(ZtMessage& request, ZtMessage& answer);
  void deleteVariable(ZtMessage& request, ZtMessage& answer);
  // name: the tag's name in the library's tag list, null for a number of no
  // request there.
  void refuse(int tag, const char* name, ZtMessage& request, ZtMessage& answer, bool worker);
  void findSupervisor(ZtMessage& request, ZtMessage& answer);
  // The settings a client may check a request against before it sends it
  // ("max_items": --max-items).
  void supervisorConfig(ZtMessage& request, ZtMessage& answer);
  void joinDomain(ZtMessage& request, ZtMessage& answer);
  // --- the worker port: what job processes tell and ask their worker
  void workerAssignment(ZtMessage& request, ZtMessage& answer);
  void workerHost(ZtMessage& request, ZtMessage& answer);
  void workerConfig(ZtMessage& request, ZtMessage& answer);
  void workerAssignments(ZtMessage& request, ZtMessage& answer);
  void workerReport(ZtMessage& request, ZtMessage& answer);
  // The worker port's door (FarmWorkerPeer.cpp): whether the job process at
  // the other end (m_workerPeer) may send this request, which names a job
  // its account runs; answer holds the refusal when not.
  bool workerMay(int tag, ZtMessage& request, ZtMessage& answer);
  // Whether the job's processes run as the account uid.
  bool jobRunsAs(int job, uid_t uid) const;
  std::unique_ptr<ZtHost> thisHost() const;
  // --- callbacks and triggers (FarmCallbacks.cpp)
  void submitCallbacks(ZtMessage& request, ZtMessage& answer);
  void removeCallbacks(ZtMessage& request, ZtMessage& answer);
  void trigger(ZtMessage& request, ZtMessage& answer);
  void submitPosts(ZtPostList& posts, ZtMessage& request, ZtMessage& answer);
  void removePost(ZtMessage& request, ZtMessage& answer);
 public:
  // Where a request came in: the supervisor's stream port, its datagram
  // port, or the worker port of this host.
  enum class Via { Stream, Datagram, Worker };
  // Answers one request (any tag) into answer without sending it; what
  // eventhandler() does before it replies.  false: send no reply.
  bool serve(int tag, ZtMessage& request, ZtMessage& answer, Via via);
  bool serve(int tag, ZtMessage& request, ZtMessage& answer, bool datagram) {
    return serve(tag, request, answer, datagram ? Via::Datagram : Via::Stream);
  }
  // Who serve() serves: set from the connection for each request that
  // comes in; until then (serve() called directly), the account ztfarm
  // runs as.
  void serveAs(const ZtCaller& c) { m_caller = c; }
  const ZtCaller& servingAs() const { return m_caller; }

 private:
  void fail(ZtMessage& answer, const std::string& text);
  // --- who is asking (FarmDoor.cpp)
  // The one door: whether the caller may have the request of tag served,
  // by the tag's row of rights; a refusal is answered into answer (tag 3,
  // which the client reads as 2054 "access denied") and logged.  Admitted,
  // the request's user becomes the caller's name.
  bool admitted(int tag, ZtMessage& request, ZtMessage& answer);
  // Whether the caller may read what is the owner's alone (a job's
  // password and environment).
  bool readsSecretsOf(const FarmJob& job) const;
  void users(ZtMessage& request, ZtMessage& answer);
  void isAdmin(ZtMessage& request, ZtMessage& answer);
  void permissions(ZtMessage& request, ZtMessage& answer);
  void webLoginRequest(ZtMessage& request, ZtMessage& answer);
  std::unique_ptr<FarmAccess> m_access;
  ZtCaller m_caller;
  // Seals the jobs' passwords in the store (FarmSeal.h).
  std::unique_ptr<FarmSeal> m_seal;
  // Seals the passwords the table found in the clear (kept so by older
  // versions) in one change and wipes the state file and its
  // log of what the clear ones left; false (m_error set) when it cannot.
  bool sealClearPasswords();
  // After loading: false (m_error set) when the key opens none of the
  // passwords sealed in the state (the table's unopened ones) (it is missing and was made anew, or it
  // is another or damaged), unless told to forget them.
  bool checkSealedPasswords();

  struct Instance {
    int job;
    int sub;
    bool tookWork;
    // What the job process told its worker: the items it started, by name.
    std::map<std::string, ZtWork> reported;
    bool preempted = false;  // its next work request is answered with the preempt order
    bool stopped = false;    // stopped (SIGSTOP) with the item it runs
    bool ended = false;      // ended by a command, not by itself
    bool unrecorded = false;  // its start was not kept: nor is its end
    // The item it took last (its place in the agenda; -1: none yet) and,
    // when the job gives its items a time limit, when that item has run
    // past it (moved on by the time the item was stopped by request).
    int item = -1;
    bool limited = false;
    std::chrono::steady_clock::time_point itemDeadline{};
    std::chrono::steady_clock::time_point stoppedAt{};
    // Ended for running past a time limit: its session was sent SIGTERM
    // (the job process itself SIGSTOP, so that it neither reports nor
    // takes more work); SIGKILL follows at killAt, or once nothing but the
    // job process is left of it.  endedWhy: its history line's reason.
    bool terminating = false;
    std::chrono::steady_clock::time_point killAt{};
    std::string endedWhy{};
  };

  // --- jobs
  // Reads the jobs from the store; false (m_error set) when it cannot read
  // every one.
  bool load();
  // What ztfarm says when its state file is damaged: the file, and what to do.
  std::string damagedText(const std::string& detail) const;
  // What a listing's or a command's filters select; the fields most
  // filtered on are read without decoding a packed job.
  bool matches(const FarmJob& job, const ZtQuery* query, std::string& error) const;
  // --- what the book asks of the work's executor (see Executor.h)
  void stopItem(const ZtWork& item) override;
  bool pauseInstance(int job, int sub, bool stop) override;
  int slots() const override { return m_options.slots; }
  int liveProcesses(int job) const override;
  void dropProcesses(int job) override;
  const std::string& hostName() const override { return m_host; }
  void jobEnded(int job) override;
  void jobRemoved(int job) override;
  // --- commands (FarmCommands.cpp)
  // The job process of a job's instance; null when none runs.
  Instance* instance(int job, int sub);
  // Ends the job processes of a job (sub -1: all of them) at once; their
  // instances are killed.
  void endInstances(FarmJob& job, int sub) override;
  // Tells the job processes of a job (sub -1: all of them) to end after the
  // item they run; how many were told.
  int preemptInstances(FarmJob& job, int sub) override;
  // Whether the item is suspended with its job process stopped.
  bool itemStopped(const ZtWork& item) override;
  // Why a submission is refused for its size (a job with more items than
  // --max-items allows); empty when none is.
  std::string oversizedJob(const ZtJobList& jobs) const;
  // How admit() treats a submitted job's items (see AdmitItems).
  using Items = AdmitItems;
  // Enters a submission in one change (ids: those given with Items::Staged,
  // else taken from the counter; submitted, when given, gets each job as
  // entered); the reason it was refused or not kept, empty when committed
  // (a trial is never committed).
  // A staged submission's jobs go to staged instead, each with its items
  // as they were stored.
  std::string enterSubmission(ZtJobList& jobs, const ZtMessage& request, Items items,
                              std::vector<int>& ids, ZtJobList* submitted,
                              FarmSubmitted* staged = nullptr);
  // --- large submissions (FarmSubmission.cpp)
  // A submission of at least this many items has them stored in slices,
  // each a committed change of its own, with the requests that came in
  // meanwhile served between slices; its jobs are entered in one change
  // after that, so that nothing of it is seen before it is whole.
  static constexpr int kStagedItems = 5000;
  // Threads that receive requests and send answers (see start()).
  static constexpr int kReaders = 4;
  static int itemCount(const ZtJobList& jobs);
  // Tries the submission (refusals first, no id used up), takes its ids
  // and stores its items in slices; the reason when it did not get that
  // far (nothing of it kept).
  std::string stageItems(ZtJobList& jobs, const ZtMessage& request, std::vector<int>& ids);
  // Serves the requests waiting now (a bounded number) and a round of
  // scheduling, between two slices.
  void serveBetweenSlices();
  bool m_staging = false;  // a submission's items are being stored in slices
  // The staged items as entered, packed as they were stored, by the
  // submission's job index: the answer's, gathered slice by slice.
  std::vector<ItemElements> m_stagedItems;
  // A copy of an entered job for the answer, without its items.
  static std::unique_ptr<ZtJob> copyWithoutItems(ZtJob& job);
  void schedule();
  void unblock();
  // Callbacks: a job's own are kept in its record, the others (job -1)
  // on their own.
  ZtCallbackList& callbacksOf(int job);
  int callbackCount() const;
  void saveCallback(const ZtCallback& callback);
  void loadCallbacks();
  // Gives the callback its id and keeps it; the id.
  int enterCallback(ZtCallback& callback, const ZtString& user);
  void removeCallbacksWhere(const std::function<bool(const ZtCallback&)>& which, ZtResult* result);
  // Runs the callbacks whose triggers became met since the last look.
  void checkCallbacks();
  void runCallback(const ZtCallback& callback);
  bool triggerMet(const ZtCallback& callback) const;
  bool triggerMet(const ZtExpression& tree, const ZtStringHash& ready, int depth) const;
  bool eventMet(const ZtString& event, const ZtStringHash& ready) const;
  using Dependency = JobDependency;
  std::vector<int> commandJobs(const ZtCommand& command, std::string& error) const;
  // --- time limits (FarmTimeLimits.cpp): a job's `timeout` counts from its
  // start, an item's (the job's `agenda_timeout`) from the item's; seconds,
  // none when 0 or less.  What runs past its limit is failed with
  // limitReason() and its job processes' sessions ended: SIGTERM, then
  // SIGKILL after kKillGrace.  Called every round.
  void checkTimeLimits();
  // Sets the job's deadline when it has a limit and none is set: counted
  // from its recorded start (fromStart, at a restart), else from now (its
  // start, or its start again after it ended and was reopened).  A job
  // that ends drops its deadline.
  void armJobLimit(const FarmJob& job, bool fromStart) override;
  // Ends a job process's session for running past a limit (see Instance).
  void terminateInstance(pid_t pid, Instance& instance, const std::string& why);
  static std::string limitReason(int seconds);
  static constexpr std::chrono::seconds kKillGrace{5};
  // The deadlines of the jobs with a limit that have started, by id.
  std::map<int, std::chrono::steady_clock::time_point> m_jobDeadlines;
  // No time limit is acted on before then: a change was not kept just now.
  std::chrono::steady_clock::time_point m_limitsPausedUntil;
  // Records the ends of the job processes that ended; an end whose change
  // was not kept (a full data folder) is tried again, once a second, until
  // it is, so that no item stays running with no process to run it.
  void reap();
  struct InstanceEnd {
    int job, sub;
    bool ended, ok, stopped, tookWork;  // as JobBook::endInstance takes them
    std::string why;
  };
  void recordEnd(const InstanceEnd& end);
  std::vector<InstanceEnd> m_endsNotKept;
  std::chrono::steady_clock::time_point m_nextEndRetry;
  bool spawn(FarmJob& job) override;
  // --- the sessions of job processes (FarmProcesses.cpp)
  // A job process just forked: marked, and recorded until it is reaped.
  void markJobProcess(pid_t pid);
  // Sends sig to a job process and everything in its session.
  void signalJobProcess(pid_t pid, int sig);
  // Ends a job process and its session, waits for it and forgets it.
  void endJobProcess(pid_t pid);
  // One ended child reaped without blocking (a job process's session ended
  // before); its pid, 0 or -1 when there is none.
  pid_t reapChild(int& status);
  // At start: ends what the job processes of an earlier run left alive.
  void endLeftSessions();
  // Gives freed memory back to the system when a large change asked for it.
  void trimMemory();

  // --- work run by a runner (FarmRunner.cpp): each active job is handed
  // over whole, its handle kept in the state before it is started, and
  // every job's items are followed by one poll per tick of the pace.
  // The jobs handed over (their handles) read from the state, before load().
  void loadRunnerJobs();
  bool runnerOwns(int job) const;
  // Hand-over of new jobs, start of those not started, the poll when due.
  void runnerTick();
  bool handOver(FarmJob& job);
  // Submits a job handed over (started: whether that is kept); false when
  // the runner does not answer.  A job it refuses has its items failed.
  bool runnerStart(FarmJob& job, const std::string& handle, bool& started);
  // The runner's dependencies of a blocked job; false when it is not to be
  // handed over yet (what it waits for is more than the runner can wait for).
  bool runnerDependencies(const FarmJob& job, std::vector<WorkDependency>& out) const;
  void runnerPoll();
  // A command that has no counterpart with the runner: the error text.
  std::string runnerRefuses(int action) const;
  // What a command changed of a job, carried out by the runner; false with
  // error set when the runner did not.
  FarmRunnerSnapshot runnerSnapshot(const FarmJob& job) const;
  bool runnerFollow(FarmJob& job, const FarmRunnerSnapshot& before, std::string& error);
  // An item's output as the runner keeps it; false when the job is not the runner's.
  bool runnerLog(const FarmJob& job, int index, bool error, int pos, int len, std::string& text);
  // The whole job's log as the runner keeps it: each item that ran, in
  // item order, its output under its own "got work:" line; bytes [pos,
  // pos + len).  False when the job is not the runner's.
  bool runnerJobLog(const FarmJob& job, bool error, int pos, int len, std::string& text);
  void runnerHosts(ZtMessage& answer);
  std::unique_ptr<FarmRunnerState> m_runnerState;

  // The jobs and their store; every change of a job's, an item's or an
  // instance's status.
  std::unique_ptr<JobTable> m_table;
  std::unique_ptr<JobBook> m_book;
  // When ended jobs are next looked at for expiry.
  std::chrono::steady_clock::time_point m_nextExpiry;

  // --- room in the data folder, where the job logs are written
  // Looks whether the data folder has room left (at most every 20 ms
  // unless now), and says in the log when that changes; whether it is
  // full.
  bool lookAtRoom(bool now);
  // Why the output of an item that ends now (started as job, index) may
  // be cut short: empty when the data folder had room all the while it ran.
  std::string outputCutShort(int job, int index) override;
  // Counts the looks, and the changes not kept, that found the data folder
  // full: an item during whose run it moved wrote into a full folder.
  unsigned m_fullSeen = 0;
  bool m_full = false;  // at the last look
  std::chrono::steady_clock::time_point m_nextRoomLook;
  // m_fullSeen when each item last started, by job and index (until the
  // job is removed).
  std::map<std::pair<int, int>, unsigned> m_fullAtStart;

  Options m_options;
  std::string m_logdir;
  std::string m_self;  // where job processes reach ztfarm ("127.0.0.1:port")
  int m_localEntry = -1;  // with tls, the plain entry on 127.0.0.1
  std::string m_host;
  std::string m_error;
  std::map<pid_t, Instance> m_instances;
  std::map<pid_t, ProcessMark> m_marks;  // of the job processes, by pid
  std::set<int> m_refusedTags;
  int m_workerPort = 0;
  // The account of the job process whose worker request is served now, as
  // the kernel tells it (-1: unknown, nothing of a job is its own).
  long long m_workerPeer = -1;
  ZtCallbackList m_globalCallbacks;
  // Whether each callback's trigger was met at the last look, by job and id.
  std::map<std::pair<int, int>, bool> m_met;
  // The change (JobTable::generation()) callbacks were last looked at.
  unsigned m_lookedAt = ~0u;
  unsigned m_reasonsAt = ~0u;  // the change the wait reasons were last looked at
  // No job process starts before then: a change was not kept just now.
  std::chrono::steady_clock::time_point m_pauseUntil;
  // schedule() stopped starting job processes with slots still free: the
  // loop serves what waits and comes straight back.
  bool m_startsLeft = false;
  FarmCounters m_counters;
  std::function<void()> m_betweenRounds;
  WebLogin m_webLogin;
};

#endif
