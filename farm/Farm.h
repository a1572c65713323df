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

#include "FarmChildProgram.h"
#include "FarmJob.h"
#include "FarmListing.h"
#include "FarmCounters.h"
#include "common/job/ZtCallbackList.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkList.h"
#include "utils/base/ZtString.h"
#include "common/messaging/ZtCaller.h"
#include "common/messaging/ZtDaemon.h"

class ZtCommand;
class ZtJob;
class ZtJobList;
class ZtMessage;
class ZtQuery;
class JobBook;
class JobTable;
class WorkRunner;
class FarmExecutor;
class FarmCallbacks;
class FarmSubmitted;
class FarmDoor;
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
class Farm : public ZtDaemon {
 public:
  using ItemElements = FarmItemElements;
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
  FarmCounters& counters();
  // Called on the loop once a round, between requests (null: nothing).
  void betweenRounds(std::function<void()> call) { m_betweenRounds = std::move(call); }
  // Serves zt web (FarmDoor.cpp): on the loop, the one-time address
  // that opens a browser session as the caller, or false with why (null:
  // no web monitor runs).
  using WebLogin = std::function<bool(const ZtCaller& caller, std::string& address, std::string& why)>;
  void webLogin(WebLogin mint);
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
  void serveAs(const ZtCaller& c);
  const ZtCaller& servingAs() const;

 private:
  void fail(ZtMessage& answer, const std::string& text);
  // Seals the jobs' passwords in the store (FarmSeal.h).
  std::unique_ptr<FarmSeal> m_seal;

  // --- jobs
  // Reads the jobs from the store; false (m_error set) when it cannot read
  // every one.
  bool load();
  // What ztfarm says when its state file is damaged: the file, and what to do.
  std::string damagedText(const std::string& detail) const;
  // What a listing's or a command's filters select; the fields most
  // filtered on are read without decoding a packed job.
  bool matches(const FarmJob& job, const ZtQuery* query, std::string& error) const;
  // --- commands (FarmCommands.cpp)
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
  using Dependency = JobDependency;
  std::vector<int> commandJobs(const ZtCommand& command, std::string& error) const;
  // Gives freed memory back to the system when a large change asked for it.
  void trimMemory();

  // Where the work runs: the farm's own job processes, or a cluster's
  // scheduler (the runner of the options); the book's executor.
  std::unique_ptr<FarmExecutor> m_exec;
  // The jobs and their store; every change of a job's, an item's or an
  // instance's status.
  std::unique_ptr<JobTable> m_table;
  std::unique_ptr<JobBook> m_book;
  // The callbacks and triggers of clients.
  std::unique_ptr<FarmCallbacks> m_callbacks;
  // Who is asking, and the rights they have.
  std::unique_ptr<FarmDoor> m_door;
  // When ended jobs are next looked at for expiry.
  std::chrono::steady_clock::time_point m_nextExpiry;

  Options m_options;
  std::string m_logdir;
  int m_localEntry = -1;  // with tls, the plain entry on 127.0.0.1
  std::string m_error;
  std::set<int> m_refusedTags;
  int m_workerPort = 0;
  // The account of the job process whose worker request is served now, as
  // the kernel tells it (-1: unknown, nothing of a job is its own).
  long long m_workerPeer = -1;
  // schedule() stopped starting job processes with slots still free: the
  // loop serves what waits and comes straight back.
  bool m_startsLeft = false;
  std::function<void()> m_betweenRounds;
};

#endif
