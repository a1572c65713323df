// The binary record form on arbitrary bytes, decoded into every record of
// the registry (RecordRows.h tells how the input chooses one).  Property:
// once decoded, a record re-encodes to bytes that decode to a record with
// the same encoding (the same length where hashes are involved).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "RecordRows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzrecord::RecordInput in;
  if (!fuzzrecord::recordInput(data, size, in)) return 0;
  const ZtRecordRow& row = *in.row;
  const size_t n = in.size;
  char* const bytes = in.bytes.get();

  std::unique_ptr<ZtPack> first(row.make());
  if (first->type() != row.type) abort();
  if (first->unpack(bytes, static_cast<int>(n)) != 0) return 0;
  if (!first->pack()) abort();
  const std::string once(first->packContents(), first->packSize());

  std::unique_ptr<ZtPack> second(row.make());
  // A record with no items packs as the version word alone (answer 2).
  const int answer = second->unpack(once.data(), static_cast<int>(once.size()));
  if (answer != (once.size() == 4 ? 2 : 0)) abort();
  if (!second->pack()) abort();
  const std::string twice(second->packContents(), second->packSize());
  if (once.size() != twice.size()) abort();
  if (once != twice && !fuzzrecord::slottedPacked(row, once)) abort();
  return 0;
}
