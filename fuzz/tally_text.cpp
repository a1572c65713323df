// Status tally texts, status names, and the record forms of statuses,
// states and tallies on arbitrary input.  Properties: a tally read from
// text writes a text that reads back to the same counters; a status or
// state name read back gives the same name; decoding never reads past the
// input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "RecordRoundTrip.h"
#include "common/job/ZtState.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtStatusTally.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // Exact-size copies, so that a read past the end is caught.
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  const int n = static_cast<int>(size);
  ZtString text(bytes.get(), n);

  ZtStatusTally t;
  t.revert(text);
  ZtStatusTally back;
  back.revert(t.convert());
  if (!(back.convert() == t.convert())) abort();
  (void)t.total();

  ZtStatus s(text);
  if (!(ZtStatus(s.value()).value() == s.value())) abort();
  (void)s.equals(text);
  ZtState st(text);
  if (!(ZtState(st.value()).value() == st.value())) abort();

  decodeBothForms<ZtStatusTally>(bytes.get(), n);
  decodeBothForms<ZtStatus>(bytes.get(), n);
  decodeBothForms<ZtState>(bytes.get(), n);
  return 0;
}
