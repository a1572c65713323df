// zt web: the address of the farm's web monitor; with the code that a
// browser on another machine shows, that browser signed in as the caller.
#include "Cli.h"

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "api/ZtApi.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtStringList.h"

namespace zt_cli {

namespace {

// Without a code, ztweblogin returns the monitor's address. With a code, ztweblogincode signs in
// the browser that shows it. Either way the first string of the answer is printed, and a missing
// or empty first string counts as a failure.
int cmdWeb(const Options& o, const std::string& code) {
  ZtStringList answer;
  clearError();
  const bool ok = code.empty() ? ztweblogin(answer) : ztweblogincode(ZtString(code), answer);
  if (!ok || answer.length() < 1 || !answer.get(0) || answer.get(0)->length() == 0) return fail("web");
  const std::string text = answer.get(0)->str();
  if (o.json)
    std::fprintf(g_out, "%s\n", json(code.empty() ? json{{"url", text}} : json{{"signed_in", text}}).dump().c_str());
  else
    std::fprintf(g_out, "%s\n", text.c_str());
  // The hint goes to standard error only for the address in text output, so standard output holds
  // only the address.
  if (code.empty() && !o.json)
    std::fprintf(stderr, "open it in a browser elsewhere; it shows a code: run zt web CODE to sign it in as you\n");
  return flushOutput();
}

}  // namespace

void registerWeb(CLI::App& app, const Options& o, std::vector<Registered>& out) {
  // The string is shared with the run lambda so the parsed CODE is read after registerWeb returns;
  // it stays empty when CODE is not given, which selects the address form.
  auto code = std::make_shared<std::string>();
  auto* web = app.add_subcommand(
      "web", "the farm's web monitor: its address; with CODE, the code a browser on another machine shows, that "
             "browser signed in as you (confirm only a code your own browser shows)\n  example: zt web; zt web "
             "KQ7M-4TZP-2XWA");
  web->add_option("CODE", *code, "the code the browser's sign-in page shows");
  out.push_back({web, [&o, code] { return cmdWeb(o, *code); }});
}

}  // namespace zt_cli
