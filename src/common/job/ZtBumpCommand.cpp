#include "common/job/ZtBumpCommand.h"

// Tags and XML names are written to the wire: never renumber or rename
// them.  They follow the command's items.
const ZtFieldTable<ZtBumpCommand>& ZtBumpCommand::fields() {
  static const ZtFieldTable<ZtBumpCommand> t{
      {10, "diff", &ZtBumpCommand::m_diff},
      {11, "direction", &ZtBumpCommand::m_direction},
  };
  return t;
}

ZtBumpCommand::ZtBumpCommand() : m_diff(0), m_direction(0) {}

ZtBumpCommand::~ZtBumpCommand() = default;

ZtString ZtBumpCommand::directionstring() const {
  switch (m_direction) {
    case 1: return ZtString("top");
    case 2: return ZtString("bottom");
    default: return ZtString();
  }
}
