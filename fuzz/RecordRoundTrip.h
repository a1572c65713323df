#ifndef FUZZ_RECORD_ROUND_TRIP_H
#define FUZZ_RECORD_ROUND_TRIP_H

// Decodes arbitrary bytes into a record of type R in both forms; what
// decodes must encode again, and its encoding must decode again to a
// record of the same length (binary) or without error (XML).
#include <cstdlib>

#include "utils/base/ZtString.h"

template <class R>
void decodeBothForms(const char* bytes, int size) {
  R binary;
  if (binary.unpack(bytes, size) == 0) {
    if (!binary.pack()) abort();
    R again;
    if (again.unpack(binary.packContents(), binary.packSize()) != 0) abort();
    if (!again.pack() || again.packSize() != binary.packSize()) abort();
  }
  R xml;
  if (xml.unpackXML(bytes, size) == 0) {
    xml.packXML();
    ZtString doc("<doc>");
    doc.append(xml.packContents(), xml.packSize());
    doc += "</doc>";
    R again;
    if (again.unpackXML(doc.value(), doc.length()) != 0) abort();
  }
}

#endif
