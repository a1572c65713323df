#ifndef FARM_CALLBACKS_H
#define FARM_CALLBACKS_H

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "common/job/ZtCallbackList.h"

class FarmExecutor;
class JobTable;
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
// answered here; the door (Farm) admitted them before.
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

  // --- requests
  void submit(ZtMessage& request, ZtMessage& answer);
  void remove(ZtMessage& request, ZtMessage& answer);
  void trigger(ZtMessage& request, ZtMessage& answer);
  void submitPosts(ZtPostList& posts, ZtMessage& request, ZtMessage& answer);
  void removePost(ZtMessage& request, ZtMessage& answer);

 private:
  ZtCallbackList& callbacksOf(int job);
  int count() const;
  void save(const ZtCallback& callback);
  // Gives the callback its id and keeps it; the id.
  int enter(ZtCallback& callback, const ZtString& user);
  void removeWhere(const std::function<bool(const ZtCallback&)>& which, ZtResult* result);
  void run(const ZtCallback& callback);
  bool triggerMet(const ZtCallback& callback) const;
  bool triggerMet(const ZtExpression& tree, const ZtStringHash& ready, int depth) const;
  bool eventMet(const ZtString& event, const ZtStringHash& ready) const;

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
