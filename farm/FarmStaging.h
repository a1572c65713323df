#ifndef FARM_STAGING_H
#define FARM_STAGING_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FarmListing.h"

class JobTable;
class ZtJob;
class ZtJobList;

// A large submission's items on their way into the store (FarmStaging.cpp):
// a submission of at least kItems items has them stored in slices, each a
// committed change of its own, with the requests that came in meanwhile
// served between slices; its jobs are entered in one change after that, so
// that nothing of it is seen before it is whole.  One at a time: another
// submission that comes in meanwhile is entered as small ones are.
class FarmStaging {
 public:
  static constexpr int kItems = 5000;

  explicit FarmStaging(JobTable& table) : m_table(table) {}

  // Whether jobs are to be staged: large enough, and none being staged now.
  bool wanted(const ZtJobList& jobs) const;
  // Takes the ids (those a trial of the submission gave) for good and
  // stores the items in slices, calling between() after each slice; the
  // reason when it did not get that far (nothing of it kept).
  std::string store(ZtJobList& jobs, const std::vector<int>& ids, const std::function<void()>& between);
  // The items of the submission's job at index as they were stored, when
  // they are all of its count items; else null.
  FarmItemElements* storedItems(size_t index, int count);
  // After the jobs were entered (or refused): the staged items are the
  // jobs' own now, or go.
  void finish();
  // A copy of an entered job for the answer, without its items.
  static std::unique_ptr<ZtJob> copyWithoutItems(ZtJob& job);

 private:
  static int itemCount(const ZtJobList& jobs);

  JobTable& m_table;
  bool m_active = false;  // items are being stored in slices
  // The staged items as entered, packed as they were stored, by the
  // submission's job index: the answer's, gathered slice by slice.
  std::vector<FarmItemElements> m_items;
};

#endif
