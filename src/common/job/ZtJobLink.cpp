#include "common/job/ZtJobLink.h"

// Tags and XML names are written to the wire: never renumber or rename
// them.
const ZtFieldTable<ZtJobLink>& ZtJobLink::fields() {
  static const ZtFieldTable<ZtJobLink> t{
      {1, "start", &ZtJobLink::m_startlabel},
      {2, "end", &ZtJobLink::m_endlabel},
  };
  return t;
}

ZtJobLink::ZtJobLink() = default;

ZtJobLink::ZtJobLink(const ZtString&) {}

ZtJobLink::ZtJobLink(const ZtJobLink& o) : ZtPack() { copy(o); }

ZtJobLink& ZtJobLink::operator=(const ZtJobLink& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

ZtJobLink::~ZtJobLink() = default;

void ZtJobLink::copy(const ZtJobLink& o) { fields().copy(*this, o); }
