// zt users, zt grant, zt revoke: the farm's accounts and their rights.
#include "Cli.h"

#include <cctype>
#include <memory>
#include <sstream>

#include <CLI/CLI.hpp>

#include "api/ZtApi.h"
#include "api/ZtApiAdmin.h"
#include "common/farm/ZtAccess.h"
#include "common/settings/zt_flags.h"
#include "utils/base/ZtString.h"
#include "utils/diag/ZtError.h"
#include "utils/diag/ZtErrorNumbers.h"
#include "utils/record/ZtStringList.h"

namespace zt_cli {

namespace {

// The bits of a BITS text: permission names joined by commas, or a number;
// false when a word is neither.
bool permissionBits(const std::string& text, int& bits) {
  // Each comma-separated word is read in turn. An empty text gives no word, so bits stays 0 and
  // the text is refused at the end. A leading or doubled comma gives an empty word and is refused,
  // but a trailing comma adds no word.
  std::istringstream in(text);
  std::string word;
  bits = 0;
  while (std::getline(in, word, ',')) {
    if (word.empty()) return false;
    const bool digits = word.find_first_not_of("0123456789") == std::string::npos;
    const int b = zt_permission_flag_int(ZtString(word));
    // A word that maps to no bits is refused unless it is literally "0"; a number is taken as its
    // bits.
    if (b == 0 && !(digits && word == "0")) return false;
    // A word that is not all digits must come back as the same text from its bits, so it has to be
    // a name exactly as zt_permission_flag_string writes it.
    if (!digits && zt_permission_flag_string(b).str() != word) return false;
    bits |= b;
  }
  // A text of only "0" words, or of names whose bits are 0, sets nothing and is refused.
  return bits != 0;
}

// The accounts come from ztusers, and null entries are skipped. With --json the rows are gathered
// and printed once as an array, so no accounts prints "[]". Otherwise each account is one line,
// its name padded to 16 columns.
int cmdUsers(const Options& o) {
  ZtAccessList users;
  clearError();
  if (!ztusers(users)) return fail("users");
  json list = json::array();
  for (int i = 0; i < users.length(); ++i) {
    const ZtAccess* a = users.get(i);
    if (!a) continue;
    const std::string rights = zt_permission_flag_string(a->access()).str();
    const std::string jobs = a->sudojobfilter().str(), owners = a->sudouserfilter().str();
    if (o.json) {
      json row = {{"user", a->name().str()}, {"rights", rights}, {"bits", a->access()}};
      // The filter keys appear only when a filter is set, so a row without them covers every job
      // and owner.
      if (!jobs.empty()) row["jobs"] = jobs;
      if (!owners.empty()) row["owners"] = owners;
      list.push_back(row);
    } else {
      std::string limits;
      if (!jobs.empty()) limits += " (jobs " + jobs + ")";
      if (!owners.empty()) limits += " (owners " + owners + ")";
      std::fprintf(g_out, "%-16s %s%s\n", a->name().value(), rights.c_str(), limits.c_str());
    }
  }
  if (o.json) std::fprintf(g_out, "%s\n", list.dump().c_str());
  // The flush result is the exit status, so output that was not all written fails the command.
  return flushOutput();
}

// jobs and owners: the sudo filters to set with the change (null: as they are).
int cmdChange(const std::string& verb, const std::string& user, const std::string& text, const std::string* jobs,
              const std::string* owners) {
  int bits = 0;
  // Passing ~0, every bit set, makes the usage text list every permission name the farm knows.
  if (!permissionBits(text, bits))
    return usageError(verb + ": BITS names permissions joined by commas (" +
                      zt_permission_flag_string(~0).str() + "), or is a number: " + text);
  ZtStringList users;
  users.push(new ZtString(user));
  clearError();
  const ZtString jobFilter(jobs ? *jobs : std::string()), userFilter(owners ? *owners : std::string());
  // If --jobs or --owners was given, even as "", ztadminusersudo sets that filter with the bits; a
  // filter not given is passed as null and stays as it is. With neither option, ztadminuserperm
  // changes only the bits.
  if (jobs || owners ? ztadminusersudo(ZtString(verb), bits, users, jobs ? &jobFilter : nullptr,
                                       owners ? &userFilter : nullptr)
                     : ztadminuserperm(ZtString(verb), bits, users))
    return 0;
  // The permission calls tell no reason; the farm's error reply does (a
  // full data folder: nothing was kept).
  if (ztrefused()) {
    // The reasons are tried in order: a refusal, then an error the farm replied with (number 0 or
    // more), then whether the caller is an administrator. Only when none applies is the account or
    // pattern blamed.
    zterror().value(ZtErr::AccessDenied);
    return fail(verb + " " + text + " to " + user);
  }
  if (ztreplyerror().integervalue() >= 0) {
    zterror() = ztreplyerror();
    return fail(verb + " " + text + " to " + user);
  }
  // Else whether the caller may change rights at all is asked of the farm.
  const ZtString me = ztcurrentuser();
  if (!ztisadmin(me)) {
    zterror().value(ZtErr::AccessDenied);
    return fail(verb + " " + text + " to " + user);
  }
  // Here the caller is an administrator, so the likely cause is an unknown account or a --jobs
  // text the farm did not take; the hint about --jobs appears only when --jobs was given.
  return usageError(verb + ": the farm did not change the rights of " + user +
                    (jobs ? " (is it an account there, is --jobs NAME=PATTERN words with NAME one of name, label, "
                            "kind, cluster, prototype?)"
                          : " (is it an account there?)"));
}

}  // namespace

void registerUsers(CLI::App& app, const Options& o, std::vector<Registered>& out) {
  auto* users = app.add_subcommand("users", "the farm's accounts and their rights (every account's for an administrator)");
  out.push_back({users, [&o] { return cmdUsers(o); }});
  // grant and revoke share one set of options and one handler; only the verb passed to the farm
  // and the help text differ.
  for (const char* verb : {"grant", "revoke"}) {
    struct ChangeArgs {
      std::string user, bits, jobs, owners;
      CLI::Option* jobsGiven = nullptr;
      CLI::Option* ownersGiven = nullptr;
    };
    // Each verb gets its own shared argument block, and the run lambda holds a copy, so the parsed
    // values outlive registerUsers.
    auto a = std::make_shared<ChangeArgs>();
    const std::string v = verb;
    auto* sub = app.add_subcommand(
        v, v == "grant" ? "give an account rights (administrators only)\n  example: zt grant bob kill,remove"
                        : "take rights from an account (administrators only)\n  example: zt revoke bob kill");
    sub->add_option("USER", a->user, "the account")->required();
    sub->add_option("BITS", a->bits, "permission names joined by commas (submit_job, kill, remove, modify, "
                                     "retry, sudo_admin, impersonate, admin, ...)")
        ->required();
    // The Option pointers are kept so that count() can tell an option given as "" (every job,
    // everyone) from an option not given (leave the filter as it is).
    a->jobsGiven = sub->add_option(
        "--jobs", a->jobs,
        "which of others' jobs the account's rights cover: NAME=PATTERN words (NAME: name, label, kind, cluster, "
        "prototype; a shell pattern; words of one NAME are alternatives), \"\" for every job");
    a->ownersGiven = sub->add_option("--owners", a->owners,
                                     "whose jobs the account's rights cover: user names joined by commas, \"\" for "
                                     "everyone's");
    // The verb is copied into a std::string because the lambda runs after the loop variable is
    // gone.
    out.push_back({sub, [a, v] {
                     return cmdChange(v, a->user, a->bits, a->jobsGiven->count() ? &a->jobs : nullptr,
                                      a->ownersGiven->count() ? &a->owners : nullptr);
                   }});
  }
}

}  // namespace zt_cli
