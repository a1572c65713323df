#include "common/job/ZtVariableHash.h"

ZtVariableHash::ZtVariableHash() = default;
ZtVariableHash::ZtVariableHash(const ZtVariableHash& o) = default;
ZtVariableHash& ZtVariableHash::operator=(const ZtVariableHash& o) = default;
ZtVariableHash::~ZtVariableHash() = default;

int ZtVariableHash::type() const { return 122; }

const char* ZtVariableHash::typeXML() const { return "variable_hash"; }
