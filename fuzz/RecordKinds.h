#ifndef FUZZ_RECORD_KINDS_H
#define FUZZ_RECORD_KINDS_H

// The records the record-form fuzzers decode into: plain records, a list of
// strings, a list of nested records and the hashes.
#include <memory>

#include "utils/diag/ZtError.h"
#include "utils/files/ZtFile.h"
#include "utils/files/ZtFileList.h"
#include "utils/record/ZtIntHash.h"
#include "utils/record/ZtStringHash.h"
#include "utils/record/ZtStringList.h"

constexpr int kRecordKinds = 6;

// Hashes encode in slot order, which depends on growth sizes drawn from
// rand(): their re-encodings are not compared byte for byte.
inline bool slotOrdered(int kind) { return kind >= 4; }

inline std::unique_ptr<ZtPack> makeRecord(int kind) {
  switch (kind % kRecordKinds) {
    case 0: return std::make_unique<ZtStringList>();
    case 1: return std::make_unique<ZtFileList>();
    case 2: return std::make_unique<ZtFile>();
    case 3: return std::make_unique<ZtError>();
    case 4: return std::make_unique<ZtStringHash>();
    default: return std::make_unique<ZtIntHash>();
  }
}

#endif
