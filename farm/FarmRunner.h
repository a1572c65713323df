#ifndef FARM_RUNNER_H
#define FARM_RUNNER_H

// What ztfarm keeps of the work it hands to a runner (--backend slurm; see
// Farm.h and FarmRunner.cpp).  Not for use outside farm/.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "WorkRunner.h"
#include "PollPace.h"

struct FarmRunnerState {
  struct Job {
    std::string handle;
    bool started = false;  // start() succeeded and that was kept
  };
  std::map<int, Job> jobs;  // by the farm's job id
  // One poll for every job, then a pause: short after a change, doubling
  // while nothing changes (and while the runner does not answer).
  PollPace pace{200, 3000};
  std::chrono::steady_clock::time_point nextPoll;
  // A cheap look for work that ended (WorkRunner::itemsMayHaveEnded), far
  // more often than the poll: the poll then comes at once.
  std::chrono::steady_clock::time_point nextLook;
  // Polls left at the shortest pause after the look found an end: the
  // scheduler may take a moment to see the task's end itself.
  int eager = 0;
  // Hand-over looks at the jobs again when something changed (the farm's
  // change counter moved) or after a hand-over that did not go through.
  unsigned scannedAt = ~0u;
  bool rescan = true;
  std::chrono::steady_clock::time_point nextHandOver;
  // The runner's last call failed: said once, and once more when it answers.
  bool down = false;
  // After a restart the started jobs are started once more: start() submits
  // only what the scheduler does not hold yet (an array written to a plan
  // by a requeue that a crash cut short), nothing when all is there.
  bool restarted = true;
  // A hand-over could not write the job's files (said once until one can).
  bool unwritten = false;
};

// A job as a command found it: what it changed is carried out by the runner.
struct FarmRunnerSnapshot {
  int status = 0;
  bool held = false;
  int priority = -1;
  std::vector<int> items;  // status codes by index
};

#endif
