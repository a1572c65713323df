/*
 * Implements the byte string: its storage, copying, appending, number formatting and parsing,
 * comparison and derived strings. m_buffer is null while undefined, or points at the inline
 * m_small array, or at a ZtPool block. The growth-rule capacity lives in m_smallCapacity for
 * inline storage and in the leading bytes of m_small for a pool block, so setCapacity must run
 * only after m_buffer names the new storage. Every change of contents goes through appendBytes,
 * which grows with reserve and keeps the bytes, or replaceBytes, which grows with renew and gives
 * them up; both rewrite the terminating NUL. releaseStorage is the one place a buffer is wiped
 * when secure, shown to the release hook and returned to the pool.
 */
#include "utils/base/ZtString.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>

#include "utils/base/ZtPool.h"

namespace {

// The longest contents a string can hold: its length is a signed 32-bit
// number and the buffer also needs room for the terminating NUL.
const long long kMaxLength = INT_MAX - 1;
const int kMinCapacity = 16;  // as ZtString::smallCapacity has it

// Buffer size for L bytes of contents.  Computed in 64 bits so that
// lengths near 512 MiB do not overflow; the size is capped at the largest
// capacity the format can count.
int capacityFor(long long L) {
  // Example: L = 2 gives 12, raised to 16; L = 10 gives 44; L = kMaxLength gives 4 * INT_MAX, cut
  // to INT_MAX.
  long long cap = 4 * (L + 1);
  if (cap < kMinCapacity) cap = kMinCapacity;
  if (cap > INT_MAX) cap = INT_MAX;
  return static_cast<int>(cap);
}

// A plain memset before a release may be dropped by the optimiser; the
// barrier makes the stores observable.
void zeroBytes(char* p, size_t n) {
  if (p == nullptr || n == 0) return;
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

char lowerByte(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char upperByte(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A byte that is no hexadecimal digit gives 0; hexchar and hexvalue rely on that instead of
// stopping.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Unsigned byte order of two NUL-terminated texts.
int textOrder(const char* a, const char* b) { return std::strcmp(a, b); }

bool textEqualNoCase(const char* a, const char* b) {
  // Under lowerByte a NUL matches only a NUL, so the loop ends at the first differing byte or
  // where both texts end together.
  for (;; ++a, ++b) {
    if (lowerByte(*a) != lowerByte(*b)) return false;
    if (*a == 0) return true;
  }
}

// Leading white space, optional sign, digits; saturates at the bounds.
long long parseInteger(const char* p, long long lo, long long hi) {
  while (isCSpace(*p)) ++p;
  // Digits are accumulated toward the sign, subtracting when negative, so the lower bound itself
  // is reachable even though it has no positive counterpart.
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  long long v = 0;
  for (; isDigit(*p); ++p) {
    int d = *p - '0';
    if (!negative) {
      // v * 10 + d would pass hi exactly when v > (hi - d) / 10. Example with hi = INT_MAX: v =
      // 214748364 and d = 7 give 2147483647, while d = 8 fails the test and saturates; once at hi,
      // every further digit keeps hi.
      v = (v > (hi - d) / 10) ? hi : v * 10 + d;
    } else {
      // Division truncates toward zero, so with lo = INT_MIN, v = -214748364 and d = 8 still give
      // -2147483648, while d = 9 saturates at lo.
      v = (v < (lo + d) / 10) ? lo : v * 10 - d;
    }
  }
  return v;
}

// Writes "%d" of v; returns the number of characters.  Written out by
// hand: a formatted print costs more than the rest of a short append.
int formatInt(long long v, char* out, size_t size) {
  char digits[24];
  int n = 0;
  // Negated in unsigned arithmetic, so the most negative value needs no positive counterpart.
  unsigned long long u =
      v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  // A do-while, so 0 yields one digit. The digits come out least significant first and are copied
  // back reversed. Example: -305 stores 5, 0, 3, writes "-305" and returns 4.
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  size_t k = 0;
  if (v < 0 && k < size) out[k++] = '-';
  while (n > 0 && k < size) out[k++] = digits[--n];
  // The NUL is written only when room is left and is not counted. The callers' 32-byte buffers
  // hold the 20 characters a 64-bit value can take.
  if (k < size) out[k] = 0;
  return static_cast<int>(k);
}

}  // namespace

ZtString::ReleaseHook ZtString::_setReleaseHook(ReleaseHook hook) {
  ReleaseHook old = s_releaseHook;
  s_releaseHook = hook;
  return old;
}

ZtString::ZtString(const char* p, int n) : ZtString() {
  // A null p or an n of 0 or less leaves the string undefined, because appendBytes returns before
  // touching storage.
  if (p != nullptr && n > 0) appendBytes(p, n);
}

ZtString::ZtString(const char* p) : ZtString() { copy(p); }

// A size beyond kMaxLength is passed as kMaxLength + 1, which stays within long long yet makes
// appendBytes refuse it, so the string stays undefined.
ZtString::ZtString(std::string_view s) : ZtString() {
  // copy("") is how an empty text becomes defined.
  if (s.empty())
    copy("");
  else
    appendBytes(s.data(), s.size() > static_cast<size_t>(kMaxLength) ? kMaxLength + 1
                                                                       : static_cast<long long>(s.size()));
}

ZtString::ZtString(const ZtString& s)
    : ZtBase(s), m_buffer(nullptr), m_length(0), m_smallCapacity(0), m_secure(0) {
  m_small[0] = 0;
  copy(s);
}

ZtString::ZtString(ZtString&& s) noexcept
    : ZtBase(s), m_buffer(nullptr), m_length(0), m_smallCapacity(0), m_secure(0) {
  m_small[0] = 0;
  // When takeBuffer refuses, an ordinary copy is made and s keeps its contents.
  if (!takeBuffer(s)) copy(s);
}

bool ZtString::takeBuffer(ZtString& s) {
  // Inline and empty contents are copied instead, and a self-move must change nothing.
  if (&s == this || !s.onHeap() || s.m_length == 0) return false;
  // The copy would keep this string's own storage, or get another size.
  if (capacity() >= s.m_length + 1 || capacityFor(s.m_length) != s.capacity()) return false;
  // Example for the capacity test above: an s of length 10 holding 44 bytes, as capacityFor(10)
  // gives, is taken. An s of length 5 in a 44-byte buffer left from longer contents is copied,
  // since a copy would get 24. The wipe must come before m_secure takes s's flag, after which
  // releaseStorage would no longer zero secure text.
  if (m_secure && !s.m_secure) wipe();
  m_secure = s.m_secure;
  releaseStorage();
  // Read before s changes, and stored only once m_buffer points at the heap block, so setCapacity
  // writes it into m_small.
  const int taken = s.capacity();
  m_buffer = s.m_buffer;
  m_length = s.m_length;
  setCapacity(taken);
  // s's m_buffer is nulled first so that its setCapacity(0) lands in m_smallCapacity; s ends
  // undefined.
  s.m_buffer = nullptr;
  s.m_length = 0;
  s.setCapacity(0);
  // value() of an undefined string reads m_small, whose following bytes still hold the capacity
  // just taken.
  s.m_small[0] = 0;
  return true;
}

ZtString::ZtString(int v) : ZtString() { *this += v; }

ZtString::ZtString(long long v) : ZtString() { *this += v; }

ZtString::ZtString(float v) : ZtString() { *this += v; }

int ZtString::type() const { return 72; }

void ZtString::releaseStorage() {
  if (m_buffer == nullptr) return;
  // Inline storage holds kSmall bytes whatever capacity the rule reports, so the wipe covers
  // room(), not capacity().
  int stored = room();
  const int cap = capacity();
  if (m_secure) zeroBytes(m_buffer, static_cast<size_t>(stored));
  if (s_releaseHook != nullptr) {
    if (m_buffer == m_small) {
      // The hook sees the buffer the capacity stands for: the bytes held
      // inside the object, the rest zero.
      char* shown = new char[static_cast<size_t>(cap)]();
      // Example: inline contents reporting a capacity of 16 show the first 16 of their 18 bytes;
      // reporting 72, they show all 18 bytes and 54 zeros.
      std::memcpy(shown, m_small, static_cast<size_t>(stored < cap ? stored : cap));
      s_releaseHook(shown, cap);
      delete[] shown;
    } else {
      s_releaseHook(m_buffer, cap);
    }
  }
  // Only pool blocks go back to ZtPool, with the size they were allocated with; inline storage is
  // part of the object.
  if (m_buffer != m_small) ZtPool::release(m_buffer, static_cast<size_t>(cap));
  m_buffer = nullptr;
}

bool ZtString::insideBuffer(const char* p) const {
  if (m_buffer == nullptr) return false;
  // std::less orders even pointers into unrelated objects, where the built-in comparison is
  // unspecified; the range tested is [m_buffer, m_buffer + room()).
  std::less_equal<const char*> le;
  std::less<const char*> lt;
  return le(m_buffer, p) && lt(p, m_buffer + room());
}

void ZtString::reserve(long long L) {
  const int had = capacity();
  // Both tests are needed because inline storage can report more capacity than its 18 bytes.
  // Example: 10 inline bytes report 44; growing to 20 keeps cap at 44 but moves to a 44-byte pool
  // block, since 21 exceeds kSmall.
  if (had >= L + 1 && room() >= L + 1) return;
  int cap = had >= L + 1 ? had : capacityFor(L);
  if (L + 1 <= kSmall && !onHeap()) {
    if (m_buffer == nullptr) {
      m_buffer = m_small;
      m_small[0] = 0;
    }
  } else {
    char* nb = static_cast<char*>(ZtPool::allocate(static_cast<size_t>(cap)));
    // Contents are copied before releaseStorage, which may zero the old buffer.
    if (m_length > 0) std::memcpy(nb, m_buffer, static_cast<size_t>(m_length));
    releaseStorage();
    m_buffer = nb;
  }
  setCapacity(cap);
}

void ZtString::renew(long long L) {
  const int had = capacity();
  int cap = had >= L + 1 ? had : capacityFor(L);
  if (L + 1 <= kSmall && !onHeap()) {
    // Staying inline means no releaseStorage call, so old secure bytes are zeroed here.
    if (m_buffer == m_small && m_secure) zeroBytes(m_small, kSmall);
    m_buffer = m_small;
  } else {
    // Nothing is copied, because the caller writes the new contents over the block at once.
    char* nb = static_cast<char*>(ZtPool::allocate(static_cast<size_t>(cap)));
    releaseStorage();
    m_buffer = nb;
  }
  setCapacity(cap);
}

// The kept bytes go into the new buffer before the old one is released, so
// p may point into the contents.
bool ZtString::appendBytes(const char* p, long long n) {
  if (p == nullptr || n <= 0) return true;
  long long L = static_cast<long long>(m_length) + n;
  if (L > kMaxLength) return false;
  if (capacity() < L + 1 || room() < L + 1) {
    // The source's offset is kept because reserve may move the contents and release the old block;
    // p is rebuilt from it afterwards. Example: appending a string to itself has offset 0.
    long long at = insideBuffer(p) ? p - m_buffer : -1;
    reserve(L);
    if (at >= 0) p = m_buffer + at;
  }
  // memmove, because a source inside the buffer may overlap the destination when no growth was
  // needed.
  std::memmove(m_buffer + m_length, p, static_cast<size_t>(n));
  m_length = static_cast<int>(L);
  m_buffer[m_length] = 0;
  return true;
}

// Replacement may wipe the old contents before writing, so a source inside
// the own buffer is first taken out into a temporary.
bool ZtString::replaceBytes(const char* p, long long n) {
  // clear() leaves an undefined string undefined.
  if (n <= 0) {
    clear();
    return true;
  }
  if (n > kMaxLength) return false;
  if (insideBuffer(p)) {
    // The recursive call cannot come back here, because the temporary lies outside the buffer.
    char* tmp = new char[n];
    std::memcpy(tmp, p, static_cast<size_t>(n));
    bool ok = replaceBytes(tmp, n);
    if (m_secure) zeroBytes(tmp, static_cast<size_t>(n));
    delete[] tmp;
    return ok;
  }
  // Growth releases the old storage through releaseStorage, which wipes it when secure. A reused
  // secure buffer is zeroed over its whole room, so no tail of the old text stays past the new
  // NUL.
  if (capacity() < n + 1 || room() < n + 1) {
    renew(n);
  } else if (m_secure) {
    zeroBytes(m_buffer, static_cast<size_t>(room()));
  }
  std::memcpy(m_buffer, p, static_cast<size_t>(n));
  m_length = static_cast<int>(n);
  m_buffer[m_length] = 0;
  return true;
}

void ZtString::copyBytes(const char* p, int n) {
  // n of 0 or less reaches replaceBytes and clears.
  if (p == nullptr || p == m_buffer) return;
  replaceBytes(p, n);
}

void ZtString::copy(const char* p) {
  if (p == nullptr || p == m_buffer) return;
  size_t n = std::strlen(p);
  if (n == 0) {
    if (m_buffer == nullptr) {
      // reserve(0) stays inline (1 <= kSmall) with capacity capacityFor(0), 16, which makes the
      // string defined.
      reserve(0);
      m_length = 0;
    } else {
      clear();
    }
    return;
  }
  if (n > static_cast<size_t>(kMaxLength)) return;
  replaceBytes(p, static_cast<long long>(n));
}

void ZtString::copy(const ZtString& s) {
  if (&s == this) return;
  // Plain contents are about to reuse a buffer that held secure ones.
  if (m_secure && !s.m_secure) wipe();
  m_secure = s.m_secure;
  // clear() does nothing to an undefined string, so it stays undefined even when s is a defined
  // empty one.
  if (s.m_length == 0) {
    clear();
    return;
  }
  replaceBytes(s.m_buffer, s.m_length);
}

void ZtString::copy(int v) {
  // Clearing first makes the number replace the contents; an undefined string becomes defined by
  // the append.
  clear();
  *this += v;
}

void ZtString::copy(float v) {
  clear();
  *this += v;
}

ZtString& ZtString::operator=(int v) {
  copy(v);
  return *this;
}

ZtString& ZtString::operator=(const char* p) {
  copy(p);
  return *this;
}

ZtString& ZtString::operator=(const ZtString& s) {
  copy(s);
  return *this;
}

ZtString& ZtString::operator=(ZtString&& s) noexcept {
  // takeBuffer refuses a self-move and copy ignores it, so it changes nothing.
  if (!takeBuffer(s)) copy(s);
  return *this;
}

ZtString& ZtString::operator=(ZtString* s) {
  if (s != nullptr) copy(*s);
  return *this;
}

void ZtString::floatvalue(float x) { copy(x); }

void ZtString::clear() {
  if (m_buffer == nullptr) return;
  // The wipe covers room() before the length drops, so a secure string keeps no old bytes.
  if (m_secure) zeroBytes(m_buffer, static_cast<size_t>(room()));
  m_length = 0;
  m_buffer[0] = 0;
}

void ZtString::append(char c) { appendBytes(&c, 1); }

void ZtString::append(const char* p, int n) { appendBytes(p, n); }

void ZtString::append(const char* p) {
  if (p == nullptr) return;
  size_t n = std::strlen(p);
  if (n > static_cast<size_t>(kMaxLength)) return;
  appendBytes(p, static_cast<long long>(n));
}

ZtString& ZtString::operator+=(char c) {
  append(c);
  return *this;
}

ZtString& ZtString::operator+=(const char* p) {
  append(p);
  return *this;
}

ZtString& ZtString::operator+=(const ZtString& s) {
  appendBytes(s.m_buffer, s.m_length);
  return *this;
}

ZtString& ZtString::operator+=(ZtString* s) {
  if (s != nullptr) *this += *s;
  return *this;
}

ZtString& ZtString::operator+=(int v) {
  char text[32];
  appendBytes(text, formatInt(v, text, sizeof text));
  return *this;
}

ZtString& ZtString::operator+=(long long v) {
  char text[32];
  appendBytes(text, formatInt(v, text, sizeof text));
  return *this;
}

ZtString& ZtString::operator+=(float v) {
  // "%f" of the largest float takes 47 characters.
  char text[64];
  int n = std::snprintf(text, sizeof text, "%f", static_cast<double>(v));
  // snprintf returns the length it wanted; only a complete text is appended, and a negative result
  // adds nothing.
  if (n > 0 && static_cast<size_t>(n) < sizeof text) appendBytes(text, n);
  return *this;
}

void ZtString::hexvalue(char b) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Unsigned, so a negative char still splits into two nibbles. Example: byte 200 gives "C8".
  unsigned char u = static_cast<unsigned char>(b);
  char text[2] = {kDigits[u >> 4], kDigits[u & 15]};
  appendBytes(text, 2);
}

// Built without a fixed buffer so that any width works; a width whose
// result cannot be held leaves the string unchanged.
void ZtString::integervalue(int v, int w) {
  if (w < 0) w = 0;
  char text[32];
  int n = formatInt(v, text, sizeof text);
  // Example: v = -42, w = 6: formatInt writes "-42" (n = 3), total is 6 and zeros is 3, so the
  // sign, three zeros and "42" give "-00042".
  int sign = v < 0 ? 1 : 0;
  long long total = n > w ? n : w;
  long long L = static_cast<long long>(m_length) + total;
  if (L > kMaxLength) return;
  int start = m_length;
  // Reserve the room, then lay out sign, zeros and digits in place.
  reserve(L);
  // Taken after reserve, which may have moved the contents to a new block.
  char* out = m_buffer + start;
  long long zeros = total - n;
  if (sign) *out++ = '-';
  std::memset(out, '0', static_cast<size_t>(zeros));
  std::memcpy(out + zeros, text + sign, static_cast<size_t>(n - sign));
  m_length = static_cast<int>(L);
  m_buffer[m_length] = 0;
}

void ZtString::integervalue(int v, int w, char pad) {
  if (w < 0) w = 0;
  char text[32];
  int n = formatInt(v, text, sizeof text);
  // Pads go before the whole text, sign included. Example: v = -7, w = 4 and pad '0' give "00-7";
  // v = 7, w = 3 and pad ' ' give "  7".
  long long pads = w > n ? w - n : 0;
  long long L = static_cast<long long>(m_length) + pads + n;
  if (L > kMaxLength) return;
  int start = m_length;
  reserve(L);
  std::memset(m_buffer + start, pad, static_cast<size_t>(pads));
  std::memcpy(m_buffer + start + pads, text, static_cast<size_t>(n));
  m_length = static_cast<int>(L);
  m_buffer[m_length] = 0;
}

ZtString ZtString::padded_int(int v, int w) {
  ZtString s;
  s.integervalue(v, w);
  return s;
}

// An undefined string reads m_small, whose first byte the constructors and takeBuffer set to 0.
const char* ZtString::value() const { return m_buffer != nullptr ? m_buffer : m_small; }

int ZtString::length() const { return m_length; }

char ZtString::get(int i) const {
  if (i < 0 || i >= m_length) return 0;
  return m_buffer[i];
}

void ZtString::set(int i, char c) {
  if (i < 0 || i >= m_length) return;
  m_buffer[i] = c;
}

bool ZtString::isundef() const { return m_buffer == nullptr; }

char* ZtString::copyvalue() const {
  char* out = new char[static_cast<size_t>(m_length) + 1];
  if (m_length > 0) std::memcpy(out, m_buffer, static_cast<size_t>(m_length));
  out[m_length] = 0;
  return out;
}

unsigned char ZtString::secure() const { return m_secure; }

void ZtString::secure(unsigned char s) { m_secure = s; }

void ZtString::wipe() const {
  // The length is kept, so afterwards the contents read as that many zero bytes.
  if (m_buffer != nullptr) zeroBytes(m_buffer, static_cast<size_t>(room()));
}

void ZtString::_debug_info() const {
  std::printf("ZtString:\n\tsize: %d\n\tlength: %d\n", capacity(), m_length);
  if (m_secure) {
    std::printf("\tdata: <hidden>\n");
  } else {
    std::printf("\tdata: '%s'\n", value());
  }
  std::fflush(stdout);
}

bool ZtString::operator==(const ZtString& other) const {
  if (m_length != other.m_length) return false;
  if (m_length == 0) return true;
  return textOrder(value(), other.value()) == 0;
}

bool ZtString::operator!=(const ZtString& other) const { return !(*this == other); }

bool ZtString::operator<(const ZtString& other) const { return cmp(other) < 0; }

bool ZtString::operator>(const ZtString& other) const {
  return !(*this < other) && !(*this == other);
}

bool ZtString::operator>=(const ZtString& other) const { return !(*this < other); }

bool ZtString::operator<=(const ZtString& other) const {
  return *this < other || *this == other;
}

int ZtString::cmp(const ZtString& other) const {
  if (m_length == 0 && other.m_length == 0) return 0;
  if (m_length == 0) return -1;
  if (other.m_length == 0) return 1;
  return textOrder(value(), other.value());
}

bool ZtString::compare(const ZtString& other, int mode) const {
  if (m_length != other.m_length) return false;
  if (m_length == 0) return true;
  if (mode == 0) return textOrder(value(), other.value()) == 0;
  if (mode == 1) return textEqualNoCase(value(), other.value());
  return false;
}

bool ZtString::find(const ZtString& s) const {
  if (s.m_length == 0) return true;
  // Candidates start only where the first byte matches; near the end the run is shorter than s and
  // is passed over. Example: "lo" in "hello" fails at i = 2 ("ll") and matches at i = 3.
  char first = s.m_buffer[0];
  for (int i = 0; i < m_length; ++i) {
    if (m_buffer[i] != first) continue;
    // The run from i, cut at the end, must equal s: same length, and the
    // same text up to the first NUL.
    int run = m_length - i < s.m_length ? m_length - i : s.m_length;
    if (run != s.m_length) continue;
    if (std::strncmp(m_buffer + i, s.m_buffer, static_cast<size_t>(run)) == 0) return true;
  }
  return false;
}

bool ZtString::haschar(char c) const {
  return m_length > 0 && std::memchr(m_buffer, c, static_cast<size_t>(m_length)) != nullptr;
}

bool ZtString::hasspace() const {
  for (int i = 0; i < m_length; ++i) {
    char c = m_buffer[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return true;
  }
  return false;
}

bool ZtString::multiline() const {
  for (int i = 0; i < m_length; ++i) {
    if (m_buffer[i] == '\r' || m_buffer[i] == '\n') return true;
  }
  return false;
}

bool ZtString::isinteger() const {
  if (m_length < 1) return false;
  // Only the first byte may be a sign, so "-" alone passes while "+5" does not.
  if (!isDigit(m_buffer[0]) && m_buffer[0] != '-') return false;
  for (int i = 1; i < m_length; ++i) {
    if (!isDigit(m_buffer[i])) return false;
  }
  return true;
}

bool ZtString::isfloat() const {
  if (m_length < 1) return false;
  char c = m_buffer[0];
  // No exponent is accepted, and "." or "+" alone passes.
  if (!isDigit(c) && c != '-' && c != '+' && c != '.') return false;
  int points = c == '.' ? 1 : 0;
  for (int i = 1; i < m_length; ++i) {
    c = m_buffer[i];
    if (c == '.') {
      ++points;
    } else if (!isDigit(c)) {
      return false;
    }
  }
  return points <= 1;
}

int ZtString::integervalue() const {
  if (m_length == 0) return 0;
  return static_cast<int>(parseInteger(m_buffer, INT_MIN, INT_MAX));
}

long long ZtString::longlongvalue() const {
  if (m_length == 0) return 0;
  return parseInteger(m_buffer, LLONG_MIN, LLONG_MAX);
}

float ZtString::floatvalue() const {
  if (m_length == 0) return 0;
  // Only the decimal syntax is read: the scan fixes its extent so that
  // strtod's other forms (hexadecimal, inf, nan) are not accepted.
  const char* p = m_buffer;
  while (isCSpace(*p)) ++p;
  const char* begin = p;
  if (*p == '+' || *p == '-') ++p;
  int digits = 0;
  while (isDigit(*p)) ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (isDigit(*p)) ++p, ++digits;
  }
  // Text such as "." or "-" has no digit and reads as 0.
  if (digits == 0) return 0;
  // The exponent is taken only when a digit follows, so "1e" and "1e+" read as 1.
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (isDigit(*q)) {
      while (isDigit(*q)) ++q;
      p = q;
    }
  }
  // strtod sees only the scanned extent. Example: "0x1p3" scans to "0" and gives 0.
  ZtString number(begin, static_cast<int>(p - begin));
  double d = std::strtod(number.value(), nullptr);
  // Narrowing a double beyond the float range is undefined, so the
  // rounding to nearest is done here: from halfway between the largest
  // float and 2^128 on (a tie goes to the even neighbour, 2^128) a float
  // is infinite.
  const double kInfinite = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  if (std::fabs(d) >= kInfinite) return d > 0 ? HUGE_VALF : -HUGE_VALF;
  // Values between the largest float and the halfway point round down to FLT_MAX.
  if (std::fabs(d) > FLT_MAX) return d > 0 ? FLT_MAX : -FLT_MAX;
  return static_cast<float>(d);
}

unsigned char ZtString::hexchar() const {
  if (m_length == 0) return 0;
  if (m_length == 1) return static_cast<unsigned char>(hexDigit(m_buffer[0]));
  // Example: "A7" gives 10 * 16 + 7 = 167; bytes after the second are ignored.
  return static_cast<unsigned char>(hexDigit(m_buffer[0]) * 16 + hexDigit(m_buffer[1]));
}

unsigned int ZtString::hexvalue() const {
  unsigned int v = 0;
  for (int i = 0; i < m_length; ++i) {
    // Each digit shifts the older ones left, so past eight digits the oldest drop off. Example:
    // "123456789" gives 0x23456789.
    v = (v << 4) | static_cast<unsigned int>(hexDigit(m_buffer[i]));
  }
  return v;
}

ZtString ZtString::tolower() const {
  // Built through the byte constructor: an empty string gives an undefined result, and the secure
  // flag is not carried over.
  ZtString r(value(), m_length);
  for (int i = 0; i < r.m_length; ++i) r.m_buffer[i] = lowerByte(r.m_buffer[i]);
  return r;
}

ZtString ZtString::toupper() const {
  ZtString r(value(), m_length);
  for (int i = 0; i < r.m_length; ++i) r.m_buffer[i] = upperByte(r.m_buffer[i]);
  return r;
}

ZtString ZtString::substr(int start, int end) const {
  if (start < 0) start = 0;
  if (end > m_length) end = m_length;
  // Example: substr(2, 10) on "hello" clips end to 5 and gives "llo"; a start of 5 or more gives
  // an undefined string.
  if (start >= m_length || end <= start) return ZtString();
  return ZtString(m_buffer + start, end - start);
}

ZtString ZtString::removecontrolchars() const {
  ZtString r;
  for (int i = 0; i < m_length; ++i) {
    unsigned char c = static_cast<unsigned char>(m_buffer[i]);
    // Bytes from 0x7F up are dropped too, so non-ASCII bytes disappear.
    if ((c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\r' || c == '\n') r.append(char(c));
  }
  return r;
}

ZtString ZtString::replacevalue(const ZtString& from, const ZtString& to,
                                unsigned char casesensitive) const {
  if (from.m_length == 0) return *this;
  ZtString r;
  int i = 0;
  while (i < m_length) {
    char a = m_buffer[i];
    char f = from.m_buffer[0];
    bool firstMatches = casesensitive ? a == f : lowerByte(a) == lowerByte(f);
    if (firstMatches) {
      // A run cut short by the end differs in length from from and so never matches. Example,
      // ignoring case: "aXa" with from "x" and to "yy" gives "ayya".
      int run = m_length - i < from.m_length ? m_length - i : from.m_length;
      ZtString candidate(m_buffer + i, run);
      bool match = casesensitive ? candidate == from : candidate.tolower() == from.tolower();
      if (match) {
        r += to;
        i += run;
        continue;
      }
    }
    r.append(a);
    ++i;
  }
  return r;
}

ZtString ZtString::LFtoCRLF() const {
  ZtString r;
  for (int i = 0; i < m_length; ++i) {
    // Example: "a\nb\r\nc" becomes "a\r\nb\r\nc"; the existing pair is left alone.
    if (m_buffer[i] == '\n' && (i == 0 || m_buffer[i - 1] != '\r')) r.append('\r');
    r.append(m_buffer[i]);
  }
  return r;
}

std::ostream& operator<<(std::ostream& out, const ZtString& s) { return out << s.value(); }

ZtString operator+(const ZtString& a, const ZtString& b) {
  ZtString r(a);
  r += b;
  return r;
}

ZtString operator+(const ZtString& a, const char* b) {
  ZtString r(a);
  r += b;
  return r;
}

ZtString operator+(const char* a, const ZtString& b) {
  ZtString r(a);
  r += b;
  return r;
}

ZtString operator+(int a, const ZtString& b) {
  ZtString r(a);
  r += b;
  return r;
}

ZtString operator+(const ZtString& a, int b) {
  ZtString r(a);
  r += b;
  return r;
}

ZtString operator+(const ZtString& a, float b) {
  ZtString r(a);
  r += b;
  return r;
}

ZtString operator+(float a, const ZtString& b) {
  ZtString r(a);
  r += b;
  return r;
}

ZtString operator+(const ZtString& a, char b) {
  ZtString r(a);
  r += b;
  return r;
}

ZtString operator+(char a, const ZtString& b) {
  // Built by appending, because ZtString r(a) with a char would pick the int constructor and give
  // its decimal text.
  ZtString r;
  r += a;
  r += b;
  return r;
}
