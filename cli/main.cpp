// zt: the farm from a shell.  Every subcommand is one or a few calls of the
// library's public API; the supervisor is found as the library finds it
// (ZT_SUPERVISOR, the client configuration, discovery) unless --supervisor
// names it.  Each group of subcommands is a cmd_*.cpp file of its own,
// registered through kGroups.
//
// Exit status: 0 success; 1 an error (a failed request, a bad argument);
// 2 from `zt wait` when a job ended other than complete.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Cli.h"
#include "api/ZtApi.h"
#include "api/ZtSession.h"
#include "utils/base/ZtString.h"

using namespace zt_cli;

namespace {

// In the order that `zt --help` lists them.
const RegisterGroup kGroups[] = {
    registerInfo, registerSubmit, registerJobs, registerControl,
    registerLog,  registerFarm,   registerWait, registerVar, registerShell, registerUsers,
    registerWeb,
};

// A command line that zt cannot read: one line on standard error with the
// subcommand's help hint, and the status of every other error (CLI11's own
// statuses would tell a script nothing the documented ones do not).
int parseError(const CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
  // The first word that is no option names the subcommand.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--supervisor") ++i;
    if (word.empty() || word[0] == '-') continue;
    bool known = false;
    for (const CLI::App* s : app.get_subcommands([](const CLI::App*) { return true; }))
      known = known || s->get_name() == word;
    if (!known) {
      std::fprintf(stderr, "zt: no subcommand %s (zt --help lists the subcommands)\n", word.c_str());
      return 1;
    }
    break;
  }
  std::string sub;
  for (const CLI::App* s : app.get_subcommands()) sub = s->get_name();
  std::string what = e.what();
  while (!what.empty() && (what.back() == '\n' || what.back() == ' ')) what.pop_back();
  for (char& ch : what)
    if (ch == '\n') ch = ' ';
  if (sub.empty())
    std::fprintf(stderr, "zt: %s (zt --help lists the subcommands)\n", what.c_str());
  else
    std::fprintf(stderr, "zt: %s: %s (zt %s --help shows its use)\n", sub.c_str(), what.c_str(), sub.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"zt: the farm from a shell.\n\nExit status: 0 success, 1 error, "
               "2 (zt wait) a job ended other than complete."};
  app.require_subcommand(1);
  // zt's own options may stand after the subcommand too: zt jobs --json.
  app.fallthrough();
  Options o;
  app.add_option("--supervisor", o.supervisor, "supervisor HOST[:PORT] (default: as the library finds it)");
  app.add_flag("--json", o.json, "one JSON document on standard output");
  app.set_version_flag("--version", "zt " ZT_VERSION, "print zt's version and exit");

  std::vector<Registered> subcommands;
  for (RegisterGroup add : kGroups) add(app, o, subcommands);

  // Everything after "--" is the command of `zt submit`, options included.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) != "--") continue;
    o.command.assign(argv + i + 1, argv + argc);
    argc = i;
    break;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return parseError(app, e, argc, argv);
  }
  separateOutput();

  // Every call of the run is made on one session: the supervisor that
  // --supervisor names (HOST or HOST:PORT), else as the library finds it.
  ZtSession session;
  if (!o.supervisor.empty()) session.supervisor(ZtString(o.supervisor.c_str()));
  // A refusal is said once, in zt's words (fail()), not also as a reply
  // the call could not read.
  session.quietRefusals(true);
  ZtSession::Use use(session);
  for (const Registered& r : subcommands) {
    if (!*r.sub) continue;
    const int status = r.run();
    // An answer that was not all written is an error, whatever the
    // subcommand found.
    const int written = flushOutput();
    return status != 0 ? status : written;
  }
  return 1;
}
