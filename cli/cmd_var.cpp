// zt var: the farm's variables, global or of a job.
#include "Cli.h"

#include <memory>

#include <CLI/CLI.hpp>

#include "api/ZtApi.h"
#include "api/ZtApiJob.h"
#include "common/job/ZtVariable.h"
#include "common/job/ZtVariableId.h"
#include "utils/base/ZtString.h"
#include "utils/diag/ZtError.h"

namespace zt_cli {

namespace {


int cmdVar(const Options& o, const std::string& op, const std::string& name, const std::string& value,
           int job) {
  // A positive job selects a job's variable with class 1 and that job's id. A job of 0 or less
  // selects a global variable with class 2 and id 0.
  const int cls = job > 0 ? 1 : 2;
  ZtVariableId vid(job > 0 ? job : 0, ZtString(name));
  vid.cls(cls);
  clearError();
  if (op == "get") {
    ZtVariable got;
    if (!ztgetvariable(vid, got)) {
      // The farm answers a variable it does not hold as it answers when it
      // is not there: no error.  A supervisor that answers a ping holds no
      // such variable.
      const ZtError saved = zterror();
      ZtString pong;
      // A failed get with a negative error number, while the farm still answers a ping, is taken
      // to mean the variable is absent, and it is reported as a usage error.
      if (saved.integervalue() < 0 && ztping(pong))
        return usageError("var get " + name + ": no variable " + name +
                          (job > 0 ? " of job " + std::to_string(job) : std::string()));
      // The error from before the ping is put back, so fail reports the get's error and not
      // anything ztping left.
      zterror() = saved;
      return fail("var get " + name);
    }
    if (o.json)
      std::fprintf(g_out, "%s\n", json({{"name", name}, {"value", got.value().str()}}).dump().c_str());
    else
      std::fprintf(g_out, "%s\n", got.value().value());
    return 0;
  }
  if (op == "set") {
    ZtVariable v(job > 0 ? job : 0);
    v.cls(cls);
    v.name(ZtString(name));
    v.value(ZtString(value));
    if (!ztsetvariable(v)) return fail("var set " + name);
    return 0;
  }
  // Any OP other than get or set deletes; the option's IsMember check limits OP to get, set and
  // del.
  if (!ztdeletevariable(vid)) return fail("var del " + name);
  return 0;
}

}  // namespace

void registerVar(CLI::App& app, const Options& o, std::vector<Registered>& out) {
  struct VarArgs {
    std::string op, name, value;
    int job = 0;
  };
  auto a = std::make_shared<VarArgs>();
  auto* var = app.add_subcommand("var", "farm variables (global, or of a job with --job)\n  example: zt var set colour red; zt var get colour; zt var del colour");
  // The check makes CLI11 reject any other OP while parsing, before cmdVar runs.
  var->add_option("OP", a->op, "get, set or del")->required()->check(CLI::IsMember({"get", "set", "del"}));
  var->add_option("NAME", a->name, "variable name")->required();
  var->add_option("VALUE", a->value, "value (set)");
  var->add_option("--job", a->job, "a job's variable");
  out.push_back({var, [&o, a, var] {
                   // VALUE is optional for get and del, so set checks whether it was given.
                   // count() tells `zt var set x ""`, which sets an empty value, from a missing
                   // VALUE.
                   if (a->op == "set" && var->count("VALUE") == 0) return usageError("var set: no VALUE");
                   return cmdVar(o, a->op, a->name, a->value, a->job);
                 }});
}

}  // namespace zt_cli
