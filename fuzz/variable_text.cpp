// Variable texts on arbitrary input: the long form of variables and ids
// (fullname) and the short form of ids (value).  Properties: the short
// form of a read id reads back to the same id; the long form of a read
// variable reads back to the same variable wherever the form can carry it
// (a pid that is not negative, or a global variable, which has none).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/job/ZtVariable.h"
#include "common/job/ZtVariableId.h"

namespace {

bool same(const ZtString& a, const ZtString& b) {
  return a.length() == b.length() &&
         std::memcmp(a.value(), b.value(), static_cast<size_t>(a.length())) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  ZtString text(bytes.get(), static_cast<int>(size));

  ZtVariable v;
  v.fullname(text);
  if (v.pid() >= 0 || v.cls() == ZT_VARIABLE_GLOBAL) {
    ZtVariable back;
    back.pid(v.pid());  // a global variable's form names no pid
    back.fullname(v.fullname());
    if (back.pid() != v.pid() || back.cls() != v.cls() || !same(back.name(), v.name())) abort();
  }

  ZtVariableId id;
  id.fullname(text);
  if (id.pid() >= 0) {
    ZtVariableId back;
    back.fullname(id.fullname());
    if (back.pid() != id.pid() || back.cls() != id.cls() || !same(back.name(), id.name()))
      abort();
  }

  ZtVariableId shortForm{text};
  ZtVariableId again{shortForm.value()};
  if (again.pid() != shortForm.pid() || !same(again.name(), shortForm.name())) abort();
  return 0;
}
