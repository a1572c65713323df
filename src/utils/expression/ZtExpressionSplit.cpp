// The splitters under the expression node's names: each is the ZtSplit
// function of the same name.

#include "utils/expression/ZtExpression.h"

// Feeds parse, which hands the tokens to the infix, prefix or postfix reader according to its
// mode; out holds whatever ZtSplit::tokenize leaves there.
void ZtExpression::tokenize(const ZtString& text, ZtStringList& out) { ZtSplit::tokenize(text, out); }

// Feeds callbackparse, which always reads the tokens as infix and drops the reader's answer.
void ZtExpression::callbacktokenize(const ZtString& text, ZtStringList& out) {
  ZtSplit::callbacktokenize(text, out);
}

// Feeds valueparse, which likewise always reads infix and ignores whether the reading succeeded.
void ZtExpression::valuetokenize(const ZtString& text, ZtStringList& out) {
  ZtSplit::valuetokenize(text, out);
}

void ZtExpression::rangetokenize(const ZtString& text, ZtStringList& out) {
  ZtSplit::rangetokenize(text, out);
}

void ZtExpression::commandtokenize(const ZtString& text, ZtStringList& out) {
  ZtSplit::commandtokenize(text, out);
}

// The list and hash overloads reach the matching ZtSplit overload by the type of out alone.
void ZtExpression::split(const ZtString& text, ZtStringList& out) { ZtSplit::split(text, out); }

void ZtExpression::split(const ZtString& text, ZtStringHash& out) { ZtSplit::split(text, out); }

void ZtExpression::splitcomma(const ZtString& text, ZtStringList& out) { ZtSplit::splitcomma(text, out); }

void ZtExpression::splitchar(const ZtString& text, char c, ZtStringList& out) {
  ZtSplit::splitchar(text, c, out);
}

void ZtExpression::splittab(const ZtString& text, ZtStringList& out) { ZtSplit::splittab(text, out); }

void ZtExpression::splitslash(const ZtString& text, ZtStringList& out) { ZtSplit::splitslash(text, out); }

void ZtExpression::splitspace(const ZtString& text, ZtStringList& out) { ZtSplit::splitspace(text, out); }

void ZtExpression::splitperiod(const ZtString& text, ZtString& left, ZtString& right) {
  ZtSplit::splitperiod(text, left, right);
}

// The boolean answer is ZtSplit's, passed back unchanged; splitbecomes below does the same with
// its left and right parts.
bool ZtExpression::splitequal(const ZtString& text, ZtString& key, ZtString& value) {
  return ZtSplit::splitequal(text, key, value);
}

bool ZtExpression::splitbecomes(const ZtString& text, ZtString& left, ZtString& right) {
  return ZtSplit::splitbecomes(text, left, right);
}
