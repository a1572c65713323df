#include "slurm/SlurmBackend.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "slurm/SlurmRunner.h"

namespace {

std::shared_ptr<WorkRunner> makeSlurmRunner(const Backend::Given& given, const std::string& data,
                                            std::string& why) {
  SlurmRunner::Options slurm;
  for (const auto& option : given) {
    if (option.first == "--partition")
      slurm.partition = option.second;
    else if (option.first == "--account")
      slurm.account = option.second;
    else if (option.first == "--slurm-opt")
      slurm.sbatchOptions.push_back(option.second);
    else if (option.first == "--slurm-folder")
      slurm.folder = option.second;
  }
  // The jobs' folders: owner-only, as the job logs.
  if (slurm.folder.empty()) slurm.folder = data + "/slurm";
  if (!makeOwnerFolders(slurm.folder)) {
    why = "cannot make the Slurm folder " + slurm.folder + ": " + strerror(errno);
    return nullptr;
  }
  // Run as root, jobs are submitted as their users, whose tasks reach
  // their own folders in it (and in the data folder when it is there):
  // the folders let every account pass, and list nothing.
  if (geteuid() == 0) {
    chmod(slurm.folder.c_str(), 0711);
    if (slurm.folder.rfind(data + "/", 0) == 0) chmod(data.c_str(), 0711);
  }
  if (const char* prefix = getenv("ZT_SLURM_PREFIX")) {
    std::istringstream words(prefix);
    std::string w;
    while (words >> w) slurm.prefix.push_back(w);
  }
  // A command of Slurm's holds the farm's loop up by at most this.
  slurm.timeoutMs = 10000;
  auto runner = std::make_shared<SlurmRunner>(slurm);
  if (!runner->check()) {
    why = "--backend slurm: " + runner->error();
    return nullptr;
  }
  return runner;
}

}  // namespace

const Backend& slurmBackend() {
  static const Backend row{
      "slurm",
      "each job's items as Slurm job arrays",
      " [--partition P] [--account A]\n              [--slurm-opt OPT]... [--slurm-folder DIR]",
      "  --partition P  slurm: the partition jobs go to (default: the cluster's)\n"
      "  --account A    slurm: the account jobs are charged to\n"
      "  --slurm-opt OPT  slurm: one more sbatch option, as it is (repeatable;\n"
      "                 also --slurm-opt=OPT)\n"
      "  --slurm-folder DIR  slurm: the jobs' scripts, output and status, on a\n"
      "                 folder every node sees at that path (default DATA/slurm)\n"
      "  Slurm's commands run with this environment (SLURM_CONF, PATH), under the\n"
      "  words of $ZT_SLURM_PREFIX when set (e.g. nsenter --net=...)\n",
      {{"--partition", false}, {"--account", false}, {"--slurm-opt", true}, {"--slurm-folder", false}},
      "--partition, --account, --slurm-opt and --slurm-folder",
      &makeSlurmRunner,
  };
  return row;
}
