// The accounts' access records in ztfarm's state (see FarmStore.h).
#include "FarmStore.h"

// One row per name: putting a name again replaces its record.
bool FarmStore::putAccess(const std::string& name, const char* bytes, int size) {
  return run("INSERT OR REPLACE INTO access(name, record) VALUES(?, ?)", [&](sqlite3_stmt* st) {
    // SQLITE_STATIC means name and bytes are not copied, so they must stay alive until run() has
    // stepped the statement.
    sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_blob(st, 2, bytes, size, SQLITE_STATIC);
  });
}

void FarmStore::eachAccess(const std::function<void(const char* bytes, int size)>& visit) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m_db, "SELECT record FROM access ORDER BY name", -1, &st, nullptr) != SQLITE_OK) {
    readFailed();
    return;
  }
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const void* bytes = sqlite3_column_blob(st, 0);
    const int size = sqlite3_column_bytes(st, 0);
    // The blob's bytes are valid only until the next step, so visit must copy anything it keeps.
    visit(static_cast<const char*>(bytes), size);
  }
  // A step error ends the loop early and is reported, and the statement is still finalized.
  if (rc != SQLITE_DONE) readFailed();
  sqlite3_finalize(st);
}
