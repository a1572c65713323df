#include "common/messaging/ZtMessage.h"

// Received content is rebuilt through the record registry, which knows
// every record class, the message records included, and so stands above
// this layer (listed in scripts/check-includes).
#include "common/ZtRecordRegistry.h"
#include "utils/diag/ZtDebug.h"

namespace {

// The message module's own lines go out whatever the verbosity mask.
void debugLine(const char* text, int number, const char* tail) {
  ZtDebug& d = zt_debug_obj();
  d.lock();
  d << text << number << tail;
  d.unlock();
}

}  // namespace

// Tags and kinds are written to the wire: never renumber.  The order is the
// order on the wire, the version after the content.
const ZtFieldTable<ZtMessage>& ZtMessage::fields() {
  static const ZtFieldTable<ZtMessage> t{
      {1, "tag", &ZtMessage::m_tag},
      {2, "user", &ZtMessage::m_user},
      {5, "domain", &ZtMessage::m_domain},
      {6, "mac_address", &ZtMessage::m_macaddress},
      {4, "content_type", &ZtMessage::m_contenttype},
      ZtFieldTable<ZtMessage>::Row::hook(3, "content", &ZtMessage::storeContent,
                                         &ZtMessage::restoreContent,
                                         &ZtMessage::storeContentXML,
                                         &ZtMessage::restoreContentXML),
      {7, "version", &ZtMessage::m_version},
      {8, "zeft_domain", &ZtMessage::m_zeftdomain},
      {9, "zeft_region", &ZtMessage::m_zeftregion},
  };
  return t;
}

ZtMessage::ZtMessage() : ZtMessage(ZT_MSG_NONE) {}

ZtMessage::ZtMessage(int tag)
    : m_tag(tag), m_version(ZT_MSG_VERSION), m_contenttype(0), m_content(nullptr) {}

ZtMessage::ZtMessage(const ZtMessage& other)
    : ZtPack(other), m_tag(0), m_version(ZT_MSG_VERSION), m_contenttype(0), m_content(nullptr) {
  copy(other);
}

ZtMessage& ZtMessage::operator=(const ZtMessage& other) {
  if (this != &other) {
    ZtPack::operator=(other);
    copy(other);
  }
  return *this;
}

ZtMessage::~ZtMessage() { clear(); }

void ZtMessage::copy(const ZtMessage& other) {
  if (this == &other) return;
  // The table leaves out the content (its hook has no copy) and the
  // address (not a row).
  fields().copy(*this, other);
  clear();
  if (other.m_content) {
    // A record cannot copy itself through its base, so the copy gets an
    // empty record of the same type.
    m_content = mapobj(m_contenttype);
    ZtDebug& d = zt_debug_obj();
    d.lock();
    d << "ERROR: using message copy\n";
    d.unlock();
  }
}

void ZtMessage::content(ZtPack* record) {
  m_content = record;
  if (record) m_contenttype = record->type();
}

void ZtMessage::clear() {
  // Every record has a virtual destructor, so the content goes whatever
  // its type, registered or not.
  if (m_content != m_into) delete m_content;
  m_content = nullptr;
}

ZtPack* ZtMessage::mapobj(int type) {
  const ZtRecordRow* row = zt_record_row(type);
  if (row && row->use == ZtRecordUse::Content) return row->make();
  debugLine("trying to decode unregistered class: ", type, "\n");
  return nullptr;
}

void ZtMessage::restoreptr(short tag, ZtPack*& place) {
  if (taken() || currentTag() != tag || currentKind() != ZT_PACK_OBJECT) return;
  if (remaining() < 4) return _drop();
  int type = _rc_int32(readPosition());
  // The present content goes first, as the place is about to be refilled.
  if (&place == &m_content) {
    clear();
  } else {
    delete place;
    place = nullptr;
  }
  // The caller's own record for its type, else a new one (the only kind
  // deleted here).
  const bool into = &place == &m_content && m_into && m_into->type() == type;
  ZtPack* record = into ? m_into : mapobj(type);
  auto refuse = [&] {
    if (!into) delete record;
    _drop();
  };
  if (!record || record->type() != type) return refuse();
  if (remaining() < 8) return refuse();
  int n = _rc_int32(readPosition() + 4);
  if (n < 0 || n > remaining() - 8) return refuse();
  record->_unpack(readPosition() + 8, n);
  _advance(8 + n);
  place = record;
  taken(true);
}

void ZtMessage::storeContent() {
  if (m_content) store(3, *m_content);
}

void ZtMessage::restoreContent() { restoreptr(3, m_content); }

void ZtMessage::storeContentXML() {
  if (m_content) storeXML("content", *m_content);
}

void ZtMessage::restoreContentXML() {
  // Only into a content the caller has set: the element does not name the
  // content's class by number.
  if (m_content) restoreXML("content", *m_content);
}
