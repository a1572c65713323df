/*
 * Special members are defaulted; the list base handles copying and deleting the rows.
 */
#include "utils/config/ZtDbRows.h"

ZtDbRows::ZtDbRows() = default;
ZtDbRows::ZtDbRows(const ZtDbRows& o) = default;
ZtDbRows& ZtDbRows::operator=(const ZtDbRows& o) = default;
ZtDbRows::~ZtDbRows() = default;
