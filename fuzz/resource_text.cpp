// Resource strings matched against reservation strings, and the record
// forms of resources and their list and hash, on arbitrary input.
// Resource strings come from other hosts.  The input is cut at its first
// NUL byte: before it a resource string, after it a reservation string.
// Properties: nothing crashes, leaks or reads past the input; a hash holds
// no more resources than the list; a counted resource with a plain name
// and numbers of 0 and up reads back from its simple item text, an
// unlimited one from its full item text; accept never makes used smaller.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "RecordRoundTrip.h"
#include "common/job/ZtReservation.h"
#include "common/job/ZtReservationList.h"
#include "common/job/ZtResource.h"
#include "common/job/ZtResourceHash.h"
#include "common/job/ZtResourceList.h"
#include "utils/record/ZtStringHash.h"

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

void checkItem(const ZtResource& r) {
  if (!plain(r.name())) return;
  if (r.cls() == ZT_RESOURCE_UNLIMITED) {
    ZtResource back(r.fullname());
    if (back.cls() != r.cls() || !(back.name() == r.name())) abort();
  } else if (r.cls() >= ZT_RESOURCE_HOST && r.cls() <= ZT_RESOURCE_LICENSE_HOST &&
             r.used() >= 0 && r.total() >= 0) {
    ZtResource back(r.simplename());
    if (back.cls() != r.cls() || !(back.name() == r.name()) || back.used() != r.used() ||
        back.total() != r.total())
      abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // Exact-size copies, so that a read past the end is caught.
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  const int n = static_cast<int>(size);
  const char* nul = static_cast<const char*>(std::memchr(bytes.get(), 0, size));
  int cut = nul ? static_cast<int>(nul - bytes.get()) : n;
  ZtString resources(bytes.get(), cut);
  ZtString reservations = cut + 1 < n ? ZtString(bytes.get() + cut + 1, n - cut - 1) : ZtString();

  ZtResourceList list;
  list.revert(resources);
  ZtResourceHash hash;
  hash.revert(resources);
  if (hash.length() > list.length()) abort();
  (void)list.convert();
  (void)list.simpleconvert();
  (void)list.find(reservations);
  for (int i = 0; i < list.length(); ++i) checkItem(*list.get(i));

  // Matching, one reservation at a time and through the hash.
  ZtReservationList asked;
  asked.revert(reservations);
  for (int i = 0; i < list.length() && i < 64; ++i) {
    ZtResource* r = list.get(i);
    for (int j = 0; j < asked.length() && j < 64; ++j) {
      const ZtReservation& q = *asked.get(j);
      (void)r->works(q);
      (void)r->check(q);
      int before = r->used();
      r->accept(q);
      if (r->used() < before) abort();
      r->release(q);
    }
  }
  (void)hash.check(reservations);
  (void)hash.works(reservations);
  hash.accept(reservations);
  hash.release(reservations);
  (void)hash.convert();
  hash.reset();
  (void)hash.simpleconvert();
  ZtStringHash readings;
  for (int i = 0; i < list.length(); ++i) list.get(i)->refresh(readings);

  decodeBothForms<ZtResource>(bytes.get(), n);
  decodeBothForms<ZtResourceList>(bytes.get(), n);
  decodeBothForms<ZtResourceHash>(bytes.get(), n);
  return 0;
}
