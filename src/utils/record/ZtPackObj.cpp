#include "utils/record/ZtPackObj.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include <expat.h>

#include "utils/record/ZtPack.h"
#include "utils/record/ZtPackObjList.h"

namespace {

// After the block inside the arena, blocks double from this size up to
// the largest; a request above a quarter of the next size gets a block of
// its own.
constexpr size_t kFirstBlock = 16 * 1024;
constexpr size_t kLargestBlock = 1024 * 1024;

// Below this many entries a node looks at each; above it, it keeps an
// index.
constexpr int kScanned = 8;

// A plain memset before a release may be dropped by the optimiser; the
// barrier makes the stores observable.
void clearObject(void* p, size_t n) {
  if (p == nullptr || n == 0) return;
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Name hashes start from a value of this process, so that a text cannot be
// made whose names all fall on the same slots.
uint64_t hashSeed() {
  static const uint64_t seed = [] {
    static const char here = 0;
    uint64_t v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&here));
    v ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    v ^= v >> 33;
    v *= 0xFF51AFD7ED558CCDULL;
    v ^= v >> 33;
    return v;
  }();
  return seed;
}

uint32_t hashBytes(const char* p, int n) {
  const uint64_t k = 0x9E3779B97F4A7C15ULL;
  uint64_t h = hashSeed() ^ (static_cast<uint64_t>(n) * k);
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * k;
    h ^= h >> 31;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, static_cast<size_t>(n));
    h = (h ^ w) * k;
    h ^= h >> 31;
  }
  h *= k;
  return static_cast<uint32_t>(h >> 32);
}

const char kEmpty[1] = {0};

}  // namespace

// --- the arena -----------------------------------------------------------------

ZtPackArena::ZtPackArena() : m_nextSize(kFirstBlock), m_names(64) {
  m_at = m_first;
  m_end = m_first + sizeof m_first;
}

ZtPackArena::~ZtPackArena() {
  for (auto& s : m_shown) {
    if (m_wipe) s.second->secure(1);
    delete s.second;
  }
  while (Block* b = m_blocks) {
    m_blocks = b->next;
    if (m_wipe) clearObject(b + 1, b->size);
    std::free(b);
  }
  if (m_wipe) clearObject(m_first, sizeof m_first);
  for (Room& r : m_scratch) std::free(r.bytes);
}

void* ZtPackArena::scratch(int depth, bool index, size_t n, size_t keep) {
  const size_t at = static_cast<size_t>(depth) * 2 + (index ? 1 : 0);
  if (at >= m_scratch.size()) m_scratch.resize(at + 1);
  Room& r = m_scratch[at];
  if (r.size >= n) return r.bytes;
  size_t size = r.size < 256 ? 256 : r.size;
  while (size < n) size *= 2;
  void* bytes = std::malloc(size);
  if (!bytes) throw std::bad_alloc();
  if (keep > 0) std::memcpy(bytes, r.bytes, keep);
  std::free(r.bytes);
  r.bytes = bytes;
  r.size = size;
  return bytes;
}

void* ZtPackArena::grow(size_t n) {
  const bool own = n > m_nextSize / 4;
  const size_t size = own ? n : m_nextSize;
  Block* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
  if (!b) throw std::bad_alloc();
  b->next = m_blocks;
  b->size = size;
  m_blocks = b;
  char* start = reinterpret_cast<char*>(b + 1);
  // A block of its own leaves the current one in use.
  if (own) return start;
  if (m_nextSize < kLargestBlock) m_nextSize *= 2;
  m_at = start + n;
  m_end = start + size;
  return start;
}

const char* ZtPackArena::copy(const char* p, int n) {
  if (n <= 0) return kEmpty;
  char* c = static_cast<char*>(allocate(static_cast<size_t>(n) + 1));
  std::memcpy(c, p, static_cast<size_t>(n));
  c[n] = 0;
  return c;
}

int ZtPackArena::slotOf(const char* p, int n, uint32_t h) const {
  const uint32_t mask = static_cast<uint32_t>(m_names.size()) - 1;
  for (uint32_t s = h & mask;; s = (s + 1) & mask) {
    const Slot& slot = m_names[s];
    if (!slot.name) return static_cast<int>(s);
    if (slot.hash == h && slot.name->length == n &&
        std::memcmp(slot.name->text, p, static_cast<size_t>(n)) == 0)
      return static_cast<int>(s);
  }
}

const ZtPackArena::Name* ZtPackArena::find(const char* p, int n) const {
  return m_names[static_cast<size_t>(slotOf(p, n, hashBytes(p, n)))].name;
}

const ZtPackArena::Name* ZtPackArena::intern(const char* p, int n) {
  const uint32_t h = hashBytes(p, n);
  int s = slotOf(p, n, h);
  if (m_names[static_cast<size_t>(s)].name) return m_names[static_cast<size_t>(s)].name;
  if ((m_nameCount + 1) * 2 > m_names.size()) {
    std::vector<Slot> old(m_names.size() * 2);
    old.swap(m_names);
    const uint32_t mask = static_cast<uint32_t>(m_names.size()) - 1;
    for (const Slot& slot : old) {
      if (!slot.name) continue;
      uint32_t t = slot.hash & mask;
      while (m_names[t].name) t = (t + 1) & mask;
      m_names[t] = slot;
    }
    s = slotOf(p, n, h);
  }
  Name* name = static_cast<Name*>(allocate(sizeof(Name)));
  name->text = copy(p, n);
  name->length = n;
  name->hash = h;
  name->id = m_nameCount++;
  name->owner = this;
  m_names[static_cast<size_t>(s)] = Slot{name, h};
  return name;
}

ZtString* ZtPackArena::shown(const void* owner, const char* p, int n) {
  for (auto& s : m_shown)
    if (s.first == owner) return s.second;
  ZtString* s = new ZtString(p, n);
  if (m_wipe) s->secure(1);
  m_shown.emplace_back(owner, s);
  return s;
}

// --- nodes -------------------------------------------------------------------------

ZtPackObjList::ZtPackObjList() = default;

ZtPackObjList::~ZtPackObjList() {
  // Nodes living in an arena go with it, when the node owning it goes.  A
  // node that has no arena yet (the root of a text refused before its
  // first element) is one that would own its own: arena() makes it so.
  while (length() > 0) {
    ZtPackObj* node = pop();
    if (!node) continue;
    node->arena();
    if (node->ownsArena()) delete node;
  }
}

ZtPackObjList::Text::~Text() {
  clearObject(m_bytes, m_capacity);
  std::free(m_bytes);
}

void ZtPackObjList::Text::reserve(size_t n) {
  size_t capacity = m_capacity < 64 ? 64 : m_capacity;
  while (capacity < n) capacity *= 2;
  char* bytes = static_cast<char*>(std::malloc(capacity));
  if (!bytes) throw std::bad_alloc();
  if (m_length > 0) std::memcpy(bytes, m_bytes, m_length);
  clearObject(m_bytes, m_capacity);
  std::free(m_bytes);
  m_bytes = bytes;
  m_capacity = capacity;
}

ZtPackObj* ZtPackObjHash::get(const ZtString& key) const { return m_node->child(key); }
int ZtPackObjHash::length() const { return m_node->objectCount(); }

ZtString* ZtPackObjTexts::get(const ZtString& key) const {
  const char* p;
  int n;
  if (!m_node->text(key, p, n)) return nullptr;
  // The entry's text is its identity: one kept string per text.
  return m_node->arena().shown(p, p, n);
}

bool ZtPackObjTexts::set(ZtString* text, const ZtString& key) {
  if (!text) return false;
  m_node->setText(key, text->value(), text->length());
  delete text;
  return true;
}

int ZtPackObjTexts::length() const { return m_node->textCount(); }

ZtPackObj::ZtPackObj() = default;

ZtPackObj::ZtPackObj(ZtPackArena* arena, int depth)
    : m_arena(arena), m_depth(static_cast<short>(depth)) {}

ZtPackObj::~ZtPackObj() {
  if (m_owned) delete m_arena;
}

ZtPackObj& ZtPackObj::operator=(const ZtPackObj& o) {
  copy(o);
  return *this;
}

int ZtPackObj::type() const { return 156; }

void ZtPackObj::copy(const ZtPackObj&) {}

ZtPackArena& ZtPackObj::arena() {
  if (!m_arena) {
    m_arena = new ZtPackArena;
    m_owned = true;
  }
  return *m_arena;
}

const ZtString& ZtPackObj::name() {
  const char* p = m_current ? m_current->text : kEmpty;
  int n = m_current ? m_current->length : 0;
  ZtString* s = arena().shown(this, p, n);
  s->copy(p, n);
  return *s;
}

int ZtPackObj::count(Kind kind) const {
  int n = 0;
  for (int i = 0; i < m_count; ++i) n += (m_entries[i].length < 0) == (kind == kObject) ? 1 : 0;
  return n;
}

int ZtPackObj::find(const ZtPackArena::Name* key, Kind kind) const {
  if (m_count == 0) return -1;
  // The entry after the last one found, the one after it and the last one
  // found first.
  for (int d : {0, 1, -1}) {
    const int h = m_hint + d;
    if (h >= 0 && h < m_count && is(m_entries[h], key, kind)) {
      m_hint = h + 1;
      return h;
    }
  }
  if (m_count <= kScanned) {
    for (int i = 0; i < m_count; ++i) {
      if (is(m_entries[i], key, kind)) {
        m_hint = i + 1;
        return i;
      }
    }
    return -1;
  }
  if (!m_index) reindex();
  const uint32_t mask = (1u << m_indexBits) - 1;
  for (uint32_t s = slotHash(key) >> (32 - m_indexBits);; s = (s + 1) & mask) {
    const uint32_t v = m_index[s];
    if (v == 0) return -1;
    if (is(m_entries[v - 1], key, kind)) {
      m_hint = static_cast<int>(v);
      return static_cast<int>(v - 1);
    }
  }
}

int ZtPackObj::findKey(const ZtString& key, Kind kind) const {
  if (!m_arena || m_count == 0) return -1;
  // Fields are asked for in the order they were written: the entries
  // around the hint are compared by their bytes before the name is looked
  // up.
  const int n = key.length();
  const char* p = key.value();
  for (int d : {0, 1, -1}) {
    const int h = m_hint + d;
    if (h < 0 || h >= m_count) continue;
    const Entry& e = m_entries[h];
    if (e.key->length == n && std::memcmp(e.key->text, p, static_cast<size_t>(n)) == 0 &&
        is(e, e.key, kind)) {
      m_hint = h + 1;
      return h;
    }
  }
  const ZtPackArena::Name* name = m_arena->find(p, n);
  return name ? find(name, kind) : -1;
}

ZtPackObj* ZtPackObj::child(const ZtString& key) const {
  int i = findKey(key, kObject);
  return i < 0 ? nullptr : static_cast<ZtPackObj*>(const_cast<void*>(m_entries[i].value));
}

bool ZtPackObj::text(const ZtString& key, const char*& p, int& n) const {
  int i = findKey(key, kText);
  if (i < 0) return false;
  p = static_cast<const char*>(m_entries[i].value);
  n = m_entries[i].length;
  return true;
}

bool ZtPackObj::holds(const ZtString& key) const { return findKey(key, kEither) >= 0; }

void ZtPackObj::reindex() const {
  int bits = 4;
  while ((1 << bits) < m_count * 2) ++bits;
  const size_t size = size_t{1} << bits;
  // An open node's index lives in its depth's room, a closed one's in the
  // arena.
  void* room = m_depth > 0 ? m_arena->scratch(m_depth, true, size * sizeof(uint32_t), 0)
                           : m_arena->allocate(size * sizeof(uint32_t));
  m_index = static_cast<uint32_t*>(room);
  std::memset(m_index, 0, size * sizeof(uint32_t));
  m_indexBits = static_cast<unsigned char>(bits);
  for (int i = 0; i < m_count; ++i) {
    uint32_t s = slotHash(m_entries[i].key) >> (32 - bits);
    while (m_index[s]) s = (s + 1) & static_cast<uint32_t>(size - 1);
    m_index[s] = static_cast<uint32_t>(i) + 1;
  }
}

void ZtPackObj::append(const ZtPackArena::Name* key, const void* value, int length) {
  if (m_count == m_capacity) {
    const int capacity = m_capacity ? m_capacity * 2 : 8;
    const size_t bytes = sizeof(Entry) * static_cast<size_t>(capacity);
    const size_t kept = sizeof(Entry) * static_cast<size_t>(m_count);
    if (m_depth > 0) {
      m_entries = static_cast<Entry*>(m_arena->scratch(m_depth, false, bytes, kept));
    } else {
      Entry* entries = static_cast<Entry*>(arena().allocate(bytes));
      if (kept > 0) std::memcpy(entries, m_entries, kept);
      m_entries = entries;
    }
    m_capacity = capacity;
  }
  m_entries[m_count] = Entry{key, value, length, 0};
  ++m_count;
  if (m_count <= kScanned) return;
  if (!m_index || m_count * 2 > (1 << m_indexBits)) {
    reindex();
    return;
  }
  const uint32_t mask = (1u << m_indexBits) - 1;
  uint32_t s = slotHash(key) >> (32 - m_indexBits);
  while (m_index[s]) s = (s + 1) & mask;
  m_index[s] = static_cast<uint32_t>(m_count);
}

void ZtPackObj::close() {
  if (m_depth == 0) return;
  m_depth = 0;
  m_index = nullptr;
  m_indexBits = 0;
  m_hint = 0;
  if (m_count == 0) {
    m_entries = nullptr;
    m_capacity = 0;
    return;
  }
  const size_t bytes = sizeof(Entry) * static_cast<size_t>(m_count);
  Entry* entries = static_cast<Entry*>(m_arena->allocate(bytes));
  std::memcpy(entries, m_entries, bytes);
  m_entries = entries;
  m_capacity = m_count;
}

void ZtPackObj::add(const ZtPackArena::Name* base, const void* value, int length) {
  const Kind kind = length < 0 ? kObject : kText;
  const int held = find(base, kind);
  if (held < 0) {
    append(base, value, length);
    return;
  }
  // Keys are only ever added, so every number below the base's mark stays
  // taken.
  ZtPackArena& a = arena();
  char key[64];
  char* text = base->length + 12 <= static_cast<int>(sizeof key)
                   ? key
                   : static_cast<char*>(a.allocate(static_cast<size_t>(base->length) + 12));
  std::memcpy(text, base->text, static_cast<size_t>(base->length));
  for (int n = m_entries[held].next > 1 ? m_entries[held].next : 1;; ++n) {
    // n in decimal after the base.
    char digits[12];
    int k = 0;
    for (int v = n; v > 0; v /= 10) digits[k++] = static_cast<char>('0' + v % 10);
    int length2 = base->length;
    while (k) text[length2++] = digits[--k];
    const ZtPackArena::Name* numbered = a.intern(text, length2);
    if (find(numbered, kind) < 0) {
      m_entries[held].next = n + 1;
      append(numbered, value, length);
      return;
    }
  }
}

void ZtPackObj::setText(const ZtString& key, const char* p, int n) {
  ZtPackArena& a = arena();
  const ZtPackArena::Name* name = a.intern(key.value(), key.length());
  const char* copy = a.copy(p, n);
  const int i = find(name, kText);
  if (i < 0) {
    append(name, copy, n);
    return;
  }
  // A string shown for the old text keeps showing it.
  m_entries[i].value = copy;
  m_entries[i].length = n;
}

// --- the reader's callbacks --------------------------------------------------------

namespace {

ZtPackObj* top(ZtPackObjList* stack) {
  int n = stack->length();
  return n > 0 ? stack->get(n - 1) : nullptr;
}

}  // namespace

void ZtPackStartElement(void* data, const char* name, const char**) {
  ZtPackObjList* stack = static_cast<ZtPackObjList*>(data);
  ZtPackObj* node = top(stack);
  if (std::strcmp(name, "object") == 0) {
    // Nodes are decoded recursively: a document nesting objects without
    // bound is refused.  The root and the record's own object stand below
    // the nested levels.
    if (stack->length() > ZT_PACK_MAX_NESTING + 1) {
      if (stack->parser) XML_StopParser(static_cast<XML_Parser>(stack->parser), XML_FALSE);
      return;
    }
    if (!node) {
      stack->push(std::make_unique<ZtPackObj>());
      return;
    }
    ZtPackArena& arena = node->arena();
    ZtPackObj* child = ::new (arena.allocate(sizeof(ZtPackObj))) ZtPackObj(&arena, stack->length());
    stack->text(stack->length()).clear();
    stack->names(stack->length()).next = 0;
    stack->push(child);
    return;
  }
  if (!node) return;
  const int depth = stack->length() - 1;
  // Records of one list name their fields alike: the name at the same
  // place in the last node read at this depth is tried first.
  ZtPackObjList::Names& names = stack->names(depth);
  const ZtPackArena::Name* same = names.next < names.seen.size() ? names.seen[names.next] : nullptr;
  if (same && node->arena().holds(same) && std::strcmp(same->text, name) == 0) {
    node->currentName(same);
  } else {
    same = node->arena().intern(name, static_cast<int>(std::strlen(name)));
    node->currentName(same);
    if (names.next < names.seen.size())
      names.seen[names.next] = same;
    else
      names.seen.push_back(same);
  }
  ++names.next;
  stack->text(depth).clear();
}

void ZtPackData(void* data, const char* text, int n) {
  ZtPackObjList* stack = static_cast<ZtPackObjList*>(data);
  const int depth = stack->length() - 1;
  if (depth >= 0 && n > 0) stack->text(depth).append(text, n);
}

void ZtPackEndElement(void* data, const char* name) {
  ZtPackObjList* stack = static_cast<ZtPackObjList*>(data);
  if (std::strcmp(name, "object") == 0) {
    ZtPackObj* node = stack->pop();
    ZtPackObj* parent = top(stack);
    if (!parent) {
      // Only the root is ever left without a parent; put it back.
      if (node) stack->push(node);
      return;
    }
    node->close();
    if (!parent->currentName()) parent->currentName(parent->arena().empty());
    parent->add(parent->currentName(), node, -1);
    return;
  }
  const int depth = stack->length() - 1;
  ZtPackObj* node = top(stack);
  if (!node) return;
  ZtPackArena& arena = node->arena();
  if (!node->currentName()) node->currentName(arena.empty());
  ZtPackObjList::Text& text = stack->text(depth);
  node->add(node->currentName(), arena.copy(text.bytes(), text.length()), text.length());
  text.clear();
  node->currentName(arena.undefObj());
}
