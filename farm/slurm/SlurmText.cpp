/*
 * Parses what Slurm commands and the farm's own task files print: squeue rows and comments, sinfo
 * node rows, sbatch's job id, a task's status and start lines, and whether a command's complaints
 * concern only ended or unknown jobs. Each reader caps the text's size, walks it line by line with
 * Cursor, splits lines with fields() into an exact field count and bounds every number with
 * number(). Rows are built in a local vector and moved into out only once the whole text has
 * parsed, so on a bad line out keeps its old content and error names the line. slurmState and
 * slurmEndReason map Slurm's state names onto WorkStatus states.
 */
#include "slurm/SlurmText.h"

#include <set>

// readSlurmQueue reads these five '|' fields in order as job id, array job id, array task index,
// state and reason.
const char* const kSlurmQueueFormat = "%A|%F|%K|%T|%r";
// readSlurmNodes reads these six '|' fields as name, state, CPU count, busy/idle/other/total CPUs,
// load and memory.
const char* const kSlurmNodeFormat = "%N|%T|%c|%C|%O|%m";

namespace slurm_text {
namespace {

// Splits a text into lines and a line into '|' fields without ever looking
// past the end of the text.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : m_rest(text) {}
  bool atEnd() const { return m_rest.empty(); }
  // The next line without its end ("\n"; a last line may lack it).
  std::string_view line() {
    // With no '\n' left, substr(0, npos) takes the whole rest and the cursor ends, so "a\n" yields
    // only "a" and no empty line after it.
    const std::size_t nl = m_rest.find('\n');
    std::string_view l = m_rest.substr(0, nl);
    m_rest = nl == std::string_view::npos ? std::string_view() : m_rest.substr(nl + 1);
    // Counts empty lines too, so the numbers in error messages match the text's own lines.
    ++m_number;
    return l;
  }
  int number() const { return m_number; }

 private:
  std::string_view m_rest;
  int m_number = 0;
};

// Exactly count fields separated by sep.
bool fields(std::string_view line, char sep, std::size_t count, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t from = 0;
  // Takes count-1 fields that each end at a separator; the rest must then hold no separator. With
  // count 3, "a|b|c" gives a, b, c, while "a|b" and "a|b|c|d" fail, and "||" gives three empty
  // fields.
  while (out.size() + 1 < count) {
    const std::size_t at = line.find(sep, from);
    if (at == std::string_view::npos) return false;
    out.push_back(line.substr(from, at - from));
    from = at + 1;
  }
  const std::string_view last = line.substr(from);
  if (last.find(sep) != std::string_view::npos) return false;
  out.push_back(last);
  return true;
}

// A decimal number without sign, at most max.
bool number(std::string_view s, std::int64_t max, std::int64_t& v) {
  if (s.empty() || s.size() > 19) return false;
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const int d = c - '0';
    // Rejects before multiplying, so n*10+d never passes max or overflows: with max 255 and n 25,
    // digit 5 passes ((255-5)/10 = 25), digit 6 fails (24).
    if (n > (max - d) / 10) return false;
    n = n * 10 + d;
  }
  v = n;
  return true;
}

// A word of letters, digits and the marks Slurm puts in states and reasons.
bool word(std::string_view s) {
  // Spaces are allowed, so reasons made of several words pass.
  if (s.empty() || s.size() > 256) return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '*' || c == '~' || c == '#' || c == '!' ||
                    c == '%' || c == '$' || c == '@' || c == '^' || c == '+' || c == '.' ||
                    c == '(' || c == ')' || c == ',' || c == ':' || c == ' ' || c == '/';
    if (!ok) return false;
  }
  return true;
}

bool bad(std::string& error, const char* what, int line) {
  error = std::string(what) + " (line " + std::to_string(line) + ")";
  return false;
}

// A load figure as sinfo prints it: "5.85", "0.00", or "N/A".
bool load(std::string_view s, double& v) {
  if (s == "N/A") {
    v = 0;
    return true;
  }
  // Without a dot, substr(0, npos) is the whole figure. "5.85" gives whole 5, fraction 85, scale
  // 100, so 5.85; "5." and ".5" fail, since an empty part is no number.
  const std::size_t dot = s.find('.');
  std::int64_t whole = 0, frac = 0;
  if (!number(s.substr(0, dot), 1000000000, whole)) return false;
  double scale = 1;
  if (dot != std::string_view::npos) {
    const std::string_view f = s.substr(dot + 1);
    // At most six fraction digits, so the scale stays at most a million.
    if (f.size() > 6 || !number(f, 999999, frac)) return false;
    for (std::size_t i = 0; i < f.size(); ++i) scale *= 10;
  }
  v = static_cast<double>(whole) + static_cast<double>(frac) / scale;
  return true;
}

constexpr std::int64_t kMaxJobId = 0xFFFFFFFFLL;  // Slurm's job ids are 32-bit
// The largest 32-bit int, so the cast of the task index to int keeps its value.
constexpr std::int64_t kMaxTask = 0x7FFFFFFFLL;

}  // namespace
}  // namespace slurm_text


bool readSlurmQueue(std::string_view text, std::vector<SlurmQueueRow>& out, std::string& error) {
  if (text.size() > kSlurmTextLimit) return slurm_text::bad(error, "squeue printed too much", 0);
  std::vector<SlurmQueueRow> rows;
  std::vector<std::string_view> f;
  slurm_text::Cursor c(text);
  while (!c.atEnd()) {
    const std::string_view l = c.line();
    // Blank lines are skipped but still counted by the cursor.
    if (l.empty()) continue;
    if (!slurm_text::fields(l, '|', 5, f)) return slurm_text::bad(error, "squeue: not five fields", c.number());
    SlurmQueueRow r;
    // A row whose task field is "N/A" keeps -1.
    std::int64_t task = -1;
    if (!slurm_text::number(f[0], slurm_text::kMaxJobId, r.job) || !slurm_text::number(f[1], slurm_text::kMaxJobId, r.arrayJob))
      return slurm_text::bad(error, "squeue: not a job id", c.number());
    if (f[2] != "N/A" && !slurm_text::number(f[2], slurm_text::kMaxTask, task))
      return slurm_text::bad(error, "squeue: not an array task index", c.number());
    if (!slurm_text::word(f[3]) || !slurm_text::word(f[4])) return slurm_text::bad(error, "squeue: not a state and a reason", c.number());
    r.task = static_cast<int>(task);
    r.state.assign(f[3]);
    r.reason.assign(f[4]);
    rows.push_back(std::move(r));
  }
  out = std::move(rows);
  return true;
}

bool readSlurmNodes(std::string_view text, std::vector<WorkNode>& out, std::string& error) {
  if (text.size() > kSlurmTextLimit) return slurm_text::bad(error, "sinfo printed too much", 0);
  std::vector<WorkNode> nodes;
  // less<> lets the string_view field be looked up without building a string.
  std::set<std::string, std::less<>> seen;
  std::vector<std::string_view> f, cpus;
  slurm_text::Cursor c(text);
  while (!c.atEnd()) {
    const std::string_view l = c.line();
    if (l.empty()) continue;
    if (!slurm_text::fields(l, '|', 6, f)) return slurm_text::bad(error, "sinfo: not six fields", c.number());
    WorkNode n;
    std::int64_t total = 0, busy = 0, idle = 0, other = 0, all = 0, mem = 0;
    if (!slurm_text::word(f[0]) || !slurm_text::word(f[1])) return slurm_text::bad(error, "sinfo: not a node name and a state", c.number());
    if (!slurm_text::number(f[2], 1 << 30, total)) return slurm_text::bad(error, "sinfo: not a CPU count", c.number());
    // All four CPU figures must be numbers, but only busy is kept.
    if (!slurm_text::fields(f[3], '/', 4, cpus) || !slurm_text::number(cpus[0], 1 << 30, busy) || !slurm_text::number(cpus[1], 1 << 30, idle) ||
        !slurm_text::number(cpus[2], 1 << 30, other) || !slurm_text::number(cpus[3], 1 << 30, all))
      return slurm_text::bad(error, "sinfo: not CPUs as busy/idle/other/total", c.number());
    if (!slurm_text::load(f[4], n.load)) return slurm_text::bad(error, "sinfo: not a load", c.number());
    if (!slurm_text::number(f[5], std::int64_t(1) << 50, mem)) return slurm_text::bad(error, "sinfo: not a memory size", c.number());
    // A node named again keeps its first row only; its later rows are still checked first, so a
    // bad one still fails the whole read.
    if (seen.count(f[0]) != 0) continue;
    seen.emplace(f[0]);
    n.name.assign(f[0]);
    n.state.assign(f[1]);
    n.cpus = static_cast<int>(total);
    n.cpusBusy = static_cast<int>(busy);
    n.memoryMb = mem;
    nodes.push_back(std::move(n));
  }
  out = std::move(nodes);
  return true;
}

bool readSlurmJobId(std::string_view text, std::int64_t& id, std::string& error) {
  if (text.size() > 4096) return slurm_text::bad(error, "sbatch printed too much", 0);
  slurm_text::Cursor c(text);
  // The id is on the first line; after it only empty lines may follow.
  std::string_view l = c.line();
  while (!c.atEnd())
    if (!c.line().empty()) return slurm_text::bad(error, "sbatch: more than one line", c.number());
  // Drops what follows a ';', so "1234;main" gives 1234.
  const std::size_t semi = l.find(';');
  if (semi != std::string_view::npos) l = l.substr(0, semi);
  std::int64_t v = 0;
  // Zero is refused as a job id.
  if (!slurm_text::number(l, slurm_text::kMaxJobId, v) || v == 0) return slurm_text::bad(error, "sbatch: not a job id", 1);
  id = v;
  return true;
}

bool readSlurmTaskStatus(std::string_view text, WorkStatus& out, std::string& error) {
  if (text.size() > 4096) return slurm_text::bad(error, "task status: too long", 0);
  slurm_text::Cursor c(text);
  const std::string_view l = c.line();
  // The status file is one line, optionally ended by a newline.
  if (!c.atEnd() && !c.line().empty()) return slurm_text::bad(error, "task status: more than one line", 2);
  std::vector<std::string_view> f;
  std::int64_t code = 0, tries = 0, start = 0, end = 0;
  // Four numbers separated by single spaces, "CODE TRIES START END": "0 1 100 142" gives exit
  // status 0, one try, start 100 and end 142; a code above 255 fails.
  if (!slurm_text::fields(l, ' ', 4, f) || !slurm_text::number(f[0], 255, code) || !slurm_text::number(f[1], 1000000, tries) ||
      !slurm_text::number(f[2], std::int64_t(1) << 40, start) || !slurm_text::number(f[3], std::int64_t(1) << 40, end))
    return slurm_text::bad(error, "task status: not four numbers", 1);
  out.exitStatus = static_cast<int>(code);
  out.tries = static_cast<int>(tries);
  out.start = start;
  out.end = end;
  return true;
}

WorkStatus::State slurmState(const std::string& state, const std::string& reason) {
  // A waiting or requeued job counts as Held only when the reason is a user's or an
  // administrator's hold.
  if (state == "PENDING" || state == "REQUEUED" || state == "REQUEUE_FED")
    return reason == "JobHeldUser" || reason == "JobHeldAdmin" ? WorkStatus::Held : WorkStatus::Waiting;
  if (state == "REQUEUE_HOLD" || state == "SPECIAL_EXIT") return WorkStatus::Held;
  if (state == "RUNNING" || state == "COMPLETING" || state == "CONFIGURING" || state == "SUSPENDED" ||
      state == "STOPPED" || state == "SIGNALING" || state == "STAGE_OUT" || state == "RESIZING")
    return WorkStatus::Running;
  if (state == "COMPLETED") return WorkStatus::Complete;
  if (state == "CANCELLED" || state == "PREEMPTED" || state == "REVOKED") return WorkStatus::Killed;
  if (state == "FAILED" || state == "TIMEOUT" || state == "NODE_FAIL" || state == "OUT_OF_MEMORY" ||
      state == "BOOT_FAIL" || state == "DEADLINE")
    return WorkStatus::Failed;
  // Any state not named above counts as Waiting.
  return WorkStatus::Waiting;
}

std::string slurmEndReason(const std::string& state, const std::string& reason) {
  const WorkStatus::State s = slurmState(state, reason);
  // Only failed or killed work has an end reason; for any other state the result is empty.
  if (s != WorkStatus::Failed && s != WorkStatus::Killed) return "";
  // "FAILED" with reason "NonZeroExitCode" gives "FAILED (NonZeroExitCode)"; a reason that is
  // empty or "None" gives just "FAILED".
  return reason.empty() || reason == "None" ? state : state + " (" + reason + ")";
}

bool readSlurmComments(std::string_view text, std::vector<std::pair<std::int64_t, std::string>>& out,
                       std::string& error) {
  if (text.size() > kSlurmTextLimit) return slurm_text::bad(error, "squeue printed too much", 0);
  std::vector<std::pair<std::int64_t, std::string>> rows;
  slurm_text::Cursor c(text);
  while (!c.atEnd()) {
    const std::string_view l = c.line();
    if (l.empty()) continue;
    // Splits at the first '|', so the comment is the rest of the line, '|' included, and is not
    // checked.
    const std::size_t bar = l.find('|');
    std::int64_t id = 0;
    if (bar == std::string_view::npos || !slurm_text::number(l.substr(0, bar), slurm_text::kMaxJobId, id))
      return slurm_text::bad(error, "squeue: not a job id and a comment", c.number());
    rows.emplace_back(id, std::string(l.substr(bar + 1)));
  }
  out = std::move(rows);
  return true;
}

bool readSlurmTaskStart(std::string_view text, std::int64_t& start, std::string& node, std::string& error) {
  if (text.size() > 4096) return slurm_text::bad(error, "task start: too long", 0);
  slurm_text::Cursor c(text);
  const std::string_view l = c.line();
  if (!c.atEnd() && !c.line().empty()) return slurm_text::bad(error, "task start: more than one line", 2);
  std::vector<std::string_view> f;
  std::int64_t when = 0;
  // One line "WHEN NODE": "100 node7" gives start 100 and node "node7".
  if (!slurm_text::fields(l, ' ', 2, f) || !slurm_text::number(f[0], std::int64_t(1) << 40, when))
    return slurm_text::bad(error, "task start: not a time and a node", 1);
  // A host name: letters, digits, '.', '-' and '_'.
  if (f[1].empty() || f[1].size() > 255) return slurm_text::bad(error, "task start: not a node name", 1);
  for (char ch : f[1])
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
          ch == '-' || ch == '_'))
      return slurm_text::bad(error, "task start: not a node name", 1);
  start = when;
  node.assign(f[1]);
  return true;
}

bool slurmOnlyEndedOrUnknown(std::string_view text) {
  // Each non-empty line must contain one of these answers as a substring.
  static const char* const kAnswers[] = {"Job has already finished", "No error", "Invalid job id specified",
                                         "Job is no longer pending execution", "already completing or completed"};
  bool any = false;
  slurm_text::Cursor c(text);
  while (!c.atEnd()) {
    const std::string_view l = c.line();
    if (l.empty()) continue;
    bool ok = false;
    for (const char* a : kAnswers) ok = ok || l.find(a) != std::string_view::npos;
    if (!ok) return false;
    any = true;
  }
  // Empty or blank text gives false, so a command that printed nothing never counts as one that
  // only met ended or unknown jobs.
  return any;
}
