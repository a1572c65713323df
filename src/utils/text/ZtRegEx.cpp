/*
 * Wraps PCRE2 for byte patterns. The pattern is stored at construction and compiled on the first
 * search; it is compiled again only when the option bits differ from those it was last compiled
 * with. compile leaves the code and the match data both set or both null, and release frees both.
 * Both match calls go through exec, which clears the last error first, so m_error afterwards holds
 * only that call's compile message. Compile error numbers are turned into text through
 * kErrorTexts, with PCRE2's own messages as the fallback.
 */
#include "utils/text/ZtRegEx.h"

// PCRE2 needs the code unit width defined before pcre2.h is included; 8 selects the byte-string
// forms that PCRE2_SPTR and PCRE2_UCHAR name here.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>

namespace {
// The option bit that makes matching ignore letter case.
const int kCaseless = 0x1;
// Offset pairs of a search: the whole match and up to 33 groups.  A pattern
// with more groups still matches; the search then reports no room (0).
const uint32_t kPairs = 34;

// PCRE2's compile error numbers and the messages the expressions have always
// given for them.  A number missing here keeps PCRE2's own message.
struct ErrorText {
  int code;
  const char* text;
};
// Searched in order by errorText; the first entry with a matching code wins.
const ErrorText kErrorTexts[] = {
    {101, "\\ at end of pattern"},
    {102, "\\c at end of pattern"},
    {103, "unrecognized character follows \\"},
    {104, "numbers out of order in {} quantifier"},
    {105, "number too big in {} quantifier"},
    {106, "missing terminating ] for character class"},
    {107, "invalid escape sequence in character class"},
    {108, "range out of order in character class"},
    {109, "nothing to repeat"},
    {110, "internal error: unexpected repeat"},
    {111, "unrecognized character after (? or (?-"},
    {112, "POSIX named classes are supported only within a class"},
    {113, "POSIX collating elements are not supported"},
    {114, "missing )"},
    {115, "reference to non-existent subpattern"},
    {117, "unknown option bit(s) set"},
    {118, "missing ) after comment"},
    {119, "parentheses are too deeply nested"},
    {120, "regular expression is too large"},
    {121, "failed to get memory"},
    {122, "unmatched parentheses"},
    {123, "internal error: code overflow"},
    {125, "lookbehind assertion is not fixed length"},
    {127, "conditional group contains more than two branches"},
    {128, "assertion expected after (?( or (?(?C)"},
    {129, "digit expected after (?+"},
    {130, "unknown POSIX class name"},
    {133, "parentheses are too deeply nested (stack check)"},
    {134, "character value in \\x{} or \\o{} is too large"},
    {136, "\\C not allowed in lookbehind assertion"},
    {137, "PCRE does not support \\L, \\l, \\N{name}, \\U, or \\u"},
    {138, "number after (?C is > 255"},
    {139, "closing ) for (?C expected"},
    {141, "unrecognized character after (?P"},
    {142, "syntax error in subpattern name (missing terminator)"},
    {143, "two named subpatterns have the same name"},
    {144, "group name must start with a non-digit"},
    {146, "malformed \\P or \\p sequence"},
    {147, "unknown property name after \\P or \\p"},
    {148, "subpattern name is too long (maximum 32 characters)"},
    {149, "too many named subpatterns (maximum 10000)"},
    {150, "invalid range in character class"},
    {151, "octal value is greater than \\377 in 8-bit non-UTF-8 mode"},
    {152, "internal error: overran compiling workspace"},
    {153, "internal error: previously-checked referenced subpattern not found"},
    {154, "DEFINE group contains more than one branch"},
    {155, "missing opening brace after \\o"},
    {157, "\\g is not followed by a braced, angle-bracketed, or quoted name/number or by a plain number"},
    {158, "(?R or (?[+-]digits must be followed by )"},
    {160, "(*VERB) not recognized or malformed"},
    {161, "number is too big"},
    {162, "subpattern name expected"},
    {164, "non-octal character in \\o{} (closing brace missing?)"},
    {165, "different names for subpatterns of the same number are not allowed"},
    {166, "(*MARK) must have an argument"},
    {167, "non-hex character in \\x{} (closing brace missing?)"},
    {168, "\\c must be followed by an ASCII character"},
    {169, "\\k is not followed by a braced, angle-bracketed, or quoted name"},
    {171, "\\N is not supported in a class"},
    {173, "disallowed Unicode code point (>= 0xd800 && <= 0xdfff)"},
    {176, "name is too long in (*MARK), (*PRUNE), (*SKIP), or (*THEN)"},
    {177, "character value in \\u.... sequence is too large"},
    {178, "digits missing in \\x{} or \\o{}"},
    {186, "regular expression is too complicated"},
    {200, "lookbehind assertion is not fixed length"},  // a bounded but varying length
};

ZtString errorText(int code) {
  for (const ErrorText& e : kErrorTexts)
    if (e.code == code) return ZtString(e.text);
  // pcre2_get_error_message answers PCRE2_ERROR_BADDATA for a number PCRE2 does not know; that
  // case gives an empty string.
  PCRE2_UCHAR buffer[256];
  // A message too long for the buffer comes back cut, which is still useful.
  if (pcre2_get_error_message(code, buffer, sizeof buffer) == PCRE2_ERROR_BADDATA) return ZtString();
  return ZtString(reinterpret_cast<const char*>(buffer));
}
}  // namespace

ZtRegEx::ZtRegEx(const ZtString& pattern) : m_pattern(pattern) {}

// Pattern, error and options are copied, but not the compiled code or match data, so the copy
// compiles its own on first use.
ZtRegEx::ZtRegEx(const ZtRegEx& other)
    : m_pattern(other.m_pattern), m_error(other.m_error), m_options(other.m_options) {}

ZtRegEx& ZtRegEx::operator=(const ZtRegEx& other) {
  if (this != &other) {
    // The old compiled code is freed so that the next search compiles the new pattern; release
    // nulls both pointers, so a later release or the destructor frees nothing twice.
    release();
    m_pattern = other.m_pattern;
    m_error = other.m_error;
    m_options = other.m_options;
  }
  return *this;
}

ZtRegEx::~ZtRegEx() { release(); }

void ZtRegEx::release() {
  pcre2_match_data_free(m_match);
  pcre2_code_free(m_code);
  m_match = nullptr;
  m_code = nullptr;
}

void ZtRegEx::caseless(unsigned char on) {
  // Only m_options changes; compiled code is replaced at the next search, because compile compares
  // m_options with m_codeOptions.
  if (on)
    m_options |= kCaseless;
  else
    m_options &= ~kCaseless;
}

bool ZtRegEx::compile() {
  // m_codeOptions records the options of the code now held, so an unchanged object compiles once.
  if (m_code != nullptr && m_codeOptions == m_options) return true;
  release();
  // The context is needed only while compiling, and it is freed right after pcre2_compile whether
  // that succeeds or fails.
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context == nullptr) {
    // The message for a failed allocation comes through errorText like any compile error.
    m_error = errorText(PCRE2_ERROR_HEAP_FAILED);
    return false;
  }
#ifdef PCRE2_EXTRA_ALLOW_LOOKAROUND_BSK
  // \K inside an assertion has always been accepted.
  pcre2_set_compile_extra_options(context, PCRE2_EXTRA_ALLOW_LOOKAROUND_BSK);
#endif
#if PCRE2_MAJOR > 10 || (PCRE2_MAJOR == 10 && PCRE2_MINOR >= 43)
  // A lookbehind has one fixed length per branch, as it always had.
  pcre2_set_max_varlookbehind(context, 0);
#endif
  int code = 0;
  PCRE2_SIZE offset = 0;
  // The pattern ends at its first zero byte.
  m_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(m_pattern.value()), PCRE2_ZERO_TERMINATED,
                         (m_options & kCaseless) ? PCRE2_CASELESS : 0, &code, &offset, context);
  pcre2_compile_context_free(context);
  // Match data is created only after a successful compile, with room for kPairs offset pairs.
  if (m_code != nullptr) m_match = pcre2_match_data_create(kPairs, nullptr);
  if (m_code == nullptr || m_match == nullptr) {
    // A failed match-data allocation reports the heap error; either way release leaves both
    // pointers null, so the next call tries again.
    m_error = errorText(m_code == nullptr ? code : PCRE2_ERROR_HEAP_FAILED);
    release();
    return false;
  }
  m_codeOptions = m_options;
  return true;
}

int ZtRegEx::exec(const ZtString& text) {
  m_error.clear();
  if (!compile()) return PCRE2_ERROR_NOMATCH;
  // Searches from offset 0 with no options over length() bytes, so the subject, unlike the
  // pattern, may contain zero bytes. The answer is PCRE2's: one more than the highest set group, 0
  // when the offsets lacked room, negative for no match or an error. A compile failure comes back
  // as PCRE2_ERROR_NOMATCH with m_error set.
  return pcre2_match(m_code, reinterpret_cast<PCRE2_SPTR>(text.value()), static_cast<PCRE2_SIZE>(text.length()),
                     0, 0, m_match, nullptr);
}

bool ZtRegEx::match(const ZtString& text) {
  // 0 means a match for which the offsets had no room: still a match.
  return exec(text) >= 0;
}

bool ZtRegEx::match(const ZtString& text, ZtStringList& groups) {
  int n = exec(text);
  if (n < 0) return false;
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(m_match);
  // Group 0, the whole match, is not appended, and neither are groups above the highest one set;
  // an answer of 0 from exec appends nothing but still returns true.
  for (int i = 1; i < n; ++i) {
    PCRE2_SIZE start = offsets[2 * i];
    PCRE2_SIZE end = offsets[2 * i + 1];
    // Unset groups below the highest set one become empty strings, as do pairs whose end lies
    // before their start, so group i always lands at index i - 1.
    if (start == PCRE2_UNSET || end < start)
      groups.push(std::make_unique<ZtString>());
    else
      groups.push(std::make_unique<ZtString>(text.value() + start, static_cast<int>(end - start)));
  }
  return true;
}
