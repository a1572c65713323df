#ifndef ZT_EXPRESSION_LIST_H
#define ZT_EXPRESSION_LIST_H

#include "utils/expression/ZtExpression.h"
#include "utils/record/ZtList.h"

// An owning list of expression trees (type 66, XML "expression_list").
// Expressions travel as empty records, so the list carries its count and
// one empty element per expression, and decodes into that many empty
// expressions.  Not copyable: expression trees are not copied.
ZT_RECORD_LIST_MOVE_ONLY(ExpressionList, ZtExpression)

#endif
