// The binary record form on arbitrary bytes, decoded into several kinds of
// record.  Property: once decoded, a record re-encodes to bytes that decode
// to a record with the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "RecordKinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const int kind = data[0] % kRecordKinds;
  // An exact-size copy, so that a read past the end is caught.
  std::unique_ptr<char[]> bytes(new char[size - 1 ? size - 1 : 1]);
  std::memcpy(bytes.get(), data + 1, size - 1);

  auto first = makeRecord(kind);
  if (first->unpack(bytes.get(), static_cast<int>(size - 1)) != 0) return 0;
  if (!first->pack()) abort();
  const std::string once(first->packContents(), first->packSize());

  auto second = makeRecord(kind);
  if (second->unpack(once.data(), static_cast<int>(once.size())) != 0) abort();
  if (!second->pack()) abort();
  const std::string twice(second->packContents(), second->packSize());
  if (!slotOrdered(kind) && once != twice) abort();
  if (once.size() != twice.size()) abort();
  return 0;
}
