// A change of ztfarm's state as one transaction: committed whole, or undone
// whole in the store and in memory (see Farm::Transaction).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "Farm.h"
#include "FarmInternal.h"
#include "FarmSeal.h"
#include "JobBook.h"
#include "common/farm/ZtLog.h"
#include "common/job/ZtCallback.h"
#include "common/job/ZtWork.h"
#include "utils/expression/ZtExpression.h"

using namespace farm;

// Only the outermost change begins the store's transaction and clears what it will track; a nested
// one only counts the depth, and its commit() answers true at once, so the outermost change alone
// commits or undoes the whole.
Farm::Transaction::Transaction(Farm& farm) : m_farm(farm), m_outer(farm.m_changeDepth == 0) {
  ++m_farm.m_changeDepth;
  if (!m_outer) return;
  m_farm.m_touched.clear();
  m_farm.m_touchedCallbacks = false;
  m_farm.m_unwritten.clear();
  m_farm.m_untold.clear();
  // A begin that fails dooms the change: commit() answers false.
  m_farm.m_store.begin();
}

// An outermost change left without a commit is undone in the store and in memory; a failed
// commit() has already undone it and set m_done, so it is not undone twice.
Farm::Transaction::~Transaction() {
  --m_farm.m_changeDepth;
  if (!m_outer || m_done) return;
  m_farm.m_store.rollback();
  m_farm.rollbackChange();
}

bool Farm::Transaction::commit() {
  if (!m_outer || m_done) return true;
  m_done = true;
  const auto began = std::chrono::steady_clock::now();
  // The store's commit time is counted whether or not it is kept.
  const bool kept = m_farm.m_store.commit();
  m_farm.m_counters.storeCommit.add(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  if (kept) {
    // History lines and log lines held back during the change are written only now, so nothing of
    // an undone change reaches them.
    m_farm.flushHistory();
    return true;
  }
  m_error = m_farm.m_store.cause();
  if (m_farm.m_store.full()) ++m_farm.m_fullSeen;
  logLine("ERROR: state not saved, the change is undone: " + m_error);
  m_farm.rollbackChange();
  return false;
}

// Outside a change nothing is tracked, as there is nothing to undo.
void Farm::touch(int id) {
  if (m_changeDepth > 0) m_touched.insert(id);
}

// Each touched job is read back from the store, and the callbacks are reloaded whole when any was
// touched; the held-back lines of the undone change are dropped unwritten.
void Farm::rollbackChange() {
  for (int id : m_touched) restoreJob(id);
  if (m_touchedCallbacks) {
    m_globalCallbacks.clear();
    m_store.eachCallback([&](int, const char* bytes, int size) {
      ZtCallback* cb = new ZtCallback;
      cb->unpack(bytes, size);
      m_globalCallbacks.push(cb);
    });
  }
  m_touched.clear();
  m_touchedCallbacks = false;
  m_unwritten.clear();
  m_untold.clear();
  // Counted up on every undo.
  ++m_generation;
}

// Inside a change a line waits for the commit, and is dropped if the change is undone.
void Farm::outcome(const std::string& line) {
  if (m_changeDepth > 0)
    m_untold.push_back(line);
  else
    logLine(line);
}

void Farm::flushHistory() {
  for (const auto& line : m_unwritten) {
    makeJobLogDir(m_logdir, line.first);
    const ZtString path = ZtLog::joblogfile(ZtString(m_logdir), line.first, ZT_LOG_HIST);
    // Each line is appended to its job's history file, created owner-only; a file that cannot be
    // opened is skipped, and the line is not written to it.
    const int fd = open(path.value(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    (void)!write(fd, line.second.data(), line.second.size());
    close(fd);
  }
  m_unwritten.clear();
  for (const std::string& line : m_untold) logLine(line);
  m_untold.clear();
}

// Sets the job in memory back to its stored record and work rows; a job with no record is one the
// change entered.
void Farm::restoreJob(int id) {
  auto it = m_jobs.find(id);
  std::string bytes;
  if (!m_store.job(id, bytes)) {
    if (it == m_jobs.end()) return;
    // A job the change entered: gone again, with any process it started.
    for (auto& i : m_instances)
      if (i.second.job == id && !i.second.ended) {
        ::kill(-i.first, SIGKILL);
        i.second.ended = true;
      }
    m_book->unindexLabel(id, it->second->label());
    m_jobs.erase(it);
    return;
  }
  ZtJob stored;
  stored.unpack(bytes.data(), static_cast<int>(bytes.size()));
  stored.id(id);
  if (FarmSeal::sealed(stored.password().str())) {
    std::string clear;
    if (!m_seal->unseal(stored.password().str(), "job:" + std::to_string(id), clear))
    {
      logLine("WARNING: the password of job " + std::to_string(id) + " cannot be unsealed with " + m_options.data +
              "/ztfarm.key: the job has none now");
      m_unopenedPasswords.push_back(id);
    }
    // When unsealing fails, clear stays empty, so the job is left with no password.
    stored.password(ZtString(clear));
  } else if (stored.password().length() > 0) {
    m_clearPasswords.push_back(id);
  }
  // The record's agenda is dropped: its items are read from their own work rows.
  stored.agenda().clear();
  m_store.eachWork(id, [&](int, const char* b, int size) {
    ZtWork* w = new ZtWork;
    w->unpack(b, size);
    stored.agenda().push(w);
  });
  if (it != m_jobs.end()) m_book->unindexLabel(id, it->second->label());
  m_book->indexLabel(id, stored.label().str());
  if (it == m_jobs.end()) {
    it = m_jobs.emplace(id, std::make_unique<FarmJob>(std::make_unique<ZtJob>())).first;
    for (const auto& i : m_instances)
      if (i.second.job == id) ++it->second->live;
  }
  FarmJob& fj = *it->second;
  // In place: whoever holds the job (the scheduler's list) keeps it.
  fj.replace(stored);
  // Instance numbers are never given twice: their logs are kept by them.
  fj.nextSub = std::max(fj.nextSub, fj.job().subjobs().length());
  const std::unique_ptr<ZtExpression> waits = storedDependency(m_store.waits(id));
  fj.waits = waits ? compile(*waits, 0) : nullptr;
  fj.held = m_store.held(id);
}
