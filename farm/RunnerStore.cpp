// The jobs ztfarm handed to a runner, in its state (see FarmStore.h).
#include "FarmStore.h"

// Answers what run() answers; started is stored as 0 or 1, and eachRunnerJob turns any non-zero
// value back into true.
bool FarmStore::putRunnerJob(int job, const std::string& handle, bool started) {
  return run("INSERT OR REPLACE INTO runner_jobs(job, handle, started) VALUES(?, ?, ?)", [&](sqlite3_stmt* st) {
    sqlite3_bind_int(st, 1, job);
    // SQLITE_STATIC means SQLite does not copy the text, so handle must stay alive until run() has
    // finished with the statement.
    sqlite3_bind_text(st, 2, handle.data(), static_cast<int>(handle.size()), SQLITE_STATIC);
    sqlite3_bind_int(st, 3, started ? 1 : 0);
  });
}

// Rows come in ascending job order, and a NULL handle reaches visit as an empty string.
void FarmStore::eachRunnerJob(const std::function<void(int job, const std::string& handle, bool started)>& visit) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m_db, "SELECT job, handle, started FROM runner_jobs ORDER BY job", -1, &st, nullptr) !=
      SQLITE_OK) {
    // When preparing fails, readFailed is the only report and visit is never called.
    readFailed();
    return;
  }
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const unsigned char* handle = sqlite3_column_text(st, 1);
    visit(sqlite3_column_int(st, 0), handle ? std::string(reinterpret_cast<const char*>(handle)) : std::string(),
          sqlite3_column_int(st, 2) != 0);
  }
  // A step that ends in an error is reported after the rows already visited.
  if (rc != SQLITE_DONE) readFailed();
  sqlite3_finalize(st);
}
