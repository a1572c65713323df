#ifndef FARM_CALLBACKS_H
#define FARM_CALLBACKS_H

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "common/job/ZtCallbackList.h"

class FarmExecutor;
class FarmRouter;
class JobTable;
struct FarmRequest;
class ZtCallback;
class ZtExpression;
class ZtMessage;
class ZtPostList;
class ZtResult;
class ZtString;
class ZtStringHash;

// ztfarm's callbacks and triggers: a job's callbacks kept in its record,
// the others (job -1) on their own; their triggers looked at whenever the
// table changed, and each run once its trigger becomes met (see
// FarmCallbacks.cpp).  The requests that enter, fire and remove them are
// answered here; the door admitted them before.
class FarmCallbacks {
 public:
  // data: the data folder (their code is written below it); logdir: where
  // callbacks.log goes; exec: where they reach ztfarm (its self()).
  FarmCallbacks(JobTable& table, const std::string& data, const std::string& logdir, bool allowRootJobs,
                const FarmExecutor& exec)
      : m_table(table), m_data(data), m_logdir(logdir), m_allowRootJobs(allowRootJobs), m_exec(exec) {}
  FarmCallbacks(const FarmCallbacks&) = delete;
  FarmCallbacks& operator=(const FarmCallbacks&) = delete;

  // Reads the callbacks of no job from the store, and marks those met
  // already (they fired before a restart, or are no news).
  void load();
  // The callbacks of no job read back (a change that touched them undone).
  void reload();
  // Runs the callbacks whose triggers became met since the last look.
  void check();
  // Those of no job (the door checks a removal's rights against them).
  const ZtCallbackList& global() const { return m_global; }

  // The requests that enter, fire and remove them, on router.
  void routes(FarmRouter& router);

 private:
  // --- requests
  void submit(FarmRequest& request);
  void remove(FarmRequest& request);
  void trigger(FarmRequest& request);
  // Posts of clients waiting for triggers (a job graph is no request
  // ztfarm takes: graphs come compiled into job lists).
  void submitObject(FarmRequest& request);
  void submitPosts(ZtPostList& posts, FarmRequest& request);
  void removePost(FarmRequest& request);

  ZtCallbackList& callbacksOf(int job);
  // How many callbacks user keeps (posts included).
  int count(const std::string& user);
  // Why user may not add adding callbacks now; empty when it may.
  std::string tooMany(const std::string& user, int adding);
  void save(const ZtCallback& callback);
  // What one request enters: each list's next id, and the jobs whose
  // callbacks changed (saved once, by entered()).
  struct Entering {
    std::map<const ZtCallbackList*, int> next;
    std::set<int> jobs;
  };
  // Gives the callback its id and keeps it (user's when it names none);
  // the id.
  int enter(ZtCallback& callback, const ZtString& user, Entering& entering);
  void entered(const Entering& entering);
  void removeWhere(const std::function<bool(const ZtCallback&)>& which, ZtResult* result);
  void run(const ZtCallback& callback);
  bool triggerMet(const ZtCallback& callback) const;
  // A job event's label names a job of user's (the callback's).
  bool triggerMet(const ZtExpression& tree, const ZtStringHash& ready, const std::string& user, int depth) const;
  bool eventMet(const ZtString& event, const ZtStringHash& ready, const std::string& user) const;

  JobTable& m_table;
  std::string m_data;
  std::string m_logdir;
  bool m_allowRootJobs;
  const FarmExecutor& m_exec;
  ZtCallbackList m_global;
  // Whether each callback's trigger was met at the last look, by job and id.
  std::map<std::pair<int, int>, bool> m_met;
  // The change (JobTable::generation()) callbacks were last looked at.
  unsigned m_lookedAt = ~0u;
};

#endif
