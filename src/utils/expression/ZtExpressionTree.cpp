// The expression node: record identity, accessors, evaluation and the
// other walks over a tree.  The readers are in ZtExpressionParse.cpp, the
// splitters in ZtExpressionSplit.cpp.

#include <cstring>
#include <iostream>
#include <string>

#include "utils/expression/ZtExpression.h"
#include "utils/scalar/ZtReference.h"
#include "utils/scalar/ZtScalar.h"

namespace {

bool is(const ZtString& s, const char* lit) {
  const size_t n = std::strlen(lit);
  return static_cast<size_t>(s.length()) == n && std::memcmp(s.value(), lit, n) == 0;
}

// Includes "--", the name the infix reader gives a minus found where an operand is expected; every
// unary node holds its only operand in b.
bool isUnary(const ZtString& op) { return is(op, "not") || is(op, "!") || is(op, "--"); }

}  // namespace

ZtExpression::ZtExpression() = default;

// Each node owns its two subtrees and deletes them, so deleting the root frees the whole tree; its
// share of the resolver is given back first.
ZtExpression::~ZtExpression() {
  release(m_reference);
  delete m_a;
  delete m_b;
}

// The resolver is shared by count: every node holding it took one increment, and the release that
// brings the count to zero deletes it.
void ZtExpression::release(ZtReference* r) {
  if (!r) return;
  r->decrement();
  if (r->count() <= 0) delete r;
}

// A tree does not travel: the record has no fields.
const ZtFieldTable<ZtExpression>& ZtExpression::fields() {
  static const ZtFieldTable<ZtExpression> t(std::initializer_list<ZtFieldTable<ZtExpression>::Row>{});
  return t;
}

// Sets the callback on this node and every node below it by recursion on a and b; validreq and
// reference walk the tree the same way.
void ZtExpression::valuereq(ValueRequest fn) {
  m_valuereq = fn;
  if (m_a) m_a->valuereq(fn);
  if (m_b) m_b->valuereq(fn);
}

void ZtExpression::validreq(ValidRequest fn) {
  m_validreq = fn;
  if (m_a) m_a->validreq(fn);
  if (m_b) m_b->validreq(fn);
}

void ZtExpression::reference(ZtReference* r) {
  // The new resolver is taken before the old one is let go, so that
  // setting the resolver a node holds already never deletes it.
  if (r) r->increment();
  release(m_reference);
  m_reference = r;
  if (m_a) m_a->reference(r);
  if (m_b) m_b->reference(r);
}

// A new node inherits both callbacks and the resolver, taking its own count on the resolver so
// that its destructor's release balances.
ZtExpression* ZtExpression::_node() const {
  ZtExpression* n = new ZtExpression;
  n->m_valuereq = m_valuereq;
  n->m_validreq = m_validreq;
  n->m_reference = m_reference;
  if (m_reference) m_reference->increment();
  return n;
}

// A leaf (non-empty name) resolves in order: a set value wins, then the resolver, then the value
// callback, else the name itself as text; a leaf named x with value 5 gives 5 without asking
// anyone.
void ZtExpression::eval(ZtScalar& result) {
  if (m_name.length() > 0) {
    if (m_value.length() > 0) {
      result.value(m_value);
    } else if (m_reference) {
      ZtString out;
      m_reference->value(m_name, out);
      result.value(out);
    } else if (m_valuereq) {
      ZtString out;
      m_valuereq(m_name, out);
      result.value(out);
    } else {
      result.value(m_name);
    }
    return;
  }
  // An operator node without b leaves result untouched; b is evaluated first, and a binary node
  // without a also leaves result untouched.
  if (!m_b) return;
  ZtScalar right;
  m_b->eval(right);
  if (isUnary(m_op)) {
    ZtScalar::eval(m_op, right, result);
  } else if (m_a) {
    ZtScalar left;
    m_a->eval(left);
    ZtScalar::eval(m_op, left, right, result);
  }
}

// Leaves follow eval's order of sources; an operator node is valid when every operand eval would
// use is valid, and a node with no b counts as valid.
bool ZtExpression::isvalid() {
  if (m_name.length() > 0) {
    if (m_value.length() > 0) return true;
    if (m_reference) return m_reference->isvalid(m_name);
    if (m_validreq) return m_validreq(m_name) != 0;
    return true;
  }
  if (!m_b) return true;
  if (!m_b->isvalid()) return false;
  if (isUnary(m_op) || !m_a) return true;
  return m_a->isvalid();
}

void ZtExpression::variables(ZtStringList& names) {
  // Variables are whatever the resolver says they are; without one there
  // is nobody to ask.
  if (!m_reference) return;
  // A leaf the resolver calls a variable is listed once per occurrence, and b's names come before
  // a's.
  if (m_name.length() > 0 && m_reference->isvariable(m_name)) {
    names.push(std::make_unique<ZtString>(m_name));
    return;
  }
  if (!m_b) return;
  m_b->variables(names);
  if (!isUnary(m_op) && m_a) m_a->variables(names);
}

void ZtExpression::display(int indent) {
  const bool leaf = m_name.length() > 0;
  // A negative indent counts as none; each level down adds two spaces, printing a before b.
  std::string line(indent > 0 ? static_cast<size_t>(indent) : 0, ' ');
  const ZtString& text = leaf ? m_name : m_op;
  line.append(text.value(), static_cast<size_t>(text.length()));
  std::cout << line << '\n';
  if (leaf) return;
  if (m_a) m_a->display(indent + 2);
  if (m_b) m_b->display(indent + 2);
}

// Higher numbers bind tighter; for a + b * c the infix reader finds + (32) below * (64) on arrival
// of *, so b * c groups first.
int ZtExpression::precedence(const ZtString& op) {
  struct Row {
    int number;
    const char* ops[18];
  };
  // Each row has 18 slots; the slots past a row's listed operators are null, which the loop skips.
  static const Row kRows[] = {
      {1024, {",", ";"}},
      {256, {"(", ")"}},
      {128, {"--", "!", "not"}},
      {64, {"/", "*", "div", "mul", "%", "mod"}},
      {32, {"+", "-", "add", "sub"}},
      {16, {"&", "^", "xor", "|"}},
      {8, {"=", "==", "eq", "<>", "=~", "!=", "ne", "<", "lt", ">", "gt", "<=", "le", ">=", "ge",
           "in", "has"}},
      {4, {"&&", "and", "||", "or"}},
      {2, {"<<", ">>", "rs", "ls"}},
  };
  for (const Row& row : kRows)
    for (const char* o : row.ops)
      if (o && is(op, o)) return row.number;
  // Any token not listed, names included, ranks 1, below every operator.
  return 1;
}
