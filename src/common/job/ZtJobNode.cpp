#include "common/job/ZtJobNode.h"

// Tags and XML names are written to the wire: never renumber or rename
// them.
const ZtFieldTable<ZtJobNode>& ZtJobNode::fields() {
  static const ZtFieldTable<ZtJobNode> t{
      {1, "x", &ZtJobNode::m_x},
      {2, "y", &ZtJobNode::m_y},
      {3, "job", &ZtJobNode::m_job},
  };
  return t;
}

ZtJobNode::ZtJobNode() : m_x(0), m_y(0) {}

ZtJobNode::ZtJobNode(const ZtString&) : m_x(0), m_y(0) {}

ZtJobNode::ZtJobNode(const ZtJobNode& o) : ZtPack(), m_x(0), m_y(0) { copy(o); }

ZtJobNode& ZtJobNode::operator=(const ZtJobNode& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

ZtJobNode::~ZtJobNode() = default;

void ZtJobNode::copy(const ZtJobNode& o) { fields().copy(*this, o); }
