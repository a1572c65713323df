// Job, work and callback identifier texts, and the record forms of the
// identifiers and their lists and hash, on arbitrary input.  Properties: a
// written identifier reads back to the same identifier (a work identifier
// to the same id and name); decoding never reads past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "RecordRoundTrip.h"
#include "common/job/ZtCallbackId.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtWorkId.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // Exact-size copies, so that a read past the end is caught.
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  const int n = static_cast<int>(size);
  ZtString text(bytes.get(), n);

  ZtJobId job(text);
  ZtJobId jobBack(job.value());
  // Every subid other than -1, -2 and 0 and up is written as -1.
  int subid = job.subid() < -2 ? -1 : job.subid();
  if (jobBack.id() != job.id() || jobBack.subid() != subid) abort();
  (void)job.sid(job.subid());

  ZtCallbackId call(text);
  ZtCallbackId callBack(call.value());
  int callid = call.callid() < -2 ? -1 : call.callid();
  if (callBack.id() != call.id() || callBack.callid() != callid) abort();

  ZtWorkId work(text);
  ZtWorkId workBack(work.value());
  if (workBack.id() != work.id() || !(workBack.name() == work.name())) abort();

  decodeBothForms<ZtJobId>(bytes.get(), n);
  decodeBothForms<ZtWorkId>(bytes.get(), n);
  decodeBothForms<ZtCallbackId>(bytes.get(), n);
  decodeBothForms<ZtJobIdList>(bytes.get(), n);
  decodeBothForms<ZtWorkIdList>(bytes.get(), n);
  decodeBothForms<ZtCallbackIdList>(bytes.get(), n);
  decodeBothForms<ZtJobIdHash>(bytes.get(), n);
  return 0;
}
