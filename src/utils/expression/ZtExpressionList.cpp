/*
 * Defaulted constructor and destructor for the owning expression list.
 */
#include "utils/expression/ZtExpressionList.h"

ZtExpressionList::ZtExpressionList() = default;

ZtExpressionList::~ZtExpressionList() = default;
