// The expression readers: token lists in infix, prefix and postfix notation
// into trees.  None of them recurses; each keeps its operands on a list and,
// in infix, its pending operators on a stack.

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "utils/expression/ZtExpression.h"

namespace {

bool isToken(const ZtString& s, const char* lit) {
  const size_t n = std::strlen(lit);
  return static_cast<size_t>(s.length()) == n && std::memcmp(s.value(), lit, n) == 0;
}

bool isOperatorWord(const ZtString& t) {
  static const char* const kWords[] = {
      ";",  "not", "!",  "/",  "*",  "div", "mul", "%",  "mod", "+",  "-",  "add",
      "sub", "&",  "|",  "^",  "xor", "=",  "==",  "eq", "<>",  "=~", "!=", "ne",
      "<",  "lt",  ">",  "gt", "<=", "le",  ">=",  "ge", "in",  "has", "&&", "and",
      "||", "or",  "<<", ">>", "rs", "ls",  "min", "max", ":",
  };
  for (const char* w : kWords)
    if (isToken(t, w)) return true;
  return false;
}

// The operand list of a reading.  Each entry remembers the depth of its
// tree and the greatest depth of it and every entry before it, so that a
// reader can tell how deep the finished tree could become.
class Operands {
 public:
  bool empty() const { return m_entries.empty(); }
  size_t size() const { return m_entries.size(); }
  // Greatest depth of any entry; 0 when empty.
  int maxDepth() const { return m_entries.empty() ? 0 : m_entries.back().maxDepth; }
  // Depth of the entry k places from the end; 0 when there is none.
  int depthFromEnd(size_t k) const {
    return k < m_entries.size() ? m_entries[m_entries.size() - 1 - k].depth : 0;
  }

  void push(std::unique_ptr<ZtExpression> node, int depth) {
    const int deepest = std::max(depth, maxDepth());
    m_entries.push_back(Entry{std::move(node), depth, deepest});
  }

  // Takes the last entry off the list; null when empty.
  std::unique_ptr<ZtExpression> pop() {
    if (m_entries.empty()) return nullptr;
    std::unique_ptr<ZtExpression> n = std::move(m_entries.back().node);
    m_entries.pop_back();
    return n;
  }

  // Ends a reading into target: nothing read leaves it as it was;
  // otherwise it takes over the first entry, and the subtrees it held
  // before and every other entry are deleted.
  bool finish(ZtExpression& target, bool ok) {
    if (m_entries.empty()) return false;
    const bool one = m_entries.size() == 1;
    ZtExpression& first = *m_entries.front().node;
    target.op(first.op());
    target.name(first.name());
    target.value(first.value());
    std::unique_ptr<ZtExpression> oldA(target.a());
    std::unique_ptr<ZtExpression> oldB(target.b());
    target.a(first.a());
    target.b(first.b());
    first.a(nullptr);
    first.b(nullptr);
    m_entries.clear();
    return one && ok;
  }

 private:
  struct Entry {
    std::unique_ptr<ZtExpression> node;
    int depth;
    int maxDepth;
  };
  std::vector<Entry> m_entries;
};

int depthOf(const ZtExpression* a, const ZtExpression* b, int da, int db) {
  return 1 + std::max(a ? da : 0, b ? db : 0);
}

}  // namespace

bool ZtExpression::parse(const ZtString& text, int mode) {
  ZtStringList tokens;
  tokenize(text, tokens);
  return _parse(tokens, mode);
}

void ZtExpression::callbackparse(const ZtString& text) {
  ZtStringList tokens;
  callbacktokenize(text, tokens);
  _parse(tokens, 0);
}

void ZtExpression::valueparse(const ZtString& text) {
  ZtStringList tokens;
  valuetokenize(text, tokens);
  _parse(tokens, 0);
}

bool ZtExpression::_parse(ZtStringList& tokens, int notation) {
  if (notation == 2) return _parsePreFix(tokens);
  if (notation == 1) return _parsePostFix(tokens);
  return _parseInFix(tokens);
}

bool ZtExpression::_parseInFix(ZtStringList& tokens) {
  Operands operands;
  std::vector<ZtString> pending;  // operators and open parentheses
  bool expectOperand = true;
  bool cut = false;

  auto reduce = [&](const ZtString& o) {
    std::unique_ptr<ZtExpression> node(_node());
    node->op(o);
    const int db = operands.depthFromEnd(0);
    node->b(operands.pop().release());
    int da = 0;
    if (!(isToken(o, "not") || isToken(o, "!") || isToken(o, "--"))) {
      da = operands.depthFromEnd(0);
      node->a(operands.pop().release());
    }
    const int depth = depthOf(node->a(), node->b(), da, db);
    operands.push(std::move(node), depth);
  };
  // Every pending operator adds at most one level above the deepest
  // operand once the text ends, so their sum bounds the finished tree.
  auto fits = [&](int deepest, size_t pendingCount) {
    return static_cast<size_t>(deepest) + pendingCount <=
           static_cast<size_t>(ZT_EXPRESSION_MAX_NESTING);
  };

  for (int i = 0; i < tokens.length() && !cut; ++i) {
    ZtString* slot = tokens.get(i);
    if (!slot) continue;
    if (isToken(*slot, "(")) {
      if (!fits(operands.maxDepth(), pending.size() + 1)) {
        cut = true;
        break;
      }
      pending.push_back(*slot);
      expectOperand = true;
      continue;
    }
    if (isToken(*slot, ")")) {
      while (!pending.empty()) {
        ZtString o = pending.back();
        pending.pop_back();
        if (isToken(o, "(")) break;
        reduce(o);
      }
      expectOperand = false;
      continue;
    }
    bool isOperator = isOperatorWord(*slot);
    bool unary = false;
    if (isOperator && expectOperand) {
      if (isToken(*slot, "-")) {
        *slot = "--";
        unary = true;
      } else if (isToken(*slot, "not") || isToken(*slot, "!")) {
        unary = true;
      } else {
        isOperator = false;
      }
    }
    if (!isOperator) {
      if (!fits(std::max(operands.maxDepth(), 1), pending.size())) {
        cut = true;
        break;
      }
      std::unique_ptr<ZtExpression> leaf(_node());
      leaf->name(*slot);
      operands.push(std::move(leaf), 1);
      expectOperand = false;
      continue;
    }
    // A unary operator in operand position waits for its operand, so it
    // takes only what binds strictly tighter; a binary one also takes what
    // binds equally, which groups equal operators to the left.
    const int p = precedence(*slot);
    while (!pending.empty() && !isToken(pending.back(), "(")) {
      const int top = precedence(pending.back());
      if (unary ? top <= p : top < p) break;
      ZtString o = pending.back();
      pending.pop_back();
      reduce(o);
    }
    if (!fits(operands.maxDepth(), pending.size() + 1)) {
      cut = true;
      break;
    }
    pending.push_back(*slot);
    expectOperand = true;
  }
  while (!pending.empty()) {
    ZtString o = pending.back();
    pending.pop_back();
    reduce(o);
  }
  return operands.finish(*this, !cut);
}

namespace {

// Prefix and postfix differ only in the direction in which the tokens are
// taken and in which of the two operands is taken first.
template <class MakeNode>
bool readStack(ZtExpression& target, ZtStringList& tokens, bool prefix, MakeNode make) {
  Operands operands;
  bool ok = true;
  const int n = tokens.length();
  for (int k = 0; k < n; ++k) {
    const ZtString* t = tokens.get(prefix ? n - 1 - k : k);
    if (!t) continue;
    if (!isOperatorWord(*t)) {
      std::unique_ptr<ZtExpression> leaf(make());
      leaf->name(*t);
      operands.push(std::move(leaf), 1);
      continue;
    }
    const bool unary = isToken(*t, "not") || isToken(*t, "!");
    const int takes = unary ? 1 : 2;
    int deepest = 0;
    for (int j = 0; j < takes; ++j) deepest = std::max(deepest, operands.depthFromEnd(j));
    if (deepest + 1 > ZT_EXPRESSION_MAX_NESTING) {
      // Deeper text is read as the end of the input.
      ok = false;
      break;
    }
    std::unique_ptr<ZtExpression> node(make());
    node->op(*t);
    if (unary) {
      node->b(operands.pop().release());
    } else {
      std::unique_ptr<ZtExpression> first = operands.pop();
      std::unique_ptr<ZtExpression> second = operands.pop();
      if (!second) ok = false;
      if (prefix) {
        node->a(first.release());
        node->b(second.release());
      } else {
        node->b(first.release());
        node->a(second.release());
      }
    }
    operands.push(std::move(node), deepest + 1);
  }
  return operands.finish(target, ok);
}

}  // namespace

bool ZtExpression::_parsePreFix(ZtStringList& tokens) {
  return readStack(*this, tokens, true, [this] { return _node(); });
}

bool ZtExpression::_parsePostFix(ZtStringList& tokens) {
  return readStack(*this, tokens, false, [this] { return _node(); });
}
