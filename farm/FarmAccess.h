#ifndef FARM_ACCESS_H
#define FARM_ACCESS_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/farm/ZtAccess.h"
#include "common/job/ZtJob.h"
#include "common/messaging/ZtCaller.h"

class FarmStore;

// ztfarm's rights: who it serves, and what each account may do.  The bits
// are those of the permission flag table (zt_permission_flag_string).
//
// - ztfarm run as an ordinary user serves that account and root alone; run
//   as root it serves every account the password database knows.  A caller
//   that is not known (beyond loopback without a credential) is served by
//   nobody.
// - An account with no record of its own holds kDefaultBits: it may submit
//   and act on its own jobs.  Acting on another's job takes the bit of the
//   action, or sudo_admin; reading another's job's log takes sudo_admin.
//   Either way the account's sudo filters, when set, limit the others' jobs
//   it covers: the user filter names their owners, the job filter says
//   which jobs (see sudoJobFilterError).
// - admin holds every bit.  root and the account ztfarm runs as are
//   administrators whatever their records say.
//
// The records live in the store's access table, one packed ZtAccess per
// account, written in the change that makes them.
class FarmAccess {
 public:
  enum Bit : int {
    kSubmitJob = 0x1,
    kSubmitCallback = 0x2,
    kSubmitGlobalCallback = 0x4,
    kBump = 0x8,
    kKill = 0x10,
    kRemove = 0x20,
    kModify = 0x40,
    kPreempt = 0x80,
    kBlock = 0x100,
    kInterrupt = 0x200,
    kComplete = 0x400,
    kUnblock = 0x800,
    kSuspend = 0x1000,
    kResume = 0x2000,
    kRetry = 0x4000,
    kRequeue = 0x8000,
    kMigrate = 0x10000,
    kShove = 0x20000,
    kFail = 0x40000,
    kRetire = 0x80000,
    kReset = 0x100000,
    kLockHost = 0x8000000,
    kSudoAdmin = 0x10000000,
    kImpersonate = 0x20000000,
    kAdmin = 0x40000000,
  };
  // What an account holds without a record of its own.
  static constexpr int kDefaultBits = kSubmitJob | kSubmitCallback | kSubmitGlobalCallback;

  // farmUid: the account ztfarm runs as.
  explicit FarmAccess(uid_t farmUid);
  ~FarmAccess();
  FarmAccess(const FarmAccess&) = delete;
  FarmAccess& operator=(const FarmAccess&) = delete;

  // Reads the records kept in the store (replacing those held).
  void load(FarmStore& store);

  // Whether ztfarm serves the caller at all.
  bool serves(const ZtCaller& caller) const;
  bool isAdmin(const ZtCaller& caller) const;
  // By name: root, the farm's own account, or a record holding admin.
  bool isAdmin(const std::string& user) const;
  // The bits an account holds: every bit for an administrator, else its
  // record's own and those of its valid group grants, or kDefaultBits.
  int bits(const std::string& user) const;
  // Whether the caller holds every bit of need.
  bool holds(const ZtCaller& caller, int need) const;
  // Whether the caller may do what takes the bit need (0: read what is the
  // owner's alone) to something of owner's.  Owners pass.  job gives the
  // job acted on (null: not a job), asked only when a sudo job filter is to
  // be matched; without one, a job filter covers nothing.
  bool mayActOn(const ZtCaller& caller, int need, const std::string& owner,
                const std::function<const ZtJob*()>& job = {}) const;

  // A sudo job filter: words separated by blanks, each NAME=PATTERN, NAME
  // one of name, label, kind, cluster, prototype (or type), PATTERN a shell
  // pattern (fnmatch) the job's field must match.  Words of one NAME are
  // alternatives; every NAME given must match.  Empty: every job.  Why
  // filter is no such text (empty when it is one).
  static std::string sudoJobFilterError(const std::string& filter);
  // Whether the job filter covers job (a filter that is no such text
  // covers none).
  static bool sudoJobFilterCovers(const std::string& filter, const ZtJob& job);

  // A permission change (the administrative request's action 3, or 4 for a
  // group's grant): method "grant" (or "add") sets the bits of value,
  // "revoke" (or "remove") clears them, "set" replaces them, for each
  // account of users.  The records are written to the store (the caller
  // holds the change open); false with why when the method is unknown or
  // a name is no account.
  // jobFilter and userFilter, when not null, replace the records' sudo
  // filters (not those of a group's grant).
  bool change(FarmStore& store, const std::string& method, int value, const std::string& group,
              const std::vector<std::string>& users, std::string& why, const std::string* jobFilter = nullptr,
              const std::string* userFilter = nullptr);

  // Copies of the records, in name order: every account's for an
  // administrator, else the caller's own (one made of the defaults when it
  // has none).
  void list(const ZtCaller& caller, ZtAccessList& out) const;

  const std::string& farmUser() const { return m_farmUser; }

 private:
  // The record of user, made with the defaults when missing.
  ZtAccess& recordOf(const std::string& user);
  std::map<std::string, std::unique_ptr<ZtAccess>> m_records;
  uid_t m_farmUid;
  std::string m_farmUser;
};

#endif
