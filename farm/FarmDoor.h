#ifndef FARM_DOOR_H
#define FARM_DOOR_H

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/messaging/ZtCaller.h"

class FarmAccess;
class FarmCallbacks;
class FarmRouter;
class FarmStore;
class JobTable;
struct FarmJob;
struct FarmRequest;

// What a served row needs of its caller, besides being served at all.
enum class FarmNeed {
  Anyone,      // not even that: discovery by datagram, where no caller is known
  Served,      // nothing more (pings, listings, the queue's figures)
  Submit,      // submit_job; the jobs' user is the caller's unless impersonate
  Callbacks,   // submit_callback; on a job, rights on it; else submit_global_callback
  Posts,       // a waiting client's posts (or a job graph): on a job, rights on it
  JobRead,     // a listing (served), or a job process's assignment (owner)
  JobPrivate,  // owner or sudo_admin: the jobs' logs
  JobCommand,  // the command's bit on every job it names (owners pass)
  JobProcess,  // the job's owner or an administrator: what its job process says
  Variable,    // a job's variables: its owner's and administrators'; others'
               // changes: admin
  CallbackRemoval,  // remove on every callback named (owners pass)
  Admin,       // administrators only
};

// The door every request of ztfarm passes (FarmRouter asks it): who is
// asking, as the request carries it (learned where the connection was
// accepted), against the need of the request's row; the rights it keeps
// (FarmAccess) and the requests about them (users, permission changes,
// the administrator test), and zt web's one-time address minted by the
// web monitor for the caller it admitted.  It holds no caller: each
// judgement reads the request's.
class FarmDoor {
 public:
  using WebLogin = std::function<bool(const ZtCaller& caller, const std::string& code, std::string& answer, std::string& why)>;

  // farmUid: the account ztfarm runs as (who it serves follows from it).
  FarmDoor(JobTable& table, const FarmCallbacks& callbacks, uid_t farmUid);
  ~FarmDoor();
  FarmDoor(const FarmDoor&) = delete;
  FarmDoor& operator=(const FarmDoor&) = delete;

  // The rights as the store keeps them (at open, and after a change that
  // was not kept).
  void load(FarmStore& store);
  // The requests about rights, on router.
  void routes(FarmRouter& router);
  void webLogin(WebLogin mint) { m_webLogin = std::move(mint); }

  // Whether the farm serves the request's caller at all.  A caller the
  // kernel could not vouch for is not known: refused (tag 3, which the
  // client reads as 2054 "access denied") and logged with what was seen.
  bool serves(FarmRequest& request);
  // Whether the caller may have the request served as need (with bit, the
  // permission bit it names) asks, on the jobs request.jobs names; a
  // refusal is answered into the request's answer and logged.
  bool admits(FarmRequest& request, FarmNeed need, int bit);
  // Whether caller may read what is job's owner's alone (its password and
  // environment, its variables).
  bool readsSecretsOf(const ZtCaller& caller, const FarmJob& job) const;
  bool isAdmin(const ZtCaller& caller) const;

  // How the log names caller.
  static std::string who(const ZtCaller& caller);

 private:
  // --- requests
  void users(FarmRequest& request);
  void isAdminRequest(FarmRequest& request);
  void permissions(FarmRequest& request);
  void webLoginRequest(FarmRequest& request);
  // Refuses request for what, into its answer, and logs it.
  void refuse(FarmRequest& request, const std::string& what);

  JobTable& m_table;
  const FarmCallbacks& m_callbacks;
  std::unique_ptr<FarmAccess> m_access;
  WebLogin m_webLogin;
};

#endif
