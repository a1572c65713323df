#include "utils/config/ZtConfig.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "utils/files/ZtFile.h"

namespace {

const char kMarker[] = "# these are not included in the template";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool isHigh(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// Whether the bare form may be tried at all: bytes that end or redirect a
// bare value never stand in one.
bool bareCandidate(const ZtString& v) {
  int n = v.length();
  const char* p = v.value();
  if (n > 0 && (p[0] == '\'' || p[0] == '"' || p[0] == '{')) return false;
  for (int i = 0; i < n; ++i) {
    char c = p[i];
    if (c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || isHigh(c)) return false;
  }
  return true;
}

bool holds(const ZtString& v, char a, char b = '\r', char c = '\n') {
  const char* p = v.value();
  for (int i = 0, n = v.length(); i < n; ++i)
    if (p[i] == a || p[i] == b || p[i] == c) return true;
  return false;
}

// A braced value reads back only when its braces balance and no prefix
// closes more than it opened; CR bytes are dropped by the reader.
bool braceCandidate(const ZtString& v) {
  int depth = 0;
  const char* p = v.value();
  for (int i = 0, n = v.length(); i < n; ++i) {
    if (p[i] == '\r') return false;
    if (p[i] == '{') ++depth;
    if (p[i] == '}' && --depth < 0) return false;
  }
  return depth == 0;
}

// Byte for byte, NUL bytes included (ZtString's == stops at a NUL).
bool sameBytes(const ZtString& a, const ZtString& b) {
  return a.length() == b.length() &&
         std::memcmp(a.value(), b.value(), static_cast<size_t>(a.length())) == 0;
}

// Reads the line back with the set's own reader: exactly one option, of
// that name and that value.
bool readsBack(const ZtString& line, const ZtString& name, const ZtString& value) {
  ZtConfig check;
  check.parse(line);
  ZtStringList names;
  check.labels(names);
  return names.length() == 1 && sameBytes(*names.get(0), name) && check.exists(name) &&
         sameBytes(check.option(name), value);
}

}  // namespace

int zt_config_sort_func(const ZtString* a, const ZtString* b) {
  if (*a > *b) return 1;
  if (*a < *b) return -1;
  return 0;
}

int _zt_config_cmp(const ZtString* a, const ZtString* b) { return zt_config_sort_func(a, b); }

ZtConfig::ZtConfig() = default;

ZtConfig::ZtConfig(const ZtString& path) : ZtConfig() { load(path); }

ZtConfig::ZtConfig(const ZtConfig& o) : ZtPack(o) { copy(o); }

ZtConfig& ZtConfig::operator=(const ZtConfig& o) {
  copy(o);
  return *this;
}

ZtConfig::~ZtConfig() = default;

// Tags and element names are part of the record form: never change them.
// copy() is written out below because of its order rule.
const ZtFieldTable<ZtConfig>& ZtConfig::fields() {
  static const ZtFieldTable<ZtConfig> t{
      {1, "address", &ZtConfig::m_address},
      {3, "optionlist", &ZtConfig::m_order},
      {0, "options", &ZtConfig::m_options},
      {2, "name", &ZtConfig::m_name},
  };
  return t;
}

void ZtConfig::_decoded() {
  // The order and the options came from outside and may disagree.
  m_orderExact = false;
}

// --- loading ------------------------------------------------------------------

void ZtConfig::load(const ZtString& path) {
  ZtString text;
  if (!ZtFile::loadany(path, text)) {
    m_valid = 0;
    return;
  }
  m_text = text;
  m_cursor = 0;
  m_valid = 1;
  _parse();
}

bool ZtConfig::parse(const ZtString& text) {
  m_text = text;
  m_cursor = 0;
  m_valid = 1;
  _parse();
  return true;
}

bool ZtConfig::revert(const ZtString& text) { return parse(text); }

// --- parser -------------------------------------------------------------------

void ZtConfig::_parse() {
  m_view = m_text.value();
  m_viewLength = m_text.length();
  while (!atEnd()) {
    _whitespace();
    if (atEnd()) break;
    char c = m_view[m_cursor];
    if (c == '#')
      _comment();
    else if (c == '[')
      _header();
    else
      _option();
  }
  m_view = nullptr;
  m_viewLength = 0;
}

void ZtConfig::_whitespace() {
  while (!atEnd() && isBlank(m_view[m_cursor])) ++m_cursor;
}

void ZtConfig::skipLine() {
  while (!atEnd()) {
    if (m_view[m_cursor++] == '\n') return;
  }
}

void ZtConfig::_comment() { skipLine(); }

void ZtConfig::_header() {
  while (!atEnd()) {
    if (m_view[m_cursor++] == ']') return;
  }
}

void ZtConfig::_option() {
  ZtString name;
  for (;;) {
    if (atEnd()) return;
    char c = m_view[m_cursor++];
    if (c == '=') break;
    if (isBlank(c)) continue;
    // The statement is dropped; what follows is read afresh.
    if (c == '\n' || c == '#') return;
    name.append(c);
  }
  ZtString value;
  if (!_value(value)) return;
  option(name, value);
}

bool ZtConfig::_value(ZtString& value) {
  if (atEnd()) return false;
  _whitespace();
  if (atEnd()) return true;
  char first = m_view[m_cursor];
  char ender = 0;
  if (first == '\'' || first == '"') {
    ++m_cursor;
    while (!atEnd()) {
      char c = m_view[m_cursor++];
      if (c == first || c == '\n') {
        ender = c;
        break;
      }
      if (c != '\r') value.append(c);
    }
  } else if (first == '{') {
    ++m_cursor;
    int depth = 1;
    while (!atEnd()) {
      char c = m_view[m_cursor++];
      if (c == '{') ++depth;
      if (c == '}' && --depth == 0) {
        ender = c;
        break;
      }
      if (c != '\r') value.append(c);
    }
  } else {
    while (!atEnd()) {
      char c = m_view[m_cursor++];
      if (c == '#' || c == '\r' || c == '\n' || c == '\t' || c == ' ' || isHigh(c)) {
        ender = c;
        break;
      }
      value.append(c);
    }
  }
  if (ender != '\n') skipLine();
  return true;
}

bool ZtConfig::eof() const { return m_cursor >= m_text.length(); }

char ZtConfig::get() {
  if (eof()) return 0;
  return m_text.get(m_cursor++);
}

char ZtConfig::peek() const { return eof() ? 0 : m_text.get(m_cursor); }

// --- options ------------------------------------------------------------------

const ZtString& ZtConfig::option(const ZtString& name) const {
  const ZtString* v = m_options.get(name);
  return v ? *v : m_empty;
}

void ZtConfig::option(const ZtString& name, const ZtString& value) {
  // Either argument may be a string this set holds, which storing deletes.
  ZtString key(name);
  bool known = exists(key);
  m_options.set(new ZtString(value), key);
  if (m_orderExact ? known : m_order.find(key) >= 0) return;
  m_order.push(std::make_unique<ZtString>(key));
}

// Every stored value is a string of its own (decoding creates one per
// entry), so a present name never reads as null.
bool ZtConfig::exists(const ZtString& name) const { return m_options.get(name) != nullptr; }

bool ZtConfig::remove(const ZtString& name) {
  ZtString key(name);
  bool inOptions = exists(key);
  delete m_options.remove(key);
  int at = m_order.find(key);
  if (at >= 0) delete m_order.remove(at);
  return inOptions && at >= 0;
}

ZtStringList ZtConfig::optionlist() const {
  ZtStringList list;
  labels(list);
  return list;
}

void ZtConfig::labels(ZtStringList& list) const {
  if (&list == &m_order) return;
  list.copy(m_order);
}

bool ZtConfig::matchsubset(const ZtConfig& other) const {
  for (int i = 0, n = other.m_options.size(); i < n; ++i) {
    const ZtString* key = other.m_options.slotKey(i);
    const ZtString* value = other.m_options.slotValue(i);
    if (!key) continue;
    if (option(*key) != (value ? *value : m_empty)) return false;
  }
  return true;
}

void ZtConfig::inherit(const ZtConfig& other) {
  if (&other == this) return;
  if (other.m_order.length() == 0) {
    for (int i = 0, n = other.m_options.size(); i < n; ++i) {
      const ZtString* key = other.m_options.slotKey(i);
      if (key) option(*key, other.option(*key));
    }
    return;
  }
  for (int i = 0, n = other.m_order.length(); i < n; ++i) {
    const ZtString* key = other.m_order.get(i);
    if (key) option(*key, other.option(*key));
  }
}

ZtString ZtConfig::host() {
  char buf[1024];
  if (gethostname(buf, sizeof buf) != 0) return ZtString("");
  buf[sizeof buf - 1] = 0;
  return ZtString(buf);
}

// --- text ---------------------------------------------------------------------

bool ZtConfig::writeline(const ZtString& name, const ZtString& value, ZtString& line) {
  ZtString head = name + " = ";
  ZtString candidates[4];
  int count = 0;
  if (bareCandidate(value)) candidates[count++] = head + value + "\n";
  if (!holds(value, '"')) candidates[count++] = head + "\"" + value + "\"\n";
  if (!holds(value, '\'')) candidates[count++] = head + "'" + value + "'\n";
  if (braceCandidate(value)) candidates[count++] = head + "{" + value + "}\n";
  // Each candidate is read back with the set's own reader, which alone
  // decides: a name or value that would change what the line means (a
  // line break, a closing brace, a leading "[") is never written.
  for (int i = 0; i < count; ++i) {
    if (readsBack(candidates[i], name, value)) {
      line = candidates[i];
      return true;
    }
  }
  return false;
}

bool ZtConfig::convert(ZtString& out) const {
  ZtString text("");
  ZtString line;
  for (int i = 0, n = m_order.length(); i < n; ++i) {
    const ZtString* key = m_order.get(i);
    if (!key) continue;
    if (!writeline(*key, option(*key), line)) return false;
    text += line;
  }
  out = text;
  return true;
}

bool ZtConfig::usetemplate(const ZtString& tmpl, ZtString& out) const {
  ZtString result("");
  ZtStringHash handled;
  ZtString line;
  const char* p = tmpl.value();
  int n = tmpl.length();
  int pos = 0;
  while (pos < n) {
    // One logical line: an LF inside open braces belongs to it.
    int start = pos, depth = 0;
    while (pos < n) {
      char c = p[pos];
      if (c == '{') ++depth;
      if (c == '}') --depth;
      if (c == '\n' && depth <= 0) break;
      ++pos;
    }
    ZtString text(p + start, pos - start);
    if (pos < n) ++pos;  // the ending LF
    int len = text.length();
    if (len == 0) {
      result += "\n";
      continue;
    }
    const char* t = text.value();
    bool comment = t[0] == '#';
    int k = comment ? 1 : 0;
    while (k < len && !(t[k] >= 'a' && t[k] <= 'z')) ++k;
    ZtString key;
    bool hasKey = k < len, hasEqual = false;
    for (; hasKey && k < len; ++k) {
      if (t[k] == '.') break;
      if (t[k] == '=') {
        hasEqual = true;
        break;
      }
      if (t[k] != ' ' && t[k] != '\t') key.append(t[k]);
    }
    if (hasEqual && exists(key)) {
      if (!handled.get(key)) {
        if (!writeline(key, option(key), line)) return false;
        result += line;
        handled.set(new ZtString("1"), key);
      }
    } else if (hasEqual && !comment) {
      result += "#";
      result += text;
      result += "\n";
      handled.set(new ZtString("1"), key);
    } else if (text != ZtString(kMarker)) {
      result += text;
      result += "\n";
    }
  }
  bool marker = false;
  for (int i = 0, m = m_order.length(); i < m; ++i) {
    const ZtString* key = m_order.get(i);
    if (!key || handled.get(*key)) continue;
    if (!marker) {
      result += kMarker;
      result += "\n";
      marker = true;
    }
    if (!writeline(*key, option(*key), line)) return false;
    result += line;
    // A name listed twice in a decoded order is written once.
    handled.set(new ZtString("1"), *key);
  }
  if (marker) result += "\n";
  out = result;
  return true;
}

bool ZtConfig::loadtemplate(const ZtString& path, ZtString& out) const {
  return usetemplate(ZtFile::load(path), out);
}

void ZtConfig::display() const {
  std::printf("items: %d\n", m_options.length());
  for (int i = 0, n = m_order.length(); i < n; ++i) {
    const ZtString* key = m_order.get(i);
    if (!key) continue;
    const ZtString& value = option(*key);
    std::printf("%d: ", i);
    std::fwrite(key->value(), 1, static_cast<size_t>(key->length()), stdout);
    std::fputc('=', stdout);
    std::fwrite(value.value(), 1, static_cast<size_t>(value.length()), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
}

// --- copying ------------------------------------------------------------------

void ZtConfig::copy(const ZtConfig& other) {
  if (&other == this) return;
  fields().copy(*this, other);
  m_orderExact = other.m_orderExact;
  if (other.m_order.length() == 0) {
    m_options.copykeys(m_order);
    m_orderExact = true;
  }
}
