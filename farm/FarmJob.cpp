// A job as ztfarm keeps it: whole, or packed between rounds (FarmJob.h).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string.h>
#include <utility>
#include <vector>

#include "FarmCommon.h"
#include "FarmJob.h"
#include "common/job/ZtEvent.h"
#include "utils/base/ZtLargeMemory.h"
#include "utils/expression/ZtExpression.h"

// Apart from the other source files compiled in the same batch.
namespace farm_job {

namespace {

// Zeroes n bytes in a way the compiler keeps (the record holds the job's
// password).
void wipe(char* p, size_t n) {
  if (p && n > 0) explicit_bzero(p, n);
}

// A vector grown in place leaves its old buffer to the heap unwiped: the
// elements go through this one, which wipes what it lets go.
void reserveWiped(std::vector<char>& v, size_t more) {
  // Returns early when the spare capacity already holds `more` bytes, so the caller's insert
  // cannot reallocate behind this function's back.
  if (v.size() + more <= v.capacity()) return;
  std::vector<char> bigger;
  // Doubling keeps repeated appends cheap. For example, capacity 100, size 90 and more 30 give
  // max(200, 120) = 200.
  bigger.reserve(std::max(v.capacity() * 2, v.size() + more));
  ZtLargeMemory::prepare(bigger.data(), bigger.capacity());
  bigger.insert(bigger.end(), v.begin(), v.end());
  // The whole old capacity is wiped, not only its size, before the buffer goes back to the heap
  // through the swap.
  wipe(v.data(), v.capacity());
  v.swap(bigger);
}

}  // namespace

}  // namespace farm_job

// Shared by every job: each construction, job() and replace() takes the next value, so no two
// editions are ever equal.
unsigned long long FarmJob::s_editions = 0;

FarmJob::~FarmJob() {
  // The list slot is set to null rather than erased, so the other jobs' m_wholeAt indexes stay
  // valid; packJobs() skips the nulls.
  if (m_wholeList && m_wholeAt != kUnlisted) m_wholeList->jobs[m_wholeAt] = nullptr;
  releaseBytes();
}

void FarmJob::wholeIn(WholeJobs* list) {
  // The job leaves its old list first, then goes on the new one only if it is whole now.
  if (m_wholeList && m_wholeAt != kUnlisted) m_wholeList->jobs[m_wholeAt] = nullptr;
  m_wholeAt = kUnlisted;
  m_wholeList = list;
  if (m_whole) listWhole();
}

void FarmJob::listWhole() const {
  // Returns when there is no list or the job is already on it, so repeated view() calls never add
  // a job twice.
  if (!m_wholeList || m_wholeAt != kUnlisted) return;
  m_wholeAt = m_wholeList->jobs.size();
  m_wholeList->jobs.push_back(const_cast<FarmJob*>(this));
  ++m_wholeList->added;
}

void FarmJob::packJobs(WholeJobs& list) {
  // The list is rebuilt rather than edited: packed jobs and null slots drop out, and each job that
  // stays gets its new index in m_wholeAt.
  std::vector<FarmJob*> still;
  for (FarmJob* fj : list.jobs) {
    if (!fj) continue;
    if (fj->compact()) {
      fj->m_wholeAt = kUnlisted;
      continue;
    }
    fj->m_wholeAt = still.size();
    still.push_back(fj);
  }
  list.jobs.swap(still);
  list.added = 0;
}

void FarmJob::releaseBytes() {
  if (m_bytes) farm_job::wipe(m_bytes.get(), static_cast<size_t>(m_size));
  m_bytes.reset();
  m_size = 0;
}

ZtJob& FarmJob::job() const {
  // Decodes first when packed. m_changed makes the next compact() pack again, since the caller may
  // write through the reference.
  view();
  m_changed = true;
  m_edition = ++s_editions;
  return *m_whole;
}

const ZtJob& FarmJob::view() const {
  // The packed bytes are kept while the job is whole, so a job only read (m_changed false) is held
  // packed again without packing.
  if (!m_whole) {
    auto whole = std::make_unique<ZtJob>();
    whole->unpack(m_bytes.get(), m_size);
    m_whole = std::move(whole);
    m_changed = false;
    listWhole();
  }
  return *m_whole;
}

void FarmJob::replace(const ZtJob& stored) {
  if (m_whole) {
    *m_whole = stored;
  } else {
    m_whole = std::make_unique<ZtJob>(stored);
    listWhole();
  }
  m_changed = true;
  m_edition = ++s_editions;
}

// Each accessor reads the whole job when there is one, else the fields compact() copied.
int FarmJob::id() const { return m_whole ? m_whole->id() : m_id; }
int FarmJob::statusCode() const { return m_whole ? m_whole->status().integervalue() : m_status; }
int FarmJob::priority() const { return m_whole ? m_whole->priority() : m_priority; }
std::string FarmJob::label() const { return m_whole ? m_whole->label().str() : m_label; }
std::string FarmJob::user() const { return m_whole ? m_whole->user().str() : m_user; }
std::string FarmJob::reason() const { return m_whole ? m_whole->reason().str() : m_reason; }
int FarmJob::timesubmit() const { return m_whole ? m_whole->timesubmit().value() : m_timesubmit; }
int FarmJob::timecomplete() const { return m_whole ? m_whole->timecomplete().value() : m_timecomplete; }
int FarmJob::pendingItems() const {
  return m_whole ? farm::countStatus(*m_whole, ZT_STATUS_PENDING) : m_pending;
}
int FarmJob::items() const { return m_whole ? m_whole->agenda().length() : m_items; }
// False while packed, because compact() never packs a job with callbacks.
bool FarmJob::hasCallbacks() const { return m_whole && m_whole->callbacks().length() > 0; }

bool FarmJob::compact() {
  if (!m_whole) return true;
  const ZtJob& j = *m_whole;
  // Running processes, callbacks or more than kPackedItems items keep the job whole.
  if (live > 0 || j.callbacks().length() > 0 || j.agenda().length() > kPackedItems) return false;
  // Packs again only when the job may have changed or no bytes exist. On failure the pack buffer
  // is cleared and the job stays whole.
  if (m_changed || !m_bytes) {
    ZtJob& w = *m_whole;
    if (!w.pack()) {
      w._clear();
      return false;
    }
    releaseBytes();
    m_size = w.packSize();
    m_bytes.reset(new char[static_cast<size_t>(m_size)]);
    std::memcpy(m_bytes.get(), w.packContents(), static_cast<size_t>(m_size));
    // The job's own buffer is wiped as it goes (the record is secure).
    w._clear();
  }
  // j refers into m_whole, so the fields are copied before the reset below.
  m_id = j.id();
  m_status = j.status().integervalue();
  m_priority = j.priority();
  m_timesubmit = j.timesubmit().value();
  m_timecomplete = j.timecomplete().value();
  m_pending = farm::countStatus(j, ZT_STATUS_PENDING);
  m_items = j.agenda().length();
  m_label = j.label().str();
  m_user = j.user().str();
  m_reason = j.reason().str();
  m_label.shrink_to_fit();
  m_user.shrink_to_fit();
  m_reason.shrink_to_fit();
  m_whole.reset();
  m_changed = false;
  return true;
}

bool FarmJob::appendElement(std::vector<char>& out) const {
  const char* bytes = m_bytes.get();
  int size = m_size;
  if (m_whole) {
    if (!m_whole->pack()) {
      m_whole->_clear();
      return false;
    }
    bytes = m_whole->packContents();
    size = m_whole->packSize();
  }
  // The record's items follow its version word.
  const int items = size - 4;
  farm_job::reserveWiped(out, 12 + static_cast<size_t>(items));
  farm::appendElementHead(out, static_cast<uint32_t>(ZtType::Job), static_cast<uint32_t>(items));
  out.insert(out.end(), bytes + 4, bytes + size);
  // Clears the buffer packed just now, which holds the password too.
  if (m_whole) m_whole->_clear();
  return true;
}

// --- what a job waits for -------------------------------------------------------

std::string JobDependency::text(const ZtExpression& e) {
  if (e.name().length() > 0) return e.name().str();
  // "(" is grouping and prints only its operand. A missing a means a unary operator, "(op x)",
  // otherwise "(a op b)".
  if (!e.b()) return "";
  if (e.op() == ZtString("(")) return text(*e.b());
  const std::string right = text(*e.b());
  if (!e.a()) return "(" + e.op().str() + " " + right + ")";
  return "(" + text(*e.a()) + " " + e.op().str() + " " + right + ")";
}

std::unique_ptr<ZtExpression> JobDependency::stored(const std::string& kept) {
  if (kept.empty()) return nullptr;
  // Folders written before dependencies were kept as text hold the ids of
  // the jobs waited for, all of them needed: "3,4".
  std::string t = kept;
  // Only digits, '-' and ',' mean an old id list. For example, "3,4" becomes "done-job-3 and
  // done-job-4", and negative ids become 0.
  if (kept.find_first_not_of("-0123456789,") == std::string::npos) {
    t.clear();
    for (size_t at = 0; at < kept.size();) {
      // find() gives npos for the last id; min() turns it into the end of the text.
      const size_t comma = std::min(kept.find(',', at), kept.size());
      const int id = atoi(kept.substr(at, comma - at).c_str());
      t += (t.empty() ? "" : " and ") + std::string("done-job-") + std::to_string(id < 0 ? 0 : id);
      at = comma + 1;
    }
  }
  auto tree = std::make_unique<ZtExpression>();
  tree->callbackparse(ZtString(t));
  return tree;
}

std::unique_ptr<JobDependency> JobDependency::compile(const ZtExpression& e, int depth) {
  auto d = std::make_unique<JobDependency>();
  // Nesting past the limit, a malformed node and any operator but and/or all give Never, so that
  // branch is never met.
  if (depth > ZT_EXPRESSION_MAX_NESTING) return d;  // never met
  if (e.name().length() > 0) {
    ZtEvent event(e.name());
    const std::string label = event.label().str();
    // Only valid job events whose label is all digits (the job id) count; other names stay Never.
    if (ZtEvent::isvalid(e.name()) && event.category() == ZT_EVENT_JOB && farm::digitsOnly(label)) {
      d->kind = JobDependency::Event;
      d->job = atoi(label.c_str());
      d->status = event.name();
    }
    return d;
  }
  if (!e.b()) return d;
  if (e.op() == ZtString("(")) return compile(*e.b(), depth + 1);
  if (!e.a() || !(farm::isAnd(e.op()) || farm::isOr(e.op()))) return d;
  d->kind = farm::isAnd(e.op()) ? JobDependency::And : JobDependency::Or;
  d->a = compile(*e.a(), depth + 1);
  d->b = compile(*e.b(), depth + 1);
  return d;
}
