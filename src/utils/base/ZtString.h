#ifndef ZT_STRING_H
#define ZT_STRING_H

#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

#include "utils/base/ZtBase.h"

// The library's byte string.  Owns a growable buffer and counts its length;
// value() is always a NUL-terminated text, never null.  A string that has
// never held a buffer is "undefined" (isundef()) but otherwise reads exactly
// like an empty one.  Contents may hold NUL bytes; comparisons and searches
// treat the contents as NUL-terminated text once the lengths are compared.
// Case mapping and character classes are ASCII only.
//
// A secure string zeroes every buffer over its whole capacity before the
// buffer is released or reused for other contents.
//
// Buffers never shrink.  When an operation needs room for L bytes and the
// capacity is below L + 1, a buffer of 4 * (L + 1) bytes (at least 16) is
// allocated.  (Short contents are kept inside the string object itself;
// the capacity reported is the one this rule gives all the same.)  A length is a signed 32-bit number: an operation whose result
// would be longer than that leaves the string unchanged.
//
// No operation reports an error: out-of-range indexes read 0 and write
// nothing, null sources are ignored, text without digits converts to 0.
// A string has one owner and is used by one thread at a time.
class ZtString : public ZtBase {
 public:
  // Undefined and empty.
  ZtString() : m_buffer(nullptr), m_length(0), m_smallCapacity(0), m_secure(0) { m_small[0] = 0; }
  // The first n bytes at p, NUL bytes included.  A null p or an n of 0 or
  // less gives an undefined string.
  ZtString(const char* p, int n);
  // The NUL-terminated text at p; null gives an undefined string, the
  // empty text a defined empty one.
  ZtString(const char* p);
  // The bytes of s, NUL bytes included.  A text from outside the library
  // is always defined: an empty s gives a defined empty string, as ""
  // does.  An s longer than a string may be gives an undefined string.
  explicit ZtString(std::string_view s);
  explicit ZtString(const std::string& s) : ZtString(std::string_view(s)) {}
  // Copies contents and the secure flag.
  ZtString(const ZtString& s);
  // As the copy, taking over s's buffer where the copy would get one of
  // the same capacity; s is left valid with unspecified contents.
  ZtString(ZtString&& s) noexcept;
  // Decimal text ("%d").
  ZtString(int v);
  // Decimal text of the 64-bit value.
  ZtString(long long v);
  // Fixed notation with six decimals ("%f").
  ZtString(float v);
  ~ZtString() override {
    // Plain contents held inside the object need no release.
    if (m_buffer == m_small && !m_secure && s_releaseHook == nullptr) return;
    if (m_buffer != nullptr) releaseStorage();
  }

  // 72.
  int type() const override;

  // Replaces the contents by the n bytes at p.  A null p, or p equal to
  // this string's own buffer, leaves the string unchanged; p may point
  // elsewhere into the own buffer.  n of 0 or less clears.
  void copy(const char* p, int n) {
    // Short plain contents go straight into the object, as replacement
    // would put them there.
    if (p != nullptr && p != m_buffer && n > 0 && n < kSmall && !m_secure && !onHeap()) {
      if (m_smallCapacity < n + 1) m_smallCapacity = static_cast<unsigned char>(smallCapacity(n));
      m_buffer = m_small;
      std::memmove(m_small, p, static_cast<size_t>(n));
      m_small[n] = 0;
      m_length = n;
      return;
    }
    copyBytes(p, n);
  }
  // Replaces the contents by the text at p.  Null, or the own buffer,
  // leaves the string unchanged.  The empty text gives an undefined string
  // a 16-byte buffer.
  void copy(const char* p);
  // Takes the secure flag of s first, then its contents; a length-0 s
  // clears.  A secure string given plain contents is wiped first.
  virtual void copy(const ZtString& s);
  // Clear, then append the number as operator+= does.
  void copy(int v);
  void copy(float v);

  ZtString& operator=(int v);
  ZtString& operator=(const char* p);
  ZtString& operator=(const ZtString& s);
  // As copy(s), taking over s's buffer where the copy would get one of the
  // same capacity; s is left valid with unspecified contents.
  ZtString& operator=(ZtString&& s) noexcept;
  // copy(*s); a null s leaves the string unchanged.
  ZtString& operator=(ZtString* s);

  // Replaces the contents by x in "%f" form.
  void floatvalue(float x);
  // Length 0; keeps the buffer (wiped when secure).  Nothing happens to an
  // undefined string.
  void clear();

  // Appending.  A source may lie inside this string's own buffer.
  void append(char c);
  // n bytes at p; nothing when p is null or n is 0 or less.
  void append(const char* p, int n);
  // The text at p; nothing when p is null or the text is empty.
  void append(const char* p);
  ZtString& operator+=(char c);
  ZtString& operator+=(const char* p);
  // Nothing when s has length 0.
  ZtString& operator+=(const ZtString& s);
  // Nothing for null.
  ZtString& operator+=(ZtString* s);
  ZtString& operator+=(int v);
  ZtString& operator+=(long long v);
  ZtString& operator+=(float v);
  // Two upper-case hexadecimal digits of the byte b, high nibble first.
  void hexvalue(char b);
  // v as "%0<w>d" gives it: at least w characters, zeros between any minus
  // sign and the digits.  A negative w counts as 0.
  void integervalue(int v, int w);
  // As many copies of pad as the decimal text of v falls short of w, then
  // that text.  A negative w counts as 0.
  void integervalue(int v, int w, char pad);
  // A new string holding what integervalue(v, w) would append.
  static ZtString padded_int(int v, int w);

  // Access.
  // The NUL-terminated bytes; the empty text while undefined.
  const char* value() const;
  int length() const;
  // The length() bytes, NUL bytes included (an undefined string gives an
  // empty view).  The view lasts until the string changes or goes.
  std::string_view view() const { return std::string_view(value(), static_cast<size_t>(length())); }
  // A std::string holding the length() bytes, NUL bytes included.
  std::string str() const { return std::string(view()); }
  // The byte at i; 0 when i is out of range.
  char get(int i) const;
  // Stores c at i when 0 <= i < length(); otherwise does nothing.
  void set(int i, char c);
  bool isundef() const;
  // A new array of length() + 1 bytes holding the bytes and a NUL; the
  // caller releases it with delete[].
  char* copyvalue() const;
  unsigned char secure() const;
  void secure(unsigned char s);
  // Zeroes the whole buffer without releasing it.
  void wipe() const;
  // Writes the capacity, length and text to standard output; a secure
  // string's text is not shown.
  void _debug_info() const;

  // Comparisons.
  bool operator==(const ZtString& other) const;
  bool operator!=(const ZtString& other) const;
  // An empty string sorts before every non-empty one; otherwise unsigned
  // byte order up to the first difference or NUL.
  bool operator<(const ZtString& other) const;
  bool operator>(const ZtString& other) const;
  bool operator>=(const ZtString& other) const;
  bool operator<=(const ZtString& other) const;
  // Negative, 0 or positive as operator< orders the two.
  int cmp(const ZtString& other) const;
  // False when the lengths differ; true when both are 0; otherwise mode 0
  // compares exactly, mode 1 ignoring ASCII case, any other mode is false.
  bool compare(const ZtString& other, int mode) const;

  // Tests.
  // True when s occurs as a contiguous run; an empty s always occurs.
  bool find(const ZtString& s) const;
  bool haschar(char c) const;
  // Contains a space, tab, CR or LF.
  bool hasspace() const;
  // Contains a CR or LF.
  bool multiline() const;
  // A digit or minus sign, then digits only.
  bool isinteger() const;
  // A digit, sign or point, then digits and points, at most one point.
  bool isfloat() const;

  // Conversions.  Leading white space, optional sign, digits; text without
  // digits gives 0, values beyond the type saturate.
  int integervalue() const;
  long long longlongvalue() const;
  // Decimal floating point with optional fraction and exponent, narrowed
  // to single precision.
  float floatvalue() const;
  // The first two characters (the first one when the length is 1) read as
  // hexadecimal; 0 when empty.  A byte that is no hexadecimal digit counts
  // as 0.
  unsigned char hexchar() const;
  // The whole text read as hexadecimal, keeping the last eight digits.
  unsigned int hexvalue() const;

  // New strings derived from this one.
  ZtString tolower() const;
  ZtString toupper() const;
  // Bytes from start up to but not including end, clipped to the length.
  // A negative start counts as 0.
  ZtString substr(int start, int end) const;
  // Keeps bytes 0x20 to 0x7E and tab, CR and LF.
  ZtString removecontrolchars() const;
  // Every occurrence of from replaced by to, left to right, without
  // overlap; casesensitive 0 ignores ASCII case.  An empty from copies.
  ZtString replacevalue(const ZtString& from, const ZtString& to,
                        unsigned char casesensitive) const;
  // A CR before each LF that does not already follow a CR.
  ZtString LFtoCRLF() const;

  // Test seam: when set, called with every buffer just before it is
  // released (after any wipe).  Returns the hook it replaces.
  using ReleaseHook = void (*)(const char* buffer, int capacity);
  static ReleaseHook _setReleaseHook(ReleaseHook hook);

 private:
  // Contents up to kSmall - 1 bytes live in m_small: 17, a MAC address
  // in text.
  static constexpr int kSmall = 18;

  // The growth rule's capacity for n < kSmall bytes (see capacityFor).
  static constexpr int kMinCapacity = 16;
  static int smallCapacity(int n) { return 4 * (n + 1) < kMinCapacity ? kMinCapacity : 4 * (n + 1); }
  void copyBytes(const char* p, int n);
  bool appendBytes(const char* p, long long n);
  bool replaceBytes(const char* p, long long n);
  // Room for L bytes and the NUL, keeping the contents.
  void reserve(long long L);
  // Storage for L bytes and the NUL with the old contents given up; the
  // capacity grows by the rule.
  void renew(long long L);
  // Releases the storage (wiped when secure); the string is left pointing
  // at nothing, which the caller fixes.
  void releaseStorage();
  // The capacity the growth rule gave.  A heap buffer's is kept in the
  // first bytes of m_small, which hold nothing else then; inside storage's
  // (at most smallCapacity(kSmall - 1)) in m_smallCapacity.
  int capacity() const {
    if (!onHeap()) return m_smallCapacity;
    int c;
    std::memcpy(&c, m_small, sizeof c);
    return c;
  }
  // Set once m_buffer says where the contents live.
  void setCapacity(int c) {
    if (onHeap())
      std::memcpy(m_small, &c, sizeof c);
    else
      m_smallCapacity = static_cast<unsigned char>(c);
  }
  // Bytes the storage really holds.
  int room() const { return m_buffer == m_small ? kSmall : capacity(); }
  bool onHeap() const { return m_buffer != nullptr && m_buffer != m_small; }
  bool insideBuffer(const char* p) const;
  // Takes over s's heap buffer, when s has one of the capacity a copy of it
  // would get, after the copy's rules for the secure flag.
  bool takeBuffer(ZtString& s);

  static inline ReleaseHook s_releaseHook = nullptr;

  char* m_buffer;      // null (undefined), m_small, or a heap block
  int m_length;
  char m_small[kSmall];            // inside storage, or a heap buffer's capacity
  unsigned char m_smallCapacity;   // inside storage's capacity by the rule
  unsigned char m_secure;
};

static_assert(sizeof(void*) != 8 || sizeof(ZtString) == 40,
              "inside storage must not make a string bigger");
static_assert(4 * 18 <= 255, "inside storage's capacity fits its byte");

std::ostream& operator<<(std::ostream& out, const ZtString& s);

// The left operand's text followed by the right one's; numbers in their
// "%d" and "%f" forms, a char as its byte, a null C text adds nothing.
ZtString operator+(const ZtString& a, const ZtString& b);
ZtString operator+(const ZtString& a, const char* b);
ZtString operator+(const char* a, const ZtString& b);
ZtString operator+(int a, const ZtString& b);
ZtString operator+(const ZtString& a, int b);
ZtString operator+(const ZtString& a, float b);
ZtString operator+(float a, const ZtString& b);
ZtString operator+(const ZtString& a, char b);
ZtString operator+(char a, const ZtString& b);

#endif
