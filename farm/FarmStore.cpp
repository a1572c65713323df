/*
 * Keeps ztfarm's state in one SQLite database, on disk or shared in memory, behind open() or
 * openInMemory(), which must succeed before anything else is called. Writes go through run(),
 * which reuses statements prepared once and cached until destruction, and are grouped by begin()
 * and commit(): after the first failed change inside the transaction, exec() refuses further
 * statements and commit() rolls back rather than keeping part of it. Each failure records SQLite's
 * extended code, the system errno and a message; cause() turns these into one sentence, and full()
 * and damage() classify them. Reads that fail go through readFailed(), which marks the state as
 * not read whole.
 */
#include "FarmStore.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string_view>
#include <vector>

namespace {

// Every table is created only if absent, so opening an existing file keeps its rows. The closing
// INSERT OR IGNORE seeds next_job at 1 only on a new file and never resets a counter that has
// already moved on.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS jobs(id INTEGER PRIMARY KEY, record BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS work(job INTEGER NOT NULL, idx INTEGER NOT NULL,"
    " record BLOB NOT NULL, PRIMARY KEY(job, idx));"
    "CREATE TABLE IF NOT EXISTS history(seq INTEGER PRIMARY KEY, job INTEGER NOT NULL,"
    " line TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS variables(cls INTEGER NOT NULL, job INTEGER NOT NULL,"
    " name TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(cls, job, name));"
    "CREATE TABLE IF NOT EXISTS waits(job INTEGER PRIMARY KEY, ids TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS held(job INTEGER PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS callbacks(id INTEGER PRIMARY KEY, record BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS staging(job INTEGER PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS runner_jobs(job INTEGER PRIMARY KEY, handle TEXT NOT NULL,"
    " started INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS access(name TEXT PRIMARY KEY, record BLOB NOT NULL);"
    "INSERT OR IGNORE INTO meta(key, value) VALUES('next_job', 1);";

// Run after kSchema by both open() and openInMemory().
const char* const kSessionSchema =
    "CREATE TABLE IF NOT EXISTS sessions(pid INTEGER PRIMARY KEY, start INTEGER NOT NULL,"
    " boot TEXT NOT NULL);";

}  // namespace

// Cached statements are finalized first because sqlite3_close refuses a connection that still has
// unfinalized statements.
FarmStore::~FarmStore() {
  for (auto& s : m_statements) sqlite3_finalize(s.second);
  if (m_db) sqlite3_close(m_db);
}

bool FarmStore::open(const std::string& path) {
  // Owner-only: the state holds every job's commands and environment.
  // SQLite gives its journal files the database file's mode.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    m_systemErrno = errno;
    m_error = std::string(strerror(errno));
    m_errcode = SQLITE_CANTOPEN;
    return false;
  }
  // A file that already existed keeps its old mode under O_CREAT, so it is narrowed to 0600 here
  // as well.
  fchmod(fd, 0600);
  close(fd);
  if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    m_error = m_db ? sqlite3_errmsg(m_db) : "out of memory";
    failed();
    return false;
  }
  // Waits up to 5000 ms for another connection's lock before a call fails with SQLITE_BUSY.
  sqlite3_busy_timeout(m_db, 5000);
  // A damaged file is refused whole, before anything is read from it: a
  // farm that loaded part of its jobs would go on numbering and running on
  // top of the rest.
  if (!quickCheck()) return false;
  // WAL with NORMAL: a commit is in the file's log once sqlite3_step
  // returns, so only a power cut, never a killed process, can lose it.
  // After each checkpoint the log is cut back to at most 16 MiB: a large
  // transaction (a job of many items) would otherwise leave it that large
  // for good.
  return exec("PRAGMA journal_mode=WAL") && exec("PRAGMA synchronous=NORMAL") &&
         exec("PRAGMA journal_size_limit=16777216") && exec(kSchema) &&
         exec(kSessionSchema);
}

// With cache=shared, every connection opened with the same name sees one database, which lasts as
// long as any of them stays open.
std::string FarmStore::memoryUri(const std::string& name) {
  return "file:" + name + "?mode=memory&cache=shared";
}

bool FarmStore::openInMemory(const std::string& name) {
  if (sqlite3_open_v2(memoryUri(name).c_str(), &m_db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
    m_error = m_db ? sqlite3_errmsg(m_db) : "out of memory";
    failed();
    return false;
  }
  // The journal in memory too: a rollback undoes a change as on disk.
  return exec("PRAGMA journal_mode=MEMORY") && exec(kSchema) && exec(kSessionSchema);
}

bool FarmStore::quickCheck() {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(m_db, "PRAGMA quick_check", -1, &st, nullptr);
  std::string found;
  int rows = 0;
  if (rc == SQLITE_OK) {
    // The step is taken before rows is tested, so the loop stops on a sixth row with rc still
    // SQLITE_ROW.
    while ((rc = sqlite3_step(st)) == SQLITE_ROW && rows < 5) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      const std::string line = t ? reinterpret_cast<const char*>(t) : "";
      if (line == "ok" && rows == 0) continue;
      found += (found.empty() ? "" : "; ") + line;
      ++rows;
    }
    if (rc == SQLITE_ROW) rc = SQLITE_DONE;  // more lines of the same story
  }
  // The lines the check wrote are damage it found; a check that could not
  // run to its end failed for its own reason, which is damage only when
  // SQLite says so (a full disk, an I/O error or a lock is none).
  const bool foundDamage = !found.empty();
  // Covers a failed prepare too. st then stays null, and finalizing null does nothing.
  if (rc != SQLITE_DONE) {
    found += (found.empty() ? "" : "; ") + std::string(sqlite3_errmsg(m_db));
    failed();
  }
  sqlite3_finalize(st);
  if (found.empty()) return true;
  m_error = found;
  // Example: a check that stops with SQLITE_IOERR has the error text in found but is not counted
  // as damage, because damage() is false for that code.
  m_damaged = rc == SQLITE_DONE ? foundDamage : damage(m_errcode);
  return false;
}

// The low byte of an extended code is its primary code, so SQLITE_CORRUPT_INDEX, for instance,
// counts as SQLITE_CORRUPT.
bool FarmStore::damage(int code) {
  return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}

// Writes a complete copy to path.new and renames it over path only when the copy succeeded, so
// path always holds either the previous copy or a whole new one.
bool FarmStore::backup(const std::string& path) {
  const std::string part = path + ".new";
  ::unlink(part.c_str());
  // O_EXCL after the unlink makes the copy a file created now with mode 0600, which SQLite keeps
  // when it opens it.
  const int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    m_error = part + ": " + strerror(errno);
    return false;
  }
  close(fd);
  sqlite3* to = nullptr;
  bool ok = sqlite3_open_v2(part.c_str(), &to, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_backup* b = sqlite3_backup_init(to, "main", m_db, "main");
    // A step of -1 copies every page in one call.
    ok = b && sqlite3_backup_step(b, -1) == SQLITE_DONE;
    if (b) sqlite3_backup_finish(b);
    if (!ok) m_error = sqlite3_errmsg(to);
    // The copy is one plain file: no log beside it to lose.
    if (ok) ok = sqlite3_exec(to, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) == SQLITE_OK;
  } else {
    m_error = to ? sqlite3_errmsg(to) : "out of memory";
  }
  if (to) sqlite3_close(to);
  // rename replaces path in one step, since path and path.new sit in the same folder.
  if (ok && ::rename(part.c_str(), path.c_str()) != 0) {
    m_error = path + ": " + strerror(errno);
    ok = false;
  }
  if (!ok) ::unlink(part.c_str());
  return ok;
}

// Called after every failed write and prepare. Inside an open transaction it dooms that
// transaction, so commit() rolls it back.
void FarmStore::failed() {
  m_errcode = m_db ? sqlite3_extended_errcode(m_db) : SQLITE_ERROR;
  m_systemErrno = systemErrno();
  if (m_open) m_doomed = true;
}

int FarmStore::systemErrno() const {
  // What the system said to the call that failed (SQLite reports a disk
  // that filled while it grew its index file as an I/O error); SQLite
  // keeps it for these two codes only, so that for others it is stale.
  const int code = m_errcode & 0xff;
  return m_db && (code == SQLITE_IOERR || code == SQLITE_CANTOPEN) ? sqlite3_system_errno(m_db) : 0;
}

bool FarmStore::full() const {
  // EDQUOT counts as full too: a quota that runs out stops writes just as a full disk does.
  return (m_errcode & 0xff) == SQLITE_FULL || m_systemErrno == ENOSPC || m_systemErrno == EDQUOT;
}

// Builds a sentence from the primary code and the detail. Example: m_error "disk I/O error" with
// errno ENOSPC gives "the data folder is full (disk I/O error: " followed by the system's text for
// ENOSPC and ")". The system's text is added only when the message does not already contain it.
std::string FarmStore::cause() const {
  std::string what;
  if (full()) {
    what = "the data folder is full";
  } else {
    switch (m_errcode & 0xff) {
      case SQLITE_READONLY:
      case SQLITE_PERM:
      case SQLITE_CANTOPEN: what = "the data folder cannot be written"; break;
      case SQLITE_IOERR: what = "the data folder cannot be read or written (input/output error)"; break;
      case SQLITE_CORRUPT:
      case SQLITE_NOTADB: what = "the state file is damaged"; break;
      default: what = "the state could not be saved"; break;
    }
  }
  // The system's own words, where it gave them, after SQLite's.
  std::string detail = m_error;
  if (m_systemErrno != 0) {
    const std::string system = strerror(m_systemErrno);
    if (detail.find(system) == std::string::npos) detail += (detail.empty() ? "" : ": ") + system;
  }
  return what + " (" + detail + ")";
}

// sqlite3_exec runs every statement in sql in turn, which is how kSchema creates all its tables in
// one call.
bool FarmStore::exec(const char* sql) {
  char* message = nullptr;
  // Once a change of the open transaction failed, nothing more is written:
  // the transaction is rolled back whole at its commit.
  if (m_open && m_doomed) return false;
  if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  m_error = message ? message : sqlite3_errmsg(m_db);
  sqlite3_free(message);
  failed();
  return false;
}

// Prepared statements are keyed by their SQL text. A failed prepare is not cached, so the next
// call tries again.
sqlite3_stmt* FarmStore::statement(const char* sql) {
  auto it = m_statements.find(std::string_view(sql));
  if (it != m_statements.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK) {
    m_error = sqlite3_errmsg(m_db);
    failed();
    return nullptr;
  }
  m_statements[sql] = st;
  return st;
}

// Binds through the callback, steps once, then resets the statement and clears its bindings so it
// can be reused. The bindings are cleared because the SQLITE_STATIC binds point into the caller's
// buffers, which are only valid during this call. A row returned by a write statement still counts
// as success.
bool FarmStore::run(const char* sql, const std::function<void(sqlite3_stmt*)>& bind) {
  // Prepared once: a job of many items stores row after row with it.
  sqlite3_stmt* st = statement(sql);
  if (!st) return false;
  bind(st);
  const int rc = sqlite3_step(st);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
    m_error = sqlite3_errmsg(m_db);
    failed();
  }
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

// BEGIN IMMEDIATE takes the write lock at the start, so a busy database fails here rather than at
// the first change. m_open and m_doomed are cleared first so that exec() is not refused by the
// state a previous transaction left behind.
bool FarmStore::begin() {
  m_open = false;
  m_doomed = false;
  const bool ok = exec("BEGIN IMMEDIATE");
  // A transaction that did not begin takes no changes either: they would
  // each be committed on their own.
  m_open = true;
  m_doomed = !ok;
  return ok;
}

// Returns false without touching the database when no transaction is open. A doomed transaction,
// or a COMMIT that fails and leaves it open (autocommit still off), is rolled back, so the
// connection never stays inside a transaction.
bool FarmStore::commit() {
  if (!m_open) return false;
  bool ok = !m_doomed;
  m_open = false;
  if (ok) ok = exec("COMMIT");
  if (!ok && !sqlite3_get_autocommit(m_db)) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  m_doomed = false;
  return ok;
}

// Counts every row inserted, changed or deleted since the connection was opened. Callers compare
// two readings to measure one change.
long long FarmStore::rowsWritten() const { return m_db ? sqlite3_total_changes64(m_db) : 0; }

void FarmStore::rollback() {
  m_open = false;
  m_doomed = false;
  if (!sqlite3_get_autocommit(m_db)) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// TRUNCATE resets the write-ahead log to zero bytes once every frame has been copied into the
// file.
bool FarmStore::checkpoint() { return exec("PRAGMA wal_checkpoint(TRUNCATE)"); }

// Returns the stored counter and then raises it by one: a value of 7 gives id 7 and leaves 8. It
// returns 0 when the row is missing or below 1, or when the raise fails. Two callers get distinct
// ids only if each call runs inside its own transaction.
int FarmStore::nextJobId() {
  // Both statements prepared once: a submission of many jobs takes an id
  // for each.
  int id = 0;
  if (sqlite3_stmt* st = statement("SELECT value FROM meta WHERE key='next_job'")) {
    if (sqlite3_step(st) == SQLITE_ROW) id = sqlite3_column_int(st, 0);
    sqlite3_reset(st);
  }
  if (id < 1) return 0;
  if (!run("UPDATE meta SET value = value + 1 WHERE key='next_job'", [](sqlite3_stmt*) {})) return 0;
  return id;
}

// REPLACE makes this both the insert and the update of a job's record.
bool FarmStore::putJob(int id, const char* bytes, int size) {
  return run("INSERT OR REPLACE INTO jobs(id, record) VALUES(?, ?)", [&](sqlite3_stmt* st) {
    sqlite3_bind_int(st, 1, id);
    sqlite3_bind_blob(st, 2, bytes, size, SQLITE_STATIC);
  });
}

bool FarmStore::putWork(int job, int index, const char* bytes, int size) {
  return run("INSERT OR REPLACE INTO work(job, idx, record) VALUES(?, ?, ?)",
             [&](sqlite3_stmt* st) {
               sqlite3_bind_int(st, 1, job);
               sqlite3_bind_int(st, 2, index);
               sqlite3_bind_blob(st, 3, bytes, size, SQLITE_STATIC);
             });
}

// The deletes stop at the first that fails; the transaction's rollback undoes the ones already
// done. History rows are kept, and so are variables of any class other than the two listed.
bool FarmStore::removeJob(int id) {
  auto bindId = [&](sqlite3_stmt* st) { sqlite3_bind_int(st, 1, id); };
  return run("DELETE FROM jobs WHERE id = ?", bindId) &&
         run("DELETE FROM work WHERE job = ?", bindId) &&
         run("DELETE FROM waits WHERE job = ?", bindId) &&
         run("DELETE FROM held WHERE job = ?", bindId) &&
         run("DELETE FROM runner_jobs WHERE job = ?", bindId) &&
         run("DELETE FROM variables WHERE cls IN (1, 257) AND job = ?", bindId);
}

// seq is the table's integer primary key, so SQLite assigns the next one; lastInsertId() reads it
// back.
bool FarmStore::addHistory(int job, const std::string& line) {
  return run("INSERT INTO history(job, line) VALUES(?, ?)", [&](sqlite3_stmt* st) {
    sqlite3_bind_int(st, 1, job);
    sqlite3_bind_text(st, 2, line.data(), static_cast<int>(line.size()), SQLITE_STATIC);
  });
}

long long FarmStore::lastInsertId() const { return sqlite3_last_insert_rowid(m_db); }

// Appends to rows without clearing it. Each text is copied with its byte count, so a line that
// contains NUL bytes is kept whole.
bool FarmStore::historyAfter(long long seq, std::vector<HistoryRow>& rows) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m_db, "SELECT seq, job, line FROM history WHERE seq > ? ORDER BY seq", -1, &st,
                         nullptr) != SQLITE_OK) {
    readFailed();
    return false;
  }
  sqlite3_bind_int64(st, 1, seq);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(st, 2);
    rows.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int(st, 1),
                    std::string(text ? reinterpret_cast<const char*>(text) : "",
                                static_cast<size_t>(sqlite3_column_bytes(st, 2)))});
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) {
    readFailed();
    return false;
  }
  return true;
}

// True with seq from meta when the history_filed marker exists. Otherwise seq is the highest
// history seq, or 0 on an empty table, and the result is false. A failed read leaves seq at 0 with
// no error recorded.
bool FarmStore::historyFiled(long long& seq) {
  seq = 0;
  sqlite3_stmt* st = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(m_db, "SELECT value FROM meta WHERE key='history_filed'", -1, &st, nullptr) == SQLITE_OK) {
    if (sqlite3_step(st) == SQLITE_ROW) {
      seq = sqlite3_column_int64(st, 0);
      found = true;
    }
    sqlite3_finalize(st);
  }
  if (found) return true;
  if (sqlite3_prepare_v2(m_db, "SELECT COALESCE(MAX(seq), 0) FROM history", -1, &st, nullptr) == SQLITE_OK) {
    if (sqlite3_step(st) == SQLITE_ROW) seq = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  return false;
}

bool FarmStore::setHistoryFiled(long long seq) {
  return run("INSERT OR REPLACE INTO meta(key, value) VALUES('history_filed', ?)",
             [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, seq); });
}

bool FarmStore::setVariable(int cls, int job, const std::string& name, const std::string& value) {
  return run("INSERT OR REPLACE INTO variables(cls, job, name, value) VALUES(?, ?, ?, ?)",
             [&](sqlite3_stmt* st) {
               sqlite3_bind_int(st, 1, cls);
               sqlite3_bind_int(st, 2, job);
               sqlite3_bind_text(st, 3, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
               sqlite3_bind_text(st, 4, value.data(), static_cast<int>(value.size()),
                                 SQLITE_STATIC);
             });
}

bool FarmStore::deleteVariable(int cls, int job, const std::string& name) {
  return run("DELETE FROM variables WHERE cls = ? AND job = ? AND name = ?",
             [&](sqlite3_stmt* st) {
               sqlite3_bind_int(st, 1, cls);
               sqlite3_bind_int(st, 2, job);
               sqlite3_bind_text(st, 3, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
             });
}

// False both when there is no such variable and when the query cannot be prepared; nothing is
// recorded in either case.
bool FarmStore::getVariable(int cls, int job, const std::string& name, std::string& value) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m_db, "SELECT value FROM variables WHERE cls = ? AND job = ? AND name = ?",
                         -1, &st, nullptr) != SQLITE_OK)
    return false;
  sqlite3_bind_int(st, 1, cls);
  sqlite3_bind_int(st, 2, job);
  sqlite3_bind_text(st, 3, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  bool found = false;
  if (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(st, 0);
    value.assign(text ? reinterpret_cast<const char*>(text) : "",
                 static_cast<size_t>(sqlite3_column_bytes(st, 0)));
    found = true;
  }
  sqlite3_finalize(st);
  return found;
}

// Does not doom a transaction, unlike failed(). It marks the load as incomplete and records
// whether the failure was damage.
void FarmStore::readFailed() {
  m_error = sqlite3_errmsg(m_db);
  m_errcode = sqlite3_extended_errcode(m_db);
  m_systemErrno = systemErrno();
  m_damaged = damage(m_errcode);
  m_readsWhole = false;
}

// The blob pointer given to visit is valid only until the next step, so visit must copy the bytes
// it keeps. An empty blob may arrive as null with size 0.
void FarmStore::eachRecord(const char* sql, const std::function<void(int, const char*, int)>& visit) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK) return readFailed();
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW)
    visit(sqlite3_column_int(st, 0), static_cast<const char*>(sqlite3_column_blob(st, 1)),
          sqlite3_column_bytes(st, 1));
  if (rc != SQLITE_DONE) readFailed();
  sqlite3_finalize(st);
}

// True only when the row exists. A missing job and a failed read both give false; only the failed
// read calls readFailed().
bool FarmStore::job(int id, std::string& bytes) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m_db, "SELECT record FROM jobs WHERE id = ?", -1, &st, nullptr) !=
      SQLITE_OK) {
    readFailed();
    return false;
  }
  sqlite3_bind_int(st, 1, id);
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW)
    bytes.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                 static_cast<size_t>(sqlite3_column_bytes(st, 0)));
  else if (rc != SQLITE_DONE)
    readFailed();
  sqlite3_finalize(st);
  return rc == SQLITE_ROW;
}

void FarmStore::eachJob(const std::function<void(int, const char*, int)>& visit) {
  eachRecord("SELECT id, record FROM jobs ORDER BY id", visit);
}

// Items come in idx order, which is the order they were entered.
void FarmStore::eachWork(int job, const std::function<void(int, const char*, int)>& visit) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m_db, "SELECT idx, record FROM work WHERE job = ? ORDER BY idx", -1, &st,
                         nullptr) != SQLITE_OK)
    return readFailed();
  sqlite3_bind_int(st, 1, job);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW)
    visit(sqlite3_column_int(st, 0), static_cast<const char*>(sqlite3_column_blob(st, 1)),
          sqlite3_column_bytes(st, 1));
  if (rc != SQLITE_DONE) readFailed();
  sqlite3_finalize(st);
}

// IGNORE makes staging the same job twice harmless.
bool FarmStore::stage(int job) {
  return run("INSERT OR IGNORE INTO staging(job) VALUES(?)",
             [&](sqlite3_stmt* st) { sqlite3_bind_int(st, 1, job); });
}

bool FarmStore::unstage(int job) {
  return run("DELETE FROM staging WHERE job = ?", [&](sqlite3_stmt* st) { sqlite3_bind_int(st, 1, job); });
}

// Returns -1 inside an open transaction, because begin() would discard that transaction's state.
// The staged ids are read in full before any delete, and the work rows and staging rows are then
// removed in one transaction of its own. The result is the number of work rows deleted, 0 when
// nothing is staged, and -1 when the change is not kept.
int FarmStore::dropStaged() {
  if (m_open) return -1;
  std::vector<int> jobs;
  sqlite3_stmt* st = statement("SELECT job FROM staging ORDER BY job");
  if (!st) return -1;
  while (sqlite3_step(st) == SQLITE_ROW) jobs.push_back(sqlite3_column_int(st, 0));
  sqlite3_reset(st);
  if (jobs.empty()) return 0;
  int rows = 0;
  begin();
  for (int job : jobs) {
    auto bindJob = [&](sqlite3_stmt* s) { sqlite3_bind_int(s, 1, job); };
    run("DELETE FROM work WHERE job = ?", bindJob);
    // sqlite3_changes counts the rows of the last statement only, so this is read before the
    // staging delete runs.
    rows += sqlite3_changes(m_db);
    run("DELETE FROM staging WHERE job = ?", bindJob);
  }
  return commit() ? rows : -1;
}

bool FarmStore::putWaits(int job, const std::string& ids) {
  return run("INSERT OR REPLACE INTO waits(job, ids) VALUES(?, ?)", [&](sqlite3_stmt* st) {
    sqlite3_bind_int(st, 1, job);
    sqlite3_bind_text(st, 2, ids.data(), static_cast<int>(ids.size()), SQLITE_STATIC);
  });
}

// An empty string means there is no waits row for the job, or the query could not be prepared.
std::string FarmStore::waits(int job) {
  std::string out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m_db, "SELECT ids FROM waits WHERE job = ?", -1, &st, nullptr) !=
      SQLITE_OK)
    return out;
  sqlite3_bind_int(st, 1, job);
  if (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(st, 0);
    if (text) out = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(st);
  return out;
}

// Both directions are idempotent: holding a held job and releasing a free one change nothing.
bool FarmStore::hold(int job, bool on) {
  return run(on ? "INSERT OR IGNORE INTO held(job) VALUES(?)" : "DELETE FROM held WHERE job = ?",
             [&](sqlite3_stmt* st) { sqlite3_bind_int(st, 1, job); });
}

bool FarmStore::held(int job) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m_db, "SELECT 1 FROM held WHERE job = ?", -1, &st, nullptr) != SQLITE_OK)
    return false;
  sqlite3_bind_int(st, 1, job);
  const bool found = sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  return found;
}

bool FarmStore::putCallback(int id, const char* bytes, int size) {
  return run("INSERT OR REPLACE INTO callbacks(id, record) VALUES(?, ?)", [&](sqlite3_stmt* st) {
    sqlite3_bind_int(st, 1, id);
    sqlite3_bind_blob(st, 2, bytes, size, SQLITE_STATIC);
  });
}

bool FarmStore::removeCallback(int id) {
  return run("DELETE FROM callbacks WHERE id = ?", [&](sqlite3_stmt* st) { sqlite3_bind_int(st, 1, id); });
}

void FarmStore::eachCallback(const std::function<void(int, const char*, int)>& visit) {
  eachRecord("SELECT id, record FROM callbacks ORDER BY id", visit);
}

// start is stored as a signed 64-bit integer.
bool FarmStore::putSession(int pid, unsigned long long start, const std::string& boot) {
  return run("INSERT OR REPLACE INTO sessions(pid, start, boot) VALUES(?, ?, ?)",
             [&](sqlite3_stmt* st) {
               sqlite3_bind_int(st, 1, pid);
               sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(start));
               sqlite3_bind_text(st, 3, boot.data(), static_cast<int>(boot.size()), SQLITE_STATIC);
             });
}

bool FarmStore::removeSession(int pid) {
  return run("DELETE FROM sessions WHERE pid = ?", [&](sqlite3_stmt* st) { sqlite3_bind_int(st, 1, pid); });
}

void FarmStore::eachSession(
    const std::function<void(int pid, unsigned long long start, const std::string& boot)>& visit) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m_db, "SELECT pid, start, boot FROM sessions ORDER BY pid", -1, &st, nullptr) !=
      SQLITE_OK)
    return;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* boot = sqlite3_column_text(st, 2);
    const sqlite3_int64 start = sqlite3_column_int64(st, 1);
    // A negative stored start is handed to visit as 0.
    visit(sqlite3_column_int(st, 0), start < 0 ? 0 : static_cast<unsigned long long>(start),
          boot ? std::string(reinterpret_cast<const char*>(boot)) : std::string());
  }
  sqlite3_finalize(st);
}
