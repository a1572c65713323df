#ifndef ZT_PACK_OBJ_H
#define ZT_PACK_OBJ_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "utils/base/ZtBase.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtPackObjHash.h"

// Where the parse nodes of one XML text live: their entries, texts and
// element names come from a few large blocks, released (and zeroed, once
// a reader of secrets has used them) together when the root goes.
// Element names are kept once per text, so that a node finds a name by
// comparing addresses.
class ZtPackArena {
 public:
  // An element name, kept once: id numbers the names in the order they
  // were first met.
  struct Name {
    const char* text;  // NUL-terminated
    int length;
    uint32_t hash;
    uint32_t id;
    const ZtPackArena* owner;
  };

  ZtPackArena();
  ~ZtPackArena();
  ZtPackArena(const ZtPackArena&) = delete;
  ZtPackArena& operator=(const ZtPackArena&) = delete;

  // n bytes aligned for pointers; throws std::bad_alloc when none can be
  // had.
  void* allocate(size_t n) {
    n = (n + 7) & ~static_cast<size_t>(7);
    if (static_cast<size_t>(m_end - m_at) < n) return grow(n);
    void* p = m_at;
    m_at += n;
    return p;
  }
  // A NUL-terminated copy of n bytes.
  const char* copy(const char* p, int n);
  // The kept name of those bytes, added when it is new.
  const Name* intern(const char* p, int n);
  // The kept name of those bytes, or null when no element had it.
  const Name* find(const char* p, int n) const;
  // Whether name is one of this arena's.
  bool holds(const Name* name) const { return name && name->owner == this; }
  // The empty name, and "undef_obj", the name of a node after an element
  // closed.
  const Name* empty() { return m_emptyName ? m_emptyName : (m_emptyName = intern("", 0)); }
  const Name* undefObj() {
    return m_undefObj ? m_undefObj : (m_undefObj = intern("undef_obj", 9));
  }

  // The blocks are zeroed before they go: a record with secrets read its
  // texts from them.
  void wipeOnRelease() { m_wipe = true; }
  bool wipes() const { return m_wipe; }
  // The string shown for the text or name of owner (an entry or a node),
  // made once from the n bytes at p and kept until the arena goes.
  ZtString* shown(const void* owner, const char* p, int n);

  // Room for the entries and the index of the open node at a depth while
  // it is read: at least n bytes, the first `keep` of them kept from the
  // room given before.  A closed node's entries move into the arena, each
  // depth's room serves the next node at that depth.
  void* scratch(int depth, bool index, size_t n, size_t keep);

 private:
  void* grow(size_t n);
  int slotOf(const char* p, int n, uint32_t h) const;

  struct Block {
    Block* next;
    size_t size;  // bytes after the header
  };
  char* m_at = nullptr;
  char* m_end = nullptr;
  Block* m_blocks = nullptr;
  size_t m_nextSize;
  bool m_wipe = false;
  // Open addressing over the names, a power of two in size, at most half
  // full.
  struct Slot {
    const Name* name = nullptr;
    uint32_t hash = 0;
  };
  std::vector<Slot> m_names;
  uint32_t m_nameCount = 0;
  const Name* m_emptyName = nullptr;
  const Name* m_undefObj = nullptr;
  std::vector<std::pair<const void*, ZtString*>> m_shown;
  struct Room {
    void* bytes = nullptr;
    size_t size = 0;
  };
  std::vector<Room> m_scratch;  // entries and index of depth d at 2d, 2d + 1
  // The first block, inside the arena itself, so that a short text needs
  // no block of its own.
  alignas(8) char m_first[3072];
};

// One parse node of the XML record form: the child objects and the element
// texts of one <object> element, each by element name.  Among the children
// of one node a repeated name is stored as name, name1, name2, and so on,
// in document order.  A node owns its children and texts.  Parse nodes are
// never copied: copy() and assignment leave the target unchanged.
//
// A node made with new or on the stack owns an arena (made when first
// needed) and frees it, with every node made in it, when it goes; the
// nodes the reader makes live in their parent's arena and are never
// deleted one by one.
class ZtPackObj : public ZtBase {
 public:
  ZtPackObj();
  // A node living in arena, which outlives it, read at depth (1 and more)
  // below the root.
  ZtPackObj(ZtPackArena* arena, int depth);
  ZtPackObj(const ZtPackObj&) = delete;
  ZtPackObj& operator=(const ZtPackObj& o);
  ~ZtPackObj() override;

  int type() const override;  // 156
  virtual void copy(const ZtPackObj& o);

  ZtPackObjHash& elements() { return m_elements; }
  const ZtPackObjHash& elements() const { return m_elements; }
  ZtPackObjTexts& variables() { return m_variables; }
  const ZtPackObjTexts& variables() const { return m_variables; }
  // The name of the element being read in this node ("undef_obj" after an
  // element closed; empty before the first).
  const ZtString& name();

  // For readers: the child under key, or null; the text under key (false
  // when there is none); whether key holds a child or a text.
  ZtPackObj* child(const ZtString& key) const;
  bool text(const ZtString& key, const char*& p, int& n) const;
  bool holds(const ZtString& key) const;

  // The arena of this node and its children.
  ZtPackArena& arena();
  bool ownsArena() const { return m_owned; }

  // For the reader's callbacks: the element being read, and a new entry
  // under the first free key for base (base itself, else base followed by
  // 1, 2, ...): a child (length < 0, value the node) or a text of length
  // bytes.
  const ZtPackArena::Name* currentName() const { return m_current; }
  void currentName(const ZtPackArena::Name* name) { m_current = name; }
  void add(const ZtPackArena::Name* base, const void* value, int length);
  // Called when the node's element closed: its entries move into the
  // arena, taking just the room they need.
  void close();

  int objectCount() const { return count(kObject); }
  int textCount() const { return count(kText); }
  // Replaces or adds a text under key (a copy of its n bytes).
  void setText(const ZtString& key, const char* p, int n);

 private:
  struct Entry {
    const ZtPackArena::Name* key;
    const void* value;  // the text, or the child node
    int length;         // of the text; -1 for a child
    int next;           // numbering: every key base + k for k below is taken
  };
  enum Kind { kText, kObject, kEither };
  static bool is(const Entry& e, const ZtPackArena::Name* key, Kind kind) {
    return e.key == key && (kind == kEither || (e.length < 0) == (kind == kObject));
  }
  // The entry of key among the texts, the children or either, or -1.
  int find(const ZtPackArena::Name* key, Kind kind) const;
  int findKey(const ZtString& key, Kind kind) const;
  int count(Kind kind) const;
  void append(const ZtPackArena::Name* key, const void* value, int length);
  void reindex() const;
  static uint32_t slotHash(const ZtPackArena::Name* key) { return key->id * 2654435769u; }

  const ZtPackArena::Name* m_current = nullptr;
  ZtPackArena* m_arena = nullptr;
  Entry* m_entries = nullptr;
  // Entry numbers plus one by key (both kinds of a key in one probe run),
  // once a node has more entries than a look at each is worth: while it is
  // read, and for a closed node from the first look-up that its order does
  // not answer.  A power of two in size, at most half full.
  mutable uint32_t* m_index = nullptr;
  int m_count = 0;
  int m_capacity = 0;
  // Readers ask for the fields in the order they were written: the entries
  // at and just around the one after the last found are looked at first.
  mutable int m_hint = 0;
  short m_depth = 0;          // 0: entries in the arena; above: in its room while open
  mutable unsigned char m_indexBits = 0;
  bool m_owned = false;
  ZtPackObjHash m_elements{this};
  ZtPackObjTexts m_variables{this};
};

// expat callbacks of the XML reader; the user data is the ZtPackObjList
// stack of open nodes.
void ZtPackStartElement(void* stack, const char* name, const char** attributes);
void ZtPackEndElement(void* stack, const char* name);
void ZtPackData(void* stack, const char* text, int n);

#endif
