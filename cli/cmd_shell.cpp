// zt __complete and zt __man: shell completion and the manual page, both
// read from the subcommands as registered, so that a new subcommand or
// option appears in them without further work.  Neither is listed by
// `zt --help`: the completion script (zt.bash) and the build call them.
#include "Cli.h"

#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "api/ZtApi.h"
#include "api/ZtApiJob.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "utils/base/ZtString.h"

namespace zt_cli {

namespace {

// Job ids offered: the newest of the user's own jobs, ended ones too,
// except to the subcommands that act only on jobs still to end.
constexpr size_t kMostIds = 200;
const char* const kActiveOnly[] = {"kill", "hold", "release", "pause", "resume", "priority", "top", "bottom"};
// A farm that does not answer must not hold the shell up for long.
constexpr int kCompleteTimeoutMs = 2000;

bool hidden(const CLI::App* s) { return s->get_group().empty() || s->get_name().rfind("__", 0) == 0; }

std::vector<const CLI::App*> visibleSubcommands(const CLI::App& app) {
  std::vector<const CLI::App*> out;
  for (const CLI::App* s : app.get_subcommands([](const CLI::App*) { return true; }))
    if (!hidden(s)) out.push_back(s);
  return out;
}

const CLI::App* subcommandNamed(const CLI::App& app, const std::string& name) {
  for (const CLI::App* s : visibleSubcommands(app))
    if (s->get_name() == name) return s;
  return nullptr;
}

// The option of app (or of zt itself) that a word names; null for none.
const CLI::Option* optionNamed(const CLI::App& app, const CLI::App& top, const std::string& word) {
  const std::string name = word.substr(0, word.find('='));
  for (const CLI::App* a : {&app, &top})
    for (const CLI::Option* opt : a->get_options())
      if (!opt->get_positional() && opt->check_name(name)) return opt;
  return nullptr;
}

bool takesValue(const CLI::Option* opt) { return opt && opt->get_expected_min() > 0; }

void optionNames(const CLI::App& app, std::vector<std::string>& out) {
  for (const CLI::Option* opt : app.get_options()) {
    if (opt->get_positional()) continue;
    for (const std::string& n : opt->get_lnames()) out.push_back("--" + n);
    for (const std::string& n : opt->get_snames()) out.push_back("-" + n);
  }
}

void jobIds(bool activeOnly, std::vector<std::string>& out) {
  ztsettimeout(kCompleteTimeoutMs);
  ZtQuery query;
  query.filters().push(ztfilterparam(ZtString("user"), ztcurrentuser()));
  if (activeOnly) query.filters().push(ztfilterparam(ZtString("status"), ZtString("active")));
  ZtJobList found;
  clearError();
  if (!ztjobinfo(query, found)) return;
  std::vector<int> ids;
  for (int i = 0; i < found.length(); ++i)
    if (found.get(i)) ids.push_back(found.get(i)->id());
  std::sort(ids.begin(), ids.end());
  if (ids.size() > kMostIds) ids.erase(ids.begin(), ids.end() - static_cast<long>(kMostIds));
  for (int id : ids) out.push_back(std::to_string(id));
}

// words: the command line as the shell split it, words[0] the program;
// the word at cword is being completed.  One candidate a line, those that
// begin with that word.  None where a value of an option or a file name
// stands: the shell then offers file names.
int cmdComplete(const CLI::App& top, const std::string& cwordText, const std::vector<std::string>& words) {
  char* end = nullptr;
  const long cword = std::strtol(cwordText.c_str(), &end, 10);
  if (end == cwordText.c_str() || *end != '\0' || cword < 1 || static_cast<size_t>(cword) > words.size())
    return usageError("__complete: CWORD -- WORDS...");
  const std::string current = static_cast<size_t>(cword) < words.size() ? words[static_cast<size_t>(cword)] : "";
  const CLI::App* sub = &top;
  bool afterOption = false;  // the word before wants a value
  bool afterDashes = false;  // "--": the command's own words
  for (long i = 1; i < cword; ++i) {
    const std::string& w = words[static_cast<size_t>(i)];
    if (afterOption) {
      afterOption = false;
      continue;
    }
    if (w == "--") {
      afterDashes = true;
      break;
    }
    if (!w.empty() && w[0] == '-') {
      afterOption = w.find('=') == std::string::npos && takesValue(optionNamed(*sub, top, w));
      continue;
    }
    if (const CLI::App* s = subcommandNamed(*sub, w)) sub = s;
  }
  std::vector<std::string> candidates;
  if (afterDashes || afterOption) {
    // a command, or an option's value: the shell's own completion
  } else if (!current.empty() && current[0] == '-') {
    optionNames(*sub, candidates);
    if (sub != &top) optionNames(top, candidates);
    candidates.erase(std::remove(candidates.begin(), candidates.end(), "--help"), candidates.end());
    candidates.erase(std::remove(candidates.begin(), candidates.end(), "-h"), candidates.end());
    candidates.push_back("--help");
  } else if (!visibleSubcommands(*sub).empty()) {
    for (const CLI::App* s : visibleSubcommands(*sub)) candidates.push_back(s->get_name());
  } else {
    bool ids = false;
    for (const CLI::Option* opt : sub->get_options())
      ids = ids || (opt->get_positional() && opt->get_name() == "ID");
    if (ids)
      jobIds(std::find(std::begin(kActiveOnly), std::end(kActiveOnly), sub->get_name()) != std::end(kActiveOnly),
             candidates);
  }
  std::set<std::string> shown;  // in order, each once
  for (const std::string& c : candidates)
    if (c.compare(0, current.size(), current) == 0) shown.insert(c);
  for (const std::string& c : shown) std::fprintf(g_out, "%s\n", c.c_str());
  return 0;
}

// Text for roff: a backslash written out, a leading dot or quote kept
// from being read as a request, dashes as the minus sign of options.
std::string roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
    lineStart = c == '\n';
  }
  // A blank line is a new paragraph.
  for (size_t at = out.find("\n\n"); at != std::string::npos; at = out.find("\n\n", at))
    out.replace(at, 2, "\n.PP\n");
  return out;
}

std::string optionLine(const CLI::Option* opt) {
  std::string names;
  for (const std::string& n : opt->get_snames()) names += (names.empty() ? "-" : ", -") + n;
  for (const std::string& n : opt->get_lnames()) names += (names.empty() ? "--" : ", --") + n;
  if (opt->get_positional()) names = opt->get_name();
  if (takesValue(opt) && !opt->get_positional()) names += " " + opt->get_type_name();
  return names;
}

void manOptions(const CLI::App& app) {
  for (const CLI::Option* opt : app.get_options()) {
    if (opt->get_lnames().size() == 1 && opt->get_lnames()[0] == "help") continue;
    std::fprintf(g_out, ".TP\n.B %s\n%s\n", roff(optionLine(opt)).c_str(), roff(opt->get_description()).c_str());
  }
}

// The page: zt's description, its own options, then each subcommand with
// its description (examples included) and options.
int cmdMan(const CLI::App& top) {
  std::fprintf(g_out, ".TH ZT 1 \"\" \"Zeft\" \"User Commands\"\n.SH NAME\nzt \\- the farm from a shell\n");
  std::fprintf(g_out, ".SH SYNOPSIS\n.B zt\n[\\fB\\-\\-json\\fR] [\\fB\\-\\-supervisor\\fR \\fIHOST\\fR[:\\fIPORT\\fR]] "
                      "\\fISUBCOMMAND\\fR [\\fIOPTIONS\\fR] [\\fB\\-\\-\\fR \\fICOMMAND\\fR...]\n");
  std::fprintf(g_out, ".SH DESCRIPTION\n%s\n.SH OPTIONS\n", roff(top.get_description()).c_str());
  manOptions(top);
  std::fprintf(g_out, ".SH SUBCOMMANDS\n");
  for (const CLI::App* s : visibleSubcommands(top)) {
    std::string description = s->get_description();
    std::string examples;
    const size_t at = description.find("\n  example:");
    if (at != std::string::npos) {
      examples = description.substr(at + 1);
      description.erase(at);
    }
    std::fprintf(g_out, ".SS %s\n%s\n", roff(s->get_name()).c_str(), roff(description).c_str());
    if (!examples.empty()) std::fprintf(g_out, ".PP\n.nf\n%s\n.fi\n", roff(examples).c_str());
    manOptions(*s);
  }
  std::fprintf(g_out, ".SH ENVIRONMENT\n.TP\n.B ZT_SUPERVISOR\nthe supervisor as HOST[:PORT], when "
                      "\\fB\\-\\-supervisor\\fR does not name it\n.TP\n.B NO_COLOR\nno colour\n");
  return 0;
}

}  // namespace

void registerShell(CLI::App& app, const Options& o, std::vector<Registered>& out) {
  auto cword = std::make_shared<std::string>();
  auto* complete = app.add_subcommand("__complete", "candidates for the shell's completion")->group("");
  complete->add_option("CWORD", *cword, "index of the word being completed")->required();
  out.push_back({complete, [&app, &o, cword] { return cmdComplete(app, *cword, o.command); }});
  auto* man = app.add_subcommand("__man", "the manual page, in roff")->group("");
  out.push_back({man, [&app] { return cmdMan(app); }});
}

}  // namespace zt_cli
