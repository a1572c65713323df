#include "utils/base/ZtBase.h"

// Out of line so that the vtable has one home.
ZtBase::~ZtBase() = default;
