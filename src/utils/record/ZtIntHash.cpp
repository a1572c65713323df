/*
 * ZtIntHash's constructor, copy, copy assignment and destructor, all defaulted, defined out of
 * line.
 */
#include "utils/record/ZtIntHash.h"

ZtIntHash::ZtIntHash() = default;
ZtIntHash::ZtIntHash(const ZtIntHash& o) = default;
ZtIntHash& ZtIntHash::operator=(const ZtIntHash& o) = default;
ZtIntHash::~ZtIntHash() = default;
