// The expression readers in all three notations, on arbitrary text.
// Properties: no tree is deeper than ZT_EXPRESSION_MAX_NESTING; the shared
// resolver has exactly one holder per node of the tree and is deleted once,
// with the tree; evaluation and the validity test finish.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "utils/expression/ZtExpression.h"
#include "utils/scalar/ZtReference.h"
#include "utils/scalar/ZtScalar.h"
#include "utils/record/ZtStringList.h"

namespace {

int deletions = 0;

class Resolver : public ZtReference {
 public:
  ~Resolver() override { ++deletions; }
  bool isvalid(const ZtString& name) override { return name.length() % 2 == 0; }
  bool isvariable(const ZtString& name) override { return name.length() > 1; }
};

int depth(const ZtExpression* e) {
  return e ? 1 + std::max(depth(e->a()), depth(e->b())) : 0;
}

int nodes(const ZtExpression* e) { return e ? 1 + nodes(e->a()) + nodes(e->b()) : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  ZtString text(reinterpret_cast<const char*>(data), static_cast<int>(size));
  for (int mode = 0; mode < 3; ++mode) {
    deletions = 0;
    Resolver* r = new Resolver;
    {
      ZtExpression e;
      e.reference(r);
      e.parse(text, mode);
      if (depth(&e) > ZT_EXPRESSION_MAX_NESTING) abort();
      if (r->count() != nodes(&e)) abort();
      ZtScalar out;
      e.eval(out);
      (void)e.isvalid();
      ZtStringList names;
      e.variables(names);
      // A second reading into the same node releases the first tree.
      e.callbackparse(text);
      if (r->count() != nodes(&e)) abort();
    }
    if (deletions != 1) abort();
  }
  return 0;
}
