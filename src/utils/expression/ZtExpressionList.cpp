#include "utils/expression/ZtExpressionList.h"

ZtExpressionList::ZtExpressionList() = default;

ZtExpressionList::~ZtExpressionList() = default;

int ZtExpressionList::type() const { return 66; }

const char* ZtExpressionList::typeXML() const { return "expression_list"; }
