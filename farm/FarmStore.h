#ifndef FARM_STORE_H
#define FARM_STORE_H

#include <sqlite3.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// ztfarm's state in one SQLite file: jobs (their record without the
// agenda), work items (one record each, by job and place in the agenda),
// history lines and job variables.  Every change is made between begin()
// and commit(), so that a process that dies mid-way leaves the file as it
// was after the last commit.  The journal is a write-ahead log: a commit
// survives the death of the process (not a power cut between checkpoints).
//
// Not thread-safe; ztfarm uses it from its one thread.
class FarmStore {
 public:
  FarmStore() = default;
  ~FarmStore();
  FarmStore(const FarmStore&) = delete;
  FarmStore& operator=(const FarmStore&) = delete;

  // Opens (creating, owner-only) the file and its tables; false with
  // error() and cause() set.  A file that fails SQLite's quick check is
  // not opened: damaged() tells that case apart.
  bool open(const std::string& path);
  // The same tables in memory, under name: nothing reaches a disk and
  // nothing outlives the last connection to it.  Another connection of the
  // process reads them through memoryUri(name) (SQLITE_OPEN_URI), as a
  // test of the state machine reads back what it stored.
  bool openInMemory(const std::string& name);
  static std::string memoryUri(const std::string& name);
  const std::string& error() const { return m_error; }
  // Whether the file was found damaged (by the quick check at open() or by
  // a read since): its pages, not the disk or the folder, are at fault.
  // A full disk, an I/O error or a folder that cannot be written is no
  // damage: cause() tells those.
  bool damaged() const { return m_damaged; }
  // Whether the last failure was the disk's being full.
  bool full() const;

  // A change that failed inside begin()..commit() fails the commit: the
  // transaction is rolled back whole and commit() answers false, with the
  // cause in cause().  Nothing half-written is ever committed.
  bool begin();
  bool commit();
  void rollback();
  bool inTransaction() const { return m_open; }
  // Rows written since the file was opened (a change that wrote nothing
  // leaves it as it was).
  long long rowsWritten() const;
  // Why the last failed change failed, in the words an operator acts on
  // ("the data folder is full", ...), with SQLite's own text.
  std::string cause() const;

  // A consistent copy of the whole file at path (SQLite's online backup),
  // written beside it and renamed into place, owner-only; false with
  // error() set.
  bool backup(const std::string& path);

  // Copies the log into the file and truncates it to nothing (outside a
  // transaction): after a large change, so that the log's size does not
  // stay at what that change needed.
  bool checkpoint();
  // Rewrites the whole file with nothing of deleted rows left in it (freed
  // pages and cells zeroed), then empties the log: after secrets that were
  // kept in the clear were replaced (outside a transaction).
  bool wipeFreed();

  // The next job id (1 for a new file), counted up in the file.
  int nextJobId();

  bool putJob(int id, const char* bytes, int size);
  bool putWork(int job, int index, const char* bytes, int size);
  bool removeJob(int id);
  bool addHistory(int job, const std::string& line);
  // The seq of the row the last insert made (a history line's).
  long long lastInsertId() const;
  // The history lines after seq, in order: (seq, job, line).
  struct HistoryRow {
    long long seq;
    int job;
    std::string line;
  };
  bool historyAfter(long long seq, std::vector<HistoryRow>& rows);
  // The seq up to which every history line is known to be in its job's
  // file (see JobTable::fileUnwrittenHistory); false when the store has
  // none (a store of an older version), seq then the last line's.
  bool historyFiled(long long& seq);
  bool setHistoryFiled(long long seq);
  // variable classes as the API numbers them (1 job, 2 global, 256 host, 257
  // scoped); job 0 for global and host variables.  Removing a job removes its
  // job and scoped variables.
  bool setVariable(int cls, int job, const std::string& name, const std::string& value);
  bool deleteVariable(int cls, int job, const std::string& name);
  bool getVariable(int cls, int job, const std::string& name, std::string& value);

  // Jobs whose items are being stored ahead of their record, a slice at a
  // time (a large submission): listed here from before their first item
  // until the change that stores their record takes them off.
  bool stage(int job);
  bool unstage(int job);
  // Removes what is still listed as staged, items and all, in a change of
  // its own (outside a transaction): what a submission that was not
  // entered, or a crash in the middle of one, left.  The rows removed;
  // -1 when the change failed (nothing is seen of them all the same: no
  // job row points at them).
  int dropStaged();

  // The jobs a job waits for (its dependency, resolved at submission).
  bool putWaits(int job, const std::string& ids);
  std::string waits(int job);

  // Jobs blocked by request, until unblocked.
  bool hold(int job, bool on);
  bool held(int job);

  // The jobs handed to a runner (--backend slurm; RunnerStore.cpp): the
  // runner's handle, kept in the change that prepared the job and before
  // it is started, and whether it was started since.
  bool putRunnerJob(int job, const std::string& handle, bool started);
  void eachRunnerJob(const std::function<void(int job, const std::string& handle, bool started)>& visit);

  // The accounts' access records (AccessStore.cpp): a packed ZtAccess each,
  // by account name.
  bool putAccess(const std::string& name, const char* bytes, int size);
  void eachAccess(const std::function<void(const char* bytes, int size)>& visit);

  // Callbacks of no job, by id.
  bool putCallback(int id, const char* bytes, int size);
  bool removeCallback(int id);
  void eachCallback(const std::function<void(int id, const char* bytes, int size)>& visit);

  // One job's record; false when there is none (or it cannot be read).
  bool job(int id, std::string& bytes);
  // Whether every read since open() (eachJob, eachWork, ...) read its rows
  // to the end; false after a read error, with error() set.
  bool readsWhole() const { return m_readsWhole; }

  // Every job in id order, then every work item of each job in index order.
  void eachJob(const std::function<void(int id, const char* bytes, int size)>& visit);
  void eachWork(int job, const std::function<void(int index, const char* bytes, int size)>& visit);

  // The sessions of running job processes (see ProcessGroups.h): the
  // leader's pid, start time and boot id, kept from its start until it is
  // reaped, so that a restart can end what a crash left.  Each change is a
  // transaction of its own when none is open.
  bool putSession(int pid, unsigned long long start, const std::string& boot);
  bool removeSession(int pid);
  void eachSession(const std::function<void(int pid, unsigned long long start, const std::string& boot)>& visit);

 private:
  bool exec(const char* sql);
  bool run(const char* sql, const std::function<void(sqlite3_stmt*)>& bind);
  // Each row of a query that selects an id and a record's bytes.
  void eachRecord(const char* sql, const std::function<void(int id, const char* bytes, int size)>& visit);

  bool quickCheck();
  // Whether an SQLite result code (extended or not) means a damaged file.
  static bool damage(int code);
  // The system's errno behind the last failure (m_errcode), 0 when none.
  int systemErrno() const;
  void readFailed();
  // Notes a failed step: inside a transaction it dooms the commit.
  void failed();
  // run()'s statements, prepared once each, by their text.
  sqlite3_stmt* statement(const char* sql);

  sqlite3* m_db = nullptr;
  std::map<std::string, sqlite3_stmt*, std::less<>> m_statements;
  std::string m_error;
  int m_errcode = SQLITE_OK;
  int m_systemErrno = 0;  // the system's errno behind m_errcode, 0 when none
  bool m_open = false;       // between begin() and commit()/rollback()
  bool m_doomed = false;     // a change of the open transaction failed
  bool m_damaged = false;
  bool m_readsWhole = true;
};

#endif
