#ifndef FARM_STORE_H
#define FARM_STORE_H

#include <sqlite3.h>

#include <functional>
#include <map>
#include <string>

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

  // Opens (creating) the file and its tables; false with error() set.
  bool open(const std::string& path);
  const std::string& error() const { return m_error; }

  bool begin();
  bool commit();
  void rollback();
  // Copies the log into the file and truncates it to nothing (outside a
  // transaction): after a large change, so that the log's size does not
  // stay at what that change needed.
  bool checkpoint();

  // The next job id (1 for a new file), counted up in the file.
  int nextJobId();

  bool putJob(int id, const char* bytes, int size);
  bool putWork(int job, int index, const char* bytes, int size);
  bool removeJob(int id);
  bool addHistory(int job, const std::string& line);
  // variable classes as the API numbers them (1 job, 2 global, 256 host, 257
  // scoped); job 0 for global and host variables.  Removing a job removes its
  // job and scoped variables.
  bool setVariable(int cls, int job, const std::string& name, const std::string& value);
  bool deleteVariable(int cls, int job, const std::string& name);
  bool getVariable(int cls, int job, const std::string& name, std::string& value);

  // The jobs a job waits for (its dependency, resolved at submission).
  bool putWaits(int job, const std::string& ids);
  std::string waits(int job);

  // Jobs blocked by request, until unblocked.
  bool hold(int job, bool on);
  bool held(int job);

  // Callbacks of no job, by id.
  bool putCallback(int id, const char* bytes, int size);
  bool removeCallback(int id);
  void eachCallback(const std::function<void(int id, const char* bytes, int size)>& visit);

  // Every job in id order, then every work item of each job in index order.
  void eachJob(const std::function<void(int id, const char* bytes, int size)>& visit);
  void eachWork(int job, const std::function<void(int index, const char* bytes, int size)>& visit);

 private:
  bool exec(const char* sql);
  bool run(const char* sql, const std::function<void(sqlite3_stmt*)>& bind);
  // Each row of a query that selects an id and a record's bytes.
  void eachRecord(const char* sql, const std::function<void(int id, const char* bytes, int size)>& visit);

  // run()'s statements, prepared once each, by their text.
  sqlite3_stmt* statement(const char* sql);

  sqlite3* m_db = nullptr;
  std::map<std::string, sqlite3_stmt*, std::less<>> m_statements;
  std::string m_error;
};

#endif
