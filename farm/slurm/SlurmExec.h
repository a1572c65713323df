#ifndef SLURM_EXEC_H
#define SLURM_EXEC_H

#include <string>
#include <vector>

#include "WorkRunner.h"

struct FarmAccount;

// Runs one of Slurm's commands as a child process: an argument vector (no
// shell), with variables set over this process's environment, standard
// input from /dev/null, and a time limit after which the child's process
// group is killed.  Output beyond the readers' limit fails the run.  Given
// an account, the command (and the words before it) runs as that account
// (see FarmChildProgram::runAs).  With userCode the command starts from a
// login's environment instead of this process's, Slurm's own SLURM_
// settings kept (FarmChildProgram::Base::Login): sbatch, whose environment
// its tasks get.
struct SlurmExecResult {
  bool ran = false;        // started and ended (by itself) within the limit
  bool timedOut = false;
  int exitStatus = -1;     // 128+N when killed by signal N
  std::string out;
  std::string err;
  std::string failure;     // why it did not run, when ran is false
};

SlurmExecResult slurmExec(const std::vector<std::string>& argv, const std::vector<WorkVariable>& env,
                          int timeoutMs, const FarmAccount* as = nullptr, bool userCode = false);

#endif
