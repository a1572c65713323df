#include "FarmStore.h"

#include <string_view>

namespace {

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
    "INSERT OR IGNORE INTO meta(key, value) VALUES('next_job', 1);";

}  // namespace

FarmStore::~FarmStore() {
  for (auto& s : m_statements) sqlite3_finalize(s.second);
  if (m_db) sqlite3_close(m_db);
}

bool FarmStore::open(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    m_error = m_db ? sqlite3_errmsg(m_db) : "out of memory";
    return false;
  }
  sqlite3_busy_timeout(m_db, 5000);
  // WAL with NORMAL: a commit is in the file's log once sqlite3_step
  // returns, so only a power cut, never a killed process, can lose it.
  // After each checkpoint the log is cut back to at most 16 MiB: a large
  // transaction (a job of many items) would otherwise leave it that large
  // for good.
  return exec("PRAGMA journal_mode=WAL") && exec("PRAGMA synchronous=NORMAL") &&
         exec("PRAGMA journal_size_limit=16777216") && exec(kSchema);
}

bool FarmStore::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  m_error = message ? message : sqlite3_errmsg(m_db);
  sqlite3_free(message);
  return false;
}

sqlite3_stmt* FarmStore::statement(const char* sql) {
  auto it = m_statements.find(std::string_view(sql));
  if (it != m_statements.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK) {
    m_error = sqlite3_errmsg(m_db);
    return nullptr;
  }
  m_statements[sql] = st;
  return st;
}

bool FarmStore::run(const char* sql, const std::function<void(sqlite3_stmt*)>& bind) {
  // Prepared once: a job of many items stores row after row with it.
  sqlite3_stmt* st = statement(sql);
  if (!st) return false;
  bind(st);
  const int rc = sqlite3_step(st);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) m_error = sqlite3_errmsg(m_db);
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

bool FarmStore::begin() { return exec("BEGIN IMMEDIATE"); }
bool FarmStore::commit() { return exec("COMMIT"); }
void FarmStore::rollback() { exec("ROLLBACK"); }
bool FarmStore::checkpoint() { return exec("PRAGMA wal_checkpoint(TRUNCATE)"); }

int FarmStore::nextJobId() {
  int id = 0;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m_db, "SELECT value FROM meta WHERE key='next_job'", -1, &st, nullptr) ==
      SQLITE_OK) {
    if (sqlite3_step(st) == SQLITE_ROW) id = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  if (id < 1) return 0;
  if (!exec("UPDATE meta SET value = value + 1 WHERE key='next_job'")) return 0;
  return id;
}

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

bool FarmStore::removeJob(int id) {
  auto bindId = [&](sqlite3_stmt* st) { sqlite3_bind_int(st, 1, id); };
  return run("DELETE FROM jobs WHERE id = ?", bindId) &&
         run("DELETE FROM work WHERE job = ?", bindId) &&
         run("DELETE FROM waits WHERE job = ?", bindId) &&
         run("DELETE FROM held WHERE job = ?", bindId) &&
         run("DELETE FROM variables WHERE cls IN (1, 257) AND job = ?", bindId);
}

bool FarmStore::addHistory(int job, const std::string& line) {
  return run("INSERT INTO history(job, line) VALUES(?, ?)", [&](sqlite3_stmt* st) {
    sqlite3_bind_int(st, 1, job);
    sqlite3_bind_text(st, 2, line.data(), static_cast<int>(line.size()), SQLITE_STATIC);
  });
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

void FarmStore::eachRecord(const char* sql, const std::function<void(int, const char*, int)>& visit) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK) return;
  while (sqlite3_step(st) == SQLITE_ROW)
    visit(sqlite3_column_int(st, 0), static_cast<const char*>(sqlite3_column_blob(st, 1)),
          sqlite3_column_bytes(st, 1));
  sqlite3_finalize(st);
}

void FarmStore::eachJob(const std::function<void(int, const char*, int)>& visit) {
  eachRecord("SELECT id, record FROM jobs ORDER BY id", visit);
}

void FarmStore::eachWork(int job, const std::function<void(int, const char*, int)>& visit) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m_db, "SELECT idx, record FROM work WHERE job = ? ORDER BY idx", -1, &st,
                         nullptr) != SQLITE_OK)
    return;
  sqlite3_bind_int(st, 1, job);
  while (sqlite3_step(st) == SQLITE_ROW)
    visit(sqlite3_column_int(st, 0), static_cast<const char*>(sqlite3_column_blob(st, 1)),
          sqlite3_column_bytes(st, 1));
  sqlite3_finalize(st);
}

bool FarmStore::putWaits(int job, const std::string& ids) {
  return run("INSERT OR REPLACE INTO waits(job, ids) VALUES(?, ?)", [&](sqlite3_stmt* st) {
    sqlite3_bind_int(st, 1, job);
    sqlite3_bind_text(st, 2, ids.data(), static_cast<int>(ids.size()), SQLITE_STATIC);
  });
}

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
