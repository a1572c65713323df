// Event texts (ZtEvent::fullname and isvalid) on arbitrary input.
// Properties: the written form of a read event reads back to the same
// written form; a text is valid exactly when it reads to a known category.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/job/ZtEvent.h"

namespace {

bool same(const ZtString& a, const ZtString& b) {
  return a.length() == b.length() &&
         std::memcmp(a.value(), b.value(), static_cast<size_t>(a.length())) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // An exact-size copy, so that a read past the end is caught.
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  ZtString text(bytes.get(), static_cast<int>(size));

  ZtEvent e(text);
  bool valid = ZtEvent::isvalid(text);
  if (valid != (e.category() != ZT_EVENT_UNKNOWN)) abort();

  ZtString written = e.fullname();
  ZtEvent again(written);
  if (!same(again.fullname(), written)) abort();
  if (ZtEvent::isvalid(written) != valid) abort();
  (void)e.effectivename();
  (void)e.categorystring();
  (void)e.categorybit();
  (void)e.sid(7);

  // Reading into an event that holds other values changes only the fields
  // the category names.
  ZtEvent held;
  held.jobid(3);
  held.pid(4);
  held.id(5);
  held.fullname(text);
  if (held.jobid() != 3 || held.pid() != 4 || held.id() != 5) abort();
  return 0;
}
