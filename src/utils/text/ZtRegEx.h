#ifndef ZT_REGEX_H
#define ZT_REGEX_H

#include "utils/base/ZtString.h"
#include "utils/record/ZtStringList.h"

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;

// One Perl-compatible regular expression (PCRE) and the texts tested against
// it.  The pattern is compiled at the first match and the compiled form is
// kept for later matches; it is compiled again only when the options have
// changed since.  Not for use by two threads at once.
class ZtRegEx {
 public:
  explicit ZtRegEx(const ZtString& pattern);
  // A copy takes the pattern and options; it compiles its own form.
  ZtRegEx(const ZtRegEx& other);
  ZtRegEx& operator=(const ZtRegEx& other);
  ~ZtRegEx();

  // Non-zero makes later matches ignore ASCII letter case; zero restores
  // case-sensitive matching.
  void caseless(unsigned char on);

  // True when the pattern matches somewhere in text (zero bytes are data).
  // False when it does not, or when the pattern does not compile; error()
  // then holds the compiler's message.
  bool match(const ZtString& text);

  // As match(text), and appends the captured groups 1, 2, ... to groups, each
  // as a new string (empty for a group that took no part).  The whole match
  // is not appended.  Up to 33 groups are captured; with more, nothing is
  // appended and the answer is still true.
  bool match(const ZtString& text, ZtStringList& groups);

  // The compiler's message of the last failed compilation; empty otherwise.
  const ZtString& error() const { return m_error; }
  const ZtString& pattern() const { return m_pattern; }

 private:
  bool compile();
  void release();
  int exec(const ZtString& text);

  ZtString m_pattern;
  ZtString m_error;
  int m_options = 0;  // bit 0x1: ignore letter case

  pcre2_real_code_8* m_code = nullptr;
  pcre2_real_match_data_8* m_match = nullptr;  // offsets of the last search
  int m_codeOptions = 0;                       // options m_code was compiled with
};

#endif
