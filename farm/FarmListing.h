#ifndef FARM_LISTING_H
#define FARM_LISTING_H

// The answers ztfarm builds from the jobs' packed records, never decoding
// or rebuilding them: a listing and a large submission's answer.  Not for
// use outside farm/.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "FarmJob.h"
#include "common/job/ZtJob.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtRecordTypes.h"

// Work items as elements of a work list's binary form, in order: each
// item's packed record (its items, without the version word) behind the
// head of a list element (tag 10, a nested record of type Work, its
// length).  Held in chunks of up to about a megabyte, one after the
// other, so that gathering a hundred thousand items never copies what it
// holds (a large copy, and the pages it touches, would hold the loop up);
// the first is small, since a large submission is often many jobs of one
// item each.
struct FarmItemElements {
  static constexpr size_t kChunk = 1 << 20;
  static constexpr size_t kFirstChunk = 1 << 10;
  std::vector<std::vector<char>> chunks;
  size_t size = 0;  // bytes, all chunks
  int count = 0;
  // A record packed by pack(): the version word, then its items.
  void add(const char* packed, int size);
};

// The answer of a listing: a job list (record type 5) whose binary form is
// the one a ZtJobList of the same jobs packs into, built from the jobs'
// packed records (copied, never decoded or rebuilt).  It is only sent:
// reading it back gives a ZtJobList.
class FarmJobListing : public ZtPack {
 public:
  FarmJobListing() { secure(true); }  // the jobs' passwords travel in it
  explicit FarmJobListing(const std::vector<const FarmJob*>& jobs);
  // The same, where the jobs for which whole answers false go without
  // their password and environment (FarmDoor.cpp).
  FarmJobListing(const std::vector<const FarmJob*>& jobs,
                 const std::function<bool(const FarmJob&)>& whole);
  ~FarmJobListing() override;
  FarmJobListing(const FarmJobListing&) = delete;
  FarmJobListing& operator=(const FarmJobListing&) = delete;
  int type() const override { return ZtType::JobList; }
  const char* typeXML() const override { return ZtTypeXML::JobList; }
  void add(const FarmJob& job);
  void addWithoutSecrets(const FarmJob& job);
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
  void add(std::unique_ptr<ZtJob> job, FarmItemElements* items = nullptr);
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
    FarmItemElements items;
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
