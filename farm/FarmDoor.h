#ifndef FARM_DOOR_H
#define FARM_DOOR_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/messaging/ZtCaller.h"

class FarmAccess;
class FarmCallbacks;
class FarmStore;
class JobTable;
class ZtCommand;
class ZtMessage;
struct FarmJob;

// The one door every request of ztfarm passes: who is asking (learned where
// the connection was accepted) against the right its tag's row names; the
// rights it keeps (FarmAccess) and the requests about them (users,
// permission changes, the administrator test), and zt web's one-time
// address minted by the web monitor for the caller it admitted.
class FarmDoor {
 public:
  // The jobs a command names (the farm's own reading of its filters).
  using CommandJobs = std::function<std::vector<int>(const ZtCommand& command, std::string& error)>;
  using WebLogin = std::function<bool(const ZtCaller& caller, const std::string& code, std::string& answer, std::string& why)>;

  FarmDoor(JobTable& table, const FarmCallbacks& callbacks, CommandJobs commandJobs);
  ~FarmDoor();
  FarmDoor(const FarmDoor&) = delete;
  FarmDoor& operator=(const FarmDoor&) = delete;

  // The rights as the store keeps them (at open, and after a change that
  // was not kept).
  void load(FarmStore& store);
  // Who is served: set for each request that comes in; until then, the
  // account ztfarm runs as.
  void serveAs(const ZtCaller& caller) { m_caller = caller; }
  const ZtCaller& caller() const { return m_caller; }
  void webLogin(WebLogin mint) { m_webLogin = std::move(mint); }

  // Whether the caller may have the request of tag served, by the tag's row
  // of rights; a refusal is answered into answer (tag 3, which the client
  // reads as 2054 "access denied") and logged.  Admitted, the request's user
  // becomes the caller's name.
  bool admitted(int tag, ZtMessage& request, ZtMessage& answer);
  // Whether the caller may read what is the owner's alone (a job's
  // password and environment).
  bool readsSecretsOf(const FarmJob& job) const;

  // --- requests
  void users(ZtMessage& request, ZtMessage& answer);
  void isAdmin(ZtMessage& request, ZtMessage& answer);
  void permissions(ZtMessage& request, ZtMessage& answer);
  void webLoginRequest(ZtMessage& request, ZtMessage& answer);

 private:
  JobTable& m_table;
  const FarmCallbacks& m_callbacks;
  CommandJobs m_commandJobs;
  std::unique_ptr<FarmAccess> m_access;
  ZtCaller m_caller;
  WebLogin m_webLogin;
};

#endif
