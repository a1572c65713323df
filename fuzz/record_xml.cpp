// The XML record form on arbitrary text, decoded into every record of the
// registry (RecordRows.h tells how the input chooses one).  Property: once
// decoded, a record's XML text reads back to a record with the same text
// (not compared where hashes are involved), or the record refuses the XML
// form with an error naming a field: a char field keeps only the first
// byte of its element's text, which alone may be no UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "RecordRows.h"
#include "utils/diag/ZtError.h"
#include "utils/diag/ZtErrorNumbers.h"

namespace {

// packXML writes two top-level elements; a reader encloses them in one.
std::string enclosed(const ZtPack& p) {
  return "<pack>\n" + std::string(p.packContents(), p.packSize()) + "\n</pack>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzrecord::RecordInput in;
  if (!fuzzrecord::recordInput(data, size, in)) return 0;
  const ZtRecordRow& row = *in.row;
  const size_t n = in.size;
  char* const text = in.bytes.get();

  std::unique_ptr<ZtPack> first(row.make());
  if (first->unpackXML(text, static_cast<int>(n)) != 0) return 0;
  first->packXML();
  if (first->packSize() == 0) {
    if (ZtPack::xmlError().integervalue() != ZtErr::XmlText) abort();
    return 0;
  }
  const std::string once = enclosed(*first);

  std::unique_ptr<ZtPack> second(row.make());
  if (second->unpackXML(once.data(), static_cast<int>(once.size())) != 0) abort();
  second->packXML();
  const std::string twice = enclosed(*second);
  if (once != twice && !fuzzrecord::slottedXML(row, once)) abort();
  return 0;
}
