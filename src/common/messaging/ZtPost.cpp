#include "common/messaging/ZtPost.h"

ZtPost::ZtPost() : m_pid(-1), m_id(-1), m_port(-1) {}

ZtPost::ZtPost(const ZtPost& other) : ZtPost() { copy(other); }

ZtPost& ZtPost::operator=(const ZtPost& other) {
  copy(other);
  return *this;
}

ZtPost::~ZtPost() = default;

void ZtPost::copy(const ZtPost& other) { fields().copy(*this, other); }

void ZtPost::triggers(const char* p, int n) {
  if (!p || n <= 0) {
    m_triggers.clear();
    return;
  }
  m_triggers.copy(p, n);
}

ZtCallback ZtPost::callback() const {
  ZtCallback cb;
  cb.pid(m_pid);
  cb.triggers(m_triggers);
  cb.language(ZT_CALLBACK_POST);
  ZtString code = m_address.stringvalue();
  code += ':';
  code += m_port;
  cb.code(code);
  return cb;
}

// Tags and kinds are written to the wire: never renumber them.  The order
// of the items is not the tag order.
const ZtFieldTable<ZtPost>& ZtPost::fields() {
  static const ZtFieldTable<ZtPost> t{
      {2, "pid", &ZtPost::m_pid},
      {1, "id", &ZtPost::m_id},
      {4, "port", &ZtPost::m_port},
      {5, "triggers", &ZtPost::m_triggers},
      {3, "address", &ZtPost::m_address},
  };
  return t;
}
