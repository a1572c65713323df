// A page of the jobs: the farm's jobs filtered, sorted and cut to the
// page's window here, and only what changed in that window sent again.
// See FarmWeb.h.
#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utils/base/ZtString.h"
#include "utils/text/ZtRegEx.h"
#include "web/FarmWeb.h"
#include "web/WebReply.h"

namespace {

// At most how many rows one page shows, and how long a name filter is.
constexpr int kMostRows = 500;
// The 200 is also written out in the refusal message in viewOf, so a change here has to change
// that text too.
constexpr size_t kMostText = 200;

// A state's index here is its triage rank, failed being 0. These are also the only words the state
// filter accepts.
const char* const kStates[] = {"failed", "retrying", "running", "held",     "never",
                               "waiting", "paused",  "pending", "killed",   "complete"};
// Entries are cast to SortKey by position, so this order must match the enum; the static_assert
// checks only the count.
const char* const kSorts[] = {"triage", "id",      "name",  "user", "state", "progress",
                              "priority", "submitted", "started", "ended", "used"};

// Failed and retrying first: the order of kStates.
int rank(const std::string& state) {
  for (size_t i = 0; i < std::size(kStates); ++i)
    if (state == kStates[i]) return static_cast<int>(i);
  // An unknown state ranks one past the last, after complete, and is counted in byRank's spare
  // slot, which is never reported.
  return static_cast<int>(std::size(kStates));
}

bool known(const char* const* list, size_t n, const std::string& word) {
  return std::find_if(list, list + n, [&](const char* w) { return word == w; }) != list + n;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Only digit strings of at most 9 digits reach stoi, so it cannot overflow; "", "-5" and "1e3" all
// give fallback.
int number(const std::string& s, int fallback) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return fallback;
  return std::stoi(s);
}

// With usedEnded 100, runTimed 2, runStarts 2010 and now 1100, this gives 100 + 2200 - 2010 = 290.
long long usedAt(const FarmWeb::Row& r, long long now) { return r.usedEnded + r.runTimed * now - r.runStarts; }

}  // namespace

// v is reset first and then filled argument by argument. The first bad argument sets why and
// returns false, leaving v partly filled.
bool FarmWeb::viewOf(const std::map<std::string, std::string>& args, const std::string& user, View& v,
                     std::string& why) {
  const auto arg = [&](const char* name) {
    auto it = args.find(name);
    return it == args.end() ? std::string() : it->second;
  };
  v = View{};
  const std::string whose = arg("whose");
  // Empty or "all" leaves v.mine empty, which means no restriction to the caller.
  if (whose == "mine") v.mine = user;
  else if (!whose.empty() && whose != "all") return why = "whose is mine or all", false;
  v.user = arg("user");
  // raw is split on commas and empty words are skipped, so "failed,,held," yields two states.
  for (const std::string& raw : {arg("state")}) {
    size_t at = 0;
    while (at < raw.size()) {
      const size_t comma = raw.find(',', at);
      const std::string word = raw.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      at = comma == std::string::npos ? raw.size() : comma + 1;
      if (word.empty()) continue;
      if (!known(kStates, std::size(kStates), word)) return why = "no such state: " + word, false;
      v.states.push_back(word);
    }
  }
  v.text = arg("q");
  if (v.text.size() > kMostText) return why = "the name filter is longer than 200 characters", false;
  // Text wrapped in slashes is a caseless regular expression. It is run once on an empty string
  // and error() checked, so a bad pattern is refused here, not later during row matching.
  if (v.text.size() >= 2 && v.text.front() == '/' && v.text.back() == '/') {
    v.pattern = std::make_shared<ZtRegEx>(ZtString(v.text.substr(1, v.text.size() - 2)));
    v.pattern->caseless(1);
    v.pattern->match(ZtString(""));
    if (v.pattern->error().length() > 0) return why = "not a regular expression: " + v.pattern->error().str(), false;
  }
  const std::string sort = arg("sort");
  if (!sort.empty()) {
    if (!known(kSorts, std::size(kSorts), sort)) return why = "no such order: " + sort, false;
    v.sort = sort;
  }
  const std::string dir = arg("dir");
  if (dir == "asc") v.down = false;
  else if (dir.empty() || dir == "desc") v.down = true;
  else return why = "dir is asc or desc", false;
  // A missing or non-numeric from gives 0. count defaults to 100 and is clamped to 1..500, so 0
  // gives 1 and 9999 gives 500.
  v.from = number(arg("from"), 0);
  v.count = std::min(kMostRows, std::max(1, number(arg("count"), 100)));
  return true;
}

namespace {

// Tried in order: a regex, a glob through fnmatch when the text holds *, ? or [, an exact id for
// all-digit text, then a caseless substring of the name. So "42" matches job 42 and any name
// containing "42".
bool textMatches(const FarmWeb::View& v, const FarmWeb::Row& r) {
  if (v.text.empty()) return true;
  if (v.pattern) return v.pattern->match(ZtString(r.name));
  if (v.text.find_first_of("*?[") != std::string::npos)
    return fnmatch(v.text.c_str(), r.name.c_str(), FNM_CASEFOLD) == 0;
  if (v.text.find_first_not_of("0123456789") == std::string::npos && std::to_string(r.id) == v.text) return true;
  return lower(r.name).find(lower(v.text)) != std::string::npos;
}

}  // namespace

namespace {

// The orders of kSorts, in its order.
enum class SortKey { Triage, Id, Name, User, State, Progress, Priority, Submitted, Started, Ended, Used };
static_assert(std::size(kSorts) == static_cast<size_t>(SortKey::Used) + 1, "an order of kSorts without its key");

// A key not in kSorts, empty included, falls back to Triage; otherwise the key's position is its
// enum value.
SortKey sortKey(const std::string& key) {
  const auto at = std::find_if(std::begin(kSorts), std::end(kSorts), [&](const char* k) { return key == k; });
  return at == std::end(kSorts) ? SortKey::Triage : static_cast<SortKey>(at - std::begin(kSorts));
}

// A row picked for a page, with what its order compares made once: the
// rank of its state, and its name in lower case when sorted by name.
struct Picked {
  const FarmWeb::Row* r;
  int rank;
  std::string low;
};

}  // namespace

// Builds one update for a follower, sending only the parts that differ from what f records as
// already sent, and then records the new state in f.
std::string FarmWeb::viewUpdate(ViewFollow& f) {
  View& v = f.view;
  const long long now = static_cast<long long>(std::time(nullptr));
  const SortKey key = sortKey(v.sort);
  std::vector<Picked> picked;
  picked.reserve(m_rows.size());
  // byRank counts rows that pass the user and text filters but before the state filter, so counts
  // show what each state would give if chosen.
  int byRank[std::size(kStates) + 1] = {};
  for (const auto& e : m_rows) {
    const Row& r = e.second;
    if (!v.mine.empty() && r.user != v.mine) continue;
    if (!v.user.empty() && r.user != v.user) continue;
    if (!textMatches(v, r)) continue;
    const int at = rank(r.state);
    ++byRank[at];
    if (!v.states.empty() && std::find(v.states.begin(), v.states.end(), r.state) == v.states.end()) continue;
    // The lower-cased name is built only for a name sort, the only order that reads it.
    picked.push_back({&r, at, key == SortKey::Name ? lower(r.name) : std::string()});
  }
  std::map<std::string, int> counts;
  for (size_t i = 0; i < std::size(kStates); ++i)
    if (byRank[i] > 0) counts[kStates[i]] = byRank[i];
  const size_t total = picked.size();
  // A start past the end moves to the last page's start: total 250, count 100 and from 400 give
  // (249 / 100) * 100 = 200.
  if (v.from < 0) v.from = 0;
  if (static_cast<size_t>(v.from) >= total && total > 0)
    v.from = static_cast<int>((total - 1) / static_cast<size_t>(v.count) * static_cast<size_t>(v.count));
  // With no rows, from and end are both 0 and the window is empty.
  const size_t from = std::min(total, static_cast<size_t>(v.from));
  const size_t end = std::min(total, from + static_cast<size_t>(v.count));
  const bool down = v.down;
  // c orders ascending and down flips it. Ties fall back to the higher id first whatever the
  // direction.
  const auto less = [&](const Picked& pa, const Picked& pb) {
    const Row* a = pa.r;
    const Row* b = pb.r;
    int c = 0;
    const auto cmp = [](auto x, auto y) { return x < y ? -1 : y < x ? 1 : 0; };
    switch (key) {
      // The rank is negated, so with the default descending order failed (rank 0) comes first.
      case SortKey::Triage: c = -cmp(pa.rank, pb.rank); break;  // the first state ranks highest
      case SortKey::Id: c = cmp(a->id, b->id); break;
      case SortKey::Name: c = cmp(pa.low, pb.low); break;
      case SortKey::User: c = cmp(a->user, b->user); break;
      case SortKey::State: c = cmp(pa.rank, pb.rank); break;
      case SortKey::Progress: {
        // (done + failed) over all items; the max(1, ...) keeps an empty job at 0. Done 3, failed
        // 1, running 2 and waiting 4 give 0.4.
        const double x = double(a->done + a->failed) / std::max(1, a->done + a->failed + a->running + a->waiting);
        const double y = double(b->done + b->failed) / std::max(1, b->done + b->failed + b->running + b->waiting);
        c = cmp(x, y);
        break;
      }
      case SortKey::Priority: c = cmp(a->priority, b->priority); break;
      case SortKey::Submitted: c = cmp(a->submitted, b->submitted); break;
      case SortKey::Started: c = cmp(a->started, b->started); break;
      case SortKey::Ended: c = cmp(a->ended, b->ended); break;
      case SortKey::Used: c = cmp(usedAt(*a, now), usedAt(*b, now)); break;
    }
    if (c != 0) return down ? c > 0 : c < 0;
    return a->id > b->id;  // newest first among equals
  };
  // Only the first end entries are put in order, which is all the window needs.
  std::partial_sort(picked.begin(), picked.begin() + static_cast<long>(end), picked.end(), less);

  // Counts are written in std::map key order, so the text is stable and can be compared with
  // f.counts as a string.
  std::string countsText = "{";
  for (const auto& c : counts) {
    if (countsText.size() > 1) countsText += ',';
    countsText += "\"" + c.first + "\":" + std::to_string(c.second);
  }
  countsText += "}";
  std::vector<int> order;
  std::map<int, std::uint64_t> sent;
  std::string rows;
  // A row's JSON is sent only if it is new to the window or its changed stamp moved. f.sent is
  // replaced by this window's rows, so a row that leaves and comes back is sent again.
  for (size_t i = from; i < end; ++i) {
    const Row& r = *picked[i].r;
    order.push_back(r.id);
    sent[r.id] = r.changed;
    auto was = f.sent.find(r.id);
    if (was != f.sent.end() && was->second == r.changed) continue;
    if (!rows.empty()) rows += ',';
    rows += r.json;
  }
  // A total of ~0 marks a follower that has been sent nothing, so every part goes out.
  const bool first = f.total == ~size_t(0);
  std::string out;
  if (first || total != f.total) out += ",\"total\":" + std::to_string(total);
  if (first || countsText != f.counts) out += ",\"counts\":" + countsText;
  if (first || order != f.order) {
    out += ",\"from\":" + std::to_string(from) + ",\"order\":[";
    for (size_t i = 0; i < order.size(); ++i) out += (i ? "," : "") + std::to_string(order[i]);
    out += "]";
  }
  if (!rows.empty()) out += ",\"rows\":[" + rows + "]";
  f.total = total;
  f.counts = std::move(countsText);
  f.order = std::move(order);
  f.sent = std::move(sent);
  // Empty when nothing differs; the caller then sends no event.
  if (out.empty()) return out;
  return "{\"version\":" + std::to_string(m_version) + ",\"now\":" + std::to_string(now) + out + "}";
}

// On the first call (f.version 0) the full state goes out at once. Later calls wait up to ten
// seconds for m_version to move past f.version.
std::string FarmWeb::viewEventsFrom(ViewFollow& f, bool& stop) {
  std::unique_lock<std::mutex> lock(m_snapMutex);
  interest();
  if (f.version == 0) {
    firstLook(lock);
    if (m_stopping) {
      stop = true;
      return "";
    }
    f.version = m_version;
    return "event: jobs\ndata: " + viewUpdate(f) + "\n\n";
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    m_changed.wait_until(lock, until, [&] { return m_stopping.load() || m_version != f.version; });
    if (m_stopping) {
      stop = true;
      return "";
    }
    // Ten seconds passed with no change: a server-sent events comment line, which browsers ignore,
    // keeps the stream open.
    if (m_version == f.version) return ": still here\n\n";
    f.version = m_version;
    const std::string update = viewUpdate(f);
    // If the version moved but this window did not change, the loop waits again against the same
    // deadline, so the keep-alive still goes out within ten seconds.
    if (!update.empty()) return "event: jobs\ndata: " + update + "\n\n";
  }
}
