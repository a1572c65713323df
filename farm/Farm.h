#ifndef FARM_H
#define FARM_H

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FarmCounters.h"
#include "FarmJob.h"
#include "FarmOptions.h"
#include "common/messaging/ZtCaller.h"
#include "common/messaging/ZtDaemon.h"

class ZtCommand;
class ZtJob;
class ZtJobList;
class ZtMessage;
class ZtQuery;
class JobBook;
class JobTable;
class FarmExecutor;
class FarmCallbacks;
class FarmSubmitted;
class FarmDoor;
class FarmSeal;
class FarmStaging;
class FarmItemLogs;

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
  using Options = FarmOptions;

  explicit Farm(const Options& options);
  ~Farm() override;

  // Opens the store and the port and loads the jobs; false with the reason
  // in lastError().
  bool start();
  // Only the store and the jobs, without a port (for serve() alone).
  bool openState();
  const std::string& lastError() const { return m_error; }
  // The port actually listened on.
  int listeningPort() const { return port(m_entries.listening); }
  // With tls, the plain port on 127.0.0.1; else 0.
  int localPort() const { return m_entries.local >= 0 ? port(m_entries.local) : 0; }
  // The worker port listened on; 0 when none.
  int workerPort() const { return m_entries.workerPort; }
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
  // Serves zt web (FarmDoor.cpp): on the loop, with no code the web
  // monitor's address; with the code a browser shows, that browser's
  // session opened as the caller; or false with why (null: no web monitor
  // runs).
  using WebLogin = std::function<bool(const ZtCaller& caller, const std::string& code, std::string& answer, std::string& why)>;
  void webLogin(WebLogin mint);
  // Moves with every change of a job or an item kept; with jobCount(),
  // what tells a listing that nothing changed.  Loop only.
  unsigned changes() const;
  size_t jobCount() const;
  // The jobs held, to read on the loop (the web monitor's look at them).
  const JobTable* jobTable() const { return m_table.get(); }
  // Where the job processes' logs are written (DATA/log).
  const std::string& logFolder() const;
  // "local", or the runner's name ("Slurm").
  std::string backendName() const;
  // Removes the ended jobs older than --keep-days now; how many.
  int expireJobs();

  // Where a request came in: the supervisor's stream port, its datagram
  // port, or the worker port of this host.
  enum class Via { Stream, Datagram, Worker };
  // Answers one request (any tag) into answer without sending it; what
  // eventhandler() does before it replies.  false: send no reply.
  // peer: for the worker port, the account of the job process asking, as
  // the kernel tells it (-1: unknown, nothing of a job is its own).
  bool serve(int tag, ZtMessage& request, ZtMessage& answer, Via via, long long peer = -1);
  // Who serve() serves: set from the connection for each request that
  // comes in; until then (serve() called directly), the account ztfarm
  // runs as.
  void serveAs(const ZtCaller& c);
  const ZtCaller& servingAs() const;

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
  // Enters a submission in one change (ids: those given with AdmitItems::Staged,
  // else taken from the counter; submitted, when given, gets each job as
  // entered); the reason it was refused or not kept, empty when committed
  // (a trial is never committed).
  // A staged submission's jobs go to staged instead, each with its items
  // as they were stored.
  std::string enterSubmission(ZtJobList& jobs, const ZtMessage& request, AdmitItems items,
                              std::vector<int>& ids, ZtJobList* submitted,
                              FarmSubmitted* staged = nullptr);
  // A large submission's items, stored in slices (FarmStaging.h).
  std::unique_ptr<FarmStaging> m_staging;
  // Where work items' parts of the job processes' logs lie.
  std::unique_ptr<FarmItemLogs> m_itemLogs;
  // Serves the requests waiting now (a bounded number) and a round of
  // scheduling, between two slices of a large submission.
  void serveBetweenSlices();
  // Starts job processes on the free slots; true when it stopped with
  // slots still free (the start round is over) or with waiters left to
  // look at: the loop serves what waits and comes straight back.
  bool schedule();
  // Looks again at the jobs waiting for a dependency that may have changed,
  // for at most a start round (in one change); true when some are left for
  // the next round.
  bool unblock();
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

  Options m_options;
  // The entries start() opened beside the supervisor's own: with tls, the
  // plain entry on 127.0.0.1; the worker port listened on (0: none).
  struct Entries { int listening = 0; int local = -1; int workerPort = 0; } m_entries;
  std::string m_error;
  std::set<int> m_refusedTags;
  std::function<void()> m_betweenRounds;
};

#endif
