#include "utils/config/ZtDbRows.h"

ZtDbRows::ZtDbRows() = default;
ZtDbRows::ZtDbRows(const ZtDbRows& o) = default;
ZtDbRows& ZtDbRows::operator=(const ZtDbRows& o) = default;
ZtDbRows::~ZtDbRows() = default;

int ZtDbRows::type() const { return 203; }

const char* ZtDbRows::typeXML() const { return "db_rows"; }
