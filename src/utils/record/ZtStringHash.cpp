#include "utils/record/ZtStringHash.h"

ZtStringHash::ZtStringHash() = default;
ZtStringHash::ZtStringHash(const ZtStringHash& o) = default;
ZtStringHash& ZtStringHash::operator=(const ZtStringHash& o) = default;
ZtStringHash::~ZtStringHash() = default;

int ZtStringHash::type() const { return 56; }

const char* ZtStringHash::typeXML() const { return "string_hash"; }
