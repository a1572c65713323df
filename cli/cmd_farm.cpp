// zt hosts, zt queue: the farm's hosts and the tallies of its queue.
#include "Cli.h"

#include <algorithm>
#include <cstdlib>

#include <CLI/CLI.hpp>

#include "api/ZtApi.h"
#include "api/ZtApiJob.h"
#include "common/farm/ZtHost.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtSubjob.h"
#include "common/messaging/ZtDataTable.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtStringList.h"
#include "utils/diag/ZtError.h"

namespace zt_cli {

namespace {

// Lists every host by passing an empty query to zthostinfo, then builds the JSON array and the
// table rows in the same pass, so both outputs always hold the same hosts in the same order.
int cmdHosts(const Options& o) {
  ZtQuery query;
  ZtHostList hosts;
  // The error state is cleared first so that fail reports what this call left, not an earlier one.
  clearError();
  if (!zthostinfo(query, hosts)) return fail("hosts");
  json all = json::array();
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < hosts.length(); ++i) {
    const ZtHost* h = hosts.get(i);
    // Empty slots in the host list are skipped, as are empty subjob slots below.
    if (!h) continue;
    json running = json::array();
    std::string runningText;
    for (int k = 0; k < h->subjobs().length(); ++k) {
      const ZtSubjob* s = h->subjobs().get(k);
      if (!s) continue;
      // Each running subjob is named "pid.id"; for example pid 12 and id 3 give "12.3".
      const std::string id = std::to_string(s->pid()) + "." + std::to_string(s->id());
      running.push_back(id);
      // The table joins the ids with commas, such as "12.3,12.4", while the JSON keeps them as an
      // array.
      runningText += (runningText.empty() ? "" : ",") + id;
    }
    all.push_back({{"name", h->name().str()},
                   {"address", h->address().stringvalue().str()},
                   {"state", h->state().value().str()},
                   {"job_types", h->jobtypes().str()},
                   {"resources", h->resources().str()},
                   {"stats", h->stats().str()},
                   {"description", h->description().str()},
                   {"running", running}});
    // The table shows five of the eight JSON fields, with "-" when nothing runs on the host.
    rows.push_back({h->name().str(), h->address().stringvalue().str(), h->state().value().str(),
                    runningText.empty() ? "-" : runningText, h->stats().str()});
  }
  if (o.json)
    std::fprintf(g_out, "%s\n", all.dump(2).c_str());
  else
    printTable({"NAME", "ADDRESS", "STATE", "RUNNING", "STATS"}, rows);
  return 0;
}

// Returns the row labels when rows is true, otherwise the column labels, with null entries dropped
// and the result sorted so that output order does not depend on the table's own order.
std::vector<std::string> labels(const ZtDataTable& t, bool rows) {
  ZtStringList list;
  if (rows)
    t.rowlabels(list);
  else
    t.collabels(list);
  std::vector<std::string> out;
  for (int i = 0; i < list.length(); ++i)
    if (list.get(i)) out.push_back((*list.get(i)).str());
  std::sort(out.begin(), out.end());
  return out;
}

// A data table as {"title", "rows": {row: {column: cell}}}; a cell that
// is a whole number becomes a number.
json tableJson(const ZtDataTable& t) {
  json rows = json::object();
  const auto cols = labels(t, false);
  for (const auto& r : labels(t, true)) {
    json row = json::object();
    for (const auto& c : cols) {
      const std::string cell = t.data(ZtString(r), ZtString(c)).str();
      // Empty cells are left out of the JSON row rather than written as empty strings.
      if (cell.empty()) continue;
      // Only digit strings shorter than ten characters become numbers, so atoi stays within int;
      // "0042" becomes 42, while "-5" or "1.5" stay strings.
      const bool number = cell.size() < 10 && cell.find_first_not_of("0123456789") == std::string::npos;
      row[c] = number ? json(std::atoi(cell.c_str())) : json(cell);
    }
    rows[r] = row;
  }
  return {{"title", t.title().str()}, {"rows", rows}};
}

// Prints the title line, then a table whose first header is corner and whose other headers are the
// sorted column labels; an empty cell prints as "-".
void printDataTable(const ZtDataTable& t, const std::string& corner) {
  std::fprintf(g_out, "%s:\n", t.title().str().c_str());
  const auto cols = labels(t, false);
  std::vector<std::string> head = {corner};
  head.insert(head.end(), cols.begin(), cols.end());
  std::vector<std::vector<std::string>> rows;
  for (const auto& r : labels(t, true)) {
    std::vector<std::string> row = {r};
    for (const auto& c : cols) {
      const std::string cell = t.data(ZtString(r), ZtString(c)).str();
      row.push_back(cell.empty() ? "-" : cell);
    }
    rows.push_back(row);
  }
  printTable(head, rows);
}

int cmdQueue(const Options& o) {
  ZtStringList names;
  ZtDataTableList summary, tally;
  clearError();
  // Both calls must succeed before anything is printed; either failure returns through fail with
  // nothing written to g_out.
  if (!ztqueuesummary(names, summary)) return fail("queue");
  clearError();
  if (!ztqueuetally(tally)) return fail("queue");
  if (o.json) {
    json s = json::array(), t = json::array();
    for (int i = 0; i < summary.length(); ++i)
      if (summary.get(i)) s.push_back(tableJson(*summary.get(i)));
    for (int i = 0; i < tally.length(); ++i)
      if (tally.get(i)) t.push_back(tableJson(*tally.get(i)));
    std::fprintf(g_out, "%s\n", json({{"summary", s}, {"tally", t}}).dump(2).c_str());
    return 0;
  }
  bool first = true;
  // Summary tables come first, then tally tables, all through one loop.
  for (ZtDataTableList* list : {&summary, &tally})
    for (int i = 0; i < list->length(); ++i) {
      if (!list->get(i)) continue;
      // Tables after the first are separated by a blank line.
      if (!first) std::fprintf(g_out, "\n");
      first = false;
      // Only summary tables label their row column USER; tally tables leave that header blank.
      printDataTable(*list->get(i), list == &summary ? "USER" : "");
    }
  return 0;
}

// Waits for every job to end.  On a terminal one line per job is redrawn

}  // namespace

// The lambdas hold o by reference, so the Options must outlive the registered entries that run
// them.
void registerFarm(CLI::App& app, const Options& o, std::vector<Registered>& out) {
  auto* hosts = app.add_subcommand("hosts", "the farm's hosts and what runs on them\n  example: zt hosts");
  out.push_back({hosts, [&o] { return cmdHosts(o); }});
  auto* queue = app.add_subcommand("queue", "jobs by user and status, and the tally of jobs, items and slots\n  example: zt queue");
  out.push_back({queue, [&o] { return cmdQueue(o); }});
}

}  // namespace zt_cli
