// The XML record form on arbitrary text, decoded into several kinds of
// record.  Property: once decoded, a record's XML text reads back to a record
// with the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "RecordKinds.h"

namespace {

// packXML writes two top-level elements; a reader encloses them in one.
std::string enclosed(const ZtPack& p) {
  return "<pack>\n" + std::string(p.packContents(), p.packSize()) + "\n</pack>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const int kind = data[0] % kRecordKinds;
  std::unique_ptr<char[]> text(new char[size - 1 ? size - 1 : 1]);
  std::memcpy(text.get(), data + 1, size - 1);

  auto first = makeRecord(kind);
  if (first->unpackXML(text.get(), static_cast<int>(size - 1)) != 0) return 0;
  first->packXML();
  const std::string once = enclosed(*first);

  auto second = makeRecord(kind);
  if (second->unpackXML(once.data(), static_cast<int>(once.size())) != 0) abort();
  second->packXML();
  const std::string twice = enclosed(*second);
  if (!slotOrdered(kind) && once != twice) abort();
  return 0;
}
