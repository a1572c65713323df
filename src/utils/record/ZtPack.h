#ifndef ZT_PACK_H
#define ZT_PACK_H

// ZtPack: the record base.  Every record of the library derives from it,
// names itself by a type number (type) and an XML element name (typeXML),
// and writes and reads its fields in two forms:
//
//   binary  version word 00 00 00 01, then items: a 16-bit tag, a 16-bit
//           kind (ZtPackKind) and the value, all numbers big-endian.
//   XML     an indented text: <version>1</version>, then an
//           <object type = 'name'> block with one element per field.
//
// The XML form never writes what a reader cannot give back.  Texts go in
// with & < > and " as entities and a carriage return as &#13; (a raw one
// would read back as a line feed); everything else passes as it is.  A
// text that XML 1.0 cannot hold at all (NUL or another character below
// 0x20 other than tab, line feed and carriage return; bytes that are not
// well-formed UTF-8, or that encode U+FFFE, U+FFFF or a surrogate) makes
// the whole form fail: packXML leaves the buffer empty and xmlError()
// names the field, archiveXML writes nothing.  The binary form carries
// every text as it is.  The dumps (showXML) are for people: they write
// such bytes as \xHH and never fail on them.
//
// Adding a record
// ---------------
// Three edits:
//
//  1. The row.  A record's identity is one row of the record list,
//     ZT_RECORD_TYPES in ZtRecordTypes.h, kept in number order:
//
//       X(Work, 14, "work", ZtWork, Content)
//
//     with its type number and XML name exactly as they travel (never
//     renumber, never reuse), and Content when a message may bring it as
//     its content, Inner when it travels only inside other records.  Its
//     number and name go by hand into the registry test's wire list too,
//     which fails until they do.
//  2. The class, in the folder of its area: a header and a source (the
//     source in its block of src/CMakeLists.txt), answering type() and
//     typeXML() from its row with ZT_RECORD(Work); its header goes into
//     common/ZtRecordClasses.h, without which the registry's factory does
//     not compile.  A typed list or hash with nothing of its own is one
//     line after its element's class, ZT_RECORD_LIST(WorkList, ZtWork) or
//     ZT_RECORD_HASH(WorkHash, ZtWork) (ZtList.h, ZtHash.h), and has no
//     field table.
//  3. Its field table, below.
//
// The registry, the registry test and the record fuzzers then cover it
// without further lists.  An abstract record that answers a number of its
// own goes into ZT_ABSTRACT_RECORD_TYPES instead of the rows.
//
// A record states its fields once, in a field table (ZtFieldTable.h); the
// binary and XML encoders and decoders and the copy all come from it:
//
//   class ZtWork : public ZtPack {
//    public:
//     ZT_RECORD(Work)
//     void copy(const ZtWork& o) { fields().copy(*this, o); }
//     ZT_PACK_FIELDS(ZtWork, ZtPack)
//    private:
//     ZtString m_name;
//     int m_subid = -1;
//     ZtStatus m_status;
//   };
//
//   // Tags and kinds are written to the wire: never renumber them.
//   const ZtFieldTable<ZtWork>& ZtWork::fields() {
//     static const ZtFieldTable<ZtWork> t{
//         {1, "name",   &ZtWork::m_name},     // encoded first
//         {2, "sub_id", &ZtWork::m_subid},
//         {4, "status", &ZtWork::m_status},   // nested record, kind 4
//     };
//     return t;
//   }
//
// The member's C++ type picks the kind: int 1, char 2, ZtString 3, any
// ZtPack (lists and hashes included) 4, float 5, unsigned char 6,
// long long 7.  Rows are encoded in table order, in both forms; decoding
// goes straight to the rows of the item's tag, so items may come in any
// order.  Two rows may share a tag when their kinds differ or, for nested
// records, their type numbers differ: each item goes to the one row that
// takes it.  A negative tag keeps a row out of the binary form, a null name
// out of the XML form; ZT_FIELD_NOCOPY keeps it out of copy, so a field that
// never travels but is copied is {-1, nullptr, &Cls::m_field}.  A row
// marked ZT_FIELD_NODEF is copied but is not part of the record's
// definition: copyDefinition passes over it (ZtJob::base).  A record
// built on another record names that record as the macro's second
// argument: the base's fields are encoded and decoded first (its copy
// calls the base's copy first, too).
//
// Odd needs are hooks, not second lists: ZtFieldTable<Cls>::Row::hook puts
// member functions of the record at a row (a record pointer created only
// when the input names it, a value kept in another shape); _decoded()
// recomputes derived fields once a record has been decoded from either
// form.  Records with wholly custom forms (the list and hash records)
// override encode/decode themselves and use store, restore, _readtag and
// _yank below directly.
//
// Decoding in place: decode and decodeXML set only the fields that the
// input names; callers decode into freshly built records.

#include "utils/base/ZtBase.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtRecordTypes.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

class ZtPackObj;
class ZtError;

// Kind codes of the binary form.  Written to the wire: never renumber.
enum ZtPackKind {
  ZT_PACK_INT = 1,     // signed 32-bit
  ZT_PACK_CHAR = 2,    // one byte
  ZT_PACK_STRING = 3,  // 32-bit length, then the bytes
  ZT_PACK_OBJECT = 4,  // nested record: type, length, items
  ZT_PACK_FLOAT = 5,   // IEEE-754 single precision bit pattern
  ZT_PACK_BYTE = 6,    // unsigned byte
  ZT_PACK_LONG = 7     // signed 64-bit
};

// Records nested deeper than this below the record being decoded are
// damage: the rest of the record holding them is dropped.
constexpr int ZT_PACK_MAX_NESTING = 64;

// Largest byte count a record's buffer may reach; lengths on the wire are
// signed 32-bit.
constexpr long long ZT_PACK_MAX_BYTES = 0x7FFFFFFFLL - 1;

// Byte order helpers.  The readers take any byte position (no alignment).
uint64_t htonll(uint64_t host);

inline short _rc_int16(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<short>(static_cast<uint16_t>((u[0] << 8) | u[1]));
}

inline int _rc_int32(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  uint32_t v = (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
  return static_cast<int>(v);
}

inline long long _rc_int64(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | u[i];
  return static_cast<long long>(v);
}

// ZtPackCursor: borrowed bytes being decoded and the item read last.  Every
// read checks `left` first; the bytes are never written.  It lives on the
// stack of the call that decodes one record's items (_unpack), and the
// record points at it only while that call runs.
struct ZtPackCursor {
  const char* at = nullptr;  // next byte to read
  int left = 0;              // bytes from `at` to the end
  int tag = 0;               // the current item's tag and kind
  int kind = 0;
  bool taken = false;        // a field took the current item
  void advance(int n) {
    at += n;
    left -= n;
  }
};

class ZtPack : public ZtBase {
 public:
  ZtPack() = default;
  // A copy starts with no buffer and no decode state; assignment keeps the
  // target's own buffer and state.  Derived records copy their fields.
  ZtPack(const ZtPack&);
  ZtPack& operator=(const ZtPack&);
  ~ZtPack() override {
    if (m_packCapacity > 0) _clearOwned();
  }

  int type() const override;  // ZtType::Pack
  virtual void encode() = 0;
  // Called once for every item read: takes the current item into the field
  // whose tag, kind (and nested type) match, if any.
  virtual void decode() = 0;
  virtual const char* typeXML() const;  // ZtTypeXML::Pack
  virtual void encodeXML() = 0;
  virtual void decodeXML() = 0;
  // Called after this record has been decoded from either form; records
  // with derived fields recompute them here.  Does nothing by default.
  virtual void _decoded() {}

  // --- binary encoding (called from encode) -------------------------------
  void store(short tag, int value);
  void store(short tag, char value);
  void store(short tag, const ZtString& value);
  void store(short tag, const char* text);
  void store(short tag, ZtPack& record);
  void store(short tag, float value);
  void store(short tag, unsigned char value);
  void store(short tag, long long value);

  // Empties the buffer (keeping its allocation), appends the version word,
  // calls encode.  On success packContents/packSize give the bytes.  When
  // the encoding would exceed ZT_PACK_MAX_BYTES the buffer is left empty
  // (packSize 0) and false is answered.
  bool pack();
  char* packContents() const { return m_packBuffer; }
  int packSize() const { return m_packLength; }
  // The items without a version word (a nested record's bytes).
  bool _package();
  void _tag(short tag, short kind);
  // Appends n bytes; nothing for a null pointer or n <= 0.  False (and
  // nothing appended) when the buffer would pass ZT_PACK_MAX_BYTES.
  bool _store(const char* bytes, int n);
  // Releases an owned buffer; length and capacity become 0.  A record
  // that owns none (every record being decoded, as a rule) is reset in
  // place without a call.
  void _clear() {
    if (m_packCapacity > 0) return _clearOwned();
    m_packBuffer = nullptr;
    m_packLength = 0;
    m_packHoldsSecret = false;
    m_packForm = kNoForm;
  }

  // --- binary decoding ------------------------------------------------------
  // Decodes a packed record into this one.  0 decoded (also when items were
  // skipped or dropped), 1 fewer than 4 bytes, 2 version word only,
  // 3 version word other than 1.  The bytes are borrowed, never kept.
  int unpack(const char* bytes, int size);
  // Decodes items without a version word into this record; returns 0.
  int _unpack(const char* bytes, int size);
  // Reads the next item head; false when fewer than 4 bytes remain (and
  // outside decoding).
  bool _readtag() {
    ZtPackCursor* in = m_packIn;
    if (!in || in->left < 4) return false;
    in->tag = _rc_int16(in->at);
    in->kind = _rc_int16(in->at + 2);
    in->taken = false;
    in->advance(4);
    return true;
  }
  // Each restore takes the current item only when its tag and kind (and,
  // for records, nested type) match and it is not yet taken.  A value that
  // does not fit drops the rest of this record; the target is unchanged.
  // Outside decoding they do nothing.
  void restore(short tag, int& target);
  void restore(short tag, char& target);
  // A string item of length 0 is taken and leaves the target unchanged.
  void restore(short tag, ZtString& target);
  // Decodes on top of the target's current values.
  void restore(short tag, ZtPack& target);
  // restore(tag, target) for a target whose class is exactly N (a member
  // declared as N, a list element made as N), once the caller has matched
  // the current item's tag and kind and no field has taken it: the type
  // check, the item loop and _decoded are called on N directly.
  template <class N>
  void _takeRecord(N& target) {
    _takeNested(target.N::type(), [&target](const char* bytes, int n) { _unpackRecord(target, bytes, n); });
  }
  void restore(short tag, float& target);
  void restore(short tag, unsigned char& target);
  void restore(short tag, long long& target);
  // The value of the current item, whose tag and kind the caller has
  // matched and which no field has taken: read into the target and marked
  // taken, or, when it does not fit, the rest of the record dropped.
  // Called only while decoding (from decode()).
  void _take(int& target) {
    ZtPackCursor& in = *m_packIn;
    if (in.left < 4) return _drop();
    target = _rc_int32(in.at);
    in.advance(4);
    in.taken = true;
  }
  void _take(char& target) {
    ZtPackCursor& in = *m_packIn;
    if (in.left < 1) return _drop();
    target = in.at[0];
    in.advance(1);
    in.taken = true;
  }
  void _take(unsigned char& target) {
    ZtPackCursor& in = *m_packIn;
    if (in.left < 1) return _drop();
    target = static_cast<unsigned char>(in.at[0]);
    in.advance(1);
    in.taken = true;
  }
  void _take(float& target) {
    ZtPackCursor& in = *m_packIn;
    if (in.left < 4) return _drop();
    uint32_t bits = static_cast<uint32_t>(_rc_int32(in.at));
    std::memcpy(&target, &bits, 4);
    in.advance(4);
    in.taken = true;
  }
  void _take(long long& target) {
    ZtPackCursor& in = *m_packIn;
    if (in.left < 8) return _drop();
    target = _rc_int64(in.at);
    in.advance(8);
    in.taken = true;
  }
  void _take(ZtString& target) {
    ZtPackCursor& in = *m_packIn;
    if (in.left < 4) return _drop();
    int n = _rc_int32(in.at);
    if (n < 0 || n > in.left - 4) return _drop();
    in.advance(4);
    // copy(bytes, n) keeps the target's secure flag.
    if (n > 0) target.copy(in.at, n);
    in.advance(n);
    in.taken = true;
  }
  // Skip step after each decode: passes over an untaken item of kind 1 to
  // 6, ends the record at an untaken item of any other kind.
  void _yank() {
    if (m_packIn && !m_packIn->taken) _yankItem();
  }
  // Reads the items left to read: for each, decode() then _yank().
  // Records made from a field table do the same without a virtual call
  // per item.
  virtual void _decodeItems();
  // Skips a kind-4 item of that tag without decoding it.
  void trashObj(short tag);
  // _unpack for a record whose class is exactly N, with N's item loop and
  // _decoded called directly.
  template <class N>
  static void _unpackRecord(N& r, const char* bytes, int size);
  // The current item's value at `at` (left bytes from there) taken into a
  // record of exactly class N that reads only scalar fields of its own, so
  // that nothing it reads can nest further: the checks of restore(tag,
  // target), then N's item loop over the record's bytes.  Answers the
  // bytes taken, kOtherRecord when the caller must take the general steps
  // (another record type, or an N that may nest), kCut when the rest of
  // the outer record is to be dropped.
  static constexpr int kOtherRecord = -1;
  static constexpr int kCut = -2;
  template <class N>
  static int _takeFlat(N& target, const char* at, int left);
  // Writes every byte of the buffer to standard output as a character and
  // a blank, then a line end.  When the buffer holds secrets (see secure())
  // it shows instead the masked form (see _maskedCopy()) of the record in
  // the form the buffer holds, and nothing while it holds no finished
  // encoding.  Decoding never uses the buffer.
  void _debug_print();

  // --- XML form (ZtPackXML.cpp) ----------------------------------------------
  // Builds the record's XML text in the buffer (packContents, packSize),
  // with a zero byte after it that packSize does not count.  Left empty
  // when the text would exceed ZT_PACK_MAX_BYTES, and when a text or char
  // field, its own or a nested record's, holds what XML cannot carry (see
  // above); xmlError() then names that field.
  void packXML();
  // The outcome of the last packXML on this thread: number -1 when it
  // wrote its text or failed only for its size, ZtErr::XmlText with the
  // values FIELD (the element name) and RECORD (the XML name of the record
  // holding it) when a text refused.  Defined with the error table
  // (utils/diag/ZtError.cpp), which stands above the record base.
  static ZtError xmlError();
  // The same as plain texts: false when the last packXML refused nothing.
  static bool _xmlRefusal(ZtString& field, ZtString& record);
  // Each storeXML appends one element line at the current depth: scalar
  // values as text with & < > and " replaced by entities and a carriage
  // return by &#13; (a flag as 1 or 0, a zero char as an empty element, a
  // float as "%f"); a nested record as its object block one level deeper.
  // A text that XML cannot carry fails the encoding (see packXML).
  void storeXML(const ZtString& name, const ZtString& value);
  void storeXML(const ZtString& name, const char* text);
  void storeXML(const ZtString& name, int value);
  void storeXML(const ZtString& name, long long value);
  void storeXML(const ZtString& name, unsigned char value);
  void storeXML(const ZtString& name, char value);
  void storeXML(const ZtString& name, float value);
  void storeXML(const ZtString& name, ZtPack& record);
  // Each restoreXML sets the target from the current node's element of
  // that name and leaves it unchanged when there is none.
  void restoreXML(const ZtString& name, ZtString& target);
  void restoreXML(const ZtString& name, int& target);
  void restoreXML(const ZtString& name, long long& target);
  void restoreXML(const ZtString& name, unsigned char& target);
  void restoreXML(const ZtString& name, char& target);
  void restoreXML(const ZtString& name, float& target);
  void restoreXML(const ZtString& name, ZtPack& record);
  // Parses the text and decodes the record.  0 decoded (or no object),
  // 1 no version element, 3 version not 1, 4 not well-formed XML (also
  // objects nested deeper than ZT_PACK_MAX_NESTING), 5 no parser.
  int unpackXML(const char* text, int size);
  // Decodes this record from a parse node (nothing for null); returns 0.
  int _unpackXML(ZtPackObj* node);
  // A nested record's object block, without the version element.
  void _packageXML();
  // Appends the object block at the current depth.
  void _xmlObject();
  // Appends text, keeping a zero byte after it; nothing for a null pointer
  // or n <= 0.
  void _storeXML(const char* text, int n) {
    if (!text || n <= 0) return;
    if (m_packCapacity - m_packLength > n) {
      std::memcpy(m_packBuffer + m_packLength, text, static_cast<size_t>(n));
      m_packLength += n;
      m_packBuffer[m_packLength] = 0;
    } else {
      _growXML(text, n);
    }
  }
  // packXML, then the text and a line end on standard output.  Bytes that
  // the XML form refuses are shown as \xHH instead (a form for people,
  // not for reading back).  The buffer keeps the text shown; a record
  // holding secrets shows its masked form.
  void showXML();

  // --- secrets
  // A record that holds secrets (passwords, keys) marks itself secure in
  // its constructors.  Its buffer, and the buffer of every record it is
  // encoded into, is then zeroed over its whole capacity before it is
  // reused or released, and the dumps above show the masked form.  The
  // encodings themselves are unchanged.
  bool secure() const { return m_packSecure; }
  // True while the buffer holds an encoding that includes secrets.
  bool _holdsSecret() const { return m_packSecure || m_packHoldsSecret; }
  // For dumps: a new copy of this record with every secret replaced by a
  // mask, owned by the caller; null (the default) when the record has no
  // secrets of its own.  Records nested in a dumped record are shown
  // through their copies too.
  virtual ZtPack* _maskedCopy() const;

  // Test seam: when set, called with every owned buffer just before it is
  // released (after any wipe).  Returns the hook it replaces.
  using ReleaseHook = void (*)(const char* buffer, int capacity);
  static ReleaseHook _setReleaseHook(ReleaseHook hook);

  // Archive files hold exactly the binary or the XML form of this record.
  // archive/archiveXML answer the bytes written, 0 when the record cannot
  // be encoded (the file is then left as it was) or the file cannot be
  // opened or a write, flush or close fails; recover/recoverXML decode in
  // place and answer the length read (XML: the text plus 15), 0 on failure.
  // Files are a layer above records: these four are defined with the
  // archive helpers (utils/files/ZtArchive.cpp), so the record layer
  // includes and calls nothing of the files layer.
  int archive(const ZtString& path);
  int archiveXML(const ZtString& path);
  int recover(const ZtString& path);
  int recoverXML(const ZtString& path);

  // Buffer size for holding `need` bytes: need * 4 + 16 below
  // kLargeBuffer, need * 1.5 from there, computed in 64 bits and capped at
  // ZT_PACK_MAX_BYTES + 1; -1 when need itself is beyond ZT_PACK_MAX_BYTES.
  static long long _growth(long long need);
  static constexpr long long kLargeBuffer = 1 << 20;

  // The item being decoded: its tag and kind (0 outside decoding), and
  // whether a field took it (after decoding: whether the last item read
  // was taken).
  int currentTag() const { return m_packIn ? m_packIn->tag : 0; }
  int currentKind() const { return m_packIn ? m_packIn->kind : 0; }
  bool taken() const { return m_packIn ? m_packIn->taken : m_packTaken; }
  // The cursor of the decoding under way; null outside decoding.
  ZtPackCursor* _cursor() const { return m_packIn; }

 protected:
  // Decode state, open to containers and to records with hooks.
  // While decoding: marks the current item taken or not.
  void taken(bool t) {
    if (m_packIn) m_packIn->taken = t;
  }
  // The bytes left to read (null and 0 outside decoding).
  const char* readPosition() const { return m_packIn ? m_packIn->at : nullptr; }
  int remaining() const { return m_packIn ? m_packIn->left : 0; }
  // Moves the read position on by n bytes (n <= remaining()).
  void _advance(int n) {
    if (m_packIn) m_packIn->advance(n);
  }
  // Ends this record's decoding: nothing more is read.
  void _drop();
  ZtPackObj* currentNode() const { return m_packNode; }
  int depth() const { return m_packDepth; }
  // Records with secrets call secure(true) in their constructors.
  void secure(bool s) { m_packSecure = s; }

 private:
  // _yank for an untaken item.
  void _yankItem();
  // _clear for a record that owns its buffer.
  void _clearOwned();
  // Takes the current kind-4 item, once its tag and kind are matched and
  // no field has taken it, when it holds a record of the given type:
  // decode(bytes, n) reads the record's n bytes.  Another type is left
  // untaken, for a later field of the same tag; a cut or too deeply
  // nested record ends the reading.
  template <class Decode>
  void _takeNested(int type, Decode decode) {
    ZtPackCursor& in = *m_packIn;
    if (in.left < 8) return _drop();
    if (_rc_int32(in.at) != type) return;
    int n = _rc_int32(in.at + 4);
    if (n < 0 || n > in.left - 8) return _drop();
    if (s_unpackNesting > ZT_PACK_MAX_NESTING) return _drop();
    decode(in.at + 8, n);
    in.advance(8 + n);
    in.taken = true;
  }

  // Depth of _unpack calls on this thread: a record that contains itself
  // through lists must not recurse without bound.
  static inline thread_local int s_unpackNesting = 0;
  struct NestingGuard {
    NestingGuard() { ++s_unpackNesting; }
    ~NestingGuard() { --s_unpackNesting; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
  };
  // Points the record at a cursor while it reads, and back at the outer
  // one (null outside decoding) however its decode ends.
  struct Reading {
    ZtPack& record;
    ZtPackCursor* outer;
    Reading(ZtPack& r, ZtPackCursor* c) : record(r), outer(r.m_packIn) { r.m_packIn = c; }
    ~Reading() {
      record.m_packTaken = record.m_packIn->taken;
      record.m_packIn = outer;
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
  };
  // What the owned buffer holds, for the masked dumps.
  enum Form : unsigned char { kNoForm, kPacked, kItems, kXML, kXMLBlock, kXMLShown };

  bool _reserve(long long need);
  void _release(char* buffer, int capacity) const;
  // Zeroes what a reused buffer that held secrets holds and starts a new
  // encoding.
  void _begin();
  // When the buffer holds secrets: zeroes it from byte `from` to its
  // capacity (bytes an encoding gives up).
  void _wipeFrom(int from);
  void _encodeForm(Form form);
  // The masked form of what the buffer holds, in a secure string.
  ZtString _maskedDump();
  // Appends n bytes (n > 0) as _store does, copying in place when the
  // owned buffer has room already.
  void _put(const char* bytes, int n) {
    if (m_packCapacity - m_packLength >= n) {
      std::memcpy(m_packBuffer + m_packLength, bytes, static_cast<size_t>(n));
      m_packLength += n;
    } else {
      _store(bytes, n);
    }
  }
  // An item head followed by a 32-bit value, in one append.
  void _putHead(short tag, short kind, int v);
  void _putInt32(int v);
  // Encodes record's items straight into this buffer, lending it to the
  // record while its encode runs; with xml, its object block.  Returns
  // false when the record's encoding did not fit.
  bool _storeNested(ZtPack& record, bool xml);
  // _storeXML when the buffer must grow first.
  void _growXML(const char* text, int n);
  void _xmlTabs();
  void _xmlScalar(const ZtString& name, const char* text, int n);
  // packXML with refused bytes shown as \xHH: showXML's text.
  void _showXMLForm();
  const ZtString* _xmlVariable(const ZtString& name) const;

  // The encoding this record writes: an owned buffer (capacity > 0), or
  // one lent by the record it is being encoded into.  Decoding never
  // touches it: it reads through m_packIn.  Bytes of an encoding with
  // secrets lie within its length and one byte more (see _begin).
  char* m_packBuffer = nullptr;
  ZtPackCursor* m_packIn = nullptr;  // while decoding binary items
  ZtPackObj* m_packNode = nullptr;   // while decoding XML
  int m_packLength = 0;          // bytes held
  int m_packCapacity = 0;        // 0 when nothing is owned
  short m_packDepth = 0;         // XML indentation while encoding
  bool m_packTaken = false;      // the last item decoded was taken
  bool m_packFailed = false;     // an append did not fit
  bool m_packSecure = false;      // the record holds secrets
  bool m_packHoldsSecret = false; // the buffer holds a secure record's bytes
  Form m_packForm = kNoForm;

  // Makes a nested record secure while it is encoded into a buffer that
  // holds secrets.
  class SecureScope {
   public:
    SecureScope(ZtPack& record, bool secure);
    ~SecureScope();
    SecureScope(const SecureScope&) = delete;
    SecureScope& operator=(const SecureScope&) = delete;

   private:
    ZtPack& m_record;
    bool m_was;
  };

  // Above 0 while a masked dump is being encoded on this thread.
  static thread_local int s_masking;
  friend struct ZtPackMaskingGuard;
  // Above 0 while showXML's text is being encoded on this thread.
  static thread_local int s_showing;
  friend struct ZtPackShowingGuard;
};

// The item loop of N itself when N declares a field table (ZT_PACK_FIELDS
// gives it _decodeTable), its _decodeItems otherwise; its _decoded
// directly where it is open to the record base, through the virtual call
// where N keeps it protected.
namespace zt_pack_detail {
template <class N, class = void>
struct OwnTable : std::false_type {};
template <class N>
struct OwnTable<N, std::enable_if_t<std::is_same<decltype(&N::_decodeTable), void (N::*)()>::value>>
    : std::true_type {};
template <class N, class = void>
struct OpenDecoded : std::false_type {};
template <class N>
struct OpenDecoded<N, decltype(std::declval<N&>().N::_decoded())> : std::true_type {};
// N's _decoded is the record base's empty one.
template <class N, class = void>
struct BaseDecoded : std::false_type {};
template <class N>
struct BaseDecoded<N, std::enable_if_t<std::is_same<decltype(&N::_decoded), void (ZtPack::*)()>::value>>
    : std::true_type {};
}  // namespace zt_pack_detail

template <class N>
int ZtPack::_takeFlat(N& target, const char* at, int left) {
  if constexpr (!zt_pack_detail::OwnTable<N>::value) {
    return kOtherRecord;
  } else {
    if (!N::_flatFields()) return kOtherRecord;
    if (left < 8) return kCut;
    if (_rc_int32(at) != target.N::type()) return kOtherRecord;
    const int n = _rc_int32(at + 4);
    if (n < 0 || n > left - 8) return kCut;
    if (s_unpackNesting > ZT_PACK_MAX_NESTING) return kCut;
    ZtPack& w = target;
    w._clear();
    // Its items hold no records and no hooks: the nesting count, which
    // only a nested record or a hook reads, is left as it is.
    ZtPackCursor in;
    in.at = at + 8;
    in.left = n;
    {
      Reading reading(w, &in);
      N::fields().decodeItems(target, in);
    }
    if constexpr (zt_pack_detail::BaseDecoded<N>::value) {
      target.N::_decoded();
    } else {
      // A _decoded of its own runs one level down, as it would otherwise.
      NestingGuard guard;
      w._decoded();
    }
    return 8 + n;
  }
}

template <class N>
void ZtPack::_unpackRecord(N& r, const char* bytes, int size) {
  ZtPack& w = r;
  // Decoding leaves no buffer behind: an owned one is released first.
  w._clear();
  NestingGuard guard;
  // Nested records normally stop one level earlier, in _takeNested; this
  // bounds decoders that call _unpack on a content record themselves.
  if (s_unpackNesting > ZT_PACK_MAX_NESTING + 1) return;
  ZtPackCursor in;
  in.at = bytes;
  in.left = bytes && size > 0 ? size : 0;
  {
    Reading reading(w, &in);
    if constexpr (zt_pack_detail::OwnTable<N>::value)
      r._decodeTable();
    else
      r.N::_decodeItems();
  }
  if constexpr (zt_pack_detail::OpenDecoded<N>::value)
    r.N::_decoded();
  else
    w._decoded();
}

#endif
