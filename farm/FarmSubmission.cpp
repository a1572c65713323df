// Large submissions: their items are stored slice by slice, each slice a
// committed change of its own, and the requests that came in meanwhile are
// served between slices (a ping waits for one slice, not for the whole
// job).  The items are kept under ids taken for the submission and listed
// as staged; no job row points at them until the submission's jobs are
// entered in one change, which also takes them off the staged list.  What
// a crash or a failed change leaves staged is removed (FarmStore::
// dropStaged) before the jobs are loaded, and after every staged
// submission, so nothing half-submitted is ever seen or kept.  The answer
// carries each job whole: its items go into it as the bytes they were
// stored as (FarmSubmitted), so that entering the jobs copies none of them
// and the answer encodes none of them again.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Farm.h"
#include "FarmInternal.h"
#include "JobBook.h"
#include "JobTable.h"
#include "common/job/ZtJobList.h"

using namespace farm;

namespace farm_submission {

// How long one slice may hold the loop up.
constexpr auto kSlice = std::chrono::milliseconds(20);
// Items stored between two looks at the clock.
constexpr int kLookEvery = 32;
// Requests served between two slices, at most.
constexpr int kServedBetween = 64;

// The bytes of one item of a record's binary form from `at` (its head
// included), or -1 when they run past `left`.
int itemSize(const char* at, int left) {
  if (left < 4) return -1;
  int value = 0;
  switch (_rc_int16(at + 2)) {
    case ZT_PACK_INT:
    case ZT_PACK_FLOAT:
      value = 4;
      break;
    case ZT_PACK_CHAR:
    case ZT_PACK_BYTE:
      value = 1;
      break;
    case ZT_PACK_LONG:
      value = 8;
      break;
    case ZT_PACK_STRING:
      if (left < 8) return -1;
      value = 4 + _rc_int32(at + 4);
      break;
    case ZT_PACK_OBJECT:
      if (left < 12) return -1;
      value = 8 + _rc_int32(at + 8);
      break;
    default:
      return -1;
  }
  if (value < 0 || value > left - 4) return -1;
  return 4 + value;
}

// The job's agenda item (tag 11) in its encoded items: where it starts,
// when it is an empty work list (type, length 8, a count of 0); -1 else.
constexpr short kAgendaTag = 11;
constexpr int kEmptyAgendaSize = 20;

int emptyAgendaAt(const char* items, int size) {
  for (int at = 0; at < size;) {
    const int n = itemSize(items + at, size - at);
    if (n < 0) return -1;
    const char* p = items + at;
    if (_rc_int16(p) == kAgendaTag && _rc_int16(p + 2) == ZT_PACK_OBJECT) {
      static const char kEmpty[8] = {0, 1, 0, ZT_PACK_INT, 0, 0, 0, 0};
      if (n != kEmptyAgendaSize || _rc_int32(p + 4) != ZtType::WorkList || _rc_int32(p + 8) != 8 ||
          std::memcmp(p + 12, kEmpty, 8) != 0)
        return -1;
      return at;
    }
    at += n;
  }
  return -1;
}

}  // namespace farm_submission

void Farm::ItemElements::add(const char* packed, int packedSize) {
  // The record's items follow its version word.
  const int items = packedSize - 4;
  if (items < 0) return;
  const size_t need = 12 + static_cast<size_t>(items);
  if (chunks.empty() || chunks.back().capacity() - chunks.back().size() < need) {
    chunks.emplace_back();
    chunks.back().reserve(std::max(kChunk, need));
  }
  std::vector<char>& bytes = chunks.back();
  farm::appendElementHead(bytes, static_cast<uint32_t>(ZtType::Work), static_cast<uint32_t>(items));
  bytes.insert(bytes.end(), packed + 4, packed + packedSize);
  size += need;
  ++count;
}

FarmSubmitted::~FarmSubmitted() = default;

void FarmSubmitted::add(std::unique_ptr<ZtJob> job, Farm::ItemElements* items) {
  Entry e;
  e.job = std::move(job);
  if (items) {
    e.items = std::move(*items);
    e.packedItems = true;
  }
  m_entries.push_back(std::move(e));
}

int FarmSubmitted::itemCount(int i) const {
  const Entry& e = m_entries[static_cast<size_t>(i)];
  return e.packedItems ? e.items.count : e.job->agenda().length();
}

bool FarmSubmitted::storeWithItems(Entry& e) {
  ZtJob& job = *e.job;
  if (!job.pack()) {
    job._clear();
    return false;
  }
  // The job's items without their version word, its agenda among them.
  const char* items = job.packContents() + 4;
  const int size = job.packSize() - 4;
  const int at = farm_submission::emptyAgendaAt(items, size);
  const long long agenda = 8 + static_cast<long long>(e.items.size);
  if (at < 0 || size + agenda - 8 > ZT_PACK_MAX_BYTES) {
    job._clear();
    return false;
  }
  // As a job list writes its element: tag 10, a nested record of the
  // job's type and the length of its items; in them the agenda's head
  // and type, its new length, the count and the items.
  char head[12];
  farm::putElementHead(head, static_cast<uint32_t>(ZtType::Job), static_cast<uint32_t>(size - 8 + agenda));
  char count[12];
  farm::putInt32(count, static_cast<uint32_t>(agenda));
  farm::putInt32(count + 4, (1u << 16) | ZT_PACK_INT);
  farm::putInt32(count + 8, static_cast<uint32_t>(e.items.count));
  // An append that does not fit fails the whole encoding, as a job list's
  // element that does not fit does.
  bool stored = _store(head, 12) && _store(items, at + 8) && _store(count, 12);
  for (const std::vector<char>& chunk : e.items.chunks)
    stored = stored && _store(chunk.data(), static_cast<int>(chunk.size()));
  if (stored)
    _store(items + at + farm_submission::kEmptyAgendaSize, size - at - farm_submission::kEmptyAgendaSize);
  // The job's own buffer is wiped as it goes (the record is secure).
  job._clear();
  return true;
}

void FarmSubmitted::encode() {
  store(1, length());
  for (Entry& e : m_entries) {
    if (e.packedItems && storeWithItems(e)) continue;
    // An encoding of the job without the empty agenda looked for: the job
    // whole instead.
    if (e.packedItems) {
      std::unique_ptr<ZtJob> copy = whole(e);
      store(10, *copy);
    } else {
      store(10, *e.job);
    }
  }
}

std::unique_ptr<ZtJob> FarmSubmitted::whole(const Entry& e) const {
  auto copy = std::make_unique<ZtJob>(*e.job);
  if (!e.packedItems) return copy;
  // The agenda's own items: the count, then the elements.
  std::vector<char> list;
  list.reserve(8 + e.items.size);
  farm::appendInt32(list, (1u << 16) | ZT_PACK_INT);
  farm::appendInt32(list, static_cast<uint32_t>(e.items.count));
  for (const std::vector<char>& chunk : e.items.chunks) list.insert(list.end(), chunk.begin(), chunk.end());
  copy->agenda()._unpack(list.data(), static_cast<int>(list.size()));
  return copy;
}

void FarmSubmitted::encodeXML() {
  const ZtString item("item");
  for (const Entry& e : m_entries) {
    std::unique_ptr<ZtJob> copy = whole(e);
    storeXML(item, *copy);
  }
}

ZtPack* FarmSubmitted::_maskedCopy() const {
  auto list = std::make_unique<ZtJobList>();
  for (const Entry& e : m_entries) list->push(whole(e));
  return list.release();
}

int Farm::itemCount(const ZtJobList& jobs) {
  int n = 0;
  for (int i = 0; i < jobs.length(); ++i)
    if (const ZtJob* job = jobs.get(i)) n += job->agenda().length();
  return n;
}

void Farm::serveBetweenSlices() {
  schedule();
  // Without a port (a farm driven through serve() alone) nothing waits.
  if (!active()) return;
  const int saved = timeout();
  timeout(0);
  for (int n = 0; n < farm_submission::kServedBetween && eventloop(1) > 0; ++n) {
  }
  timeout(saved);
}

std::string Farm::stageItems(ZtJobList& jobs, const ZtMessage& request, std::vector<int>& ids) {
  using Clock = std::chrono::steady_clock;
  // A refused submission uses up no id: it is tried first, and undone.
  std::string why = enterSubmission(jobs, request, Items::Trial, ids, nullptr);
  if (!why.empty()) return why;
  {
    // The same ids again, now taken for good, and listed as staged.
    JobTable::Transaction change(*m_table);
    for (size_t i = 0; i < ids.size(); ++i) {
      if (!jobs.get(static_cast<int>(i))) continue;
      const int id = m_table->store().nextJobId();
      if (id != ids[i]) return "ztfarm did not keep the submission: " + m_table->store().cause();
      m_table->store().stage(id);
    }
    if (!change.commit()) return "ztfarm did not keep the submission: " + change.error();
  }
  // From here on another submission is entered as small ones are, under
  // later ids, until this one is done.
  m_staging = true;
  m_stagedItems.clear();
  m_stagedItems.resize(ids.size());
  auto sliceStart = Clock::now();
  int inSlice = 0;
  auto transaction = std::make_unique<JobTable::Transaction>(*m_table);
  for (size_t i = 0; i < ids.size() && why.empty(); ++i) {
    ZtJob* job = jobs.get(static_cast<int>(i));
    if (!job) continue;
    const int id = ids[i];
    // As admit() enters them: empty places dropped, the others numbered
    // in order and waiting.
    int index = 0;
    for (int k = 0; k < job->agenda().length(); ++k) {
      ZtWork* w = job->agenda().get(k);
      if (!w) continue;
      JobBook::enterItem(*w, id, index);
      // The bytes stored are the answer's too.
      if (w->pack()) {
        m_table->store().putWork(id, index, w->packContents(), w->packSize());
        m_stagedItems[i].add(w->packContents(), w->packSize());
      }
      w->_clear();
      ++index;
      if (++inSlice % farm_submission::kLookEvery != 0 || Clock::now() - sliceStart < farm_submission::kSlice)
        continue;
      if (!transaction->commit()) {
        why = "ztfarm did not keep the submission: " + transaction->error();
        break;
      }
      transaction.reset();
      m_table->largeChange(inSlice);
      inSlice = 0;
      serveBetweenSlices();
      sliceStart = Clock::now();
      transaction = std::make_unique<JobTable::Transaction>(*m_table);
    }
  }
  if (why.empty() && !transaction->commit())
    why = "ztfarm did not keep the submission: " + transaction->error();
  transaction.reset();
  m_table->largeChange(inSlice);
  m_staging = false;
  if (!why.empty()) {
    m_table->store().dropStaged();
    m_stagedItems.clear();
  }
  return why;
}

std::unique_ptr<ZtJob> Farm::copyWithoutItems(ZtJob& job) {
  // The items change hands twice, uncopied.
  ZtWorkList held(std::move(job.agenda()));
  auto copy = std::make_unique<ZtJob>(job);
  job.agenda() = std::move(held);
  copy->agenda().status() = job.agenda().status();
  copy->agenda().tally() = job.agenda().tally();
  return copy;
}
