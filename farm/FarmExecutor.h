#ifndef FARM_EXECUTOR_H
#define FARM_EXECUTOR_H

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Executor.h"
#include "FarmCounters.h"

class FarmRouter;
class JobBook;
class JobTable;
class ZtHost;
class ZtHostList;
class ZtMessage;

// Where the farm's work runs and what the farm asks of it beyond the book's
// face (Executor): its rounds, its hosts, its logs, the commands it has a
// counterpart of.  Two kinds: the farm's own job processes on this host
// (LocalExecutor) and a cluster's scheduler (ClusterBridge).  What both
// keep is here: the room in the data folder while items run, the jobs'
// own time limits, the counters, this host's name and the worker port's
// door.
class FarmExecutor : public Executor {
 public:
  // What an executor is told of the farm it runs work for.
  struct Place {
    std::string data;    // the data folder
    std::string logdir;  // the job logs' folder below it
    std::string types;   // ztfarm's own job types folder
    int address = 0;     // the listening address, host order
    int slots = 1;
    bool allowRootJobs = false;
  };
  // A job as a command found it: what the command changed is carried out
  // where the work runs (follow()).
  struct Snapshot {
    int status = 0;
    bool held = false;
    int priority = -1;
    std::vector<int> items;  // status codes by index
  };

  FarmExecutor(JobTable& table, const Place& place);
  ~FarmExecutor() override;
  FarmExecutor(const FarmExecutor&) = delete;
  FarmExecutor& operator=(const FarmExecutor&) = delete;

  // The book the executor reports the work's changes to (set once, before
  // any round).
  void attach(JobBook& book) { m_book = &book; }
  // Where job processes and callbacks reach ztfarm ("127.0.0.1:port").
  void reachedAt(const std::string& self) { m_self = self; }
  // The worker port of this host on 127.0.0.1 (0: none), which job
  // processes are given with the farm's uid: they talk to the real farm
  // only (see ZtClientConfig::worker_uid).
  void workerAt(int port) { m_workerPort = port; }
  // The descriptor on which a job process run as another account gets the
  // flight-check folder (DATA/flightCheck, which it could not reach in the
  // closed data folder); the worker names it to them as /proc/self/fd/3.
  static constexpr int kFlightCheckFd = 3;
  const std::string& self() const { return m_self; }

  // "local", or the runner's name ("Slurm").
  virtual std::string name() const = 0;
  // At open, before the jobs are read: what the last run left (its job
  // processes' sessions, the jobs it handed over).
  virtual void recover() = 0;
  // Whether the job's work is still where it ran before a restart (not
  // queued again).
  virtual bool keepsRunning(int job) const = 0;
  // The start of a round: what ended since the last is recorded, what ran
  // past its time limit is ended.
  virtual void settle() = 0;
  // After the book's round: work handed over and followed (a cluster).
  virtual void tick() {}
  // Job processes the farm may start now (its slots not taken); 0 when the
  // farm starts none itself, or starts are paused (a change not kept).
  virtual int freeSlots(std::chrono::steady_clock::time_point now) const = 0;
  // Job processes running now.
  virtual int busy() const = 0;
  // Whether the job process of the instance was told to end after its item.
  virtual bool preempted(int job, int sub) const = 0;
  // Whether the job process of the instance runs and has taken no work yet.
  virtual bool tookNoWork(int job, int sub) const { (void)job, (void)sub; return false; }
  // The instance's job process asked for work and got item (kept: its
  // start was kept).
  virtual void tookWork(int job, int sub, int item, bool kept, int itemLimit);
  // Kills what runs (on shutdown).
  virtual void shutdown() {}
  // The hosts the work runs on, for host info; false with error set when
  // they cannot be told.
  virtual bool hosts(ZtHostList& out, std::string& error) = 0;
  // An item's output, or the whole job's, as the place that ran it keeps
  // it (bytes [pos, pos + len)); false when the job's logs are ztfarm's own.
  virtual bool itemLog(const FarmJob& job, int index, bool error, int pos, int len, std::string& text);
  virtual bool jobLog(const FarmJob& job, bool error, int pos, int len, std::string& text);
  // A command that has no counterpart where the work runs: the error text.
  virtual std::string refuses(int action) const;
  // The job before a command changes it, and what the command changed
  // carried out after; false with error set when it was not.
  virtual Snapshot snapshot(const FarmJob& job) const;
  virtual bool follow(FarmJob& job, const Snapshot& before, std::string& error);

  // --- the worker port: what job processes of this host tell and ask their
  // worker (peer: the asking process's account as the kernel tells it, -1
  // unknown).  The worker's own rows on router, and its check of every
  // request of the worker port.
  void routes(FarmRouter& router);
  // Whether the request, which names a job, may be served; the refusal
  // answered when not.
  bool workerMay(int tag, ZtMessage& request, ZtMessage& answer, long long peer);
  void workerHost(ZtMessage& request, ZtMessage& answer, long long peer);
  void workerConfig(ZtMessage& request, ZtMessage& answer, long long peer);
  virtual void workerAssignments(ZtMessage& request, ZtMessage& answer, long long peer);
  virtual void workerReport(ZtMessage& request, ZtMessage& answer, long long peer);
  // This host as host info and the worker give it.
  std::unique_ptr<ZtHost> thisHost() const;

  // --- room in the data folder, where the job logs are written
  // Looks whether the data folder has room left (at most every 20 ms
  // unless now), and says in the log when that changes; whether it is
  // full.
  bool lookAtRoom(bool now);

  // --- the book's face
  int slots() const override { return m_place.slots; }
  const std::string& hostName() const override { return m_host; }
  FarmCounters& counters() override { return m_counters; }
  std::string outputCutShort(int job, int index) override;
  void armJobLimit(const FarmJob& job, bool fromStart) override;
  void jobEnded(int job) override;
  void jobRemoved(int job) override;

  static std::string limitReason(int seconds);

 protected:
  // The job processes of this host's instance, for host info.
  virtual void addInstances(ZtHost& host) const { (void)host; }
  // Whether the job's processes run as the account uid.
  bool jobRunsAs(int job, uid_t uid) const;
  // The jobs that ran past their own time limit are failed; after each,
  // endOverran() ends what runs of it.  False when a change was not kept
  // (the limits are paused a while).
  bool checkJobLimits(std::chrono::steady_clock::time_point now);
  virtual void endOverran(int job, const std::string& why) { (void)job, (void)why; }

  JobTable& m_table;
  JobBook* m_book = nullptr;
  Place m_place;
  std::string m_host;
  std::string m_self;
  int m_workerPort = 0;
  FarmCounters m_counters;
  // No time limit is acted on before then: a change was not kept just now.
  std::chrono::steady_clock::time_point m_limitsPausedUntil;

 private:
  // The deadlines of the jobs with a limit that have started, by id.
  std::map<int, std::chrono::steady_clock::time_point> m_jobDeadlines;
  // Counts the looks, and the changes not kept, that found the data folder
  // full: an item during whose run it moved wrote into a full folder.
  unsigned m_fullSeen = 0;
  bool m_full = false;  // at the last look
  std::chrono::steady_clock::time_point m_nextRoomLook;
  // m_fullSeen when each item last started, by job and index (until the
  // job is removed).
  std::map<std::pair<int, int>, unsigned> m_fullAtStart;
};

#endif
