#include "common/job/ZtVariableList.h"

ZtVariableList::ZtVariableList() = default;
ZtVariableList::ZtVariableList(const ZtVariableList& o) = default;
ZtVariableList& ZtVariableList::operator=(const ZtVariableList& o) = default;
ZtVariableList::~ZtVariableList() = default;

int ZtVariableList::type() const { return 121; }

const char* ZtVariableList::typeXML() const { return "variable_list"; }
