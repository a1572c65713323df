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

#include "FarmStaging.h"
#include "JobBook.h"
#include "JobTable.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkList.h"

namespace farm_staging {

// How long one slice may hold the loop up.
constexpr auto kSlice = std::chrono::milliseconds(20);
// Items stored between two looks at the clock.
constexpr int kLookEvery = 32;

}  // namespace farm_staging

int FarmStaging::itemCount(const ZtJobList& jobs) {
  int n = 0;
  for (int i = 0; i < jobs.length(); ++i)
    if (const ZtJob* job = jobs.get(i)) n += job->agenda().length();
  return n;
}

bool FarmStaging::wanted(const ZtJobList& jobs) const { return !m_active && itemCount(jobs) >= kItems; }

std::string FarmStaging::store(ZtJobList& jobs, const std::vector<int>& ids,
                               const std::function<void()>& between) {
  using Clock = std::chrono::steady_clock;
  std::string why;
  {
    // The same ids again, now taken for good, and listed as staged.
    JobTable::Transaction change(m_table);
    for (size_t i = 0; i < ids.size(); ++i) {
      if (!jobs.get(static_cast<int>(i))) continue;
      const int id = m_table.store().nextJobId();
      if (id != ids[i]) return "ztfarm did not keep the submission: " + m_table.store().cause();
      m_table.store().stage(id);
    }
    if (!change.commit()) return "ztfarm did not keep the submission: " + change.error();
  }
  // From here on another submission is entered as small ones are, under
  // later ids, until this one is done.
  m_active = true;
  m_items.clear();
  m_items.resize(ids.size());
  auto sliceStart = Clock::now();
  int inSlice = 0;
  auto transaction = std::make_unique<JobTable::Transaction>(m_table);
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
        m_table.store().putWork(id, index, w->packContents(), w->packSize());
        m_items[i].add(w->packContents(), w->packSize());
      }
      w->_clear();
      ++index;
      if (++inSlice % farm_staging::kLookEvery != 0 || Clock::now() - sliceStart < farm_staging::kSlice)
        continue;
      if (!transaction->commit()) {
        why = "ztfarm did not keep the submission: " + transaction->error();
        break;
      }
      transaction.reset();
      m_table.largeChange(inSlice);
      inSlice = 0;
      between();
      sliceStart = Clock::now();
      transaction = std::make_unique<JobTable::Transaction>(m_table);
    }
  }
  if (why.empty() && !transaction->commit())
    why = "ztfarm did not keep the submission: " + transaction->error();
  transaction.reset();
  m_table.largeChange(inSlice);
  m_active = false;
  if (!why.empty()) {
    m_table.store().dropStaged();
    m_items.clear();
  }
  return why;
}

FarmItemElements* FarmStaging::storedItems(size_t index, int count) {
  return index < m_items.size() && m_items[index].count == count ? &m_items[index] : nullptr;
}

void FarmStaging::finish() {
  m_table.store().dropStaged();
  m_table.cutLog();
  m_items.clear();
}

std::unique_ptr<ZtJob> FarmStaging::copyWithoutItems(ZtJob& job) {
  // The items change hands twice, uncopied.
  ZtWorkList held(std::move(job.agenda()));
  auto copy = std::make_unique<ZtJob>(job);
  job.agenda() = std::move(held);
  copy->agenda().status() = job.agenda().status();
  copy->agenda().tally() = job.agenda().tally();
  return copy;
}
