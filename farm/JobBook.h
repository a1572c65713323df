#ifndef JOB_BOOK_H
#define JOB_BOOK_H

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <cstdint>
#include <memory>
#include <vector>

#include "FarmJob.h"
#include "WorkRunner.h"

class Executor;
class JobTable;
class ZtExpression;
class ZtJob;
class ZtModifyCommand;
class ZtString;

// ztfarm's one state machine of jobs, work items and instances.  Every
// change of a job's, an item's or an instance's status is one of its
// transitions: each sets the status, writes the history line and saves the
// job or item, inside a JobTable::Transaction (nested in the request's own
// when a request makes it, committed on its own when the loop does), so
// that a change the store did not keep leaves memory and file as they were.
//
// The jobs are the table's (JobTable), the job processes the executor's
// (Executor); the book is the only code that moves them from one status to
// another, and that evaluates what a job waits for.  The job and work
// commands are tables from command to transition (jobCommand(),
// workCommand()).
class JobBook {
 public:
  // What a job command carries besides the jobs it names.
  struct Change {
    const ZtModifyCommand* modify = nullptr;
    std::vector<std::string> fields;  // the fields a modify command changes
    int direction = 0;                // a bump command's
    std::string by;                   // the user who sent it
  };
  // Job processes of one job that may fail in a row, before taking any
  // work, before its waiting items fail instead of being started again.
  static constexpr int kMaxBadStarts = 3;

  JobBook(JobTable& table, Executor& executor) : m_table(table), m_executor(executor) {}
  JobBook(const JobBook&) = delete;
  JobBook& operator=(const JobBook&) = delete;

  // --- the primitives every transition goes through
  // The job's status set, saved, and (what non-empty) its history line.
  void setJob(FarmJob& job, int code, const std::string& what, const std::string& why);
  // The item's status set (its times with it), saved, its history line
  // written (what: the line's word; empty: the status's own name).
  void setItem(FarmJob& job, int index, int code, const std::string& what, const std::string& why);
  // Counts the item's move to status for /metrics (started, ended, retried).
  void countItem(const FarmJob& job, const ZtWork& item, const ZtStatus& to);
  // An instance's status (its end time with it) when it is still active.
  void setInstance(FarmJob& job, int sub, int code);
  // A history line of the job, of one of its items, of one of its instances.
  void note(FarmJob& job, const std::string& what, const std::string& why);
  void noteItem(FarmJob& job, int index, const std::string& what, const std::string& why);
  void noteInstance(FarmJob& job, int sub, const std::string& what, const std::string& why);

  // --- transitions
  // A submitted job entered under id: its dependency resolved, its items
  // waiting, stored, with its history line ("by USER" and how).  With
  // refusal given, a dependency that names no job sets it (the job is
  // entered all the same: the caller undoes the change).  items says what
  // becomes of the submitted job's items (see AdmitItems).
  ZtJob& admit(ZtJob& in, int id, const std::map<std::string, int>& labels, const ZtString& user,
               const std::string& how, std::string* refusal = nullptr,
               AdmitItems items = AdmitItems::Whole);
  // A new job made from the job as it was submitted; its id, 0 when none.
  int resubmit(FarmJob& job, const std::string& by);
  // At start: what ran when ztfarm stopped waits again; the retries that
  // were due are due again.
  void requeueAfterRestart(FarmJob& job);
  // A job process took its next item (index) for instance sub.
  void startItem(FarmJob& job, int index, int sub);
  // A job process of instance sub asks for work: the next waiting item
  // starts for it, and the job's count of job processes that failed
  // before taking work is set back, in one change (kept: whether the
  // store kept it; not kept, nothing started).  The item's index; -1 when
  // none waits.
  int takeItem(FarmJob& job, int sub, bool& kept);
  // An item as admit() enters it (and a large submission's staging
  // before it): of job, in place index, waiting.
  static void enterItem(ZtWork& item, int job, int index);
  // The job process reported the item's end.  cutShort: why its output is
  // not whole (empty: it is); such an item fails whatever its command
  // answered, and the job's reason says why.
  void finishItem(FarmJob& job, int index, const ZtWork& report, const std::string& cutShort);
  // The item failed by itself (its command, its job process): with retries
  // left it is retried once its retry delay has passed.
  void failItem(FarmJob& job, int index, const std::string& why);
  // Every waiting item fails: the job's processes cannot run them.
  void failPending(FarmJob& job, const std::string& why);
  // A job process started for instance sub.
  void startInstance(FarmJob& job, int sub, int pid);
  // A job process ended: by a command (ended) or by itself (ok: exit 0).
  // endedWhy: why ztfarm ended it (empty: by request).
  void endInstance(FarmJob& job, int sub, bool ended, bool ok, bool stopped, bool tookWork,
                   const std::string& endedWhy = "");
  // The item that instance sub runs ran past its time limit: it fails for
  // why (its result says so too), retried while it has retries; the
  // instance fails with it.  Its job process is the caller's to end.
  void itemOverran(FarmJob& job, int index, int sub, const std::string& why);
  // The job ran past its own time limit: every item not ended fails, and
  // the job with them, for why.  Its job processes are the caller's to end.
  void jobOverran(FarmJob& job, const std::string& why);
  // An active job ends as killed or failed by request.
  void end(FarmJob& job, int code);
  // A job whose items all ended is complete or failed.
  void finishIfDone(FarmJob& job);
  // An ended job with active items again goes back to the queue.
  void reopen(FarmJob& job);
  // A failed or killed item waits again, its count one more.
  void retryItem(FarmJob& job, int index);
  void requeueItem(FarmJob& job, int index, const char* what);
  void retireItem(FarmJob& job, int index);
  // A blocked job's dependency is met; or why it still waits changed.
  void dependencyMet(FarmJob& job);
  void waitReasonChanged(FarmJob& job, const std::string& reason);
  // The job and everything of it gone from memory and store; the rows removed.
  int remove(int id);

  // --- work run by a runner (JobBookRunner.cpp): what its poll saw of an
  // item, told with why (the history line's reason)
  // It started (start: Unix seconds, 0 when not known yet).
  // start: its Unix time (0: now); node: the host (empty: not known).
  // Seen first ended, it started earlier than this: its line bears that time.
  void runnerStarted(FarmJob& job, int index, std::int64_t start, const std::string& node, const std::string& why);
  // Where it runs, learnt after it was seen to start.
  void runnerOnHost(FarmJob& job, int index, const std::string& node);
  // It ended complete, failed (after the tries the runner made) or killed.
  void runnerEnded(FarmJob& job, int index, const WorkStatus& status, const std::string& why);
  // It waits again (the scheduler requeued it), or is failed (lost).
  void runnerRequeued(FarmJob& job, int index, const std::string& why);
  void runnerLost(FarmJob& job, int index, const std::string& why);
  // It ran past its time limit (why) and was ended there: failed, and
  // waiting again when it has a retry left (the runner requeued it).
  void runnerOverran(FarmJob& job, int index, const std::string& why);
  // Why the job's work waits there (empty: it does not, or no word why),
  // for the reason field of a job that waits.
  void runnerWaits(FarmJob& job, const std::string& reason);
  // The job runs while an item runs, and waits again once none does.
  void runnerJobState(FarmJob& job, const std::string& where);

  // --- the loop's timers
  // The automatic retries whose delay has passed.
  void retryDue();
  // Removes the ended jobs older than keepDays days (0: none); how many.
  int expire(int keepDays);
  // Whether the item waits for an automatic retry.
  bool awaitsRetry(const FarmJob& job, int index) const;

  // --- what a job waits for
  // Blocked (held by request or waiting for its dependency) or pending.
  static int queuedStatus(const FarmJob& job);
  // Held by request (on) or no longer.
  void hold(FarmJob& job, bool on);
  // The tree of a submitted job's dependency with its jobs named by id
  // (null when it has none; notes get what it cannot resolve); unknown
  // gets the labels and ids that name no job.  A label names a job of the
  // same submission (labels), else user's newest earlier job of it.
  std::unique_ptr<ZtExpression> resolveDependency(const std::string& dependency, const std::string& user,
                                                  const std::map<std::string, int>& labels,
                                                  std::vector<std::string>& notes,
                                                  std::vector<std::string>* unknown = nullptr) const;
  // Whether a dependency is met now.
  bool dependencyMet(const JobDependency& dependency) const;
  // Why a blocked job still waits, for its reason field: what it waits
  // for, or which job it waits for ended so that it is never met.
  std::string waitReason(const JobDependency& dependency) const;
  // Whether the reason names a dependency that is never met now.
  static bool neverMet(const std::string& reason);
  // The jobs of ids (one submission) that wait for each other, in a text
  // that names them; empty when none does.
  std::string dependencyCycle(const std::vector<int>& ids) const;

  // --- the commands: tables from command to transition
  // The id of the job a job command touched (the new job's for resubmit);
  // 0 when it left the job as it was; -1 when the command is no job command.
  int jobCommand(int action, FarmJob& job, const Change& change);
  // Whether a work command touched the item; false for no work command too.
  bool workCommand(int action, FarmJob& job, int index);

 private:
  using JobTransition = int (JobBook::*)(FarmJob&, const Change&);
  using WorkTransition = bool (JobBook::*)(FarmJob&, int);
  // The job commands' transitions: the job's id when it changed, else 0.
  int killJob(FarmJob& job, const Change& change);
  int failJob(FarmJob& job, const Change& change);
  int modifyJob(FarmJob& job, const Change& change);
  int bumpJob(FarmJob& job, const Change& change);
  int suspendJob(FarmJob& job, const Change& change);
  int resumeJob(FarmJob& job, const Change& change);
  int retryJob(FarmJob& job, const Change& change);
  int interruptJob(FarmJob& job, const Change& change);
  int requeueJob(FarmJob& job, const Change& change);
  int preemptJob(FarmJob& job, const Change& change);
  int blockJob(FarmJob& job, const Change& change);
  int unblockJob(FarmJob& job, const Change& change);
  int resubmitJob(FarmJob& job, const Change& change);
  int shoveJob(FarmJob& job, const Change& change);
  int retireJob(FarmJob& job, const Change& change);
  int resetJob(FarmJob& job, const Change& change);
  int requeueRunning(FarmJob& job, bool failedToo);
  // The work commands' transitions: whether the item changed.
  bool retryWork(FarmJob& job, int index);
  bool killWork(FarmJob& job, int index);
  bool requeueWork(FarmJob& job, int index);
  bool completeWork(FarmJob& job, int index);
  bool interruptWork(FarmJob& job, int index);
  bool preemptWork(FarmJob& job, int index);
  bool blockWork(FarmJob& job, int index);
  bool unblockWork(FarmJob& job, int index);
  bool suspendWork(FarmJob& job, int index);
  bool resumeWork(FarmJob& job, int index);
  bool retireWork(FarmJob& job, int index);
  // Ends the item's process when it runs, then sets it (kill, requeue, complete).
  bool endItemAs(FarmJob& job, int index, int code);
  void dueRetry(FarmJob& job, int index);


  JobTable& m_table;
  Executor& m_executor;
};

#endif
