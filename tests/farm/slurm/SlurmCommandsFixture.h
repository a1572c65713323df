#ifndef SLURM_COMMANDS_FIXTURE_H
#define SLURM_COMMANDS_FIXTURE_H

// A fixture that plays Slurm's commands for the Slurm runner and for
// ztfarm --backend slurm: a shell script given as the command prefix (the
// runner's Options::prefix, ztfarm's ZT_SLURM_PREFIX), so that it is run
// with the command's name and arguments.  It writes each command line to a
// file, answers sbatch with the next job id (from 101), squeue with the
// rows a test wrote for it (its search by comment gets nothing) and
// scontrol ping with a controller that is up; every other command does
// nothing and succeeds.  bin() holds commands of Slurm's names for a PATH
// that must have them.

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/FilesTestFolder.h"

class SlurmCommandsFixture {
 public:
  SlurmCommandsFixture() {
    m_script = m_dir.write("slurm",
                           "#!/bin/sh\n"
                           "d='" + m_dir.path() + "'\n"
                           "printf '%s\\n' \"$*\" >>\"$d/calls\"\n"
                           "case \"$1\" in\n"
                           "  sbatch) n=$(cat \"$d/next\"); echo $((n + 1)) >\"$d/next\"; echo \"$n\" ;;\n"
                           "  squeue) case \"$*\" in *'%F|%k'*) ;; *) cat \"$d/queue\" 2>/dev/null ;; esac ;;\n"
                           "  scontrol) [ \"$2\" = ping ] && echo 'Slurmctld(primary) at fixture is UP' ;;\n"
                           "esac\n"
                           "exit 0\n");
    chmod(m_script.c_str(), 0755);
    m_dir.write("next", "101\n");
    mkdir((m_dir / "bin").c_str(), 0755);
    for (const char* c : {"sbatch", "squeue", "scancel", "scontrol", "sinfo"}) {
      const std::string path = m_dir.write(std::string("bin/") + c, "#!/bin/sh\nexit 0\n");
      chmod(path.c_str(), 0755);
    }
  }
  const std::string& script() const { return m_script; }
  std::string bin() const { return m_dir / "bin"; }
  // The command lines since the last look; forgets them.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    std::istringstream in(FilesTestFolder::read(m_dir / "calls"));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    m_dir.write("calls", "");
    return out;
  }
  // The command lines so far, kept.
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    std::istringstream in(FilesTestFolder::read(m_dir / "calls"));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Lines of `squeue -o %A|%F|%K|%T|%r`: job, array job, task, state, reason.
  void queue(const std::string& rows) { m_dir.write("queue", rows); }

 private:
  FilesTestFolder m_dir;
  std::string m_script;
};

#endif
