// Reservation strings, and the record forms of reservations and their list
// and hash, on arbitrary input.  Reservation strings come from job
// submissions of other users.  Properties: nothing crashes, leaks or reads
// past the input; a hash holds no more reservations than the list; a
// reservation with a plain name reads back from its item text (a maximum
// without a greediness mark is not written).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "RecordRoundTrip.h"
#include "common/job/ZtReservation.h"
#include "common/job/ZtReservationHash.h"
#include "common/job/ZtReservationList.h"

namespace {

// Letters, digits, "_" and ".": names the item text carries unchanged.
bool plain(const ZtString& name) {
  for (int i = 0; i < name.length(); ++i) {
    char c = name.get(i);
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

void checkItem(const ZtReservation& r) {
  if (!plain(r.name())) return;
  ZtReservation back(r.fullname());
  int maximum = r.greediness() == ZT_GREEDY_NONE ? 0 : r.maximum();
  if (back.cls() != r.cls() || !(back.name() == r.name()) || back.count() != r.count() ||
      back.greediness() != r.greediness() || back.maximum() != maximum)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // Exact-size copies, so that a read past the end is caught.
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  const int n = static_cast<int>(size);
  ZtString text(bytes.get(), n);

  ZtReservationList list;
  list.revert(text);
  ZtReservationHash hash;
  hash.revert(text);
  if (hash.length() > list.length()) abort();
  (void)hash.convert();
  for (int i = 0; i < list.length(); ++i) {
    checkItem(*list.get(i));
    (void)list.get(i)->ishost();
  }
  // Names may hold commas (from quoted tokens), so the written string can
  // hold more items than the list: only read it again.
  ZtReservationList again;
  again.revert(list.convert());
  ZtReservation one(text);
  checkItem(one);

  decodeBothForms<ZtReservation>(bytes.get(), n);
  decodeBothForms<ZtReservationList>(bytes.get(), n);
  decodeBothForms<ZtReservationHash>(bytes.get(), n);
  return 0;
}
