// The web monitor's reads of the farm: requests served on the loop, their
// answers read back on the web server's threads; the shared look at the
// jobs that the live updates send; /metrics.  See FarmWeb.h.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "Farm.h"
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
  if (const auto* e = dynamic_cast<const ZtError*>(reply.content())) return e->value().str();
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

void FarmWeb::refresh() {
  // One look at a time (the watcher's, or the first /metrics').
  static std::mutex looking;
  std::lock_guard<std::mutex> one(looking);
  std::string packed;
  bool changed = false;
  const std::function<void()> call = [&] {
    if (m_farm.changes() == m_seenChanges && m_farm.jobCount() == m_seenJobs) return;
    m_seenChanges = m_farm.changes();
    m_seenJobs = m_farm.jobCount();
    changed = true;
    ZtMessage request(ZT_MSG_JOB_INFO);
    ZtMessage answer(ZT_MSG_ACK);
    if (m_farm.serve(ZT_MSG_JOB_INFO, request, answer, Farm::Via::Stream) && answer.pack())
      packed.assign(answer.packContents(), static_cast<size_t>(answer.packSize()));
  };
  if (!m_loop.run(call, std::chrono::duration_cast<std::chrono::milliseconds>(kLoopWait)) || !changed) return;
  ZtMessage reply;
  reply.unpack(packed.data(), static_cast<int>(packed.size()));
  const ZtJobList* list = reply.contentAs<ZtJobList>(ZtContentLabel::Ignored);
  if (!list) return;
  auto snap = std::make_shared<Snapshot>();
  snap->at = std::chrono::steady_clock::now();
  const long long now = static_cast<long long>(std::time(nullptr));
  int waiting = 0;
  for (int i = 0; i < list->length(); ++i) {
    const ZtJob* job = list->get(i);
    if (!job) continue;
    Row r = rowOf(*job, now);
    ++snap->jobsByStatus[r.status];
    for (int k = 0; k < job->agenda().length(); ++k)
      if (const ZtWork* w = job->agenda().get(k)) ++snap->itemsByStatus[w->status().value().str()];
    waiting += r.waiting;
    snap->rows.emplace(r.id, std::move(r));
  }
  // What changed since the last look: the rows that differ, the ids gone.
  json rows = json::array(), gone = json::array(), all = json::array();
  std::lock_guard<std::mutex> lock(m_snapMutex);
  for (const auto& e : snap->rows) {
    json j = rowJson(e.second);
    if (m_snap) {
      auto before = m_snap->rows.find(e.first);
      if (before == m_snap->rows.end() || rowJson(before->second) != j) rows.push_back(j);
    }
    all.push_back(std::move(j));
  }
  if (m_snap)
    for (const auto& e : m_snap->rows)
      if (!snap->rows.count(e.first)) gone.push_back(e.first);
  snap->version = m_snap ? m_snap->version + 1 : 1;
  m_fullJson = dumpJson({{"version", snap->version}, {"full", true}, {"rows", all}});
  m_deltaJson = dumpJson({{"version", snap->version}, {"full", false}, {"rows", rows}, {"gone", gone}});
  m_snap = snap;
  // The queue's depth this minute.
  const long long minute = now / 60;
  if (m_minutes.empty() || m_minutes.back().minute != minute) m_minutes.push_back({minute, 0, 0, waiting});
  else m_minutes.back().waiting = waiting;
  m_changed.notify_all();
}

void FarmWeb::watch() {
  auto lastLook = std::chrono::steady_clock::now() - std::chrono::hours(1);
  while (!m_stopping) {
    const auto now = std::chrono::steady_clock::now();
    // Items started and ended, by minute.
    {
      std::lock_guard<std::mutex> lock(m_snapMutex);
      const long long minute = static_cast<long long>(std::time(nullptr)) / 60;
      if (m_minutes.empty() || m_minutes.back().minute != minute) m_minutes.push_back({minute, 0, 0, -1});
      const std::uint64_t started = m_farm.counters().itemsStarted, ended = m_farm.counters().itemsEnded;
      m_minutes.back().started += started - m_startedBefore;
      m_minutes.back().ended += ended - m_endedBefore;
      m_startedBefore = started;
      m_endedBefore = ended;
      while (!m_minutes.empty() && m_minutes.front().minute <= minute - 60) m_minutes.erase(m_minutes.begin());
    }
    // Fresh while someone watches (a live page, a scrape in the last
    // minute), else once a minute for the queue's depth.
    const long long since = now.time_since_epoch().count() - m_lastInterest.load();
    const bool watched = m_watchers > 0 || since < std::chrono::steady_clock::duration(std::chrono::minutes(1)).count();
    if (watched || now - lastLook > std::chrono::minutes(1)) {
      refresh();
      lastLook = now;
    }
    std::unique_lock<std::mutex> lock(m_snapMutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_stopping.load(); });
  }
}

std::string FarmWeb::eventsFrom(std::uint64_t& version, bool& stop) {
  std::unique_lock<std::mutex> lock(m_snapMutex);
  interest();
  m_changed.wait_for(lock, std::chrono::seconds(10),
                     [&] { return m_stopping.load() || (m_snap && m_snap->version != version); });
  if (m_stopping) {
    stop = true;
    return "";
  }
  if (!m_snap || m_snap->version == version) return ": still here\n\n";
  const bool next = version != 0 && m_snap->version == version + 1;
  version = m_snap->version;
  return "event: jobs\ndata: " + (next ? m_deltaJson : m_fullJson) + "\n\n";
}

FarmWeb::Reply FarmWeb::jobsJson() {
  if (!m_snap) refresh();
  std::lock_guard<std::mutex> lock(m_snapMutex);
  Reply r;
  r.body = m_snap ? m_fullJson : dumpJson({{"version", 0}, {"full", true}, {"rows", json::array()}});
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
      if (m_snap) {
        auto it = m_snap->rows.find(n);
        if (it != m_snap->rows.end()) status = it->second.status, name = it->second.name;
      }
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

FarmWeb::Reply FarmWeb::logJson(int id, const std::string& item, bool err, const Session& s) {
  if (id <= 0 || item.empty()) return Reply::error(400, "a log is a job id and an item");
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
  if (packed[0].empty() || packed[1].empty()) return Reply::error(503, "the farm is busy: try again");
  ZtMessage reply;
  reply.unpack(packed[0].data(), static_cast<int>(packed[0].size()));
  const ZtJob* job = firstJob(reply);
  if (!job || job->id() != id) return Reply::error(404, "no job " + std::to_string(id));
  bool ended = job->status().done(), known = false;
  for (int i = 0; i < job->agenda().length(); ++i) {
    const ZtWork* w = job->agenda().get(i);
    if (w && w->name().str() == item) {
      known = true;
      ended = ended || w->status().done();
    }
  }
  if (!known) return Reply::error(404, "job " + std::to_string(id) + " has no item " + item);
  ZtMessage got;
  got.unpack(packed[1].data(), static_cast<int>(packed[1].size()));
  if (got.tag() != ZT_MSG_ACK) return Reply::error(403, errorOf(got));
  std::string text;
  if (const ZtLogList* list = got.contentAs<ZtLogList>(ZtContentLabel::Ignored))
    for (int i = 0; i < list->length(); ++i)
      if (const ZtLog* l = list->get(i)) text.append(l->data().value(), static_cast<size_t>(l->data().length()));
  std::string out = zt_item_output(text, zt_job_command(*job), err, ended);
  bool cut = false;
  if (out.size() > kMaxLog) {
    out.erase(0, out.size() - kMaxLog);
    cut = true;
  }
  return Reply::json(200, {{"text", out}, {"ended", ended}, {"cut", cut}});
}

FarmWeb::Reply FarmWeb::farmJson() {
  if (!m_snap) refresh();
  const FarmCounters& c = m_farm.counters();
  json out;
  out["slots"] = c.slots.load();
  out["busy"] = c.slotsBusy.load();
  out["backend"] = m_backend;
  std::lock_guard<std::mutex> lock(m_snapMutex);
  json reasons = json::array(), minutes = json::array();
  int waiting = 0;
  if (m_snap) {
    for (const auto& e : m_snap->rows) {
      waiting += e.second.waiting;
      if (!e.second.reason.empty() && e.second.ended == 0 && reasons.size() < 50)
        reasons.push_back(json::array({e.first, e.second.name, e.second.reason}));
    }
  }
  for (const auto& m : m_minutes) minutes.push_back(json::array({m.minute * 60, m.started, m.ended, m.waiting}));
  out["waiting"] = waiting;
  out["reasons"] = std::move(reasons);
  out["minutes"] = std::move(minutes);
  return Reply::json(200, out);
}
