#ifndef MESSAGING_TEST_SUPPORT_H
#define MESSAGING_TEST_SUPPORT_H

// What the message-record tests share: the job-model tests' item builders,
// the kinds they lack and the items of nested records.

#include <string>

#include "common/job/JobTestSupport.h"
#include "support/PackTestHelpers.h"
#include "utils/record/ZtPack.h"

namespace msgtest {

using namespace jobtest;

// A kind-6 (byte) and a kind-2 (char) item.
inline std::string byteItem(int tag, unsigned char v) {
  return be16(tag) + be16(6) + std::string(1, static_cast<char>(v));
}
inline std::string charItem(int tag, char v) { return be16(tag) + be16(2) + std::string(1, v); }

// A list or hash with nothing in it: the count 0 alone.
inline std::string emptyItems() { return intItem(1, 0); }

// The items of a record as it nests them (no version word); for records
// from other areas whose own tests pin their bytes.
inline std::string itemsOf(ZtPack& r) {
  r._package();
  return packtest::contents(r);
}

}  // namespace msgtest

#endif
