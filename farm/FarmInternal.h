#ifndef FARM_INTERNAL_H
#define FARM_INTERNAL_H

// What Farm's source files share: the answers of listings and large
// submissions, built from the jobs' packed records; and (FarmCommon.h) the
// small helpers of every part.  Not for use outside farm/.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Farm.h"
#include "FarmCommon.h"
#include "FarmJob.h"
#include "common/farm/ZtLog.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtMessage.h"
#include "common/values/ZtTime.h"

// The answer of a listing: a job list (record type 5) whose binary form is
// the one a ZtJobList of the same jobs packs into, built from the jobs'
// packed records (copied, never decoded or rebuilt).  It is only sent:
// reading it back gives a ZtJobList.
class FarmJobListing : public ZtPack {
 public:
  FarmJobListing() { secure(true); }  // the jobs' passwords travel in it
  explicit FarmJobListing(const std::vector<const Farm::FarmJob*>& jobs);
  // The same, where the jobs for which whole answers false go without
  // their password and environment (FarmDoor.cpp).
  FarmJobListing(const std::vector<const Farm::FarmJob*>& jobs,
                 const std::function<bool(const Farm::FarmJob&)>& whole);
  ~FarmJobListing() override;
  FarmJobListing(const FarmJobListing&) = delete;
  FarmJobListing& operator=(const FarmJobListing&) = delete;
  int type() const override { return ZtType::JobList; }
  const char* typeXML() const override { return ZtTypeXML::JobList; }
  void add(const Farm::FarmJob& job);
  void addWithoutSecrets(const Farm::FarmJob& job);
  int length() const { return m_count; }
  void encode() override;
  void decode() override {}
  // The XML form of the same list: each job decoded and written as a
  // ZtJobList writes it.
  void encodeXML() override;
  void decodeXML() override {}

 private:
  std::vector<char> m_elements;
  int m_count = 0;
};

// The answer of a large submission: a job list (record type 5) whose
// binary form is the one a ZtJobList of the entered jobs, items and all,
// packs into.  A job is held without its items, and the items as they
// were packed for the store, so that they are neither copied as records
// for the answer nor encoded a second time.  It is only sent: reading it
// back gives a ZtJobList.
class FarmSubmitted : public ZtPack {
 public:
  FarmSubmitted() { secure(true); }  // the jobs' passwords travel in it
  ~FarmSubmitted() override;
  FarmSubmitted(const FarmSubmitted&) = delete;
  FarmSubmitted& operator=(const FarmSubmitted&) = delete;
  int type() const override { return ZtType::JobList; }
  const char* typeXML() const override { return ZtTypeXML::JobList; }
  // A job as entered.  With items (taken), the job holds none of its own
  // and those are its agenda; without, it is sent as it is.
  void add(std::unique_ptr<ZtJob> job, Farm::ItemElements* items = nullptr);
  int length() const { return static_cast<int>(m_entries.size()); }
  const ZtJob& job(int i) const { return *m_entries[static_cast<size_t>(i)].job; }
  // The items the answer carries for job i.
  int itemCount(int i) const;
  void encode() override;
  void decode() override {}
  // The XML form, and a dump's masked form, of the same list: each job
  // with its items decoded, written as a ZtJobList writes it.
  void encodeXML() override;
  void decodeXML() override {}
  ZtPack* _maskedCopy() const override;

 private:
  struct Entry {
    std::unique_ptr<ZtJob> job;
    Farm::ItemElements items;
    bool packedItems = false;
  };
  // The job's element with its packed items as its agenda; false (and
  // nothing written) when its own encoding has no empty agenda to put
  // them in.
  bool storeWithItems(Entry& e);
  // A whole copy of the job, its items decoded.
  std::unique_ptr<ZtJob> whole(const Entry& e) const;
  std::vector<Entry> m_entries;
};

#endif
