// ztfarm's jobs and their store, and a change of them as one transaction
// (see JobTable.h).
#include "JobTable.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "Executor.h"
#include "FarmCounters.h"
#include "FarmCommon.h"
#include "FarmListing.h"
#include "FarmSeal.h"
#include "common/farm/ZtLog.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkList.h"
#include "utils/expression/ZtExpression.h"

using namespace farm;

void JobTable::attach(FarmSeal* seal, const std::string& data, const std::string& logdir, FarmCounters* counters,
                      Executor* executor) {
  m_seal = seal;
  m_data = data;
  m_logdir = logdir;
  m_counters = counters;
  m_executor = executor;
}

// --- the jobs ---------------------------------------------------------------------

FarmJob* JobTable::find(int id) {
  auto it = m_jobs.find(id);
  return it == m_jobs.end() ? nullptr : it->second.get();
}

const FarmJob* JobTable::find(int id) const {
  auto it = m_jobs.find(id);
  return it == m_jobs.end() ? nullptr : it->second.get();
}

FarmJob& JobTable::enter(int id, std::unique_ptr<FarmJob> job) {
  std::unique_ptr<FarmJob>& place = m_jobs[id];
  if (place) unindexLabel(id, place->user(), place->label());
  place = std::move(job);
  place->wholeIn(&m_wholeJobs);
  indexLabel(id, place->user(), place->label());
  dirty(id);
  return *place;
}

void JobTable::drop(int id) {
  auto it = m_jobs.find(id);
  if (it == m_jobs.end()) return;
  touch(id);
  dirty(id);
  m_store.removeJob(id);
  unindexLabel(id, it->second->user(), it->second->label());
  m_jobs.erase(it);
}

bool JobTable::loadAll(std::vector<int>& ids) {
  ids.clear();
  m_store.eachJob([&](int id, const char*, int) { ids.push_back(id); });
  m_loading = true;
  for (int id : ids) restoreJob(id);
  m_loading = false;
  if (m_store.readsWhole()) return true;
  clear();
  return false;
}

void JobTable::clear() {
  m_jobs.clear();
  m_labels.clear();
  m_dirty.clear();
  m_indexed.clear();
  m_startable.clear();
  m_withCallbacks.clear();
  m_waitedBy.clear();
  m_toLook.clear();
}

void JobTable::restoreJob(int id) {
  dirty(id);
  auto it = m_jobs.find(id);
  std::string bytes;
  if (!m_store.job(id, bytes)) {
    if (it == m_jobs.end()) return;
    // A job the change entered: gone again, with any process it started.
    if (m_executor) m_executor->dropProcesses(id);
    unindexLabel(id, it->second->user(), it->second->label());
    m_jobs.erase(it);
    return;
  }
  ZtJob stored;
  stored.unpack(bytes.data(), static_cast<int>(bytes.size()));
  stored.id(id);
  if (FarmSeal::sealed(stored.password().str())) {
    std::string clear;
    // At start whoever loads says what becomes of such jobs (the start
    // stops, or they are stored again without it); read back later, the
    // job in memory is without it from now on.
    if (!m_seal || !m_seal->unseal(stored.password().str(), "job:" + std::to_string(id), clear)) {
      if (!m_loading)
        logLine("WARNING: the password of job " + std::to_string(id) + " cannot be unsealed with " + m_data +
                "/ztfarm.key: the job has none now");
      m_unopenedPasswords.push_back(id);
    }
    stored.password(ZtString(clear));
  } else if (stored.password().length() > 0) {
    m_clearPasswords.push_back(id);
  }
  stored.agenda().clear();
  m_store.eachWork(id, [&](int, const char* b, int size) {
    ZtWork* w = new ZtWork;
    w->unpack(b, size);
    stored.agenda().push(w);
  });
  if (it != m_jobs.end()) unindexLabel(id, it->second->user(), it->second->label());
  indexLabel(id, stored.user().str(), stored.label().str());
  if (it == m_jobs.end()) {
    it = m_jobs.emplace(id, std::make_unique<FarmJob>(std::make_unique<ZtJob>())).first;
    it->second->wholeIn(&m_wholeJobs);
    if (m_executor) it->second->live += m_executor->liveProcesses(id);
  }
  FarmJob& fj = *it->second;
  // In place: whoever holds the job (the scheduler's list) keeps it.
  fj.replace(stored);
  // Instance numbers are never given twice: their logs are kept by them.
  fj.nextSub = std::max(fj.nextSub, fj.job().subjobs().length());
  const std::unique_ptr<ZtExpression> waits = JobDependency::stored(m_store.waits(id));
  fj.waits = waits ? JobDependency::compile(*waits, 0) : nullptr;
  fj.held = m_store.held(id);
}

void JobTable::compact() {
  // After a decode, and once a second for the jobs whose processes ended.
  const auto now = std::chrono::steady_clock::now();
  if (m_wholeJobs.added == 0 && now < m_nextCompaction) return;
  m_nextCompaction = now + std::chrono::seconds(1);
  FarmJob::packJobs(m_wholeJobs);
}

// --- what a round of the loop looks at ---------------------------------------------------

namespace {

// Whether the job waits for its dependency: the jobs a round evaluates it for.
bool waitsForDependency(const FarmJob& fj) { return fj.waits && !fj.held && fj.status().blocked(); }

bool startsWork(const FarmJob& fj) {
  const ZtStatus status = fj.status();
  return status.pending() || status.running();
}

// The jobs a dependency names (each once).
std::vector<int> namedJobs(const JobDependency& top) {
  std::vector<int> ids;
  std::vector<const JobDependency*> todo{&top};
  while (!todo.empty()) {
    const JobDependency* d = todo.back();
    todo.pop_back();
    if (d->kind == JobDependency::Event && std::find(ids.begin(), ids.end(), d->job) == ids.end())
      ids.push_back(d->job);
    if (d->a) todo.push_back(d->a.get());
    if (d->b) todo.push_back(d->b.get());
  }
  return ids;
}

}  // namespace

void JobTable::refreshIndex() {
  for (int id : m_dirty) {
    auto was = m_indexed.find(id);
    if (was != m_indexed.end()) {
      if (was->second.startable) m_startable.erase({was->second.order, id});
      if (was->second.callbacks) m_withCallbacks.erase(id);
      for (int on : was->second.waitsFor) {
        auto by = m_waitedBy.find(on);
        if (by == m_waitedBy.end()) continue;
        by->second.erase(id);
        if (by->second.empty()) m_waitedBy.erase(by);
      }
      m_indexed.erase(was);
    }
    // Those that wait for it look again: it may meet their dependency, or
    // end so that it never can.
    auto by = m_waitedBy.find(id);
    if (by != m_waitedBy.end()) m_toLook.insert(by->second.begin(), by->second.end());
    const FarmJob* fj = find(id);
    if (!fj) continue;
    Indexed now;
    now.order = runOrder(*fj);
    now.startable = startsWork(*fj);
    now.callbacks = fj->hasCallbacks();
    if (waitsForDependency(*fj)) {
      now.waitsFor = namedJobs(*fj->waits);
      m_toLook.insert(id);
    }
    if (now.startable) m_startable.emplace(now.order, id);
    if (now.callbacks) m_withCallbacks.insert(id);
    for (int on : now.waitsFor) m_waitedBy[on].insert(id);
    if (now.startable || now.callbacks || !now.waitsFor.empty()) m_indexed.emplace(id, std::move(now));
  }
  m_dirty.clear();
}

const JobTable::StartOrder& JobTable::startable() {
  refreshIndex();
  return m_startable;
}

const std::set<int>& JobTable::withCallbacks() {
  refreshIndex();
  return m_withCallbacks;
}

std::vector<int> JobTable::takeWaitersToLook(size_t most) {
  refreshIndex();
  std::vector<int> ids;
  auto it = m_toLook.begin();
  for (; it != m_toLook.end() && ids.size() < most; ++it) {
    const FarmJob* fj = find(*it);
    if (fj && waitsForDependency(*fj)) ids.push_back(*it);
  }
  m_toLook.erase(m_toLook.begin(), it);
  return ids;
}

bool JobTable::waitersToLook() {
  refreshIndex();
  return !m_toLook.empty();
}

JobTable::StartOrder JobTable::startableByWalk() const {
  StartOrder all;
  for (const auto& e : m_jobs)
    if (startsWork(*e.second)) all.emplace(runOrder(*e.second), e.first);
  return all;
}

std::set<int> JobTable::withCallbacksByWalk() const {
  std::set<int> all;
  for (const auto& e : m_jobs)
    if (e.second->hasCallbacks()) all.insert(e.first);
  return all;
}

std::set<int> JobTable::waitingByWalk() const {
  std::set<int> all;
  for (const auto& e : m_jobs)
    if (waitsForDependency(*e.second)) all.insert(e.first);
  return all;
}

// --- the jobs by label ----------------------------------------------------------------

int JobTable::labelled(const std::string& label, const std::string& user) const {
  auto it = m_labels.find({user, label});
  return it == m_labels.end() || it->second.empty() ? 0 : *it->second.rbegin();
}

const FarmJob* JobTable::byLabel(const std::string& label, const std::string& user) const {
  // A word of digits is an id, never a label.
  if (allDigits(label)) return digitsOnly(label) ? find(atoi(label.c_str())) : nullptr;
  return find(labelled(label, user));
}

void JobTable::indexLabel(int id, const std::string& user, const std::string& label) {
  m_labels[{user, label}].insert(id);
}

void JobTable::unindexLabel(int id, const std::string& user, const std::string& label) {
  auto it = m_labels.find({user, label});
  if (it == m_labels.end()) return;
  it->second.erase(id);
  if (it->second.empty()) m_labels.erase(it);
}

// --- what a change writes --------------------------------------------------------------

void JobTable::save(FarmJob& fj) {
  ++m_generation;
  touch(fj.id());
  // The agenda is kept row by row in the work table.
  ZtWorkList agenda(std::move(fj.job().agenda()));
  // Its password goes to the store sealed, bound to the job's id.
  const ZtString password = fj.job().password();
  if (password.length() > 0 && m_seal)
    fj.job().password(ZtString(m_seal->seal(password.str(), "job:" + std::to_string(fj.id()))));
  if (fj.job().pack()) {
    if (!m_store.putJob(fj.id(), fj.job().packContents(), fj.job().packSize()))
      logLine("ERROR: state: " + m_store.error());
    fj.job()._clear();  // the bytes are stored: a job held need not keep them
  }
  if (password.length() > 0) fj.job().password(password);
  fj.job().agenda() = std::move(agenda);
}

void JobTable::saveWork(FarmJob& fj, int index) {
  ++m_generation;
  touch(fj.id());
  ZtWork* w = fj.job().agenda().get(index);
  if (!w || !w->pack()) return;
  if (!m_store.putWork(fj.id(), index, w->packContents(), w->packSize()))
    logLine("ERROR: state: " + m_store.error());
  w->_clear();
}

void JobTable::history(int jobid, const std::string& line) {
  const bool stored = m_store.addHistory(jobid, line);
  const long long seq = stored ? m_store.lastInsertId() : 0;
  if (m_depth > 0) {
    // To the job's file once the change is kept.
    touch(jobid);
    m_unwritten.push_back({jobid, line, seq});
    return;
  }
  filed(seq, appendHistoryFile(jobid, line));
}

void JobTable::filed(long long seq, bool written) {
  if (!written) m_fileFailed = true;
  if (!m_fileFailed && seq > m_filed) m_filed = seq;
}

bool JobTable::appendHistoryFile(int jobid, const std::string& line) const {
  if (m_logdir.empty()) return true;
  const ZtString path = ZtLog::joblogfile(ZtString(m_logdir), jobid, ZT_LOG_HIST);
  // The job's folders are made with its first line.
  int fd = open(path.value(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0 && errno == ENOENT) {
    makeJobLogDir(m_logdir, jobid);
    fd = open(path.value(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  if (fd < 0) return false;
  const bool whole = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  return close(fd) == 0 && whole;
}

namespace {

// A history line without its line end.
std::string bareLine(const std::string& line) {
  return !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
}

}  // namespace

long JobTable::fileUnwrittenHistory() {
  if (m_logdir.empty()) return 0;
  long long mark = 0;
  if (!m_store.historyFiled(mark)) {
    // A store of an older version: its lines are taken as written.
    m_filed = m_filedSaved = mark;
    m_store.setHistoryFiled(mark);
    return 0;
  }
  m_filed = m_filedSaved = mark;
  std::vector<FarmStore::HistoryRow> rows;
  if (!m_store.historyAfter(mark, rows)) return -1;
  if (rows.empty()) return 0;
  std::map<int, std::vector<const FarmStore::HistoryRow*>> byJob;
  for (const auto& r : rows) byJob[r.job].push_back(&r);
  long written = 0;
  bool whole = true;
  for (const auto& job : byJob) {
    // A job removed since: its folder is gone with it.
    if (!m_jobs.count(job.first)) continue;
    // The lines that reached the file are among its last ones.
    const ZtString path = ZtLog::joblogfile(ZtString(m_logdir), job.first, ZT_LOG_HIST);
    std::multiset<std::string> there;
    {
      std::ifstream in(path.value());
      std::deque<std::string> last;
      for (std::string l; std::getline(in, l);) {
        last.push_back(l);
        if (last.size() > job.second.size()) last.pop_front();
      }
      there.insert(last.begin(), last.end());
    }
    for (const FarmStore::HistoryRow* r : job.second) {
      auto found = there.find(bareLine(r->line));
      if (found != there.end()) {
        there.erase(found);
        continue;
      }
      if (!appendHistoryFile(job.first, r->line)) {
        whole = false;
        break;
      }
      ++written;
    }
  }
  if (whole) {
    m_filed = rows.back().seq;
    if (m_store.setHistoryFiled(m_filed)) m_filedSaved = m_filed;
  } else {
    m_fileFailed = true;
  }
  return written;
}

void JobTable::fileFront() {
  const Unwritten& u = m_unfiled.front();
  if (!u.done) {
    filed(u.seq, appendHistoryFile(u.job, u.line));
    --m_unfiledLeft;
  } else {
    filed(u.seq, true);
  }
  m_unfiled.pop_front();
}

bool JobTable::fileHistory(std::chrono::steady_clock::time_point deadline) {
  if (m_unfiled.empty()) {
    // The last call, at a stop: the store learns how far the last
    // changes' lines reached the files, which no next change will tell
    // it, so that the next start writes none of them again.
    if (deadline == std::chrono::steady_clock::time_point::max() && m_depth == 0 && m_filed != m_filedSaved &&
        m_store.setHistoryFiled(m_filed))
      m_filedSaved = m_filed;
    return false;
  }
  // A few lines between looks at the clock: each is a write, most a new
  // file and folder.
  while (!m_unfiled.empty()) {
    for (int n = 0; n < 16 && !m_unfiled.empty(); ++n) fileFront();
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  if (m_unfiled.empty()) {
    // Caught up: the store learns how far at once, so that a start after
    // a crash does not look for them in the files again.
    m_unfiledLeft = 0;
    if (m_depth == 0 && m_filed != m_filedSaved && m_store.setHistoryFiled(m_filed)) m_filedSaved = m_filed;
    m_unfiled.shrink_to_fit();
  }
  return !m_unfiled.empty();
}

void JobTable::fileHistoryOf(int job) {
  if (m_unfiledLeft == 0) return;
  for (Unwritten& u : m_unfiled) {
    if (u.done || u.job != job) continue;
    // Out of turn: the store's mark moves only as the front does.
    if (!appendHistoryFile(u.job, u.line)) m_fileFailed = true;
    u.done = true;
    u.line.clear();
    u.line.shrink_to_fit();
    --m_unfiledLeft;
  }
}

void JobTable::outcome(const std::string& line) {
  if (m_depth > 0)
    m_untold.push_back(line);
  else
    logLine(line);
}

void JobTable::touch(int id) {
  dirty(id);
  if (m_depth > 0) m_touched.insert(id);
}

void JobTable::largeChange(int rows) {
  // Each large change is followed by a checkpoint that cuts the log back,
  // and the memory freed (a removed job's, a large request's) is given
  // back to the system rather than kept by the allocator.
  m_changedRows += rows;
  if (m_changedRows >= kLargeChange) cutLog();
}

void JobTable::cutLog() {
  m_changedRows = 0;
  if (!m_store.checkpoint()) logLine("WARNING: state: checkpoint: " + m_store.error());
  m_trimDue = true;  // once the request and its answer are gone too
}

// --- a change as one transaction ----------------------------------------------------------

JobTable::Transaction::Transaction(JobTable& table) : m_table(table), m_outer(table.m_depth == 0) {
  ++m_table.m_depth;
  if (!m_outer) return;
  m_table.m_touched.clear();
  m_table.m_touchedOthers = false;
  m_table.m_unwritten.clear();
  m_table.m_untold.clear();
  // A begin that fails dooms the change: commit() answers false.
  m_table.m_store.begin();
  m_rowsBefore = m_table.m_store.rowsWritten();
  // How far the history files are written goes with the change.
  m_table.m_filedTelling = m_table.m_filedSaved;
  if (m_table.m_filed != m_table.m_filedSaved && m_table.m_store.setHistoryFiled(m_table.m_filed))
    m_table.m_filedTelling = m_table.m_filed;
}

JobTable::Transaction::~Transaction() {
  --m_table.m_depth;
  if (!m_outer || m_done) return;
  m_table.m_store.rollback();
  m_table.rollbackChange();
}

bool JobTable::Transaction::commit() {
  if (!m_outer || m_done) return true;
  m_done = true;
  const auto began = std::chrono::steady_clock::now();
  const bool kept = m_table.m_store.commit();
  if (m_table.m_counters)
    m_table.m_counters->storeCommit.add(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  if (kept) {
    m_table.m_filedSaved = m_table.m_filedTelling;
    // A change that wrote nothing proves nothing of the disk.
    if (m_table.m_store.rowsWritten() != m_rowsBefore) m_table.m_notSaved.over("state: changes are saved again");
    m_table.flushHistory();
    return true;
  }
  m_error = m_table.m_store.cause();
  if (m_table.m_store.full()) ++m_table.m_fullCommits;
  // Every try while the folder stays full fails alike: said once a minute.
  m_table.m_notSaved.say("ERROR: state not saved, the change is undone: " + m_error);
  m_table.rollbackChange();
  return false;
}

void JobTable::rollbackChange() {
  for (int id : m_touched) restoreJob(id);
  if (m_touchedOthers && m_undoOthers) m_undoOthers();
  m_touched.clear();
  m_touchedOthers = false;
  m_unwritten.clear();
  m_untold.clear();
  ++m_generation;
}

void JobTable::flushHistory() {
  if (m_unfiled.empty() && m_unwritten.size() <= kFiledAtOnce) {
    for (const Unwritten& u : m_unwritten) filed(u.seq, appendHistoryFile(u.job, u.line));
  } else {
    for (Unwritten& u : m_unwritten) m_unfiled.push_back(std::move(u));
    m_unfiledLeft += m_unwritten.size();
  }
  m_unwritten.clear();
  for (const std::string& line : m_untold) logLine(line);
  m_untold.clear();
}
