// The web monitor's reads of the farm: requests served on the loop, their
// answers read back on the web server's threads; the shared look at the
// jobs that the live updates send; a job's page and an item's log followed.
// See FarmWeb.h.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Farm.h"
#include "JobTable.h"
#include "common/farm/ZtHistory.h"
#include "common/farm/ZtItemLog.h"
#include "common/farm/ZtLog.h"
#include "common/farm/ZtLogList.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkId.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "utils/diag/ZtError.h"
#include "web/FarmWeb.h"
#include "web/WebReply.h"

using nlohmann::json;

namespace {

constexpr auto kLoopWait = std::chrono::seconds(10);
// How often the loop looks for changed jobs while someone watches (a live
// page, a scrape in the last minute), and else; how many jobs' rows one
// look makes at most (the rest follow in the next rounds).
constexpr auto kLookEvery = std::chrono::milliseconds(100);
constexpr auto kIdleLookEvery = std::chrono::seconds(1);
constexpr size_t kRowsPerLook = 2000;
// A followed log: how long a follower waits for a write before it says it
// is still there; how often it looks when it cannot be woken; at most how
// often it reads; how much of the item's part one read asks for; how much
// of a long output the first event carries (its end).
constexpr auto kLogQuiet = std::chrono::seconds(10);
constexpr auto kLogLookAgain = std::chrono::milliseconds(1000);
constexpr auto kLogSpacing = std::chrono::milliseconds(100);
constexpr int kLogPart = 1 << 20;
constexpr size_t kLogTail = 256 * 1024;
// A job's page: at most how often its job is read again, and how many of
// its failed items' standard error one read looks at for their exits.
constexpr auto kJobSpacing = std::chrono::milliseconds(300);
constexpr int kExitsPerRead = 32;
// Changes kept by version, for pages a few behind.
constexpr size_t kChangesKept = 64;
// How long a read waits for the first look after the start.
constexpr auto kFirstLookWait = std::chrono::seconds(5);

std::string dumpJson(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

long long unixSeconds(const ZtTime& t) { return t.value() == 0 ? 0 : static_cast<long long>(t.unixvalue()); }

// Where an item stands, as the bar and the cells colour it.
const char* itemClass(const ZtStatus& s) {
  if (s.complete() || s.warning()) return "done";
  if (s.failed() || s.killed()) return "failed";
  if (s.running()) return "running";
  return "waiting";
}

// The jobs a dependency names, by id.
void namedJobs(const JobDependency* d, std::vector<int>& out, int depth = 0) {
  if (!d || depth > 64) return;
  if (d->kind == JobDependency::Event && d->job > 0 &&
      std::find(out.begin(), out.end(), d->job) == out.end())
    out.push_back(d->job);
  namedJobs(d->a.get(), out, depth + 1);
  namedJobs(d->b.get(), out, depth + 1);
}

// Where a job stands for an operator (FarmWeb::Row::state).
std::string stateOf(const ZtJob& job, bool held, int failedItems) {
  const ZtStatus& s = job.status();
  if (s.done()) return s.complete() || s.warning() ? "complete" : s.killed() ? "killed" : "failed";
  if (s.blocked()) {
    if (held) return "held";
    return job.reason().str().rfind("its dependency is never met", 0) == 0 ? "never" : "waiting";
  }
  if (s.integervalue() == ZT_STATUS_SUSPENDED || s.integervalue() == ZT_STATUS_PAUSED) return "paused";
  if (failedItems > 0) return "retrying";
  return s.running() ? "running" : "pending";
}

// held: blocked by request; waits: the dependency as the farm resolved it.
FarmWeb::Row rowOf(const ZtJob& job, bool held, const JobDependency* waits) {
  FarmWeb::Row r;
  r.id = job.id();
  r.name = job.name().str();
  r.user = job.user().str();
  r.status = job.status().value().str();
  r.reason = job.reason().str();
  r.priority = job.priority();
  r.submitted = unixSeconds(job.timesubmit());
  r.started = unixSeconds(job.timestart());
  long long firstStart = 0, lastEnd = 0;
  for (int i = 0; i < job.agenda().length(); ++i) {
    const ZtWork* w = job.agenda().get(i);
    if (!w) continue;
    const int code = w->status().integervalue();
    auto c = std::find_if(r.items.begin(), r.items.end(), [&](const std::pair<int, int>& p) { return p.first == code; });
    if (c == r.items.end()) r.items.emplace_back(code, 1);
    else ++c->second;
    const std::string cls = itemClass(w->status());
    if (cls == "done") ++r.done;
    else if (cls == "failed") ++r.failed;
    else if (cls == "running") ++r.running;
    else ++r.waiting;
    const long long start = unixSeconds(w->timestart()), end = unixSeconds(w->timecomplete());
    if (start != 0 && (firstStart == 0 || start < firstStart)) firstStart = start;
    if (end > lastEnd) lastEnd = end;
    if (start != 0 && w->status().running()) {
      r.runStarts += start;
      ++r.runTimed;
    } else if (start != 0 && end > start) {
      r.usedEnded += end - start;
    }
  }
  if (r.started == 0) r.started = firstStart;
  if (job.status().done())
    r.ended = unixSeconds(job.timecomplete()) != 0 ? unixSeconds(job.timecomplete()) : lastEnd;
  // Failed items of a job still going wait for their retry (or for the
  // job's end).
  if (!job.status().done()) r.retrying = r.failed;
  r.state = stateOf(job, held, r.retrying);
  namedJobs(waits, r.upstream);
  return r;
}

json rowJson(const FarmWeb::Row& r) {
  return json::array({r.id, r.name, r.user, r.status, r.priority, r.waiting, r.running, r.done, r.failed,
                      r.submitted, r.started, r.ended, r.usedEnded, r.reason, r.state, r.runStarts, r.runTimed,
                      r.retrying, r.upstream});
}

// The first job of a job-info answer (null when none).
const ZtJob* firstJob(const ZtMessage& reply) {
  const ZtJobList* list = reply.contentAs<ZtJobList>(ZtContentLabel::Ignored);
  return list && list->length() > 0 ? list->get(0) : nullptr;
}

// The query's filter that picks the job of that id.
ZtFilter* idFilter(int id) {
  ZtFilter* filter = new ZtFilter(ZtString("id"));
  filter->fields().push(std::make_unique<ZtField>(ZtString(id)));
  return filter;
}

// A log request's filter: "pos" or "len".
ZtFilter* numberFilter(const char* name, long long v) {
  ZtFilter* filter = new ZtFilter(ZtString(name));
  filter->fields().push(std::make_unique<ZtField>(ZtString(std::to_string(v).c_str())));
  return filter;
}

std::string errorOf(const ZtMessage& reply) {
  if (const auto* e = dynamic_cast<const ZtError*>(reply.content())) return e->value().str();
  return "the farm refused";
}

// How an item's command ended, from the closing lines of its standard
// error part: "exit status N", "signal N (exit status 128+N)", or empty.
std::string exitOf(const std::string& part) {
  static const std::string status = "ERROR: non-zero child exit status: ", signal = "ERROR: child terminated by a signal(";
  const size_t a = part.rfind(status), b = part.rfind(signal);
  if (a == std::string::npos && b == std::string::npos) return std::string();
  if (b == std::string::npos || (a != std::string::npos && a > b)) {
    const size_t from = a + status.size();
    const size_t end = part.find_first_not_of("-0123456789", from);
    return "exit status " + part.substr(from, end == std::string::npos ? std::string::npos : end - from);
  }
  const size_t from = b + signal.size();
  const size_t end = part.find_first_not_of("0123456789", from);
  const std::string n = part.substr(from, end == std::string::npos ? std::string::npos : end - from);
  if (n.empty() || n.size() > 3) return std::string();
  return "killed by signal " + n + " (exit status " + std::to_string(128 + std::stoi(n)) + ")";
}

}  // namespace

std::string FarmWeb::ask(int tag, std::unique_ptr<ZtPack> content, const Session& s) {
  std::vector<Question> one;
  one.push_back({tag, std::move(content)});
  return askAll(std::move(one), s).front();
}

std::vector<std::string> FarmWeb::askAll(std::vector<Question> questions, const Session& s) {
  std::vector<std::string> packed(questions.size());
  // The browser's account, as the kernel named it when the session opened
  // (or the caller of zt web, for a session its address opened): the
  // farm's door judges each request as that caller's.
  ZtCaller caller;
  caller.proof = s.proof;
  caller.uid = static_cast<uid_t>(s.uid);
  caller.user = s.user;
  const std::function<void()> call = [&] {
    const ZtCaller outer = m_farm.servingAs();
    m_farm.serveAs(caller);
    for (size_t i = 0; i < questions.size(); ++i) {
      const int tag = questions[i].tag;
      ZtMessage request(tag);
      request.user(ZtString(s.user));
      if (questions[i].content) request.content(std::move(questions[i].content));
      ZtMessage answer(ZT_MSG_ACK);
      const bool answered = m_farm.serve(tag, request, answer, Farm::Via::Stream);
      m_farm.counters().request(tag, answered && answer.tag() == ZT_MSG_ACK);
      if (answered && answer.pack()) packed[i].assign(answer.packContents(), static_cast<size_t>(answer.packSize()));
    }
    m_farm.serveAs(outer);
  };
  m_loop.run(call, std::chrono::duration_cast<std::chrono::milliseconds>(kLoopWait));
  return packed;
}

bool FarmWeb::watched() const {
  const long long since = std::chrono::steady_clock::now().time_since_epoch().count() - m_lastInterest.load();
  return m_watchers > 0 || since < std::chrono::steady_clock::duration(std::chrono::minutes(1)).count();
}

void FarmWeb::look(bool atOnce) {
  const JobTable* table = m_farm.jobTable();
  if (!table) return;
  const auto now = std::chrono::steady_clock::now();
  const bool eyes = watched();
  if (!atOnce && !m_lookLeft && now - m_lastLook < (eyes ? kLookEvery : kIdleLookEvery)) return;
  const bool moved = m_farm.changes() != m_seenChanges || table->size() != m_seenJobs;
  // A job changed and not saved (why it waits) moves its edition alone:
  // looked for once a second while someone watches, and when asked.
  if (!atOnce && !moved && !m_lookLeft && !(eyes && now - m_lastSweep >= std::chrono::seconds(1))) return;
  m_lastLook = m_lastSweep = now;
  m_seenChanges = m_farm.changes();
  m_seenJobs = table->size();
  // Both in the order of ids: one walk finds the jobs new, changed and gone.
  std::vector<std::pair<int, unsigned long long>> next;
  next.reserve(table->size());
  std::vector<Row> rows;
  std::vector<int> gone;
  size_t budget = atOnce ? ~size_t(0) : kRowsPerLook;
  m_lookLeft = false;
  auto old = m_editions.cbegin();
  for (const auto& e : table->jobs()) {
    while (old != m_editions.cend() && old->first < e.first) gone.push_back((old++)->first);
    const bool had = old != m_editions.cend() && old->first == e.first;
    const unsigned long long seen = had ? (old++)->second : 0;
    const FarmJob& fj = *e.second;
    if (had && seen == fj.edition()) {
      next.emplace_back(e.first, seen);
      continue;
    }
    if (budget == 0) {
      // The rest at the next round: a job seen before keeps the edition
      // it was seen at, one never seen stays unseen.
      m_lookLeft = true;
      if (had) next.emplace_back(e.first, seen);
      continue;
    }
    --budget;
    rows.push_back(rowOf(fj.view(), fj.held, fj.waits.get()));
    next.emplace_back(e.first, fj.edition());
  }
  while (old != m_editions.cend()) gone.push_back((old++)->first);
  m_editions.swap(next);
  if (rows.empty() && gone.empty() && m_lookedOnce && !atOnce) return;
  m_lookedOnce = true;
  {
    std::lock_guard<std::mutex> hand(m_handMutex);
    if (m_handRows.empty()) m_handRows.swap(rows);
    else std::move(rows.begin(), rows.end(), std::back_inserter(m_handRows));
    m_handGone.insert(m_handGone.end(), gone.begin(), gone.end());
    m_handAny = true;
    if (atOnce) ++m_looksAsked;
  }
  m_handed.notify_one();
}

bool FarmWeb::lookNow() {
  std::uint64_t asked = 0;
  if (!m_loop.run(
          [&] {
            look(true);
            std::lock_guard<std::mutex> hand(m_handMutex);
            asked = m_looksAsked;
          },
          std::chrono::duration_cast<std::chrono::milliseconds>(kLoopWait)))
    return false;
  std::unique_lock<std::mutex> lock(m_snapMutex);
  return m_changed.wait_for(lock, kLoopWait, [&] { return m_stopping.load() || m_looksTaken >= asked; }) &&
         !m_stopping;
}

namespace {

// What a row adds to the counts by status (sign -1: takes away).
void tally(const FarmWeb::Row& r, int sign, std::map<std::string, int>& jobs, std::map<int, int>& items,
           int& waiting) {
  if ((jobs[r.status] += sign) == 0) jobs.erase(r.status);
  for (const auto& c : r.items)
    if ((items[c.first] += sign * c.second) == 0) items.erase(c.first);
  waiting += sign * r.waiting;
}

}  // namespace

void FarmWeb::watch() {
  std::unique_lock<std::mutex> hand(m_handMutex);
  while (!m_stopping) {
    m_handed.wait_for(hand, std::chrono::seconds(1), [this] { return m_stopping.load() || m_handAny; });
    if (m_stopping) break;
    std::vector<Row> rows;
    std::vector<int> gone;
    rows.swap(m_handRows);
    gone.swap(m_handGone);
    const bool any = std::exchange(m_handAny, false);
    const std::uint64_t looks = m_looksAsked;
    hand.unlock();
    // The rows as the pages read them, made here: not on the loop, not
    // under the lock the pages read by.
    for (Row& r : rows) r.json = dumpJson(rowJson(r));
    {
      std::lock_guard<std::mutex> lock(m_snapMutex);
      if (any) {
        ++m_version;
        std::vector<int> changed;
        changed.reserve(rows.size() + gone.size());
        const auto unlink = [this](const Row& r) {
          for (int up : r.upstream) {
            auto d = m_downstream.find(up);
            if (d == m_downstream.end()) continue;
            d->second.erase(r.id);
            if (d->second.empty()) m_downstream.erase(d);
          }
        };
        for (int id : gone) {
          auto it = m_rows.find(id);
          if (it == m_rows.end()) continue;
          tally(it->second, -1, m_jobsByStatus, m_itemsByStatus, m_waiting);
          unlink(it->second);
          m_rows.erase(it);
          changed.push_back(id);
        }
        for (Row& r : rows) {
          auto it = m_rows.find(r.id);
          if (it != m_rows.end()) {
            tally(it->second, -1, m_jobsByStatus, m_itemsByStatus, m_waiting);
            unlink(it->second);
          }
          tally(r, 1, m_jobsByStatus, m_itemsByStatus, m_waiting);
          for (int up : r.upstream) m_downstream[up].insert(r.id);
          r.changed = m_version;
          const int id = r.id;
          changed.push_back(id);
          m_rows[id] = std::move(r);
        }
        m_changes.emplace_back(m_version, std::move(changed));
        while (m_changes.size() > kChangesKept) m_changes.pop_front();
        m_looksTaken = looks;
      }
      // Items started and ended, and the queue's depth, by minute.
      const long long minute = static_cast<long long>(std::time(nullptr)) / 60;
      if (m_minutes.empty() || m_minutes.back().minute != minute) m_minutes.push_back({minute, 0, 0, -1});
      const std::uint64_t started = m_farm.counters().itemsStarted, ended = m_farm.counters().itemsEnded;
      m_minutes.back().started += started - m_startedBefore;
      m_minutes.back().ended += ended - m_endedBefore;
      m_minutes.back().waiting = m_waiting;
      m_startedBefore = started;
      m_endedBefore = ended;
      while (!m_minutes.empty() && m_minutes.front().minute <= minute - 60) m_minutes.erase(m_minutes.begin());
    }
    if (any) m_changed.notify_all();
    hand.lock();
  }
}

bool FarmWeb::firstLook(std::unique_lock<std::mutex>& lock) {
  return m_changed.wait_for(lock, kFirstLookWait, [this] { return m_stopping.load() || m_version != 0; }) &&
         m_version != 0;
}

// --- a job's page --------------------------------------------------------------

bool FarmWeb::jobState(int id, const Session& s, JobFollow* f, std::string& out, Reply& refusal) {
  if (id <= 0) return refusal = Reply::error(400, "not a job id"), false;
  std::vector<Question> questions;
  auto query = std::make_unique<ZtQuery>();
  query->filters().push(idFilter(id));
  questions.push_back({ZT_MSG_JOB_INFO, std::move(query)});
  auto cmd = std::make_unique<ZtCommand>();
  cmd->jobids().push(std::make_unique<ZtJobId>(id));
  questions.push_back({ZT_MSG_HISTORY, std::move(cmd)});
  const std::vector<std::string> packed = askAll(std::move(questions), s);
  if (packed[0].empty()) return refusal = Reply::error(503, "the farm is busy: try again"), false;
  ZtMessage reply;
  reply.unpack(packed[0].data(), static_cast<int>(packed[0].size()));
  if (reply.tag() != ZT_MSG_ACK) return refusal = Reply::error(403, errorOf(reply)), false;
  const ZtJob* job = firstJob(reply);
  if (!job || job->id() != id) return refusal = Reply::error(404, "no job " + std::to_string(id)), false;

  std::vector<const ZtHistory*> history;
  ZtMessage h;
  if (!packed[1].empty()) {
    h.unpack(packed[1].data(), static_cast<int>(packed[1].size()));
    if (const ZtHistoryList* list = h.contentAs<ZtHistoryList>(ZtContentLabel::Ignored))
      for (int i = 0; i < list->length(); ++i)
        if (const ZtHistory* e = list->get(i)) history.push_back(e);
  }
  // Each item's runs, and why it last failed, from its history lines.
  std::map<std::string, int> runs;
  std::map<std::string, std::string> failedWhy;
  for (const ZtHistory* e : history) {
    const std::string item = e->workid().str();
    if (item.empty()) continue;
    const std::string text = e->comment().str();
    if (text.rfind("started", 0) == 0) ++runs[item];
    else if (text.rfind("failed", 0) == 0 || text.rfind("killed", 0) == 0) failedWhy[item] = text;
  }
  // How the failed items' commands ended, from their standard error: the
  // ones not looked at yet, a bounded number a read.
  JobFollow none;
  JobFollow& seen = f ? *f : none;
  std::vector<std::string> unseen;
  for (int i = 0; i < job->agenda().length(); ++i) {
    const ZtWork* w = job->agenda().get(i);
    if (!w || !(w->status().failed() || w->status().killed())) continue;
    const std::string name = w->name().str();
    const std::string key = name + "@" + std::to_string(unixSeconds(w->timecomplete()));
    if (!seen.exits.count(key) && unseen.size() < static_cast<size_t>(kExitsPerRead)) unseen.push_back(name);
  }
  if (!unseen.empty()) {
    auto cmdErr = std::make_unique<ZtCommand>();
    for (const std::string& item : unseen) cmdErr->workids().push(std::make_unique<ZtWorkId>(id, ZtString(item)));
    const std::string got = ask(ZT_MSG_STDERR_LOG, std::move(cmdErr), s);
    std::map<std::string, std::string> exits;
    if (!got.empty()) {
      ZtMessage m;
      m.unpack(got.data(), static_cast<int>(got.size()));
      if (const ZtLogList* list = m.contentAs<ZtLogList>(ZtContentLabel::Ignored))
        for (int i = 0; i < list->length(); ++i)
          if (const ZtLog* l = list->get(i))
            exits[l->workname().str()] =
                exitOf(std::string(l->data().value(), static_cast<size_t>(std::max(0, l->data().length()))));
    }
    for (int i = 0; i < job->agenda().length(); ++i) {
      const ZtWork* w = job->agenda().get(i);
      if (!w) continue;
      const std::string name = w->name().str();
      if (std::find(unseen.begin(), unseen.end(), name) == unseen.end()) continue;
      seen.exits[name + "@" + std::to_string(unixSeconds(w->timecomplete()))] = exits[name];
    }
  }

  json facts;
  Row row = rowOf(*job, false, nullptr);
  facts["command"] = zt_job_command(*job);
  facts["dependency"] = job->dependency().str();
  facts["you"] = s.user;
  // Upstream: the jobs its dependency names, as the farm resolved them;
  // downstream: the jobs whose dependency names it.
  json up = json::array(), down = json::array();
  {
    std::lock_guard<std::mutex> lock(m_snapMutex);
    const auto told = [this](int n) {
      auto it = m_rows.find(n);
      return it == m_rows.end() ? json::array({n, "", "gone"}) : json::array({n, it->second.name, it->second.state});
    };
    // Held, and what its dependency was resolved to, are the farm's own:
    // as the last look saw them.
    auto self = m_rows.find(id);
    if (self != m_rows.end()) {
      row.upstream = self->second.upstream;
      if (self->second.state == "held" && row.state == "waiting") row.state = "held";
      for (int n : self->second.upstream) up.push_back(told(n));
    }
    auto d = m_downstream.find(id);
    if (d != m_downstream.end())
      for (int n : d->second) {
        if (down.size() >= 200) break;
        down.push_back(told(n));
      }
  }
  facts["row"] = rowJson(row);
  facts["upstream"] = std::move(up);
  facts["downstream"] = std::move(down);
  // The job's own facts are read again; the farm's row of it is what it
  // resolved its dependency to (the record read holds its text only).
  std::vector<std::string> items;
  for (int i = 0; i < job->agenda().length(); ++i) {
    const ZtWork* w = job->agenda().get(i);
    if (!w) continue;
    const std::string name = w->name().str();
    std::string exit, why;
    if (w->status().failed() || w->status().killed()) {
      auto e = seen.exits.find(name + "@" + std::to_string(unixSeconds(w->timecomplete())));
      if (e != seen.exits.end()) exit = e->second;
      // The farm's reason, when it is more than the exit status told beside it.
      why = w->result().str();
      if (why.empty() || why.rfind("exit=", 0) == 0) why = failedWhy[name];
    }
    items.push_back(dumpJson(json::array({name, itemClass(w->status()), w->status().value().str(), w->host().str(),
                                          unixSeconds(w->timestart()), unixSeconds(w->timecomplete()), w->subid(),
                                          runs[name], exit, why})));
  }
  std::string factsText = dumpJson(facts);
  // What changed since the page's last: the facts, the items that did, the
  // new history lines.
  std::string body = "{\"now\":" + std::to_string(static_cast<long long>(std::time(nullptr)));
  bool anything = !f;
  if (!f || factsText != f->last) {
    body += ",\"facts\":" + factsText;
    anything = true;
  }
  const bool allItems = !f || f->items.size() != items.size();
  std::string itemsText;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!allItems && f->items[i] == items[i]) continue;
    if (!itemsText.empty()) itemsText += ',';
    itemsText += allItems ? items[i] : "[" + std::to_string(i) + "," + items[i] + "]";
  }
  if (allItems) body += ",\"items\":[" + itemsText + "]";
  else if (!itemsText.empty()) body += ",\"itemsAt\":[" + itemsText + "]";
  anything = anything || !itemsText.empty() || allItems;
  const size_t from = f && f->history <= history.size() ? f->history : 0;
  if (!f || from < history.size() || (f && f->history > history.size())) {
    json lines = json::array();
    for (size_t i = from; i < history.size(); ++i)
      lines.push_back(json::array({unixSeconds(history[i]->stamp()), history[i]->workid().str(),
                                   history[i]->comment().str()}));
    body += ",\"historyFrom\":" + std::to_string(from) + ",\"history\":" + dumpJson(lines);
    anything = true;
  }
  body += "}";
  if (f) {
    f->last = std::move(factsText);
    f->items = std::move(items);
    f->history = history.size();
  }
  out = anything ? std::move(body) : std::string();
  return true;
}

FarmWeb::Reply FarmWeb::jobJson(int id, const Session& s) {
  std::string out;
  Reply refusal;
  if (!jobState(id, s, nullptr, out, refusal)) return refusal;
  Reply r;
  r.body = std::move(out);
  return r;
}

std::string FarmWeb::jobEventsFrom(JobFollow& f, bool& stop) {
  if (m_stopping) {
    stop = true;
    return "";
  }
  if (f.version != 0) {
    // Until this job changes (or a quiet while passes).
    std::unique_lock<std::mutex> lock(m_snapMutex);
    interest();
    const auto touched = [&] {
      if (m_version == f.version) return false;
      if (m_changes.empty() || m_changes.front().first > f.version + 1) return true;
      for (const auto& c : m_changes)
        if (c.first > f.version && std::find(c.second.begin(), c.second.end(), f.id) != c.second.end())
          return true;
      // Its downstream may have changed: what depends on it is shown.
      auto d = m_downstream.find(f.id);
      for (const auto& c : m_changes)
        if (c.first > f.version && d != m_downstream.end())
          for (int n : c.second)
            if (d->second.count(n)) return true;
      f.version = m_version;
      return false;
    };
    if (!m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_stopping.load() || touched(); }))
      return ": still here\n\n";
    if (m_stopping) {
      stop = true;
      return "";
    }
    f.version = m_version;
  } else {
    std::unique_lock<std::mutex> lock(m_snapMutex);
    firstLook(lock);
    f.version = m_version;
  }
  const auto since = std::chrono::steady_clock::now() - f.lastAsk;
  if (since < kJobSpacing) std::this_thread::sleep_for(kJobSpacing - since);
  f.lastAsk = std::chrono::steady_clock::now();
  const bool first = f.last.empty();
  std::string out;
  Reply refusal;
  if (!jobState(f.id, f.session, &f, out, refusal)) {
    if (refusal.status == 503) return ": the farm is busy\n\n";
    stop = first;
    return "event: failed\ndata: " + refusal.body + "\n\n";
  }
  return out.empty() ? ": no change\n\n" : "event: job\ndata: " + out + "\n\n";
}

// --- an item's log -------------------------------------------------------------

FarmWeb::LogFollow::LogFollow() = default;

FarmWeb::LogFollow::~LogFollow() {
  if (watch >= 0) close(watch);
}

bool FarmWeb::readLog(LogFollow& f, std::string& out, Reply& refusal) {
  // The job (is the item there, has it ended, its command) and the next
  // part of the item's log, in one round of the loop; more parts while
  // the item wrote more than one holds.
  for (int part = 0; part < 4096; ++part) {
    std::vector<Question> questions;
    auto query = std::make_unique<ZtQuery>();
    query->filters().push(idFilter(f.id));
    questions.push_back({ZT_MSG_JOB_INFO, std::move(query)});
    auto cmd = std::make_unique<ZtCommand>();
    cmd->workids().push(std::make_unique<ZtWorkId>(f.id, ZtString(f.item)));
    cmd->filters().push(numberFilter("pos", f.at));
    cmd->filters().push(numberFilter("len", kLogPart));
    questions.push_back({f.err ? ZT_MSG_STDERR_LOG : ZT_MSG_STDOUT_LOG, std::move(cmd)});
    const std::vector<std::string> packed = askAll(std::move(questions), f.session);
    if (packed[0].empty() || packed[1].empty()) return refusal = Reply::error(503, "the farm is busy: try again"), false;
    ZtMessage reply;
    reply.unpack(packed[0].data(), static_cast<int>(packed[0].size()));
    if (reply.tag() != ZT_MSG_ACK) return refusal = Reply::error(403, errorOf(reply)), false;
    const ZtJob* job = firstJob(reply);
    if (!job || job->id() != f.id) return refusal = Reply::error(404, "no job " + std::to_string(f.id)), false;
    bool ended = job->status().done(), known = false;
    for (int i = 0; i < job->agenda().length(); ++i) {
      const ZtWork* w = job->agenda().get(i);
      if (w && w->name().str() == f.item) {
        known = true;
        ended = ended || w->status().done();
      }
    }
    if (!known) return refusal = Reply::error(404, "job " + std::to_string(f.id) + " has no item " + f.item), false;
    ZtMessage got;
    got.unpack(packed[1].data(), static_cast<int>(packed[1].size()));
    if (got.tag() != ZT_MSG_ACK) return refusal = Reply::error(403, errorOf(got)), false;
    if (!f.output) f.output = std::make_unique<ZtItemOutput>(zt_job_command(*job), f.err);
    long long n = 0;
    if (const ZtLogList* list = got.contentAs<ZtLogList>(ZtContentLabel::Ignored))
      for (int i = 0; i < list->length(); ++i) {
        const ZtLog* l = list->get(i);
        if (!l || l->data().length() <= 0) continue;
        out += f.output->take(l->data().value(), static_cast<size_t>(l->data().length()));
        n += l->data().length();
      }
    f.at += n;
    // Of a long output only the end is kept for the first event.
    if (!f.asked && out.size() > 2 * kLogTail) {
      out.erase(0, out.size() - kLogTail);
      f.cut = true;
    }
    if (n >= kLogPart) continue;
    f.ended = ended;
    out += f.output->now(ended);
    return true;
  }
  return true;
}

std::string FarmWeb::logEventsFrom(LogFollow& f, bool& stop) {
  const auto event = [](const char* name, const json& j) {
    return std::string("event: ") + name + "\ndata: " + dumpJson(j) + "\n\n";
  };
  if (f.ended || m_stopping) {
    stop = true;
    return "";
  }
  // The job's log folder: a write there wakes the follower at once.  Until
  // it is there (the item has not started), and for logs kept elsewhere
  // (a cluster's), only the look every second finds what changed.
  if (f.watch < 0) f.watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (f.watch >= 0 && !f.watching && !m_logFolder.empty()) {
    const ZtString dir = ZtLog::joblogdir(ZtString(m_logFolder.c_str()), f.id);
    f.watching = inotify_add_watch(f.watch, dir.value(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO) >= 0;
  }
  if (f.asked) {
    const auto until = std::chrono::steady_clock::now() + kLogQuiet;
    for (;;) {
      if (m_stopping) {
        stop = true;
        return "";
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) return ": still here\n\n";
      pollfd p{f.watch, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
      // Once a second whatever wakes it: an item's end may write nothing.
      const int wait = static_cast<int>(std::min<long long>(left.count(), kLogLookAgain.count()));
      const int n = f.watch >= 0 ? poll(&p, 1, wait) : (usleep(static_cast<useconds_t>(wait) * 1000), 0);
      if (n > 0) {
        char drain[4096];
        while (read(f.watch, drain, sizeof drain) > 0) {
        }
      }
      // A command that writes without a pause is read at most every
      // kLogSpacing, not at each write.
      const auto since = std::chrono::steady_clock::now() - f.lastAsk;
      if (since < kLogSpacing) std::this_thread::sleep_for(kLogSpacing - since);
      break;
    }
  }
  const bool first = !f.asked;
  f.lastAsk = std::chrono::steady_clock::now();
  std::string text;
  Reply refusal;
  if (!readLog(f, text, refusal)) {
    if (refusal.status == 503) return ": the farm is busy\n\n";
    f.ended = true;
    return event("failed", json::parse(refusal.body, nullptr, false));
  }
  f.asked = true;
  if (first) {
    f.shown += static_cast<long long>(text.size());
    return event("log", {{"text", text}, {"ended", f.ended}, {"cut", f.cut}});
  }
  if (text.empty() && !f.ended) return ": no new line\n\n";
  f.shown += static_cast<long long>(text.size());
  return event("log", {{"add", text}, {"ended", f.ended}});
}

FarmWeb::Reply FarmWeb::logJson(int id, const std::string& item, bool err, const Session& s) {
  if (id <= 0 || item.empty()) return Reply::error(400, "a log is a job id and an item");
  LogFollow f;
  f.id = id;
  f.item = item;
  f.err = err;
  f.session = s;
  std::string text;
  Reply refusal;
  if (!readLog(f, text, refusal)) return refusal;
  return Reply::json(200, {{"text", text}, {"ended", f.ended}, {"cut", f.cut}});
}

FarmWeb::Reply FarmWeb::farmJson() {
  const FarmCounters& c = m_farm.counters();
  json out;
  out["slots"] = c.slots.load();
  out["busy"] = c.slotsBusy.load();
  out["backend"] = m_backend;
  std::unique_lock<std::mutex> lock(m_snapMutex);
  firstLook(lock);
  json reasons = json::array(), minutes = json::array();
  for (const auto& e : m_rows) {
    if (!e.second.reason.empty() && e.second.ended == 0 && reasons.size() < 50)
      reasons.push_back(json::array({e.first, e.second.name, e.second.reason, e.second.state}));
  }
  for (const auto& m : m_minutes) minutes.push_back(json::array({m.minute * 60, m.started, m.ended, m.waiting}));
  out["waiting"] = m_waiting;
  out["reasons"] = std::move(reasons);
  out["minutes"] = std::move(minutes);
  out["now"] = static_cast<long long>(std::time(nullptr));
  return Reply::json(200, out);
}
