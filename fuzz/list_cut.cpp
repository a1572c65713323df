// The list cutter on arbitrary bytes taken as a packed record.  The first
// two bytes pick the limit (0 to 15) and a second list type beside the
// work list's.  Properties: looking and cutting agree on whether and how
// much was cut; the pieces the bytes come in change nothing; a form with
// nothing to cut comes out byte for byte; a cut form is no longer, cuts the
// same again to itself, and decodes as a message without fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzParts.h"
#include "common/messaging/ZtMessage.h"
#include "utils/record/ZtListCut.h"

namespace {

struct Outcome {
  std::string out;
  bool cut = false;
  long long largest = 0;
};

Outcome cutInPieces(const std::vector<int>& types, long long most, const char* p, size_t n, unsigned seed) {
  Outcome o;
  ZtListCut cutter(types, most, &o.out);
  cutter.begin(static_cast<long long>(n));
  size_t at = 0;
  while (at < n) {
    seed = seed * 1103515245u + 12345u;
    const size_t piece = seed == 0 ? n - at : std::min<size_t>(n - at, 1 + (seed >> 16) % 23);
    cutter.feed(p + at, piece);
    at += piece;
  }
  o.cut = cutter.cut();
  o.largest = cutter.largest();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65536) return 0;
  const long long most = data[0] % 16;
  const std::vector<int> types = {15, data[1] % 32};
  const char* form = reinterpret_cast<const char*>(data + 2);
  const size_t n = size - 2;

  ZtListCut look(types, most, nullptr);
  look.begin(static_cast<long long>(n));
  look.feed(form, n);
  Outcome whole;
  {
    ZtListCut cutter(types, most, &whole.out);
    cutter.begin(static_cast<long long>(n));
    cutter.feed(form, n);
    whole.cut = cutter.cut();
    whole.largest = cutter.largest();
  }
  FUZZ_CHECK(look.cut() == whole.cut);
  FUZZ_CHECK(look.largest() == whole.largest);
  const Outcome pieces = cutInPieces(types, most, form, n, static_cast<unsigned>(size));
  FUZZ_CHECK(pieces.out == whole.out);
  FUZZ_CHECK(pieces.cut == whole.cut && pieces.largest == whole.largest);
  if (!whole.cut) {
    FUZZ_CHECK(whole.out == std::string(form, n));
    return 0;
  }
  FUZZ_CHECK(whole.out.size() <= n);
  const Outcome again = cutInPieces(types, most, whole.out.data(), whole.out.size(), 7);
  FUZZ_CHECK(again.out == whole.out);
  FUZZ_CHECK(again.cut && again.largest == whole.largest);
  ZtMessage message;
  message.unpack(whole.out.data(), static_cast<int>(whole.out.size()));
  return 0;
}
