#include "utils/config/ZtConfigFile.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "utils/diag/ZtDebug.h"
#include "utils/files/ZtFile.h"
#include "utils/text/ZtRange.h"

namespace {

bool isBlankChar(char c) { return c == ' ' || c == '\t'; }

bool isLineEnd(const ZtString* t) {
  return t && t->length() == 1 && (t->get(0) == '\n' || t->get(0) == '\r');
}

bool isChar(const ZtString* t, char c) { return t && t->length() == 1 && t->get(0) == c; }

// Bytes that end a word of the statement tokens.
bool endsWord(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\r': case '"': case ':': case '[': case ']':
    case '=': case '{': case '}': case '\\': case '#':
      return true;
    default:
      return false;
  }
}

// Bytes that stand alone among the value tokens (blanks form runs).
bool isValueSeparator(char c) {
  return c == '.' || c == '{' || c == '}' || c == '\\' || c == '$' || c == '\r';
}

bool isSelf(const ZtString* t) { return t && (*t == ZtString("self") || *t == ZtString("this")); }

// Bytes the reader drops before tokenizing.
bool isDropped(unsigned char c) {
  return !((c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\r' || c == '\n');
}

// The first byte of text the reader drops, or -1.
int firstDropped(const ZtString& text) {
  const char* p = text.value();
  for (int i = 0, n = text.length(); i < n; ++i)
    if (isDropped(static_cast<unsigned char>(p[i]))) return i;
  return -1;
}

// removecontrolchars(), a run of kept bytes at a time.
ZtString withoutDropped(const ZtString& text, int first) {
  const char* p = text.value();
  const int n = text.length();
  ZtString out;
  out.append(p, first);
  for (int i = first; i < n;) {
    while (i < n && isDropped(static_cast<unsigned char>(p[i]))) ++i;
    const int start = i;
    while (i < n && !isDropped(static_cast<unsigned char>(p[i]))) ++i;
    out.append(p + start, i - start);
  }
  return out;
}

// A value without "$" holds no reference: resolving it, or putting a
// section's name for self in it, gives its bytes back unchanged.
bool hasReference(const ZtString& value) {
  return std::memchr(value.value(), '$', static_cast<size_t>(value.length())) != nullptr;
}

// The defined copy that joining a value's tokens onto "" makes.
ZtString joinedValue(const ZtString& value) {
  ZtString out("");
  out += value;
  return out;
}

void warnNamesPastLimit(int limit) {
  ZtDebug& d = zt_debug_obj();
  d.lock();
  d.mark() << "WARNING: configuration headers name more than " << limit
           << " sections; the rest are not expanded.\n";
  d.unlock();
}

void warnSettingsPastLimit(int limit) {
  ZtDebug& d = zt_debug_obj();
  d.lock();
  d.mark() << "WARNING: configuration text sets more than " << limit
           << " options; the rest is not read.\n";
  d.unlock();
}

}  // namespace

// Resolution state of one top-level value: how many nested resolutions it
// used, and whether it went past a limit.
struct ZtConfigFile::Resolution {
  int expansions = 0;
  bool exceeded = false;
};

ZtConfigFile::ZtConfigFile()
    : m_defaultSection("default"),
      m_maxSections(ZT_CONFIG_FILE_MAX_SECTIONS),
      m_maxSettings(ZT_CONFIG_FILE_MAX_SETTINGS) {}

ZtConfigFile::ZtConfigFile(const ZtString& path, unsigned char lower)
    : m_defaultSection("default"),
      m_lower(lower),
      m_maxSections(ZT_CONFIG_FILE_MAX_SECTIONS),
      m_maxSettings(ZT_CONFIG_FILE_MAX_SETTINGS) {
  parse(ZtFile::load(path));
}

void ZtConfigFile::_limits(int sections, int settings) {
  m_maxSections = sections;
  m_maxSettings = settings;
}

ZtConfigFile::~ZtConfigFile() = default;

int ZtConfigFile::type() const { return 80; }

void ZtConfigFile::default_section_name(const ZtString& name) { m_defaultSection = name; }

const ZtString& ZtConfigFile::default_section_name() const { return m_defaultSection; }

ZtConfig* ZtConfigFile::config(const ZtString& name) const { return m_sections.get(name); }

void ZtConfigFile::keys(ZtStringList& list) const {
  for (int i = 0, n = m_sections.size(); i < n; ++i)
    if (const ZtString* k = m_sections.slotKey(i)) list.push(std::make_unique<ZtString>(*k));
}

ZtConfigHash* ZtConfigFile::export_hash() const { return new ZtConfigHash(m_sections); }

ZtConfigHash& ZtConfigFile::release() {
  m_sections.release();
  return m_sections;
}

void ZtConfigFile::display() const {
  for (int i = 0, n = m_sections.size(); i < n; ++i) {
    const ZtString* k = m_sections.slotKey(i);
    const ZtConfig* c = m_sections.slotValue(i);
    if (!k || !c) continue;
    std::cout << "[" << c->name() << "]\n";
    ZtStringList order;
    c->labels(order);
    for (int j = 0; j < order.length(); ++j)
      std::cout << *order.get(j) << " = '" << c->option(*order.get(j)) << "'\n";
  }
  std::cout.flush();
}

void ZtConfigFile::tokenize(const ZtString& source, ZtStringList& list) {
  // Most texts have nothing to drop: they are read in place.
  const int first = firstDropped(source);
  const ZtString cleaned = first >= 0 ? withoutDropped(source, first) : ZtString();
  const ZtString& text = first >= 0 ? cleaned : source;
  const char* p = text.value();
  const int n = text.length();
  int i = 0;
  while (i < n) {
    int blanks = i;
    while (i < n && isBlankChar(p[i])) ++i;
    if (i >= n) {
      if (i > blanks) list.push(std::make_unique<ZtString>(""));
      return;
    }
    char c = p[i];
    if (c == '#') {
      while (i < n && p[i] != '\n' && p[i] != '\r') ++i;
    } else if (c == '{') {
      ZtString* t = new ZtString("");
      for (++i; i < n; ++i) {
        if (p[i] == '\\' && i + 1 < n && p[i + 1] == '}') {
          t->append('}');
          ++i;
        } else if (p[i] == '}') {
          ++i;
          break;
        } else {
          t->append(p[i]);
        }
      }
      list.push(t);
    } else if (c == '"') {
      ZtString* t = new ZtString("");
      for (++i; i < n; ++i) {
        if (p[i] == '\\' && i + 1 < n && (p[i + 1] == '"' || p[i + 1] == '\\')) {
          t->append(p[++i]);
        } else if (p[i] == '"' || p[i] == '\n' || p[i] == '\r') {
          ++i;  // the ending byte goes, a line end too
          break;
        } else {
          t->append(p[i]);
        }
      }
      list.push(std::make_unique<ZtString>("\""));
      list.push(t);
      list.push(std::make_unique<ZtString>("\""));
    } else if (c == '\n' || c == '\r' || c == ':' || c == '[' || c == ']' || c == '=' ||
               c == '}' || c == '\\') {
      list.push(std::make_unique<ZtString>(p + i, 1));
      ++i;
    } else {
      int start = i;
      while (i < n && !endsWord(p[i])) ++i;
      list.push(std::make_unique<ZtString>(p + start, i - start));
    }
  }
}

// The value tokens of text as spans of its bytes (see stringtokenize); a
// token may stand for another text instead (a section's name put in for
// self).
struct ZtConfigFile::ValueTokens {
  struct Token {
    const char* p;
    int n;
  };
  std::vector<Token> tokens;

  explicit ValueTokens(const ZtString& text) {
    const char* p = text.value();
    const int n = text.length();
    // Counted first, so that the tokens take one allocation.
    int count = 0;
    for (int i = 0; i < n; count++) i = tokenEnd(p, n, i);
    tokens.reserve(static_cast<size_t>(count));
    for (int i = 0; i < n;) {
      const int end = tokenEnd(p, n, i);
      tokens.push_back({p + i, end - i});
      i = end;
    }
  }
  // Where the token starting at i ends.
  static int tokenEnd(const char* p, int n, int i) {
    if (isBlankChar(p[i])) {
      while (i < n && isBlankChar(p[i])) ++i;
    } else if (isValueSeparator(p[i])) {
      ++i;
    } else {
      while (i < n && !isBlankChar(p[i]) && !isValueSeparator(p[i])) ++i;
    }
    return i;
  }
  int length() const { return static_cast<int>(tokens.size()); }
  // Token i is the single byte c; false past the end.
  bool is(int i, char c) const {
    return i >= 0 && i < length() && tokens[i].n == 1 && tokens[i].p[0] == c;
  }
  bool equals(int i, const char* word) const {
    if (i < 0 || i >= length()) return false;
    const size_t len = std::strlen(word);
    return static_cast<size_t>(tokens[i].n) == len && std::memcmp(tokens[i].p, word, len) == 0;
  }
  bool isSelf(int i) const { return equals(i, "self") || equals(i, "this"); }
  ZtString text(int i) const { return ZtString(tokens[i].p, tokens[i].n); }
  void appendTo(int i, ZtString& out) const { out.append(tokens[i].p, tokens[i].n); }
  void replace(int i, const ZtString& with) { tokens[i] = {with.value(), with.length()}; }
};

void ZtConfigFile::stringtokenize(const ZtString& text, ZtStringList& list) {
  const ValueTokens t(text);
  for (int i = 0; i < t.length(); ++i) list.push(std::make_unique<ZtString>(t.text(i)));
}

ZtString ZtConfigFile::_localvalue(const ZtString& section, const ZtString& value) {
  if (!hasReference(value)) return joinedValue(value);
  ValueTokens t(value);
  ZtString out("");
  for (int i = 0; i < t.length(); ++i) {
    if (t.is(i, '$')) {
      int j = i + 1;
      if (t.is(j, '{')) ++j;
      if (t.isSelf(j)) t.replace(j, section);
    }
    t.appendTo(i, out);
  }
  return out;
}

ZtString ZtConfigFile::_value(const ZtString& scope, const ZtString& self,
                              const ZtString& value) const {
  Resolution r;
  ZtString out = resolve(scope, self, value, 0, r);
  return r.exceeded ? ZtString("") : out;
}

ZtString ZtConfigFile::resolve(const ZtString& scope, const ZtString& self,
                               const ZtString& value, int depth, Resolution& r) const {
  ZtString out("");
  // A cycle (or a runaway fan-out of references) is cut off here; the
  // top-level value then yields the empty text.
  if (depth > ZT_CONFIG_FILE_MAX_NESTING || ++r.expansions > ZT_CONFIG_FILE_MAX_EXPANSIONS) {
    r.exceeded = true;
    return out;
  }
  if (!hasReference(value)) return joinedValue(value);
  const ValueTokens t(value);
  const int n = t.length();
  int i = 0;
  while (i < n && !r.exceeded) {
    if (!t.is(i, '$')) {
      t.appendTo(i++, out);
      continue;
    }
    if (++i >= n) break;  // a "$" at the very end is dropped
    bool braced = t.is(i, '{');
    if (braced && ++i >= n) break;
    ZtString name = t.text(i++);
    if (isSelf(&name)) name = self;
    if (t.is(i, '.')) {
      if (++i >= n) break;
      const ZtString key = t.text(i++);
      if (const ZtConfig* other = config(name)) {
        if (key == ZtString("_"))
          out += name;
        else
          out += resolve(scope, name, ZtString(other->option(key)), depth + 1, r);
      }
    } else if (name == ZtString("_")) {
      out += scope;
    } else if (const ZtConfig* own = config(scope)) {
      out += own->option(name);
    }
    if (braced && t.is(i, '}')) ++i;
  }
  return out;
}

ZtConfig* ZtConfigFile::section(const ZtString& name, std::vector<ZtConfig*>& created) {
  if (ZtConfig* c = m_sections.get(name)) return c;
  ZtConfig* c = new ZtConfig;
  c->name(name);
  m_sections.set(c, name);
  created.push_back(c);
  return c;
}

void ZtConfigFile::inheritParents(const ZtStringList& tokens, int& i, const ZtString& header,
                                  const ZtStringList& current) {
  // The warnings of one header go out in one write.
  ZtString warnings;
  for (; i < tokens.length() && !isLineEnd(tokens.get(i)); ++i) {
    const ZtString& written = *tokens.get(i);
    if (written.length() == 0) continue;  // blanks at the very end of the text
    ZtString name = m_lower ? written.tolower() : written;
    const ZtConfig* parent = config(name);
    if (!parent) {
      warnings += "WARNING: ";
      warnings += header;
      warnings += " missing parent ";
      warnings += written;
      warnings += "... skipping.\n";
      continue;
    }
    // A copy: the parent may be one of the current sections itself.
    ZtConfig from(*parent);
    for (int s = 0; s < current.length(); ++s)
      if (ZtConfig* c = config(*current.get(s))) c->inherit(from);
  }
  if (warnings.length() > 0) {
    std::fflush(stdout);
    std::fwrite(warnings.value(), 1, static_cast<size_t>(warnings.length()), stderr);
  }
}

void ZtConfigFile::parse(const ZtString& text) {
  ZtStringList tokens;
  tokenize(text, tokens);
  const int n = tokens.length();
  ZtStringList current;
  current.push(std::make_unique<ZtString>(m_defaultSection));
  // Sections made by this parse, in order; the hash holds them throughout.
  std::vector<ZtConfig*> created;
  int names = m_maxSections;    // header names still allowed
  int settings = m_maxSettings;  // option settings still allowed
  bool warned = false;

  int i = 0;
  while (i < n) {
    const ZtString* t = tokens.get(i);
    if (isLineEnd(t)) {
      ++i;
      continue;
    }
    if (isChar(t, '[')) {
      ZtString header("");
      int depth = 0;
      for (++i; i < n; ++i) {
        const ZtString* h = tokens.get(i);
        if (isChar(h, ']')) {
          if (depth == 0) {
            ++i;
            break;
          }
          --depth;
        } else if (isChar(h, '[')) {
          ++depth;
        }
        header += m_lower ? h->tolower() : *h;
      }
      current.clear();
      bool whole = names > 0 && ZtRange::patternsplit(0, header, current, names);
      names = whole ? names - current.length() : 0;
      if (!whole && !warned) {
        warnNamesPastLimit(m_maxSections);
        warned = true;
      }
      for (int s = 0; s < current.length(); ++s) section(*current.get(s), created);
      if (isChar(tokens.get(i), ':')) {
        ++i;
        inheritParents(tokens, i, header, current);
      }
      continue;
    }

    // An assignment: key, optional "section .", "=", value.
    ZtString key("");
    if (isChar(t, '"')) {
      for (++i; i < n && !isChar(tokens.get(i), '"'); ++i) key += *tokens.get(i);
      if (i < n) ++i;
    } else {
      key = *t;
      ++i;
    }
    bool named = false;
    ZtString target;
    if (isChar(tokens.get(i), '.')) {
      if (++i >= n) break;
      named = true;
      target = key;
      key = *tokens.get(i++);
    }
    if (!isChar(tokens.get(i), '=')) break;
    if (++i >= n) break;
    ZtString value("");
    if (isChar(tokens.get(i), '"')) {
      for (++i; i < n && !isChar(tokens.get(i), '"'); ++i) value += *tokens.get(i);
      if (i < n) ++i;
    } else if (isLineEnd(tokens.get(i))) {
      ++i;
    } else {
      for (; i < n && !isLineEnd(tokens.get(i)); ++i) value += *tokens.get(i);
    }

    const int sets = named ? 1 : current.length();
    if (sets > settings) {
      warnSettingsPastLimit(m_maxSettings);
      break;
    }
    settings -= sets;
    if (named) {
      section(target, created)->option(key, _localvalue(target, value));
    } else {
      for (int s = 0; s < current.length(); ++s) {
        const ZtString& name = *current.get(s);
        section(name, created)->option(key, _localvalue(name, value));
      }
    }
  }

  // Last created first; within a section, in option order.  A value read by
  // a later reference is already resolved when its option came earlier.
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    ZtConfig* c = *it;
    const ZtString& name = c->name();
    ZtStringList order;
    c->labels(order);
    for (int k = 0; k < order.length(); ++k) {
      const ZtString& key = *order.get(k);
      const ZtString& stored = c->option(key);
      // A defined value without references resolves to itself.
      if (!stored.isundef() && !hasReference(stored)) continue;
      ZtString resolved = _value(name, name, ZtString(stored));
      c->option(key, resolved);
    }
  }
}
