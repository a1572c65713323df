// The passwords of the state at start: those sealed under a key that is
// gone, and those that older versions of ztfarm kept in the clear (sealed
// once, and the bytes they left wiped).
#include <algorithm>
#include <string>
#include <vector>

#include "Farm.h"
#include "FarmInternal.h"
#include "FarmSeal.h"
#include "FarmStore.h"
#include "JobBook.h"
#include "JobTable.h"

using farm::logLine;

bool FarmStore::wipeFreed() {
  // VACUUM writes every page anew (zeroed where nothing stands, with
  // secure_delete on) and the checkpoint that follows leaves the log empty.
  const bool ok = exec("PRAGMA secure_delete=ON") && exec("VACUUM") && checkpoint();
  exec("PRAGMA secure_delete=OFF");
  return ok;
}

namespace {

// The jobs found, each once, in order.
std::vector<int> distinct(std::vector<int> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

bool Farm::checkSealedPasswords() {
  const std::vector<int> ids = distinct(m_table->takeUnopenedPasswords());
  if (ids.empty()) return true;
  const std::string key = m_options.data + "/ztfarm.key";
  const std::string jobs = std::to_string(ids.size()) + " job(s), job " + std::to_string(ids.front()) +
                           (ids.size() > 1 ? " and more" : "");
  if (!m_options.forgetPasswords) {
    // A key made now would seal new passwords and lose the old ones for
    // good: the start ends, as if it had not been made.
    m_error = (m_seal->made() ? key + " is missing" : key + " does not open them (another key, or a damaged one)");
    m_error = "the state holds the sealed passwords of " + jobs + ", and " + m_error +
              ". ztfarm does not start without their key: put back a copy of it (from a backup of the data folder); "
              "to start without those passwords, start once with --forget-passwords";
    m_seal->unmake(key);
    m_table->clear();
    return false;
  }
  // Told to: the jobs are stored again without a password, so that the
  // next start does not ask again.
  JobTable::Transaction change(*m_table);
  for (int id : ids) {
    if (FarmJob* job = m_table->find(id)) m_table->save(*job);
  }
  if (!change.commit()) {
    m_error = "cannot store the jobs without the passwords that " + key + " does not open: " + change.error();
    return false;
  }
  logLine("WARNING: --forget-passwords: the passwords of " + jobs + " were sealed under a key that is gone; "
          "those jobs have none now");
  return true;
}

bool Farm::sealClearPasswords() {
  const std::vector<int> ids = distinct(m_table->takeClearPasswords());
  if (ids.empty()) return true;
  {
    JobTable::Transaction change(*m_table);
    for (int id : ids) {
      if (FarmJob* job = m_table->find(id)) m_table->save(*job);  // stored sealed
    }
    if (!change.commit()) {
      m_error = "cannot seal the passwords that an older ztfarm kept in the clear: " + change.error();
      return false;
    }
  }
  // The rows replaced leave their old bytes in the file's free space and in
  // its log until they are overwritten.  The passwords are sealed whether
  // or not this succeeds; a farm that cannot wipe (a full disk: the rewrite
  // needs room for a copy) still starts, and says what is left.
  if (!m_table->store().wipeFreed())
    logLine("WARNING: the passwords that an older ztfarm kept in the clear are sealed, but their old bytes may "
            "remain in the free space of " + m_options.data + "/ztfarm.db (" + m_table->store().cause() +
            "); with room on the disk, stop ztfarm and run: sqlite3 " + m_options.data +
            "/ztfarm.db 'PRAGMA secure_delete=ON; VACUUM;'");
  logLine("sealed the passwords of " + std::to_string(ids.size()) +
          " job(s) that an older ztfarm kept in the clear");
  return true;
}
