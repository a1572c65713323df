#ifndef ZT_EXPRESSION_LIST_H
#define ZT_EXPRESSION_LIST_H

#include "utils/expression/ZtExpression.h"
#include "utils/record/ZtList.h"

// An owning list of expression trees (type 66, XML "expression_list").
// Expressions travel as empty records, so the list carries its count and
// one empty element per expression, and decodes into that many empty
// expressions.  Not copyable: expression trees are not copied.
class ZtExpressionList : public ZtList<ZtExpression> {
 public:
  ZtExpressionList();
  ZtExpressionList(const ZtExpressionList&) = delete;
  ZtExpressionList& operator=(const ZtExpressionList&) = delete;
  ZtExpressionList(ZtExpressionList&& o) noexcept = default;
  ZtExpressionList& operator=(ZtExpressionList&& o) noexcept = default;
  ~ZtExpressionList() override;

  ZT_RECORD(ExpressionList)
};

#endif
