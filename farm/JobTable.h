#ifndef JOB_TABLE_H
#define JOB_TABLE_H

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FarmCommon.h"
#include "FarmJob.h"
#include "FarmStore.h"

class Executor;
class FarmSeal;
class FarmCounters;

// ztfarm's jobs and the store that keeps them: the one owner of the jobs
// in memory, of the state database, of the jobs by label and of the
// automatic retries waiting for their delay.  Every job and item saved,
// every history line written and every row changed goes into the store
// inside a change (Transaction); a change the store did not keep is undone
// in memory too, each job it touched read back from the store.
//
// The table knows nothing of requests or job processes: what it asks of
// whoever runs the work (the processes of a job read back or dropped) it
// asks of its Executor.
class JobTable {
 public:
  using Jobs = std::map<int, std::unique_ptr<FarmJob>>;

  JobTable() = default;
  JobTable(const JobTable&) = delete;
  JobTable& operator=(const JobTable&) = delete;

  // What the table uses once the state is open: the seal of the jobs'
  // passwords (null: stored as they are) and the data folder that holds
  // its key, the folder of the job logs (empty: history lines go to the
  // store only), the counters of store
  // commits (null: none counted), and whoever runs the work (null: nothing
  // runs).
  void attach(FarmSeal* seal, const std::string& data, const std::string& logdir, FarmCounters* counters, Executor* executor);
  // The folder of the job logs attach() was given (empty before).
  const std::string& logFolder() const { return m_logdir; }

  FarmStore& store() { return m_store; }
  const FarmStore& store() const { return m_store; }

  // --- the jobs
  Jobs& jobs() { return m_jobs; }
  const Jobs& jobs() const { return m_jobs; }
  // The job of that id; null when none.
  FarmJob* find(int id);
  const FarmJob* find(int id) const;
  size_t size() const { return m_jobs.size(); }
  // The place of a job entered under id (replacing one there, its label
  // unindexed); indexed by label.
  FarmJob& enter(int id, std::unique_ptr<FarmJob> job);
  // The job gone from memory and its rows from the store.
  void drop(int id);
  // Reads every job from the store; false (nothing held) when it cannot
  // read every one, ids: those it read.
  bool loadAll(std::vector<int>& ids);
  // The job as the store holds it, in place of the one in memory (gone
  // when the store holds none); what a failed change undoes.
  void restoreJob(int id);
  // Nothing held in memory (a start that does not go on).
  void clear();
  // The jobs read since the last call whose sealed password the key did
  // not open (loadAll() says nothing of them: its caller does), and those
  // whose password the store holds in the clear (kept so by older
  // versions).
  std::vector<int> takeUnopenedPasswords() { return std::exchange(m_unopenedPasswords, {}); }
  std::vector<int> takeClearPasswords() { return std::exchange(m_clearPasswords, {}); }

  // Holds packed every job that may be (see FarmJob::compact), after the
  // requests that made jobs whole and once a second; between rounds, when
  // no one holds a job.  Only the jobs held whole are looked at.
  void compact();

  // --- what a round of the loop looks at, kept as the jobs change (every
  // job saved, entered, dropped or read back is looked at again before the
  // next round reads these), so that a round costs what changed and not
  // the number of jobs held.
  // The jobs that may start work (pending or running), in the order work
  // starts for them: by priority, then in the order of submission.
  using StartOrder = std::set<std::pair<int, int>>;  // (farm::runOrder, id)
  const StartOrder& startable();
  // The jobs that wait for their dependency (blocked, not held, with one)
  // and are to be looked at again: each that changed, and each whose
  // dependency names a job that changed, since they were last taken; in id
  // order, at most `most` of them (the rest are taken by the next calls).
  std::vector<int> takeWaitersToLook(size_t most = static_cast<size_t>(-1));
  // Whether any is left to take.
  bool waitersToLook();
  // The jobs that hold callbacks of their own, in id order.
  const std::set<int>& withCallbacks();
  // The same by a walk over every job: what the index must always agree
  // with (for tests).
  StartOrder startableByWalk() const;
  std::set<int> waitingByWalk() const;
  std::set<int> withCallbacksByWalk() const;

  // --- the jobs by label
  // The newest job (the largest id) of that label; 0 when none has it.
  int labelled(const std::string& label) const;
  // The job of id takes label to, in place of from.
  void relabel(int id, const std::string& from, const std::string& to) {
    unindexLabel(id, from);
    indexLabel(id, to);
  }
  // The newest job of that label, or the job of that id (a word of
  // digits names an id, never a label); null when none.
  const FarmJob* byLabel(const std::string& label) const;

  // --- automatic retries waiting for their delay: (job, item) -> when
  using Retries = std::map<std::pair<int, int>, std::chrono::steady_clock::time_point>;
  Retries& retries() { return m_retries; }
  const Retries& retries() const { return m_retries; }

  // --- what a change writes
  // The job saved (its items are rows of their own: saveWork()).
  void save(FarmJob& job);
  void saveWork(FarmJob& job, int index);
  // A line of the job's history: in the store, and in its .hst file once
  // the change is kept.
  void history(int job, const std::string& line);
  // At start, before any change: the history lines the store kept that did
  // not reach their job's file (the process ended between its commit and
  // its writing them, or a write failed) are written there now, in order;
  // a line the file's end already holds is not written again.  The number
  // of lines written; -1 when the store could not be read.
  long fileUnwrittenHistory();
  // History lines are written to their jobs' files as their change is
  // kept, unless the change wrote more than kFiledAtOnce of them (a large
  // submission: a file and a folder each) or lines wait already: those go
  // to the files between rounds (fileHistory()), in order, so that one
  // change does not hold the loop for seconds.  A reader of a job's file
  // has that job's lines written first (fileHistoryOf()).
  static constexpr size_t kFiledAtOnce = 64;
  // Writes waiting lines until the deadline; whether lines still wait.
  bool fileHistory(std::chrono::steady_clock::time_point deadline);
  bool historyWaits() const { return m_unfiledLeft > 0; }
  // Writes the waiting lines of one job.
  void fileHistoryOf(int job);
  // A line of the log that tells what a change did ("job 3 removed"):
  // written once the change is committed, and never when it is undone;
  // at once when no change is open.  What is logged as done has been kept.
  void outcome(const std::string& line);
  // What the open change touched, to be read back if it fails.
  void touch(int id);
  bool touched(int id) const { return m_touched.count(id) > 0; }
  // The open change touched records kept beside the jobs (callbacks):
  // undone, undoOthers (see onUndo()) reads them back.
  void touchOthers() { if (m_depth > 0) m_touchedOthers = true; }
  void onUndo(std::function<void()> undoOthers) { m_undoOthers = std::move(undoOthers); }
  bool changing() const { return m_depth > 0; }
  // Moves with every job or item saved and every change undone: what tells
  // a listing, a callback's trigger or a wait reason that nothing changed.
  unsigned generation() const { return m_generation; }
  void changed() { ++m_generation; }
  // Looks that found the data folder full while committing.
  unsigned fullCommits() const { return m_fullCommits; }

  // --- the state's log and memory after large changes
  // After a commit that wrote or removed rows: once kLargeChange of them
  // have added up, the state's log is checkpointed and cut back, and freed
  // memory is to be given back to the system (trimDue()).
  void largeChange(int rows);
  // The same at once, whatever has added up.
  void cutLog();
  static constexpr int kLargeChange = 10000;
  // Freed memory is to be given back (after the request and its answer).
  void freed() { m_trimDue = true; }
  bool trimDue() const { return m_trimDue; }
  // Whether it was, and no longer.
  bool takeTrimDue() {
    const bool due = m_trimDue;
    m_trimDue = false;
    return due;
  }

  // One change of the state: every job it saves, every history line it
  // writes and every row it changes go into the store in one transaction.
  // commit() answers whether the store kept it; when it did not (or the
  // guard ends uncommitted), the store is rolled back and each job the
  // change touched is read back from the store, so that memory and file
  // both stay as they were before it.  History lines reach the job's .hst
  // file only once committed.  Guards nest: only the outermost one begins
  // and commits.
  class Transaction {
   public:
    explicit Transaction(JobTable& table);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool commit();
    // Why the commit failed ("the data folder is full (...)").
    const std::string& error() const { return m_error; }

   private:
    JobTable& m_table;
    bool m_outer;
    bool m_done = false;
    long long m_rowsBefore = 0;
    std::string m_error;
  };

 private:
  // The job of id is to be looked at again by the round's index.
  void dirty(int id) { m_dirty.insert(id); }
  void refreshIndex();
  void indexLabel(int id, const std::string& label);
  void unindexLabel(int id, const std::string& label);
  void rollbackChange();
  void flushHistory();
  // Whether the line is in the job's file now (true without a log folder).
  bool appendHistoryFile(int job, const std::string& line) const;
  // The line of seq reached its file, or failed to.
  void filed(long long seq, bool written);

  FarmStore m_store;
  // Before the jobs: they leave it as they go.
  FarmJob::WholeJobs m_wholeJobs;
  Jobs m_jobs;
  // The ids of the jobs of each label (an empty label too).
  std::map<std::string, std::set<int>> m_labels;
  Retries m_retries;
  // The round's index (see startable()): the jobs changed since it was last
  // brought up to date, what each job is indexed under, the jobs each job
  // is waited for by.
  struct Indexed {
    int order = 0;
    bool startable = false;
    bool callbacks = false;
    std::vector<int> waitsFor;  // the jobs its dependency names, when it waits
  };
  std::set<int> m_dirty;
  std::map<int, Indexed> m_indexed;
  StartOrder m_startable;
  std::set<int> m_withCallbacks;
  std::map<int, std::set<int>> m_waitedBy;
  std::set<int> m_toLook;
  FarmSeal* m_seal = nullptr;
  std::vector<int> m_unopenedPasswords;
  bool m_loading = false;  // in loadAll()
  std::vector<int> m_clearPasswords;
  std::string m_data;
  std::string m_logdir;
  FarmCounters* m_counters = nullptr;
  Executor* m_executor = nullptr;
  // The change in progress (see Transaction).
  int m_depth = 0;
  std::set<int> m_touched;
  bool m_touchedOthers = false;
  std::function<void()> m_undoOthers;
  struct Unwritten {
    int job;
    std::string line;
    long long seq;
    bool done = false;  // written out of turn
  };
  std::vector<Unwritten> m_unwritten;  // history lines to file once committed
  // Kept lines still to write, in order of their seq.
  std::deque<Unwritten> m_unfiled;
  size_t m_unfiledLeft = 0;
  // The line of the front reached its file, or failed to.
  void fileFront();
  // Every history line up to this seq is in its file; the store is told at
  // the next change (m_filedSaved: what it was told).  A line that failed
  // to reach its file holds the mark where it was until the next start.
  long long m_filed = 0;
  long long m_filedSaved = 0;
  long long m_filedTelling = 0;
  bool m_fileFailed = false;
  std::vector<std::string> m_untold;  // outcome lines to log once committed
  unsigned m_generation = 0;
  std::chrono::steady_clock::time_point m_nextCompaction{};
  unsigned m_fullCommits = 0;
  farm::RepeatedLine m_notSaved;  // a change not kept, and why
  int m_changedRows = 0;
  bool m_trimDue = false;
};

#endif
