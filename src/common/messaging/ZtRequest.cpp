#include "common/messaging/ZtRequest.h"

ZtRequest::ZtRequest() : m_satisfied(0) {}

ZtRequest::ZtRequest(const ZtRequest& other) : ZtRequest() { copy(other); }

ZtRequest& ZtRequest::operator=(const ZtRequest& other) {
  copy(other);
  return *this;
}

ZtRequest::~ZtRequest() = default;

void ZtRequest::copy(const ZtRequest& other) { fields().copy(*this, other); }

// Tags and kinds are written to the wire: never renumber them.  The
// satisfied flag has neither tag nor XML element but is copied.
const ZtFieldTable<ZtRequest>& ZtRequest::fields() {
  static const ZtFieldTable<ZtRequest> t{
      {1, "reservation", &ZtRequest::m_reservation},
      {2, "subjob", &ZtRequest::m_subjob},
      {-1, nullptr, &ZtRequest::m_satisfied},
  };
  return t;
}
