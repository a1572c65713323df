#ifndef ZT_MESSAGE_H
#define ZT_MESSAGE_H

#include <memory>

#include "common/messaging/ZtMessageTags.h"
#include "utils/base/ZtBaseList.h"
#include "utils/base/ZtString.h"
#include "utils/net/ZtAddress.h"
#include "utils/net/ZtMacAddress.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"

// The record class of each row of ZT_RECORD_TYPES: ZtRecordOf<ZtJobList>
// has type 5 and content true (a message brings it as content).  A class
// without a row has none, so that reading a content as it does not compile.
template <class C>
struct ZtRecordOf;
#define ZT_RECORD_OF_(Name, number, xml, Class, Use)                              \
  class Class;                                                                    \
  template <>                                                                     \
  struct ZtRecordOf<Class> {                                                      \
    static constexpr int type = number;                                           \
    static constexpr bool content = ZtRecordUse::Use == ZtRecordUse::Content;     \
  };
ZT_RECORD_TYPES(ZT_RECORD_OF_)
#undef ZT_RECORD_OF_

// Whether ZtMessage::contentAs looks at the envelope's content type.
enum class ZtContentLabel { Checked, Ignored };

// The envelope of every exchange with a supervisor, a worker or a waiting
// job process (record type 7, XML "message"; never itself content): a tag
// (request or reply code), the sender's identity, its protocol version and
// at most one record as content.
//
// Binary form, items in this order (tag, kind, field; XML element):
//   1 int     tag           "tag"
//   2 string  user          "user"
//   5 string  domain        "domain"
//   6 object  MAC address   "mac_address"   (a ZtMacAddress, type 155)
//   4 int     content type  "content_type"
//   3 object  content       "content"       (only when there is content)
//   7 int     version       "version"
//   8 string  zeft domain   "zeft_domain"
//   9 string  zeft region   "zeft_region"
// The address is the peer the message came from; it is set by the receiver
// and neither travels nor is copied.
//
// Content ownership: a message owns the content that decoding created and
// deletes it with itself or with clear(), and so the content handed over
// as a std::unique_ptr.  A caller lends a record of its own with
// content(&record) and takes it back with content(nullptr) before the
// message goes away (inside the library: a ZtLentContent guard does both);
// a caller that keeps a received content takes the pointer and then calls
// release().
//
// The identity fields (user, domain, MAC address) are the sender's own
// claim; nothing in the library grants or refuses anything on them.
class ZtMessage : public ZtPack {
 public:
  // Tag 0 (or tag), version 530, content type 0, no content, blank
  // addresses, empty texts.
  ZtMessage();
  explicit ZtMessage(int tag);
  // Copies everything but the address and the content's data: a source
  // with content gives an empty record of the same type (and the debug
  // line "ERROR: using message copy").
  ZtMessage(const ZtMessage& other);
  ZtMessage& operator=(const ZtMessage& other);
  // Deletes the content (see clear()).
  ~ZtMessage() override;
  void copy(const ZtMessage& other);

  ZT_RECORD(Message)

  int tag() const { return m_tag; }
  void tag(int t) { m_tag = t; }
  int version() const { return m_version; }
  void version(int v) { m_version = v; }
  const ZtString& user() const { return m_user; }
  void user(const ZtString& u) { m_user = u; }
  const ZtString& domain() const { return m_domain; }
  void domain(const ZtString& d) { m_domain = d; }
  const ZtString& zeftdomain() const { return m_zeftdomain; }
  void zeftdomain(const ZtString& d) { m_zeftdomain = d; }
  const ZtString& zeftregion() const { return m_zeftregion; }
  void zeftregion(const ZtString& r) { m_zeftregion = r; }
  const ZtAddress& address() const { return m_address; }
  void address(const ZtAddress& a) { m_address = a; }
  const ZtMacAddress& macaddress() const { return m_macaddress; }
  void macaddress(const ZtMacAddress& m) { m_macaddress = m; }
  int contenttype() const { return m_contenttype; }
  // Set by the server that received the message, never sent: the largest
  // count stated by a list whose elements were left out as beyond its
  // limit (ZtStreamDecoder::capLists); 0 when nothing was left out.
  long long cutList() const { return m_cutList; }
  void cutList(long long count) { m_cutList = count; }

  // The content, or null.  The message keeps it.
  ZtPack* content() const { return m_content; }
  // The content as a record of class T, or null: only when the envelope's
  // content type is T's type number, the content's own type() is that
  // number too, and the content is a T.  The one way to read a received
  // content as a given record: a reply whose envelope says one type and
  // whose record is another is never read as either.  With
  // ZtContentLabel::Ignored the envelope's content type is not looked at
  // (for rules that go by the record alone, such as reading an error
  // reply's error).  T must be a record that a message brings as content.
  // The message keeps the content.
  template <class T>
  T* contentAs(ZtContentLabel label = ZtContentLabel::Checked) const {
    static_assert(ZtRecordOf<T>::content, "a message never brings this record as content");
    constexpr int type = ZtRecordOf<T>::type;
    if (m_content == nullptr || m_content->type() != type) return nullptr;
    if (label == ZtContentLabel::Checked && m_contenttype != type) return nullptr;
    return dynamic_cast<T*>(m_content);
  }
  // Makes record the content without deleting the previous one; a record
  // sets the content type to its type(), null leaves the content type.
  void content(ZtPack* record);
  // The same, handing record to the message: it deletes it with itself or
  // with clear().  (To lend a record instead, use ZtLentContent.)
  void content(std::unique_ptr<ZtPack> record) { content(record.release()); }
  // Forgets the content without deleting it; the content type stays.
  void release() { m_content = nullptr; }
  // Deletes the content and forgets it; the content type stays.  A
  // content decoded into the caller's record (ZtContentInto) is only
  // forgotten.
  void clear();

  // The content registry: a new empty record, owned by the caller, for a
  // type number that a message may carry as content; null (and the debug
  // line "trying to decode unregistered class: <n>") for any other.
  static ZtPack* mapobj(int type);

  // Decodes the current item into *place when it is an object item of the
  // given tag: the registry builds the record its type number names, which
  // then reads its own items.  An unregistered type, or a content header or
  // length that does not fit the bytes left, ends the message's decoding.
  virtual void restoreptr(short tag, ZtPack*& place);

  ZT_PACK_FIELDS(ZtMessage, ZtPack)

 private:
  void storeContent();
  void restoreContent();
  void storeContentXML();
  void restoreContentXML();

  int m_tag;
  ZtAddress m_address;
  ZtMacAddress m_macaddress;
  ZtString m_user;
  ZtString m_domain;
  ZtString m_zeftdomain;
  ZtString m_zeftregion;
  int m_version;
  int m_contenttype;
  ZtPack* m_content;
  // A record of the caller's that a received content of its type is
  // decoded into (ZtContentInto); never deleted, not copied.
  ZtPack* m_into = nullptr;
  long long m_cutList = 0;
  friend class ZtContentInto;
};

// Lends a record to a message as its content for the guard's life and
// takes it back when the guard goes, on every way out of the scope, so
// that the message never deletes the caller's record.  A null record lends
// nothing.  The message must outlive the guard.
class ZtLentContent {
 public:
  ZtLentContent(ZtMessage& message, ZtPack* record) : m_message(message), m_record(record) {
    if (m_record != nullptr) m_message.content(m_record);
  }
  ~ZtLentContent() {
    if (m_record != nullptr && m_message.content() == m_record) m_message.release();
  }
  ZtLentContent(const ZtLentContent&) = delete;
  ZtLentContent& operator=(const ZtLentContent&) = delete;

 private:
  ZtMessage& m_message;
  ZtPack* m_record;
};

// Lends a record to a message for the guard's life as the record a
// received content of its type is decoded into, in place of a new record
// from the registry: the message then holds it as its content but never
// owns it (clear() and the message's destructor only forget it), and
// decoding adds to what it holds, as every record's does.  Contents of
// other types are made as usual.  When the guard goes, on every way out of
// the scope, the message forgets the record.  The message must outlive the
// guard.
class ZtContentInto {
 public:
  ZtContentInto(ZtMessage& message, ZtPack& record) : m_message(message), m_record(record) {
    m_message.m_into = &m_record;
  }
  ~ZtContentInto() {
    if (m_message.content() == &m_record) m_message.release();
    m_message.m_into = nullptr;
  }
  ZtContentInto(const ZtContentInto&) = delete;
  ZtContentInto& operator=(const ZtContentInto&) = delete;

 private:
  ZtMessage& m_message;
  ZtPack& m_record;
};

// An ordered list of owned messages; not a record.
class ZtMessageList : public ZtBaseList<ZtMessage> {};

#endif
