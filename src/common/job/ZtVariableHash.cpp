/*
 * Out-of-line special members of ZtVariableHash, each in its compiler-generated form.
 */
#include "common/job/ZtVariableHash.h"

ZtVariableHash::ZtVariableHash() = default;
ZtVariableHash::ZtVariableHash(const ZtVariableHash& o) = default;
ZtVariableHash& ZtVariableHash::operator=(const ZtVariableHash& o) = default;
ZtVariableHash::~ZtVariableHash() = default;
