#ifndef FARM_ACCOUNT_H
#define FARM_ACCOUNT_H

#include <sys/types.h>

#include <string>
#include <vector>

// An account of this system that a child of the farm runs as: its ids and
// groups, looked up before fork() so that the child only sets them (a
// lookup reads files and allocates, which a child of a threaded process
// must not).
//
//   FarmAccount as;
//   std::string why;
//   if (!FarmAccount::find("alice", as, why)) return refuse(why);
//   program.runAs(as);   // the child takes its groups, gid and uid before exec
struct FarmAccount {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // every group it is in, its own gid included
  std::string home;
  std::string shell;  // its login shell ("" when the entry names none)

  // Looks name up (getpwnam_r, then getgrouplist, as initgroups() would);
  // false with why saying so when the system knows no such account.
  static bool find(const std::string& name, FarmAccount& out, std::string& why);

  // The farm's own account (its effective ids; name, home and shell from
  // the password database, empty when it has no entry there).  Its groups
  // are not looked up.
  static FarmAccount own();

  // The account a job of user runs as under a farm whose effective uid is
  // self.  A farm that is not root runs everything as itself: false is
  // never answered and out.name stays empty.  A farm run as root runs each
  // job as its user, never as root unless allowRoot; false with why when
  // that cannot be (no user, one the system does not know, root refused).
  // A job of the farm's own account leaves out.name empty too.
  static bool forJob(const std::string& user, uid_t self, bool allowRoot, FarmAccount& out,
                     std::string& why);
};

#endif
