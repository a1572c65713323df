// The message envelope on arbitrary bytes: the content registry builds the
// content its type number names, which then decodes itself.  Properties: a
// content is always a record of a number a message may carry, and what
// decoded encodes again to bytes that decode to the same encoding (the
// same length where hashes are involved).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "RecordRows.h"
#include "common/messaging/ZtMessage.h"
#include "utils/diag/ZtDebug.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    // Unregistered numbers are reported on the debug stream.
    zt_debug_filename(ZtString("/dev/null"), 0);
    return true;
  }();
  (void)quiet;
  if (size > 65536) return 0;
  // An exact-size copy, so that a read past the end is caught.
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);

  ZtMessage first;
  if (first.unpack(bytes.get(), static_cast<int>(size)) != 0) return 0;
  if (ZtPack* c = first.content()) {
    const ZtRecordRow* row = zt_record_row(c->type());
    if (!row || row->use != ZtRecordUse::Content) abort();
  }
  if (!first.pack()) abort();
  const std::string once(first.packContents(), first.packSize());

  ZtMessage second;
  if (second.unpack(once.data(), static_cast<int>(once.size())) != 0) abort();
  if ((first.content() == nullptr) != (second.content() == nullptr)) abort();
  if (!second.pack()) abort();
  const std::string twice(second.packContents(), second.packSize());
  if (once.size() != twice.size()) abort();
  if (once != twice && !fuzzrecord::slottedPacked(*zt_record_row(ZtType::Message), once)) abort();
  return 0;
}
