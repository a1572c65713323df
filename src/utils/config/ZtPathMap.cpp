#include "utils/config/ZtPathMap.h"

#include "utils/config/ZtConfigFile.h"

ZtPathMap::ZtPathMap() = default;

ZtPathMap::ZtPathMap(const ZtString& path) { load(path); }

ZtPathMap::ZtPathMap(const ZtPathMap& other) : ZtPack(other) { copy(other); }

ZtPathMap& ZtPathMap::operator=(const ZtPathMap& other) {
  if (this != &other) {
    ZtPack::operator=(other);
    copy(other);
  }
  return *this;
}

ZtPathMap::~ZtPathMap() = default;

void ZtPathMap::copy(const ZtPathMap& other) { fields().copy(*this, other); }

// Tags and kinds are written to the wire: never renumber them.
const ZtFieldTable<ZtPathMap>& ZtPathMap::fields() {
  static const ZtFieldTable<ZtPathMap> t{
      {1, "direct_map", &ZtPathMap::m_directmap},
      {2, "direct_list", &ZtPathMap::m_keys},
  };
  return t;
}

void ZtPathMap::load(const ZtString& path) {
  ZtConfigFile file(path, 0);
  take(file);
}

void ZtPathMap::parse(const ZtString& text) {
  ZtConfigFile file;
  file.default_section_name("direct");
  file.parse(text);
  take(file);
}

void ZtPathMap::revert(const ZtString& text) { parse(text); }

void ZtPathMap::revert(const char* data, int length) {
  if (!data || length <= 0) return;
  parse(ZtString(data, length));
}

// Reading a key again must not list it twice: translation would then apply
// it twice and rewrite what it already put in.
void ZtPathMap::take(const ZtConfigFile& file) {
  const ZtConfig* direct = file.config("direct");
  if (!direct) return;
  ZtStringList order;
  direct->labels(order);
  for (int i = 0; i < order.length(); ++i)
    addToDirectMap(*order.get(i), direct->option(*order.get(i)));
}

ZtString ZtPathMap::convert() const {
  ZtString out("[direct]\n");
  for (int i = 0; i < m_keys.length(); ++i) {
    const ZtString* key = m_keys.get(i);
    const ZtString* value = key ? m_directmap.get(*key) : nullptr;
    if (!value) continue;
    out += *key;
    out += "=";
    out += *value;
    out += "\n";
  }
  return out;
}

bool ZtPathMap::addToDirectMap(const ZtString& key, const ZtString& value) {
  ZtString k(key);  // either argument may be a string the map holds
  m_directmap.set(new ZtString(value), k);
  // Checked against the order itself, so that a decoded map whose members
  // disagree still lists every key it is given once.
  if (m_keys.find(k) < 0) m_keys.push(std::make_unique<ZtString>(k));
  return true;
}

bool ZtPathMap::valid() const { return m_directmap.length() > 0; }

bool ZtPathMap::is_empty() const { return !valid(); }
