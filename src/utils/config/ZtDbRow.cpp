/*
 * Special members are defaulted, and copy() hands the whole field list to ZtBaseList's copy.
 */
#include "utils/config/ZtDbRow.h"

ZtDbRow::ZtDbRow() = default;
ZtDbRow::ZtDbRow(const ZtDbRow& o) = default;
ZtDbRow& ZtDbRow::operator=(const ZtDbRow& o) = default;
ZtDbRow::~ZtDbRow() = default;

void ZtDbRow::copy(const ZtDbRow& o) { ZtBaseList<ZtDbField>::copy(o); }
