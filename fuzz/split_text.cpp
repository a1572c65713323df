// Every splitter and tokenizer on arbitrary text: none may crash, read past
// the text or loop.
#include <cstddef>
#include <cstdint>

#include "utils/expression/ZtExpression.h"
#include "utils/record/ZtStringHash.h"
#include "utils/record/ZtStringList.h"

// Each splitter and tokenizer runs once on the same text; the results are not checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Larger inputs are skipped, which keeps each run short and the cast to int within range.
  if (size > 4096) return 0;
  ZtString text(reinterpret_cast<const char*>(data), static_cast<int>(size));
  ZtStringList out;
  ZtExpression::tokenize(text, out);
  ZtExpression::callbacktokenize(text, out);
  ZtExpression::valuetokenize(text, out);
  ZtExpression::rangetokenize(text, out);
  ZtExpression::commandtokenize(text, out);
  ZtExpression::split(text, out);
  ZtExpression::splitcomma(text, out);
  // The text's own first byte is the separator, so it occurs at least once; an empty text uses
  // ','.
  ZtExpression::splitchar(text, size ? static_cast<char>(data[0]) : ',', out);
  ZtExpression::splittab(text, out);
  ZtExpression::splitslash(text, out);
  ZtExpression::splitspace(text, out);
  ZtStringHash hash;
  ZtExpression::split(text, hash);
  ZtString left, right;
  // The three pair splitters share the same left and right strings.
  ZtExpression::splitperiod(text, left, right);
  ZtExpression::splitequal(text, left, right);
  ZtExpression::splitbecomes(text, left, right);
  return 0;
}
