#include "utils/text/ZtRegEx.h"

#include <pcre.h>

namespace {
// Offset slots for match(text, groups): the whole match and 33 groups, as
// pairs, plus PCRE's one-third workspace.
const int kGroupSlots = 102;
// match(text) needs only to know whether there is a match: one pair.
const int kTestSlots = 3;
}  // namespace

ZtRegEx::ZtRegEx(const ZtString& pattern) : m_pattern(pattern) {}

ZtRegEx::ZtRegEx(const ZtRegEx& other)
    : m_pattern(other.m_pattern), m_error(other.m_error), m_options(other.m_options) {}

ZtRegEx& ZtRegEx::operator=(const ZtRegEx& other) {
  if (this != &other) {
    release();
    m_pattern = other.m_pattern;
    m_error = other.m_error;
    m_options = other.m_options;
  }
  return *this;
}

ZtRegEx::~ZtRegEx() { release(); }

void ZtRegEx::release() {
  if (m_extra != nullptr) pcre_free_study(m_extra);
  if (m_code != nullptr) pcre_free(m_code);
  m_extra = nullptr;
  m_code = nullptr;
}

void ZtRegEx::caseless(unsigned char on) {
  if (on)
    m_options |= PCRE_CASELESS;
  else
    m_options &= ~PCRE_CASELESS;
}

bool ZtRegEx::compile() {
  if (m_code != nullptr && m_codeOptions == m_options) return true;
  release();
  const char* message = nullptr;
  int offset = 0;
  m_code = pcre_compile(m_pattern.value(), m_options, &message, &offset, nullptr);
  if (m_code == nullptr) {
    m_error = message != nullptr ? message : "";
    return false;
  }
  m_codeOptions = m_options;
  // Studying pays off because the same expression is matched line after line.
  // A failed study only means the unstudied form is used.
  const char* studyMessage = nullptr;
  m_extra = pcre_study(m_code, 0, &studyMessage);
  return true;
}

int ZtRegEx::exec(const ZtString& text, int* offsets, int slots) {
  m_error.clear();
  if (!compile()) return PCRE_ERROR_NOMATCH;
  return pcre_exec(m_code, m_extra, text.value(), text.length(), 0, 0, offsets, slots);
}

bool ZtRegEx::match(const ZtString& text) {
  int offsets[kTestSlots];
  // 0 means a match for which the offsets had no room: still a match.
  return exec(text, offsets, kTestSlots) >= 0;
}

bool ZtRegEx::match(const ZtString& text, ZtStringList& groups) {
  int offsets[kGroupSlots];
  int n = exec(text, offsets, kGroupSlots);
  if (n < 0) return false;
  for (int i = 1; i < n; ++i) {
    int start = offsets[2 * i];
    int end = offsets[2 * i + 1];
    if (start < 0 || end < start)
      groups.push(new ZtString());
    else
      groups.push(new ZtString(text.value() + start, end - start));
  }
  return true;
}
