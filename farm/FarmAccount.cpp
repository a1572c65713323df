// Accounts that the farm's children run as (see FarmAccount.h).
#include "FarmAccount.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

namespace {

// The password entry of name (by uid when name is empty) into pw, its
// strings in buf; 0, or the lookup's error number (ENOENT: none).
int farmAccountEntry(const std::string& name, uid_t uid, struct passwd& pw, std::vector<char>& buf) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  buf.assign(static_cast<size_t>(size > 0 ? size : 16384), 0);
  struct passwd* found = nullptr;
  int rc = 0;
  // A large entry answers ERANGE: a larger buffer, a few times at most.
  for (int tries = 0; tries < 6; ++tries) {
    rc = name.empty() ? getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)
                      : getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found);
    if (rc != ERANGE) break;
    buf.resize(buf.size() * 4);
  }
  if (found) return 0;
  return rc && rc != ESRCH ? rc : ENOENT;
}

}  // namespace

bool FarmAccount::find(const std::string& name, FarmAccount& out, std::string& why) {
  if (name.empty()) {
    why = "the job names no user";
    return false;
  }
  struct passwd pw {};
  std::vector<char> buf;
  const int rc = farmAccountEntry(name, 0, pw, buf);
  if (rc != 0) {
    why = rc != ENOENT ? "cannot look up the user " + name + ": " + strerror(rc)
                       : "the user " + name + " is not known on this host";
    return false;
  }
  out.name = name;
  out.uid = pw.pw_uid;
  out.gid = pw.pw_gid;
  out.home = pw.pw_dir ? pw.pw_dir : "";
  out.shell = pw.pw_shell ? pw.pw_shell : "";
  int count = 32;
  out.groups.assign(static_cast<size_t>(count), 0);
  for (int tries = 0; tries < 6; ++tries) {
    int n = count;
    if (getgrouplist(name.c_str(), pw.pw_gid, out.groups.data(), &n) >= 0) {
      out.groups.resize(static_cast<size_t>(n));
      return true;
    }
    // Too few places: n holds how many it needs.
    count = n > count ? n : count * 2;
    out.groups.assign(static_cast<size_t>(count), 0);
  }
  why = "cannot list the groups of the user " + name;
  return false;
}

FarmAccount FarmAccount::own() {
  FarmAccount out;
  out.uid = geteuid();
  out.gid = getegid();
  struct passwd pw {};
  std::vector<char> buf;
  if (farmAccountEntry("", out.uid, pw, buf) != 0) return out;
  out.name = pw.pw_name ? pw.pw_name : "";
  out.home = pw.pw_dir ? pw.pw_dir : "";
  out.shell = pw.pw_shell ? pw.pw_shell : "";
  return out;
}

bool FarmAccount::forJob(const std::string& user, uid_t self, bool allowRoot, FarmAccount& out,
                         std::string& why) {
  out = FarmAccount();
  if (self != 0) return true;
  if (!find(user, out, why)) return false;
  if (out.uid == 0 && !allowRoot) {
    why = "ztfarm runs no job as root (the job's user is " + user +
          "; ztfarm --allow-root-jobs would allow it)";
    return false;
  }
  // Its own account: nothing to take.
  if (out.uid == self) out = FarmAccount();
  return true;
}
