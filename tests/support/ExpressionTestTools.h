#ifndef EXPRESSION_TEST_TOOLS_H
#define EXPRESSION_TEST_TOOLS_H

// Helpers shared by the expression tests: a tree as a short canonical
// text, its depth and node count, and a resolver that counts what is asked
// of it and when it goes.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "utils/expression/ZtExpression.h"
#include "utils/scalar/ZtReference.h"

namespace exprtest {

inline std::string str(const ZtString& s) { return std::string(s.value(), s.length()); }

inline ZtString zs(const std::string& s) { return ZtString(s.data(), static_cast<int>(s.size())); }

// A leaf as its name; an operator node as "(op a b)" with an absent a left
// out and an absent b written "_"; an empty node as "{}".
inline std::string render(const ZtExpression* e) {
  if (!e) return "_";
  if (e->name().length() > 0) return str(e->name());
  if (!e->b() && !e->a() && e->op().length() == 0) return "{}";
  std::string out = "(" + str(e->op());
  if (e->a()) out += " " + render(e->a());
  out += " " + render(e->b());
  return out + ")";
}

inline int depth(const ZtExpression* e) {
  if (!e) return 0;
  return 1 + std::max(depth(e->a()), depth(e->b()));
}

inline int nodes(const ZtExpression* e) {
  if (!e) return 0;
  return 1 + nodes(e->a()) + nodes(e->b());
}

// A resolver with fixed answers.  Names in `values` resolve to their text,
// other names to themselves; names in `refused` are not valid; names in
// `vars` are variables.  Every value request is recorded in `asked`, and
// the destructor adds one to *deleted.
class CountingReference : public ZtReference {
 public:
  explicit CountingReference(int* deleted) : m_deleted(deleted) {}
  ~CountingReference() override { ++*m_deleted; }

  void value(const ZtString& name, ZtString& out) override {
    asked.push_back(str(name));
    auto it = values.find(str(name));
    if (it == values.end()) {
      ZtReference::value(name, out);
    } else {
      out = zs(it->second);
    }
  }
  bool isvalid(const ZtString& name) override { return refused.count(str(name)) == 0; }
  bool isvariable(const ZtString& name) override { return vars.count(str(name)) != 0; }

  std::map<std::string, std::string> values;
  std::set<std::string> refused;
  std::set<std::string> vars;
  std::vector<std::string> asked;

 private:
  int* m_deleted;
};

}  // namespace exprtest

#endif
