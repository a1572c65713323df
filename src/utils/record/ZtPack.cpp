#include "utils/record/ZtPack.h"

#include "utils/base/ZtLargeMemory.h"

#include <endian.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

ZtPack::ReleaseHook g_packReleaseHook = nullptr;

// A plain memset before a release may be dropped by the optimiser; the
// barrier makes the stores observable.
void clearBytes(char* p, size_t n) {
  if (p == nullptr || n == 0) return;
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Writes |v| big-endian at |out| in one store.
template <class U>
void putBig(char* out, U v) {
  static_assert(sizeof(U) == 4 || sizeof(U) == 8, "a 32- or 64-bit word");
  if constexpr (sizeof(U) == 4) {
    const uint32_t be = htobe32(v);
    std::memcpy(out, &be, 4);
  } else {
    const uint64_t be = htobe64(v);
    std::memcpy(out, &be, 8);
  }
}

// An item's tag and kind as the first word of its head.
uint32_t tagWord(short tag, short kind) {
  return (uint32_t{static_cast<uint16_t>(tag)} << 16) | static_cast<uint16_t>(kind);
}

}  // namespace

thread_local int ZtPack::s_masking = 0;

struct ZtPackMaskingGuard {
  ZtPackMaskingGuard() { ++ZtPack::s_masking; }
  ~ZtPackMaskingGuard() { --ZtPack::s_masking; }
  ZtPackMaskingGuard(const ZtPackMaskingGuard&) = delete;
  ZtPackMaskingGuard& operator=(const ZtPackMaskingGuard&) = delete;
};

ZtPack::SecureScope::SecureScope(ZtPack& record, bool secure)
    : m_record(record), m_was(record.m_packSecure) {
  if (secure) record.m_packSecure = true;
}

ZtPack::SecureScope::~SecureScope() { m_record.m_packSecure = m_was; }

uint64_t htonll(uint64_t host) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(host >> (56 - 8 * i));
  uint64_t out;
  std::memcpy(&out, b, 8);
  return out;
}

ZtPack::ZtPack(const ZtPack& o) : ZtBase(o), m_packSecure(o.m_packSecure) {}

ZtPack& ZtPack::operator=(const ZtPack&) { return *this; }

int ZtPack::type() const { return ZtType::Pack; }

const char* ZtPack::typeXML() const { return ZtTypeXML::Pack; }

ZtPack* ZtPack::_maskedCopy() const { return nullptr; }

ZtPack::ReleaseHook ZtPack::_setReleaseHook(ReleaseHook hook) {
  ReleaseHook old = g_packReleaseHook;
  g_packReleaseHook = hook;
  return old;
}

// --- buffer -------------------------------------------------------------------

long long ZtPack::_growth(long long need) {
  if (need < 0 || need > ZT_PACK_MAX_BYTES) return -1;
  // Small buffers grow fourfold, few times; a large one by half again: a
  // secure buffer is wiped over its whole capacity when it goes, so room
  // never written costs its page faults and its wipe.
  long long size = need < kLargeBuffer ? need * 4 + 16 : need + need / 2;
  return size > ZT_PACK_MAX_BYTES + 1 ? ZT_PACK_MAX_BYTES + 1 : size;
}

// Buffers of kMappedBuffer bytes or more are mappings of their own: one
// grows in place or is moved by the system (mremap), without a copy of what
// it holds, without a wipe of the old room (its pages go along, none is left
// behind) and without faulting in what it held again.  A large encoding
// (a job of a hundred thousand items, 25 MB) grew by half again ten times,
// each step a fresh buffer to fault in, a copy and a wipe.  Smaller ones
// are new[]'s.
namespace {

constexpr long long kMappedBuffer = 4LL << 20;

size_t mappedSize(long long size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (static_cast<size_t>(size) + page - 1) / page * page;
}

}  // namespace

// Makes room for `need` bytes in an owned buffer, keeping what it holds.
bool ZtPack::_reserve(long long need) {
  if (need <= m_packCapacity) return true;
  long long size = _growth(need);
  if (size < 0) return false;
  char* grown = nullptr;
  if (size < kMappedBuffer) {
    grown = new (std::nothrow) char[static_cast<size_t>(size)];
    if (!grown) return false;
  } else {
    if (m_packCapacity >= kMappedBuffer) {
      void* moved = mremap(m_packBuffer, mappedSize(m_packCapacity), mappedSize(size), MREMAP_MAYMOVE);
      if (moved != MAP_FAILED) {
        grown = static_cast<char*>(moved);
        // Only the new room is fresh.
        ZtLargeMemory::prepare(grown + m_packCapacity, static_cast<size_t>(size - m_packCapacity));
        m_packBuffer = grown;
        m_packCapacity = static_cast<int>(size);
        return true;
      }
    }
    void* mapped = mmap(nullptr, mappedSize(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return false;
    grown = static_cast<char*>(mapped);
    // Huge pages over the whole mapping, so that it stays one piece for
    // the system (a mapping advised in part is split, and a split one
    // cannot grow); then faulted in, as it is written at once (the copy
    // below, then the record's items).
    madvise(grown, mappedSize(size), MADV_HUGEPAGE);
    ZtLargeMemory::prepare(grown, static_cast<size_t>(size));
  }
  if (m_packLength > 0) std::memcpy(grown, m_packBuffer, static_cast<size_t>(m_packLength));
  if (m_packCapacity > 0) _release(m_packBuffer, m_packCapacity);
  m_packBuffer = grown;
  m_packCapacity = static_cast<int>(size);
  return true;
}

bool ZtPack::_store(const char* bytes, int n) {
  if (!bytes || n <= 0) return true;
  if (!_reserve(static_cast<long long>(m_packLength) + n)) {
    m_packFailed = true;
    return false;
  }
  std::memcpy(m_packBuffer + m_packLength, bytes, static_cast<size_t>(n));
  m_packLength += n;
  return true;
}

void ZtPack::_release(char* buffer, int capacity) const {
  if (_holdsSecret()) clearBytes(buffer, static_cast<size_t>(capacity));
  if (g_packReleaseHook != nullptr) g_packReleaseHook(buffer, capacity);
  if (capacity >= kMappedBuffer) munmap(buffer, mappedSize(capacity));
  else delete[] buffer;
}

void ZtPack::_clearOwned() {
  _release(m_packBuffer, m_packCapacity);
  m_packBuffer = nullptr;
  m_packLength = 0;
  m_packCapacity = 0;
  m_packHoldsSecret = false;
  m_packForm = kNoForm;
}

void ZtPack::_begin() {
  // A buffer lent by another record is that record's, not this one's.
  if (m_packCapacity == 0) m_packBuffer = nullptr;
  // The allocation is kept; bytes of an earlier secret encoding beyond the
  // new one's end would otherwise stay in it.  An encoding writes forwards
  // from the start, and an XML text one zero byte after its end; bytes
  // that an encoding gives up are wiped where it gives them up
  // (_wipeFrom).  So an earlier encoding's bytes are its length and one
  // more: nothing beyond them was written since the buffer was wiped or
  // allocated.
  if (m_packCapacity > 0 && _holdsSecret()) {
    long long used = static_cast<long long>(m_packLength) + 1;
    if (used > m_packCapacity) used = m_packCapacity;
    clearBytes(m_packBuffer, static_cast<size_t>(used));
  }
  m_packHoldsSecret = m_packSecure;
  m_packForm = kNoForm;
  m_packLength = 0;
  m_packFailed = false;
}

void ZtPack::_wipeFrom(int from) {
  if (m_packCapacity > from && from >= 0 && _holdsSecret())
    clearBytes(m_packBuffer + from, static_cast<size_t>(m_packCapacity - from));
}

void ZtPack::_putInt32(int v) {
  char b[4];
  putBig(b, static_cast<uint32_t>(v));
  _put(b, 4);
}

void ZtPack::_putHead(short tag, short kind, int v) {
  char b[8];
  putBig(b, (uint64_t{tagWord(tag, kind)} << 32) | static_cast<uint32_t>(v));
  _put(b, 8);
}

bool ZtPack::_storeNested(ZtPack& record, bool xml) {
  // The record ends without a buffer, as if it had packed into its own
  // and that had been copied and released.
  record._clear();
  if (&record == this) return xml ? (_packageXML(), !m_packFailed) : _package();
  // The buffer comes back to this record however the encode ends, an
  // exception from a hook included.
  struct Lend {
    ZtPack& owner;
    ZtPack& borrower;
    Lend(ZtPack& o, ZtPack& b) : owner(o), borrower(b) {
      borrower.m_packBuffer = owner.m_packBuffer;
      borrower.m_packLength = owner.m_packLength;
      borrower.m_packCapacity = owner.m_packCapacity;
      borrower.m_packFailed = false;
    }
    ~Lend() {
      owner.m_packBuffer = borrower.m_packBuffer;
      owner.m_packLength = borrower.m_packLength;
      owner.m_packCapacity = borrower.m_packCapacity;
      borrower.m_packBuffer = nullptr;
      borrower.m_packLength = 0;
      borrower.m_packCapacity = 0;
    }
    Lend(const Lend&) = delete;
    Lend& operator=(const Lend&) = delete;
  };
  {
    Lend lend(*this, record);
    if (xml) {
      record.m_packDepth = m_packDepth;
      record._xmlObject();
    } else {
      record.encode();
    }
  }
  return !record.m_packFailed;
}

// --- binary encoding ------------------------------------------------------------

void ZtPack::_tag(short tag, short kind) {
  char b[4];
  putBig(b, tagWord(tag, kind));
  _put(b, 4);
}

void ZtPack::store(short tag, int value) { _putHead(tag, ZT_PACK_INT, value); }

void ZtPack::store(short tag, char value) {
  _tag(tag, ZT_PACK_CHAR);
  _put(&value, 1);
}

void ZtPack::store(short tag, const ZtString& value) {
  int n = value.length();
  _putHead(tag, ZT_PACK_STRING, n);
  if (n > 0) _put(value.value(), n);
}

void ZtPack::store(short tag, const char* text) { store(tag, ZtString(text)); }

void ZtPack::store(short tag, ZtPack& record) {
  // While a dump is being built, a nested record with secrets is written
  // as its masked copy.
  std::unique_ptr<ZtPack> masked(s_masking > 0 ? record._maskedCopy() : nullptr);
  ZtPack& r = masked ? *masked : record;
  // The fields of a secure record are its secrets: the buffer it writes
  // into is wiped as its own would be.
  SecureScope scope(r, _holdsSecret());
  _putHead(tag, ZT_PACK_OBJECT, r.type());
  // The length goes in front of the items: its place is kept and filled
  // in once they are written.
  int at = m_packLength;
  _putInt32(0);
  bool placed = m_packLength == at + 4;
  int start = m_packLength;
  if (!_storeNested(r, false)) {
    // A nested record that does not fit leaves no items, only its head.
    m_packFailed = true;
    if (m_packLength > start) m_packLength = start;
  }
  if (r._holdsSecret()) m_packHoldsSecret = true;
  // Items of a nested record that did not fit are given up: the bytes
  // after its head go, secrets included.
  if (m_packFailed) _wipeFrom(start);
  if (placed) {
    uint32_t u = static_cast<uint32_t>(m_packLength - start);
    char* p = m_packBuffer + at;
    p[0] = char(u >> 24);
    p[1] = char(u >> 16);
    p[2] = char(u >> 8);
    p[3] = char(u);
  }
}

void ZtPack::store(short tag, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  _putHead(tag, ZT_PACK_FLOAT, static_cast<int>(bits));
}

void ZtPack::store(short tag, unsigned char value) {
  _tag(tag, ZT_PACK_BYTE);
  _put(reinterpret_cast<const char*>(&value), 1);
}

void ZtPack::store(short tag, long long value) {
  char b[12];
  putBig(b, tagWord(tag, ZT_PACK_LONG));
  putBig(b + 4, static_cast<uint64_t>(value));
  _put(b, 12);
}

bool ZtPack::pack() {
  _begin();
  _putInt32(1);
  encode();
  if (m_packFailed) {
    _wipeFrom(0);
    m_packLength = 0;
    return false;
  }
  m_packForm = kPacked;
  return true;
}

bool ZtPack::_package() {
  _begin();
  encode();
  if (m_packFailed) {
    _wipeFrom(0);
    m_packLength = 0;
    return false;
  }
  m_packForm = kItems;
  return true;
}

// --- binary decoding --------------------------------------------------------------

int ZtPack::unpack(const char* bytes, int size) {
  if (!bytes || size < 4) return 1;
  _clear();
  if (_rc_int32(bytes) != 1) return 3;
  if (size == 4) return 2;
  return _unpack(bytes + 4, size - 4);
}

int ZtPack::_unpack(const char* bytes, int size) {
  // Decoding leaves no buffer behind: an owned one is released first.
  _clear();
  NestingGuard guard;
  // Nested records normally stop one level earlier, in restore(); this
  // bounds decoders that call _unpack on a content record themselves.
  if (s_unpackNesting > ZT_PACK_MAX_NESTING + 1) return 0;
  ZtPackCursor in;
  in.at = bytes;
  in.left = bytes && size > 0 ? size : 0;
  {
    // The record points at the cursor only while it reads, whatever way
    // its decode ends.
    Reading reading(*this, &in);
    _decodeItems();
  }
  _decoded();
  return 0;
}

void ZtPack::_decodeItems() {
  while (_readtag()) {
    decode();
    _yank();
  }
}

void ZtPack::_drop() {
  if (ZtPackCursor* in = m_packIn) {
    in->at += in->left;
    in->left = 0;
  }
}

void ZtPack::restore(short tag, int& target) {
  const ZtPackCursor* in = m_packIn;
  if (!in || in->taken || in->tag != tag || in->kind != ZT_PACK_INT) return;
  _take(target);
}

void ZtPack::restore(short tag, char& target) {
  const ZtPackCursor* in = m_packIn;
  if (!in || in->taken || in->tag != tag || in->kind != ZT_PACK_CHAR) return;
  _take(target);
}

void ZtPack::restore(short tag, ZtString& target) {
  const ZtPackCursor* in = m_packIn;
  if (!in || in->taken || in->tag != tag || in->kind != ZT_PACK_STRING) return;
  _take(target);
}

void ZtPack::restore(short tag, ZtPack& target) {
  const ZtPackCursor* in = m_packIn;
  if (!in || in->taken || in->tag != tag || in->kind != ZT_PACK_OBJECT) return;
  _takeNested(target.type(), [&target](const char* bytes, int n) { target._unpack(bytes, n); });
}

void ZtPack::restore(short tag, float& target) {
  const ZtPackCursor* in = m_packIn;
  if (!in || in->taken || in->tag != tag || in->kind != ZT_PACK_FLOAT) return;
  _take(target);
}

void ZtPack::restore(short tag, unsigned char& target) {
  const ZtPackCursor* in = m_packIn;
  if (!in || in->taken || in->tag != tag || in->kind != ZT_PACK_BYTE) return;
  _take(target);
}

void ZtPack::restore(short tag, long long& target) {
  const ZtPackCursor* in = m_packIn;
  if (!in || in->taken || in->tag != tag || in->kind != ZT_PACK_LONG) return;
  _take(target);
}

void ZtPack::trashObj(short tag) {
  ZtPackCursor* in = m_packIn;
  if (!in || in->taken || in->tag != tag || in->kind != ZT_PACK_OBJECT) return;
  if (in->left < 8) return _drop();
  int n = _rc_int32(in->at + 4);
  if (n < 0 || n > in->left - 8) return _drop();
  in->advance(8 + n);
  in->taken = true;
}

void ZtPack::_yankItem() {
  ZtPackCursor* in = m_packIn;
  if (!in) return;
  short tag = static_cast<short>(in->tag);
  int i = 0;
  char c = 0;
  unsigned char u = 0;
  float f = 0;
  restore(tag, i);
  if (!in->taken) trashObj(tag);
  if (!in->taken && in->kind == ZT_PACK_STRING) {
    // As a string restore would, without copying text nobody reads.
    if (in->left < 4) return _drop();
    int n = _rc_int32(in->at);
    if (n < 0 || n > in->left - 4) return _drop();
    in->advance(4 + n);
    in->taken = true;
  }
  if (!in->taken) restore(tag, c);
  if (!in->taken) restore(tag, u);
  if (!in->taken) restore(tag, f);
  if (!in->taken) _drop();
}

void ZtPack::_encodeForm(Form form) {
  switch (form) {
    case kPacked: pack(); break;
    case kItems: _package(); break;
    case kXML: packXML(); break;
    case kXMLBlock: _packageXML(); break;
    case kXMLShown: _showXMLForm(); break;
    case kNoForm: break;
  }
}

ZtString ZtPack::_maskedDump() {
  ZtString out;
  out.secure(1);
  // A buffer that holds no finished encoding of this record (an encoding
  // under way or given up): nothing to re-encode it from, so nothing is
  // shown.
  if (m_packForm == kNoForm) return out;
  ZtPackMaskingGuard guard;
  std::unique_ptr<ZtPack> masked(_maskedCopy());
  if (masked) {
    masked->m_packDepth = m_packDepth;
    masked->_encodeForm(m_packForm);
    out.copy(masked->m_packBuffer, masked->m_packLength);
    return out;
  }
  // Secrets only in nested records: encode this record again, aside from
  // the buffer it holds, with the nested ones masked.
  char* buffer = m_packBuffer;
  int length = m_packLength, capacity = m_packCapacity;
  short depth = m_packDepth;
  bool failed = m_packFailed, holds = m_packHoldsSecret;
  Form form = m_packForm;
  m_packBuffer = nullptr;
  m_packLength = 0;
  m_packCapacity = 0;
  _encodeForm(form);
  out.copy(m_packBuffer, m_packLength);
  _clear();
  m_packBuffer = buffer;
  m_packLength = length;
  m_packCapacity = capacity;
  m_packDepth = depth;
  m_packFailed = failed;
  m_packHoldsSecret = holds;
  m_packForm = form;
  return out;
}

void ZtPack::_debug_print() {
  if (_holdsSecret()) {
    ZtString shown = _maskedDump();
    for (int i = 0; i < shown.length(); ++i) std::printf("%c ", shown.get(i));
  } else {
    for (int i = 0; i < m_packLength; ++i) std::printf("%c ", m_packBuffer[i]);
  }
  std::printf("\n");
}
