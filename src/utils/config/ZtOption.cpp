#include "utils/config/ZtOption.h"

#include <cstring>

ZtOption::ZtOption() = default;

ZtOption::ZtOption(int tag, const ZtString& name) : m_tag(tag), m_name(name) {}

ZtOption::ZtOption(const ZtOption& o) : ZtPack(o) { copy(o); }

ZtOption& ZtOption::operator=(const ZtOption& o) {
  copy(o);
  return *this;
}

ZtOption::~ZtOption() = default;

// The fields are copied but never written to the wire, in either form: a
// negative tag and no element name keep every row out of the encodings.
const ZtFieldTable<ZtOption>& ZtOption::fields() {
  static const ZtFieldTable<ZtOption> t{
      {-1, nullptr, &ZtOption::m_tag},
      {-1, nullptr, &ZtOption::m_name},
      {-1, nullptr, &ZtOption::m_value},
      {-1, nullptr, &ZtOption::m_exists},
  };
  return t;
}

void ZtOption::copy(const ZtOption& o) { fields().copy(*this, o); }

int ZtOption::match(const ZtString& text) const {
  int n = text.length();
  if (n == 0 || n > m_name.length()) return 0;
  return std::memcmp(text.value(), m_name.value(), static_cast<size_t>(n)) == 0 ? n : 0;
}
