// The answers built from the jobs' packed records (see FarmListing.h): a
// listing, and a large submission's answer, whose items go into each job as
// the bytes they were stored as.
#include "FarmListing.h"

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "FarmCommon.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkList.h"
#include "utils/base/ZtLargeMemory.h"
#include "utils/net/ZtEnv.h"

// Apart from the other source files compiled in the same batch.
namespace farm_listing {

namespace {

// Zeroes n bytes in a way the compiler keeps (the records hold the jobs'
// passwords).
void wipe(char* p, size_t n) {
  if (p && n > 0) explicit_bzero(p, n);
}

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

}  // namespace

}  // namespace farm_listing

// --- a listing --------------------------------------------------------------------

FarmJobListing::~FarmJobListing() { farm_listing::wipe(m_elements.data(), m_elements.capacity()); }

FarmJobListing::FarmJobListing(const std::vector<const FarmJob*>& jobs) : FarmJobListing() {
  // Room for the packed ones at once: the list is not copied as it grows.
  size_t bytes = 0;
  for (const FarmJob* job : jobs)
    if (job->packed()) bytes += 8 + static_cast<size_t>(job->packedSize());
  m_elements.reserve(bytes);
  ZtLargeMemory::prepare(m_elements.data(), m_elements.capacity());
  for (const FarmJob* job : jobs) add(*job);
}

void FarmJobListing::add(const FarmJob& job) {
  if (job.appendElement(m_elements)) ++m_count;
}

void FarmJobListing::encode() {
  store(1, m_count);
  _store(m_elements.data(), static_cast<int>(m_elements.size()));
}

void FarmJobListing::encodeXML() {
  const ZtString item("item");
  size_t at = 0;
  for (int i = 0; i < m_count; ++i) {
    const int items = _rc_int32(m_elements.data() + at + 8);
    ZtJob job;
    job._unpack(m_elements.data() + at + 12, items);
    storeXML(item, job);
    at += 12 + static_cast<size_t>(items);
  }
}

// A listing for a caller that may not read every job whole (see FarmDoor::readsSecretsOf).
FarmJobListing::FarmJobListing(const std::vector<const FarmJob*>& jobs,
                               const std::function<bool(const FarmJob&)>& whole)
    : FarmJobListing() {
  for (const FarmJob* job : jobs) {
    if (whole(*job))
      add(*job);
    else
      addWithoutSecrets(*job);
  }
}

void FarmJobListing::addWithoutSecrets(const FarmJob& job) {
  ZtJob copy(job.view());
  copy.password(ZtString(""));
  copy.env(ZtEnv());
  if (!copy.pack()) return;
  const int items = copy.packSize() - 4;
  farm::appendElementHead(m_elements, static_cast<uint32_t>(ZtType::Job), static_cast<uint32_t>(items));
  m_elements.insert(m_elements.end(), copy.packContents() + 4, copy.packContents() + copy.packSize());
  ++m_count;
}

// --- a large submission's answer -----------------------------------------------------

void FarmItemElements::add(const char* packed, int packedSize) {
  // The record's items follow its version word.
  const int items = packedSize - 4;
  if (items < 0) return;
  const size_t need = 12 + static_cast<size_t>(items);
  if (chunks.empty() || chunks.back().capacity() - chunks.back().size() < need) {
    // A job of one item takes a few hundred bytes, not a megabyte: the
    // chunks grow from small, each twice the last, up to kChunk.
    const size_t next = chunks.empty() ? kFirstChunk : std::min(kChunk, 2 * chunks.back().capacity());
    chunks.emplace_back();
    chunks.back().reserve(std::max(next, need));
  }
  std::vector<char>& bytes = chunks.back();
  farm::appendElementHead(bytes, static_cast<uint32_t>(ZtType::Work), static_cast<uint32_t>(items));
  bytes.insert(bytes.end(), packed + 4, packed + packedSize);
  size += need;
  ++count;
}

FarmSubmitted::~FarmSubmitted() = default;

void FarmSubmitted::add(std::unique_ptr<ZtJob> job, FarmItemElements* items) {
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
  const int at = farm_listing::emptyAgendaAt(items, size);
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
    _store(items + at + farm_listing::kEmptyAgendaSize, size - at - farm_listing::kEmptyAgendaSize);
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
