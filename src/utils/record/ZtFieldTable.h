#ifndef ZT_FIELD_TABLE_H
#define ZT_FIELD_TABLE_H

// ZtFieldTable<R>: the one list of a record's fields from which its binary
// and XML encoders and decoders and its copy are made.  See ZtPack.h for
// how a record declares one.

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"

// The copy column of a row: ZT_FIELD_NOCOPY rows are passed over by
// copy() and copyDefinition(); ZT_FIELD_NODEF rows are copied by copy() but
// are not part of the record's definition, which copyDefinition() copies.
enum ZtFieldCopy { ZT_FIELD_COPY, ZT_FIELD_NOCOPY, ZT_FIELD_NODEF };

template <class R>
class ZtFieldTable {
 public:
  class Row {
   public:
    // A member of the record.  Its type picks the kind: int, char,
    // ZtString, float, unsigned char, long long, or any ZtPack.  A negative
    // tag keeps the row out of the binary form, a null name out of XML.
    template <class M>
    Row(short tag, const char* name, M R::*member, ZtFieldCopy copy = ZT_FIELD_COPY)
        : m_tag(tag), m_name(name), m_copy(copy != ZT_FIELD_NOCOPY),
          m_definition(copy == ZT_FIELD_COPY), m_access(std::make_shared<Member<M>>(member)) {
      m_decoder.kind = Member<M>::kKind;
      m_decoder.access = m_access.get();
      Member<M>::place(m_decoder, member);
    }

    // Member functions of the record placed at this row, for a field with
    // needs of its own.  `restore` is called for every item of the row's
    // tag that no earlier row took, and takes it (or leaves it) by the
    // record base's rules; `storeXML` and `restoreXML` are called at the
    // row's place in the XML form and handle their own element names;
    // `copy` copies the field.  Any may be null.
    static Row hook(short tag, const char* name, void (R::*store)(),
                    void (R::*restore)(), void (R::*storeXML)(),
                    void (R::*restoreXML)(), void (R::*copy)(const R&) = nullptr) {
      return Row(tag, name, std::make_shared<Hook>(store, restore, storeXML, restoreXML, copy));
    }

    short tag() const { return m_tag; }
    const ZtString& name() const { return m_name; }

    // For code that shows a record's fields by name (language bindings):
    // the row's kind (ZT_PACK_INT ... ZT_PACK_OBJECT; 0 for a hook), the
    // member's type (void for a hook) and the member itself in r (null for
    // a hook).  The caller casts the member to the type it was told.
    int kind() const { return m_decoder.kind; }
    const std::type_info& type() const { return m_access->type(); }
    void* member(R& r) const { return m_access->address(r); }

   private:
    friend class ZtFieldTable;

    struct Access;

    // The binary decoding of a row without a virtual call: the kind it
    // takes and the member, held by its type (kind 0: a hook's restore).
    struct Decoder {
      int kind = 0;
      union {
        int R::*i;
        char R::*c;
        ZtString R::*s;
        float R::*f;
        unsigned char R::*u;
        long long R::*l;
      } member{};
      // Kind 4: the nested record of r, and the decoding of the current
      // item into it through its exact class.
      ZtPack& (*nested)(R& r, const Access* access) = nullptr;
      void (*take)(R& r, const Access* access) = nullptr;
      void (R::*hook)() = nullptr;
      void (R::*storeHook)() = nullptr;  // kind 0: a hook's store
      const Access* access = nullptr;
    };

    struct Access {
      virtual ~Access() = default;
      virtual void store(R& r, short tag) const = 0;
      virtual void restore(R& r, short tag) const = 0;
      virtual void storeXML(R& r, const ZtString& name) const = 0;
      virtual void restoreXML(R& r, const ZtString& name) const = 0;
      virtual void copy(R& to, const R& from) const = 0;
      // Hooks write and read their XML themselves, named or not.
      virtual bool hooked() const { return false; }
      virtual const std::type_info& type() const { return typeid(void); }
      virtual void* address(R&) const { return nullptr; }
    };

    template <class M>
    struct Member : Access {
      static_assert(std::is_same<M, int>::value || std::is_same<M, char>::value ||
                        std::is_same<M, ZtString>::value || std::is_same<M, float>::value ||
                        std::is_same<M, unsigned char>::value ||
                        std::is_same<M, long long>::value || std::is_base_of<ZtPack, M>::value,
                    "a field is an int, char, ZtString, float, unsigned char, long long or ZtPack");
      explicit Member(M R::*m) : member(m) {}
      static constexpr int kKind =
          std::is_same<M, int>::value             ? ZT_PACK_INT
          : std::is_same<M, char>::value          ? ZT_PACK_CHAR
          : std::is_same<M, ZtString>::value      ? ZT_PACK_STRING
          : std::is_same<M, float>::value         ? ZT_PACK_FLOAT
          : std::is_same<M, unsigned char>::value ? ZT_PACK_BYTE
          : std::is_same<M, long long>::value     ? ZT_PACK_LONG
                                                  : ZT_PACK_OBJECT;
      static void place(Decoder& d, int R::*m) { d.member.i = m; }
      static void place(Decoder& d, char R::*m) { d.member.c = m; }
      static void place(Decoder& d, ZtString R::*m) { d.member.s = m; }
      static void place(Decoder& d, float R::*m) { d.member.f = m; }
      static void place(Decoder& d, unsigned char R::*m) { d.member.u = m; }
      static void place(Decoder& d, long long R::*m) { d.member.l = m; }
      template <class N>
      static void place(Decoder& d, N R::*) {
        d.nested = [](R& r, const Access* a) -> ZtPack& {
          return r.*(static_cast<const Member<N>*>(a)->member);
        };
        d.take = [](R& r, const Access* a) {
          static_cast<ZtPack&>(r)._takeRecord(r.*(static_cast<const Member<N>*>(a)->member));
        };
      }
      // Through ZtPack& so that a record's own members of these names do
      // not hide the record base's.
      void store(R& r, short tag) const override { static_cast<ZtPack&>(r).store(tag, r.*member); }
      void restore(R& r, short tag) const override {
        static_cast<ZtPack&>(r).restore(tag, r.*member);
      }
      void storeXML(R& r, const ZtString& name) const override {
        static_cast<ZtPack&>(r).storeXML(name, r.*member);
      }
      void restoreXML(R& r, const ZtString& name) const override {
        static_cast<ZtPack&>(r).restoreXML(name, r.*member);
      }
      void copy(R& to, const R& from) const override { to.*member = from.*member; }
      const std::type_info& type() const override { return typeid(M); }
      void* address(R& r) const override { return &(r.*member); }
      M R::*member;
    };

    struct Hook : Access {
      Hook(void (R::*s)(), void (R::*r)(), void (R::*sx)(), void (R::*rx)(), void (R::*c)(const R&))
          : s_(s), r_(r), sx_(sx), rx_(rx), c_(c) {}
      void store(R& r, short) const override { if (s_) (r.*s_)(); }
      void restore(R& r, short) const override { if (r_) (r.*r_)(); }
      void storeXML(R& r, const ZtString&) const override { if (sx_) (r.*sx_)(); }
      void restoreXML(R& r, const ZtString&) const override { if (rx_) (r.*rx_)(); }
      void copy(R& to, const R& from) const override { if (c_) (to.*c_)(from); }
      bool hooked() const override { return true; }
      void (R::*s_)();
      void (R::*r_)();
      void (R::*sx_)();
      void (R::*rx_)();
      void (R::*c_)(const R&);
    };

    Row(short tag, const char* name, std::shared_ptr<const Hook> hook)
        : m_tag(tag), m_name(name), m_copy(true), m_definition(true), m_access(hook) {
      m_decoder.hook = hook->r_;
      m_decoder.storeHook = hook->s_;
      m_decoder.access = m_access.get();
    }

    short m_tag;
    ZtString m_name;  // undefined: no XML element
    bool m_copy;
    bool m_definition;
    std::shared_ptr<const Access> m_access;
    Decoder m_decoder;
  };

  // Rows in encode order.
  ZtFieldTable(std::initializer_list<Row> rows) : m_rows(rows) {
    for (size_t i = 0; i < m_rows.size(); ++i)
      if (m_rows[i].m_tag >= 0) m_byTag.emplace_back(m_rows[i].m_tag, i);
    // Stable: rows of one tag are offered an item in table order.
    std::stable_sort(m_byTag.begin(), m_byTag.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : m_byTag) m_decoders.push_back(m_rows[entry.second].m_decoder);
    // Tags are small numbers: an index by tag finds an item's rows in one
    // step.  m_start[t] .. m_start[t + 1] are the entries of tag t.  A
    // table with larger tags searches m_byTag instead.
    int top = m_byTag.empty() ? -1 : m_byTag.back().first;
    if (top > kMaxIndexedTag) return;
    m_start.assign(static_cast<size_t>(top) + 2, 0);
    size_t e = 0;
    for (int t = 0; t <= top + 1; ++t) {
      while (e < m_byTag.size() && m_byTag[e].first < t) ++e;
      m_start[static_cast<size_t>(t)] = e;
    }
    // A tag served by one plain member (no hook, no second row) is read
    // straight from its slot by decodeItems.
    m_single.assign(static_cast<size_t>(top) + 1, Single{});
    for (int t = 0; t <= top; ++t) {
      size_t first = m_start[static_cast<size_t>(t)], last = m_start[static_cast<size_t>(t) + 1];
      if (last - first != 1 || m_decoders[first].kind == 0) continue;
      const typename Row::Decoder& d = m_decoders[first];
      Single& s = m_single[static_cast<size_t>(t)];
      s.kind = d.kind;
      s.member = d.member;
      s.take = d.take;
      s.access = d.access;
    }
  }

  // Stores every binary row in table order, by a switch on the row's kind
  // in place of a virtual call.
  void encode(R& r) const {
    ZtPack& w = r;
    for (const Row& row : m_rows) {
      short tag = row.m_tag;
      if (tag < 0) continue;
      const typename Row::Decoder& d = row.m_decoder;
      switch (d.kind) {
        case 0:
          if (d.storeHook) (r.*d.storeHook)();
          break;
        case ZT_PACK_INT: w.store(tag, r.*d.member.i); break;
        case ZT_PACK_CHAR: w.store(tag, r.*d.member.c); break;
        case ZT_PACK_STRING: w.store(tag, r.*d.member.s); break;
        case ZT_PACK_FLOAT: w.store(tag, r.*d.member.f); break;
        case ZT_PACK_BYTE: w.store(tag, r.*d.member.u); break;
        case ZT_PACK_LONG: w.store(tag, r.*d.member.l); break;
        default: w.store(tag, d.nested(r, d.access)); break;
      }
    }
  }

  // Offers the record's current item to the rows of its tag only; a row
  // takes it when kind (and nested type) match, and a taken item is not
  // offered further.
  void decode(R& r) const {
    ZtPack& w = r;
    const ZtPackCursor* in = w._cursor();
    if (!in) return;
    int tag = in->tag;
    if (tag < 0) return;
    size_t e, end;
    if (!m_start.empty()) {
      if (static_cast<size_t>(tag) + 1 >= m_start.size()) return;
      e = m_start[static_cast<size_t>(tag)];
      end = m_start[static_cast<size_t>(tag) + 1];
    } else {
      auto before = [](const std::pair<int, size_t>& a, int t) { return a.first < t; };
      e = static_cast<size_t>(std::lower_bound(m_byTag.begin(), m_byTag.end(), tag, before) -
                              m_byTag.begin());
      for (end = e; end < m_byTag.size() && m_byTag[end].first == tag;) ++end;
    }
    // A switch on the row's kind in place of a virtual call: the scalar
    // reads are inline.
    for (; e < end; ++e) {
      if (in->taken) return;
      const typename Row::Decoder& d = m_decoders[e];
      if (d.kind == 0) {
        if (d.hook) (r.*d.hook)();
        continue;
      }
      if (d.kind != in->kind) continue;
      switch (d.kind) {
        case ZT_PACK_INT: w._take(r.*d.member.i); break;
        case ZT_PACK_CHAR: w._take(r.*d.member.c); break;
        case ZT_PACK_STRING: w._take(r.*d.member.s); break;
        case ZT_PACK_FLOAT: w._take(r.*d.member.f); break;
        case ZT_PACK_BYTE: w._take(r.*d.member.u); break;
        case ZT_PACK_LONG: w._take(r.*d.member.l); break;
        default: d.take(r, d.access); break;
      }
    }
  }

  // The item loop of a record with no base record, from the cursor `in`
  // to its end: decode(r) and the skip step for every item, with the read
  // position held locally while an item goes to a tag's one plain member.
  // Hooks, tags of several rows, other kinds and damaged items take the
  // general steps, with the cursor brought up to date first.
  void decodeItems(R& r, ZtPackCursor& in) const {
    ZtPack& w = r;
    const Single* single = m_single.data();
    const int singles = static_cast<int>(m_single.size());
    const char* at = in.at;
    int left = in.left;
    bool taken = in.taken;
    while (left >= 4) {
      const int tag = _rc_int16(at);
      const int kind = _rc_int16(at + 2);
      at += 4;
      left -= 4;
      if (tag >= 0 && tag < singles && single[tag].kind == kind) {
        const Single& s = single[tag];
        switch (kind) {
          case ZT_PACK_INT:
            if (left < 4) break;
            r.*s.member.i = _rc_int32(at);
            at += 4;
            left -= 4;
            taken = true;
            continue;
          case ZT_PACK_LONG:
            if (left < 8) break;
            r.*s.member.l = _rc_int64(at);
            at += 8;
            left -= 8;
            taken = true;
            continue;
          case ZT_PACK_FLOAT: {
            if (left < 4) break;
            uint32_t bits = static_cast<uint32_t>(_rc_int32(at));
            std::memcpy(&(r.*s.member.f), &bits, 4);
            at += 4;
            left -= 4;
            taken = true;
            continue;
          }
          case ZT_PACK_CHAR:
            if (left < 1) break;
            r.*s.member.c = at[0];
            at += 1;
            left -= 1;
            taken = true;
            continue;
          case ZT_PACK_BYTE:
            if (left < 1) break;
            r.*s.member.u = static_cast<unsigned char>(at[0]);
            at += 1;
            left -= 1;
            taken = true;
            continue;
          case ZT_PACK_STRING: {
            if (left < 4) break;
            const int n = _rc_int32(at);
            if (n < 0 || n > left - 4) break;
            // copy(bytes, n) keeps the target's secure flag.
            if (n > 0) (r.*s.member.s).copy(at + 4, n);
            at += 4 + n;
            left -= 4 + n;
            taken = true;
            continue;
          }
          case ZT_PACK_OBJECT:
            // A nested record: through its exact class, on the cursor.
            in.at = at;
            in.left = left;
            in.tag = tag;
            in.kind = kind;
            in.taken = false;
            s.take(r, s.access);
            w._yank();
            at = in.at;
            left = in.left;
            taken = in.taken;
            continue;
          default:
            break;
        }
        // A value that does not fit: the rest of the record is dropped.
        at += left;
        left = 0;
        taken = false;
        break;
      }
      in.at = at;
      in.left = left;
      in.tag = tag;
      in.kind = kind;
      in.taken = false;
      decode(r);
      w._yank();
      at = in.at;
      left = in.left;
      taken = in.taken;
    }
    in.at = at;
    in.left = left;
    in.taken = taken;
  }

  void encodeXML(R& r) const {
    for (const Row& row : m_rows)
      if (!row.m_name.isundef() || row.m_access->hooked()) row.m_access->storeXML(r, row.m_name);
  }

  void decodeXML(R& r) const {
    for (const Row& row : m_rows)
      if (!row.m_name.isundef() || row.m_access->hooked())
        row.m_access->restoreXML(r, row.m_name);
  }

  // Copies every row not marked ZT_FIELD_NOCOPY from `from` into `to`.
  void copy(R& to, const R& from) const {
    if (&to == &from) return;
    for (const Row& row : m_rows)
      if (row.m_copy) row.m_access->copy(to, from);
  }

  // Copies every row marked neither ZT_FIELD_NOCOPY nor ZT_FIELD_NODEF.
  void copyDefinition(R& to, const R& from) const {
    if (&to == &from) return;
    for (const Row& row : m_rows)
      if (row.m_copy && row.m_definition) row.m_access->copy(to, from);
  }

  size_t size() const { return m_rows.size(); }
  // Every row, in encode order.
  const std::vector<Row>& rows() const { return m_rows; }

 private:
  std::vector<Row> m_rows;
  static constexpr int kMaxIndexedTag = 1023;
  std::vector<std::pair<int, size_t>> m_byTag;  // (tag, row) sorted by tag
  std::vector<size_t> m_start;                  // by tag: first entry; empty: not indexed
  std::vector<typename Row::Decoder> m_decoders;  // m_byTag's rows' decoding
  // By tag: the one plain member that reads it.  kNone, which no item's
  // 16-bit kind equals, when there is none or more than one.
  static constexpr int kNone = 1 << 16;
  struct Single {
    int kind = kNone;
    decltype(Row::Decoder::member) member{};
    void (*take)(R& r, const typename Row::Access* access) = nullptr;
    const typename Row::Access* access = nullptr;
  };
  std::vector<Single> m_single;
};

// Runs the codec of a record's base record first; nothing for ZtPack itself.
template <class Base>
struct ZtFieldBase {
  static void encode(Base& b) { b.Base::encode(); }
  static void decode(Base& b) { b.Base::decode(); }
  static void encodeXML(Base& b) { b.Base::encodeXML(); }
  static void decodeXML(Base& b) { b.Base::decodeXML(); }
};
template <>
struct ZtFieldBase<ZtPack> {
  static void encode(ZtPack&) {}
  static void decode(ZtPack&) {}
  static void encodeXML(ZtPack&) {}
  static void decodeXML(ZtPack&) {}
};

// Declares a record's field table and makes its four codec operations from
// it, after those of Base (ZtPack for a record with no base record).
#define ZT_PACK_FIELDS(Cls, Base)                                     \
 public:                                                              \
  static const ZtFieldTable<Cls>& fields();                           \
  void encode() override {                                            \
    ZtFieldBase<Base>::encode(*this);                                 \
    fields().encode(*this);                                           \
  }                                                                   \
  void decode() override {                                            \
    ZtFieldBase<Base>::decode(*this);                                 \
    fields().decode(*this);                                           \
  }                                                                   \
  void encodeXML() override {                                         \
    ZtFieldBase<Base>::encodeXML(*this);                              \
    fields().encodeXML(*this);                                        \
  }                                                                   \
  void decodeXML() override {                                         \
    ZtFieldBase<Base>::decodeXML(*this);                              \
    fields().decodeXML(*this);                                        \
  }                                                                   \
  /* The decode loop with decode() called directly; a class derived   \
     from this one without its own table takes the general loop. */  \
  void _decodeItems() override {                                      \
    if (typeid(*this) != typeid(Cls)) return ZtPack::_decodeItems();  \
    _decodeTable();                                                   \
  }                                                                   \
  /* The same loop for a record known to be exactly a Cls. */         \
  void _decodeTable() {                                               \
    const ZtFieldTable<Cls>& table = fields();                        \
    if constexpr (std::is_same<Base, ZtPack>::value) {                \
      if (ZtPackCursor* in = _cursor()) table.decodeItems(*this, *in); \
      return;                                                         \
    }                                                                 \
    while (_readtag()) {                                              \
      ZtFieldBase<Base>::decode(*this);                               \
      table.decode(*this);                                            \
      _yank();                                                        \
    }                                                                 \
  }

#endif
