// zt ping, zt time: the supervisor is there, and its clock.
#include "Cli.h"

#include <CLI/CLI.hpp>

#include "api/ZtApi.h"
#include "common/values/ZtTime.h"
#include "utils/base/ZtString.h"
#include "utils/diag/ZtError.h"

namespace zt_cli {

namespace {

// Reports success only when ztping succeeds; the JSON names the supervisor from ztgetsupervisor
// and always sets alive to true.
int cmdPing(const Options& o) {
  ZtString out;
  clearError();
  if (!ztping(out)) return fail("ping");
  if (o.json)
    std::fprintf(g_out, "%s\n", json({{"supervisor", ztgetsupervisor().str()}, {"alive", true}}).dump().c_str());
  else
    std::fprintf(g_out, "supervisor is alive\n");
  return 0;
}

// Loads the supervisor's current time into a ZtTime and prints it, as unix seconds plus text in
// JSON or as text alone otherwise.
int cmdTime(const Options& o) {
  const int t = ztcurrenttime();
  ZtTime when;
  when.value(t);
  if (o.json)
    std::fprintf(g_out, "%s\n", json({{"time", when.unixvalue()}, {"text", when.ascii().str()}}).dump().c_str());
  else
    std::fprintf(g_out, "%s\n", when.ascii().value());
  return 0;
}

}  // namespace

// As in the other register functions, each lambda holds o by reference and runs its command when
// that subcommand is chosen.
void registerInfo(CLI::App& app, const Options& o, std::vector<Registered>& out) {
  auto* ping = app.add_subcommand("ping", "is the supervisor there\n  example: zt ping");
  out.push_back({ping, [&o] { return cmdPing(o); }});
  auto* time = app.add_subcommand("time", "the supervisor's clock\n  example: zt time");
  out.push_back({time, [&o] { return cmdTime(o); }});
}

}  // namespace zt_cli
