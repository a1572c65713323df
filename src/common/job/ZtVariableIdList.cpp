#include "common/job/ZtVariableIdList.h"

ZtVariableIdList::ZtVariableIdList() = default;
ZtVariableIdList::ZtVariableIdList(const ZtVariableIdList& o) = default;
ZtVariableIdList& ZtVariableIdList::operator=(const ZtVariableIdList& o) = default;
ZtVariableIdList::~ZtVariableIdList() = default;

int ZtVariableIdList::type() const { return 131; }

const char* ZtVariableIdList::typeXML() const { return "variable_id_list"; }
