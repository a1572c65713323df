// The passwords of the state at start: those sealed under a key that is
// gone, and those that older versions of ztfarm kept in the clear (sealed
// once, and the bytes they left wiped).
#include <algorithm>
#include <string>
#include <vector>

#include "FarmCommon.h"
#include "FarmSeal.h"
#include "FarmStore.h"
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

bool checkSealedPasswords(JobTable& table, FarmSeal& seal, const std::string& data, bool forget,
                          std::string& error) {
  const std::vector<int> ids = distinct(table.takeUnopenedPasswords());
  if (ids.empty()) return true;
  const std::string key = data + "/ztfarm.key";
  const std::string jobs = std::to_string(ids.size()) + " job(s), job " + std::to_string(ids.front()) +
                           (ids.size() > 1 ? " and more" : "");
  if (!forget) {
    // A key made now would seal new passwords and lose the old ones for
    // good: the start ends, as if it had not been made.
    error = (seal.made() ? key + " is missing" : key + " does not open them (another key, or a damaged one)");
    error = "the state holds the sealed passwords of " + jobs + ", and " + error +
              ". ztfarm does not start without their key, and keeps those passwords as they are, sealed: put back "
              "a copy of the key (from a backup of the data folder); to start without those passwords (the jobs "
              "are kept without them), start once with --forget-passwords";
    seal.unmake(key);
    table.clear();
    return false;
  }
  // Told to: the jobs are stored again without a password, so that the
  // next start does not ask again.
  JobTable::Transaction change(table);
  for (int id : ids) {
    if (FarmJob* job = table.find(id)) table.save(*job);
  }
  if (!change.commit()) {
    error = "cannot store the jobs without the passwords that " + key + " does not open: " + change.error();
    return false;
  }
  logLine("WARNING: --forget-passwords: the passwords of " + jobs + " were sealed under a key that is gone; "
          "those jobs have none now");
  return true;
}

bool sealClearPasswords(JobTable& table, const std::string& data, std::string& error) {
  const std::vector<int> ids = distinct(table.takeClearPasswords());
  if (ids.empty()) return true;
  {
    JobTable::Transaction change(table);
    for (int id : ids) {
      if (FarmJob* job = table.find(id)) table.save(*job);  // stored sealed
    }
    if (!change.commit()) {
      error = "cannot seal the passwords that an older ztfarm kept in the clear: " + change.error();
      return false;
    }
  }
  // The rows replaced leave their old bytes in the file's free space and in
  // its log until they are overwritten.  The passwords are sealed whether
  // or not this succeeds; a farm that cannot wipe (a full disk: the rewrite
  // needs room for a copy) still starts, and says what is left.
  if (!table.store().wipeFreed())
    logLine("WARNING: the passwords that an older ztfarm kept in the clear are sealed, but their old bytes may "
            "remain in the free space of " + data + "/ztfarm.db (" + table.store().cause() +
            "); with room on the disk, stop ztfarm and run: sqlite3 " + data +
            "/ztfarm.db 'PRAGMA secure_delete=ON; VACUUM;'");
  logLine("sealed the passwords of " + std::to_string(ids.size()) +
          " job(s) that an older ztfarm kept in the clear");
  return true;
}
