/*
 * Gives the string hash its defaulted constructors, copy operations and destructor.
 */
#include "utils/record/ZtStringHash.h"

ZtStringHash::ZtStringHash() = default;
ZtStringHash::ZtStringHash(const ZtStringHash& o) = default;
ZtStringHash& ZtStringHash::operator=(const ZtStringHash& o) = default;
ZtStringHash::~ZtStringHash() = default;
