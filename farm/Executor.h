#ifndef EXECUTOR_H
#define EXECUTOR_H

#include <string>

class FarmCounters;
struct FarmJob;
class ZtWork;

// What the job book and the job table ask of whoever runs the work: the
// job processes (instances) of a job, the item each runs, and what is
// counted and timed of them.  The book decides every change of status;
// the executor carries out what touches a process.
class Executor {
 public:
  virtual ~Executor() = default;

  // Ends the job processes of a job (sub -1: all of them) at once; their
  // instances are set killed (JobBook::setInstance).
  virtual void endInstances(FarmJob& job, int sub) = 0;
  // Tells the job processes of a job (sub -1: all of them) to end after
  // the item they run; how many were told (none already told or ended).
  virtual int preemptInstances(FarmJob& job, int sub) = 0;
  // Whether the item is suspended with its job process stopped.
  virtual bool itemStopped(const ZtWork& item) = 0;
  // Ends the process that runs the item, when it runs (or is stopped).
  virtual void stopItem(const ZtWork& item) = 0;
  // Stops (stop) or continues the job process of instance sub of job,
  // the item it runs with it; whether there was one.
  virtual bool pauseInstance(int job, int sub, bool stop) = 0;
  // Starts one more job process for the job now, whatever the slots;
  // whether it started.
  virtual bool spawn(FarmJob& job) = 0;
  // Job processes that may run at once.
  virtual int slots() const = 0;
  // The job processes of a job that still run (a job read back).
  virtual int liveProcesses(int job) const = 0;
  // The job processes of a job that is gone (a change that entered it was
  // undone) are killed.
  virtual void dropProcesses(int job) = 0;

  // The host the work runs on, as items and instances record it.
  virtual const std::string& hostName() const = 0;
  // What is counted of the work (for /metrics).
  virtual FarmCounters& counters() = 0;
  // Why the output of an item that ends now may be cut short: empty when
  // it is whole.
  virtual std::string outputCutShort(int job, int index) = 0;
  // The job's own time limit counts from now (its start, or its start
  // again), or from its recorded start (fromStart).
  virtual void armJobLimit(const FarmJob& job, bool fromStart) = 0;
  // The job ended: what was kept for it while it was active goes.
  virtual void jobEnded(int job) = 0;
  // The job is gone: whatever was kept of it goes.
  virtual void jobRemoved(int job) = 0;
};

#endif
