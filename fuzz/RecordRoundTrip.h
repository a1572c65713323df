#ifndef FUZZ_RECORD_ROUND_TRIP_H
#define FUZZ_RECORD_ROUND_TRIP_H

// Decodes arbitrary bytes into a record of type R in both forms; what
// decodes must encode again, and its encoding must decode again to a
// record of the same length (binary) or without error (XML).  The XML form
// may refuse a text it cannot carry (a char field holding one byte of a
// UTF-8 sequence, bytes from the binary form): then its text is empty and
// the error names the field.
#include <cstdlib>

#include "utils/base/ZtString.h"
#include "utils/diag/ZtError.h"
#include "utils/diag/ZtErrorNumbers.h"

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
    if (xml.packSize() == 0) {
      if (ZtPack::xmlError().integervalue() != ZtErr::XmlText) abort();
      return;
    }
    ZtString doc("<doc>");
    doc.append(xml.packContents(), xml.packSize());
    doc += "</doc>";
    R again;
    if (again.unpackXML(doc.value(), doc.length()) != 0) abort();
  }
}

#endif
