#include "common/job/ZtModifyCommand.h"

// Tags and XML names are written to the wire: never renumber or rename
// them.  They follow the command's items.
const ZtFieldTable<ZtModifyCommand>& ZtModifyCommand::fieldTable() {
  static const ZtFieldTable<ZtModifyCommand> t{
      {10, "job", &ZtModifyCommand::m_job},
      {11, "fields", &ZtModifyCommand::m_fields},
  };
  return t;
}

ZtModifyCommand::ZtModifyCommand() = default;

ZtModifyCommand::ZtModifyCommand(const ZtModifyCommand& o) : ZtCommand(o) {
  m_job = o.m_job;
  m_fields = o.m_fields;
}

ZtModifyCommand& ZtModifyCommand::operator=(const ZtModifyCommand& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

ZtModifyCommand::~ZtModifyCommand() = default;

void ZtModifyCommand::copy(const ZtModifyCommand& o) {
  ZtCommand::copy(o);
  fieldTable().copy(*this, o);
}
