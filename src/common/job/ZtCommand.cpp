#include "common/job/ZtCommand.h"

// Tags, kinds and XML names are written to the wire: never renumber or
// rename them.  Records built on a command use tags from 10 on.
const ZtFieldTable<ZtCommand>& ZtCommand::fields() {
  static const ZtFieldTable<ZtCommand> t{
      {1, "filter_list", &ZtCommand::m_filters},
      {2, "job_id_list", &ZtCommand::m_jobids},
      {3, "work_id_list", &ZtCommand::m_workids},
      {4, "group_list", &ZtCommand::m_groups},
      {5, "restrictions", &ZtCommand::m_restrictions},
      {6, "limit", &ZtCommand::m_limit},
      {7, "background", &ZtCommand::m_background},
      {8, "action", &ZtCommand::m_action},
      {9, "callback_id_list", &ZtCommand::m_callbackids},
  };
  return t;
}

ZtCommand::ZtCommand() : m_restrictions(1), m_limit(0), m_background(1), m_action(0) {}

ZtCommand::ZtCommand(int action)
    : m_restrictions(1), m_limit(0), m_background(1), m_action(action) {}

ZtCommand::ZtCommand(const ZtCommand& o) : ZtCommand() { copy(o); }

ZtCommand& ZtCommand::operator=(const ZtCommand& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

ZtCommand::~ZtCommand() = default;

void ZtCommand::copy(const ZtCommand& o) { fields().copy(*this, o); }
