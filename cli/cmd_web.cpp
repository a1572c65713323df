// zt web: a one-time address of the farm's web monitor that opens a browser
// session as the caller, for a browser on another machine.
#include "Cli.h"

#include <CLI/CLI.hpp>

#include "api/ZtApi.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtStringList.h"

namespace zt_cli {

namespace {

int cmdWeb(const Options& o) {
  ZtStringList answer;
  clearError();
  if (!ztweblogin(answer) || answer.length() < 1 || !answer.get(0) || answer.get(0)->length() == 0)
    return fail("web");
  const std::string address = answer.get(0)->str();
  if (o.json)
    std::fprintf(g_out, "%s\n", json({{"url", address}}).dump().c_str());
  else
    std::fprintf(g_out, "%s\n", address.c_str());
  return flushOutput();
}

}  // namespace

void registerWeb(CLI::App& app, const Options& o, std::vector<Registered>& out) {
  auto* web = app.add_subcommand(
      "web", "print a one-time address that opens the farm's web monitor as you, in a browser on any "
             "machine (it works once, within 5 minutes)");
  out.push_back({web, [&o] { return cmdWeb(o); }});
}

}  // namespace zt_cli
