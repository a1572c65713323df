// zt: the farm from a shell.  Every subcommand is one or a few calls of the
// library's public API; the supervisor is found as the library finds it
// (ZT_SUPERVISOR, the client configuration, discovery) unless --supervisor
// names it.  Each group of subcommands is a cmd_*.cpp file of its own,
// registered through kGroups.
//
// Exit status: 0 success; 1 an error (a failed request, a bad argument);
// 2 from `zt wait` when a job ended other than complete.
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Cli.h"
#include "api/ZtApi.h"
#include "utils/base/ZtString.h"

using namespace zt_cli;

namespace {

// In the order that `zt --help` lists them.
const RegisterGroup kGroups[] = {
    registerInfo, registerSubmit, registerJobs, registerControl,
    registerLog,  registerFarm,   registerWait, registerVar,
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"zt: the farm from a shell.\n\nExit status: 0 success, 1 error, "
               "2 (zt wait) a job ended other than complete."};
  app.require_subcommand(1);
  Options o;
  app.add_option("--supervisor", o.supervisor, "supervisor HOST[:PORT] (default: as the library finds it)");
  app.add_flag("--json", o.json, "one JSON document on standard output");

  std::vector<Registered> subcommands;
  for (RegisterGroup add : kGroups) add(app, o, subcommands);

  // Everything after "--" is the command of `zt submit`, options included.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) != "--") continue;
    o.command.assign(argv + i + 1, argv + argc);
    argc = i;
    break;
  }
  CLI11_PARSE(app, argc, argv);
  separateOutput();

  if (!o.supervisor.empty()) ztsetsupervisor(ZtString(o.supervisor.c_str()));
  for (const Registered& r : subcommands)
    if (*r.sub) return r.run();
  return 1;
}
