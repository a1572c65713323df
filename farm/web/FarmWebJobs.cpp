// The web monitor's reads of the farm: requests served on the loop, their
// answers read back on the web server's threads; the shared look at the
// jobs that the live updates send; /metrics.  See FarmWeb.h.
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
#include "FarmRequest.h"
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
constexpr size_t kMaxLog = 2 * 1024 * 1024;  // bytes of an item's output one answer carries
// How often the loop looks for changed jobs while someone watches (a live
// page, a scrape in the last minute), and else; how many jobs' rows one
// look makes at most (the rest follow in the next rounds).
constexpr auto kLookEvery = std::chrono::milliseconds(100);
constexpr auto kIdleLookEvery = std::chrono::seconds(1);
constexpr size_t kRowsPerLook = 2000;
// A followed log: how long a follower waits for a write before it says it
// is still there; how often it looks when it cannot be woken; at most how
// often it reads.
constexpr auto kLogQuiet = std::chrono::seconds(10);
constexpr auto kLogLookAgain = std::chrono::milliseconds(1000);
constexpr auto kLogSpacing = std::chrono::milliseconds(50);
constexpr auto kLogSpacingPerMiB = std::chrono::milliseconds(250);
constexpr auto kLogSpacingMost = std::chrono::milliseconds(800);
// Changes kept as live updates for pages a few behind.
constexpr size_t kDeltasKept = 32;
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

FarmWeb::Row rowOf(const ZtJob& job, long long now) {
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
    if (start != 0) {
      const long long until = w->status().running() ? now : end;
      if (until > start) r.used += until - start;
    }
  }
  if (r.started == 0) r.started = firstStart;
  if (job.status().done())
    r.ended = unixSeconds(job.timecomplete()) != 0 ? unixSeconds(job.timecomplete()) : lastEnd;
  return r;
}

json rowJson(const FarmWeb::Row& r) {
  return json::array({r.id, r.name, r.user, r.status, r.priority, r.waiting, r.running, r.done, r.failed,
                      r.submitted, r.started, r.ended, r.used, r.reason});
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

std::string errorOf(const ZtMessage& reply) {
  if (const auto* e = dynamic_cast<const ZtError*>(reply.content())) return e->detailed().str();
  return "the farm refused";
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
  const ZtCaller caller = callerOf(s);
  const std::function<void()> call = [&] {
    for (size_t i = 0; i < questions.size(); ++i) {
      const int tag = questions[i].tag;
      ZtMessage request(tag);
      request.user(ZtString(s.user));
      if (questions[i].content) request.content(std::move(questions[i].content));
      ZtMessage answer(ZT_MSG_ACK);
      FarmRequest served(tag, request, answer, caller, FarmVia::Stream);
      const bool answered = m_farm.serve(served);
      m_farm.counters().request(tag, answered && answer.tag() == ZT_MSG_ACK);
      if (answered && answer.pack()) packed[i].assign(answer.packContents(), static_cast<size_t>(answer.packSize()));
    }
  };
  m_loop.run(call, std::chrono::duration_cast<std::chrono::milliseconds>(kLoopWait));
  return packed;
}

ZtCaller FarmWeb::callerOf(const Session& s) {
  ZtCaller caller;
  caller.proof = s.proof;
  caller.uid = static_cast<uid_t>(s.uid);
  caller.user = s.user;
  return caller;
}

int FarmWeb::mayList(const Session& s, std::string& why) {
  // The door's judgement of the listing zt jobs asks for, as this
  // session's caller: the pages read the jobs from the loop's own look.
  const ZtCaller caller = callerOf(s);
  bool admitted = false;
  const std::function<void()> call = [&] {
    ZtMessage request(ZT_MSG_JOB_INFO);
    request.content(std::make_unique<ZtQuery>());
    ZtMessage answer(ZT_MSG_ACK);
    FarmRequest asked(ZT_MSG_JOB_INFO, request, answer, caller, FarmVia::Stream);
    admitted = m_farm.admits(asked);
    if (!admitted) why = errorOf(answer);
  };
  if (!m_loop.run(call, std::chrono::duration_cast<std::chrono::milliseconds>(kLoopWait))) {
    why = "the farm is busy: try again";
    return 503;
  }
  return admitted ? 200 : 403;
}

bool FarmWeb::watched() const {
  const long long since = std::chrono::steady_clock::now().time_since_epoch().count() - m_lastInterest.load();
  return m_watchers > 0 || since < std::chrono::steady_clock::duration(std::chrono::minutes(1)).count();
}

void FarmWeb::look() {
  const JobTable* table = m_farm.jobTable();
  if (!table) return;
  const auto now = std::chrono::steady_clock::now();
  const bool eyes = watched();
  if (!m_lookLeft && now - m_lastLook < (eyes ? kLookEvery : kIdleLookEvery)) return;
  const bool moved = m_farm.changes() != m_seenChanges || table->size() != m_seenJobs;
  // A job changed and not saved (why it waits) moves its edition alone:
  // looked for once a second while someone watches.
  if (!moved && !m_lookLeft && !(eyes && now - m_lastSweep >= std::chrono::seconds(1))) return;
  m_lastLook = m_lastSweep = now;
  m_seenChanges = m_farm.changes();
  m_seenJobs = table->size();
  // Both in the order of ids: one walk finds the jobs new, changed and gone.
  std::vector<std::pair<int, unsigned long long>> next;
  next.reserve(table->size());
  std::vector<Row> rows;
  std::vector<int> gone;
  size_t budget = kRowsPerLook;
  m_lookLeft = false;
  const long long wall = static_cast<long long>(std::time(nullptr));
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
    rows.push_back(rowOf(fj.view(), wall));
    next.emplace_back(e.first, fj.edition());
  }
  while (old != m_editions.cend()) gone.push_back((old++)->first);
  m_editions.swap(next);
  if (rows.empty() && gone.empty() && m_lookedOnce) return;
  m_lookedOnce = true;
  {
    std::lock_guard<std::mutex> hand(m_handMutex);
    if (m_handRows.empty()) m_handRows.swap(rows);
    else std::move(rows.begin(), rows.end(), std::back_inserter(m_handRows));
    m_handGone.insert(m_handGone.end(), gone.begin(), gone.end());
    m_handAny = true;
  }
  m_handed.notify_one();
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
    hand.unlock();
    // The rows as the pages read them, and the change as a live update,
    // made here: not on the loop, not under the lock the pages read by.
    std::string delta;
    if (any) {
      delta = "{\"full\":false,\"rows\":[";
      for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].json = dumpJson(rowJson(rows[i]));
        if (i) delta += ',';
        delta += rows[i].json;
      }
      delta += "],\"gone\":[";
      for (size_t i = 0; i < gone.size(); ++i) delta += (i ? "," : "") + std::to_string(gone[i]);
      delta += "],\"version\":";
    }
    {
      std::lock_guard<std::mutex> lock(m_snapMutex);
      if (any) {
        for (int id : gone) {
          auto it = m_rows.find(id);
          if (it == m_rows.end()) continue;
          tally(it->second, -1, m_jobsByStatus, m_itemsByStatus, m_waiting);
          m_rows.erase(it);
        }
        for (Row& r : rows) {
          auto it = m_rows.find(r.id);
          if (it != m_rows.end()) tally(it->second, -1, m_jobsByStatus, m_itemsByStatus, m_waiting);
          tally(r, 1, m_jobsByStatus, m_itemsByStatus, m_waiting);
          const int id = r.id;
          m_rows[id] = std::move(r);
        }
        ++m_version;
        m_deltas.emplace_back(m_version, delta + std::to_string(m_version) + "}");
        while (m_deltas.size() > kDeltasKept) m_deltas.pop_front();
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

const std::string& FarmWeb::fullJson() {
  if (m_fullVersion != m_version || m_fullJson.empty()) {
    std::string out;
    size_t size = 64;
    for (const auto& e : m_rows) size += e.second.json.size() + 1;
    out.reserve(size);
    out = "{\"full\":true,\"rows\":[";
    bool first = true;
    for (const auto& e : m_rows) {
      if (!first) out += ',';
      first = false;
      out += e.second.json;
    }
    out += "],\"version\":" + std::to_string(m_version) + "}";
    m_fullJson.swap(out);
    m_fullVersion = m_version;
  }
  return m_fullJson;
}

bool FarmWeb::firstLook(std::unique_lock<std::mutex>& lock) {
  return m_changed.wait_for(lock, kFirstLookWait, [this] { return m_stopping.load() || m_version != 0; }) &&
         m_version != 0;
}

std::string FarmWeb::eventsFrom(std::uint64_t& version, bool& stop) {
  std::unique_lock<std::mutex> lock(m_snapMutex);
  interest();
  m_changed.wait_for(lock, std::chrono::seconds(10),
                     [&] { return m_stopping.load() || (m_version != 0 && m_version != version); });
  if (m_stopping) {
    stop = true;
    return "";
  }
  if (m_version == 0 || m_version == version) return ": still here\n\n";
  std::string out;
  // Each change since the page's version when all of them are kept; else
  // every row.
  if (version != 0 && version < m_version && !m_deltas.empty() && m_deltas.front().first <= version + 1) {
    for (const auto& d : m_deltas)
      if (d.first > version) out += "event: jobs\ndata: " + d.second + "\n\n";
  } else {
    out = "event: jobs\ndata: " + fullJson() + "\n\n";
  }
  version = m_version;
  return out;
}

FarmWeb::Reply FarmWeb::jobsJson() {
  std::unique_lock<std::mutex> lock(m_snapMutex);
  Reply r;
  r.body = firstLook(lock) ? fullJson() : dumpJson({{"version", 0}, {"full", true}, {"rows", json::array()}});
  return r;
}

FarmWeb::Reply FarmWeb::jobJson(int id, const Session& s) {
  if (id <= 0) return Reply::error(400, "not a job id");
  std::vector<Question> questions;
  auto query = std::make_unique<ZtQuery>();
  query->filters().push(idFilter(id));
  questions.push_back({ZT_MSG_JOB_INFO, std::move(query)});
  auto cmd = std::make_unique<ZtCommand>();
  cmd->jobids().push(std::make_unique<ZtJobId>(id));
  questions.push_back({ZT_MSG_HISTORY, std::move(cmd)});
  const std::vector<std::string> packed = askAll(std::move(questions), s);
  if (packed[0].empty()) return Reply::error(503, "the farm is busy: try again");
  ZtMessage reply;
  reply.unpack(packed[0].data(), static_cast<int>(packed[0].size()));
  if (reply.tag() != ZT_MSG_ACK) return Reply::error(403, errorOf(reply));
  const ZtJob* job = firstJob(reply);
  if (!job || job->id() != id) return Reply::error(404, "no job " + std::to_string(id));
  json out;
  out["row"] = rowJson(rowOf(*job, static_cast<long long>(std::time(nullptr))));
  out["command"] = zt_job_command(*job);
  out["dependency"] = job->dependency().str();
  json items = json::array();
  for (int i = 0; i < job->agenda().length(); ++i) {
    const ZtWork* w = job->agenda().get(i);
    if (!w) continue;
    items.push_back(json::array({w->name().str(), itemClass(w->status()), w->status().value().str(),
                                 w->host().str(), unixSeconds(w->timestart()), unixSeconds(w->timecomplete())}));
  }
  out["items"] = std::move(items);
  // What it waits for: the jobs its dependency names, with their status.
  json waits = json::array();
  const std::string dep = job->dependency().str();
  std::set<int> named;
  for (size_t i = 0; i < dep.size();) {
    if (dep[i] >= '0' && dep[i] <= '9' && (i == 0 || !std::isalnum(static_cast<unsigned char>(dep[i - 1])))) {
      size_t j = i;
      while (j < dep.size() && j - i < 9 && dep[j] >= '0' && dep[j] <= '9') ++j;
      named.insert(std::stoi(dep.substr(i, j - i)));
      i = j;
    } else {
      ++i;
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_snapMutex);
    for (int n : named) {
      std::string status = "?";
      std::string name;
      auto it = m_rows.find(n);
      if (it != m_rows.end()) status = it->second.status, name = it->second.name;
      waits.push_back(json::array({n, name, status}));
    }
  }
  out["waits"] = std::move(waits);
  const std::string& hist = packed[1];
  json lines = json::array();
  if (!hist.empty()) {
    ZtMessage h;
    h.unpack(hist.data(), static_cast<int>(hist.size()));
    if (const ZtHistoryList* list = h.contentAs<ZtHistoryList>(ZtContentLabel::Ignored))
      for (int i = 0; i < list->length(); ++i)
        if (const ZtHistory* e = list->get(i))
          lines.push_back(json::array({unixSeconds(e->stamp()), e->workid().str(), e->comment().str()}));
  }
  out["history"] = std::move(lines);
  out["you"] = s.user;
  return Reply::json(200, out);
}

bool FarmWeb::logText(int id, const std::string& item, bool err, const Session& s, LogPart& part, Reply& refusal) {
  if (id <= 0 || item.empty()) return refusal = Reply::error(400, "a log is a job id and an item"), false;
  // The job (is the item there, has it ended, its command) and the item's
  // part of the log, in one round of the loop.
  std::vector<Question> questions;
  auto query = std::make_unique<ZtQuery>();
  query->filters().push(idFilter(id));
  questions.push_back({ZT_MSG_JOB_INFO, std::move(query)});
  auto cmd = std::make_unique<ZtCommand>();
  cmd->workids().push(std::make_unique<ZtWorkId>(id, ZtString(item)));
  questions.push_back({err ? ZT_MSG_STDERR_LOG : ZT_MSG_STDOUT_LOG, std::move(cmd)});
  const std::vector<std::string> packed = askAll(std::move(questions), s);
  if (packed[0].empty() || packed[1].empty()) return refusal = Reply::error(503, "the farm is busy: try again"), false;
  ZtMessage reply;
  reply.unpack(packed[0].data(), static_cast<int>(packed[0].size()));
  const ZtJob* job = firstJob(reply);
  if (!job || job->id() != id) return refusal = Reply::error(404, "no job " + std::to_string(id)), false;
  bool ended = job->status().done(), known = false;
  for (int i = 0; i < job->agenda().length(); ++i) {
    const ZtWork* w = job->agenda().get(i);
    if (w && w->name().str() == item) {
      known = true;
      ended = ended || w->status().done();
    }
  }
  if (!known) return refusal = Reply::error(404, "job " + std::to_string(id) + " has no item " + item), false;
  ZtMessage got;
  got.unpack(packed[1].data(), static_cast<int>(packed[1].size()));
  if (got.tag() != ZT_MSG_ACK) return refusal = Reply::error(403, errorOf(got)), false;
  std::string text;
  if (const ZtLogList* list = got.contentAs<ZtLogList>(ZtContentLabel::Ignored))
    for (int i = 0; i < list->length(); ++i)
      if (const ZtLog* l = list->get(i)) text.append(l->data().value(), static_cast<size_t>(l->data().length()));
  part.text = zt_item_output(text, zt_job_command(*job), err, ended);
  part.ended = ended;
  part.cut = false;
  if (part.text.size() > kMaxLog) {
    part.text.erase(0, part.text.size() - kMaxLog);
    part.cut = true;
  }
  return true;
}

FarmWeb::Reply FarmWeb::logJson(int id, const std::string& item, bool err, const Session& s) {
  LogPart part;
  Reply refusal;
  if (!logText(id, item, err, s, part, refusal)) return refusal;
  return Reply::json(200, {{"text", part.text}, {"ended", part.ended}, {"cut", part.cut}});
}

FarmWeb::LogFollow::~LogFollow() {
  if (watch >= 0) close(watch);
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
      // kLogSpacing, not at each write; a long log less often (each read
      // is the whole item's part, on the loop).
      const auto spacing =
          std::min<std::chrono::milliseconds>(kLogSpacing + kLogSpacingPerMiB * static_cast<long>(f.text.size() >> 20),
                                              kLogSpacingMost);
      const auto since = std::chrono::steady_clock::now() - f.lastAsk;
      if (since < spacing) std::this_thread::sleep_for(spacing - since);
      break;
    }
  }
  f.asked = true;
  f.lastAsk = std::chrono::steady_clock::now();
  LogPart part;
  Reply refusal;
  if (!logText(f.id, f.item, f.err, f.session, part, refusal)) {
    if (refusal.status == 503) return ": the farm is busy\n\n";
    f.ended = true;
    return event("failed", json::parse(refusal.body, nullptr, false));
  }
  f.ended = part.ended;
  std::string out;
  // What was written since: only that, when the text before it is as sent.
  if (!part.cut && part.text.size() >= f.text.size() && part.text.compare(0, f.text.size(), f.text) == 0) {
    if (part.text.size() > f.text.size() || part.ended || f.text.empty())
      out = event("log", {{"add", part.text.substr(f.text.size())}, {"ended", part.ended}, {"cut", false}});
  } else {
    out = event("log", {{"text", part.text}, {"ended", part.ended}, {"cut", part.cut}});
  }
  f.text.swap(part.text);
  return out.empty() ? ": no new line\n\n" : out;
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
      reasons.push_back(json::array({e.first, e.second.name, e.second.reason}));
  }
  for (const auto& m : m_minutes) minutes.push_back(json::array({m.minute * 60, m.started, m.ended, m.waiting}));
  out["waiting"] = m_waiting;
  out["reasons"] = std::move(reasons);
  out["minutes"] = std::move(minutes);
  return Reply::json(200, out);
}
