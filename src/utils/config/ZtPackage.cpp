#include "utils/config/ZtPackage.h"

#include "utils/config/ZtPackageText.h"

#include <climits>
#include <iostream>
#include <unordered_set>

// The adapter through which the compact form's reader and writer
// (ZtPackageText) see package nodes.
struct ZtPackage::Adapter {
  // Field bytes are appended, so expand adds to a node's texts.
  static bool name(ZtPackage& node, const char* raw, int n) {
    return append(node.m_name, raw, n);
  }
  static bool value(ZtPackage& node, const char* raw, int n) {
    return append(node.m_value, raw, n);
  }
  static ZtPackage* newChild() { return new ZtPackage; }
  static bool push(ZtPackage& node, ZtPackage* child) { return node.push(child); }
  static void destroy(ZtPackage* child) { delete child; }

  static const char* name(const ZtPackage& node, int& n) { return text(node.m_name, n); }
  static const char* value(const ZtPackage& node, int& n) { return text(node.m_value, n); }
  static int children(const ZtPackage& node) { return node.m_children.length(); }
  static const ZtPackage* child(const ZtPackage& node, int i) { return node.m_children.get(i); }

 private:
  static bool append(ZtString& field, const char* raw, int n) {
    ZtPackageText::unescape(raw, n, [&field](const char* bytes, int k) { field.append(bytes, k); });
    return true;
  }
  static const char* text(const ZtString& field, int& n) {
    n = field.length();
    return field.value();
  }
};

ZtPackage::ZtPackage() = default;

ZtPackage::ZtPackage(const ZtString& value) : m_value(value) {}

ZtPackage::ZtPackage(const ZtString& name, const ZtString& value)
    : m_name(name), m_value(value) {}

ZtPackage::ZtPackage(const ZtPackage& o) : ZtBase(o), m_name(o.m_name), m_value(o.m_value), m_children(o.m_children) {}

ZtPackage& ZtPackage::operator=(const ZtPackage& o) {
  copy(o);
  return *this;
}

ZtPackage::~ZtPackage() { clear(); }

int ZtPackage::type() const { return 167; }

void ZtPackage::copy(const ZtPackage& o) {
  if (&o == this) return;
  // o may live below this node: copy everything out before anything of
  // this node is destroyed.
  ZtString name(o.m_name);
  ZtString value(o.m_value);
  ZtPackageList children(o.m_children);
  clear();
  m_name = name;
  m_value = value;
  m_children.steal(children);
}

int ZtPackage::objtype() const {
  if (m_children.length() == 0) return 4;
  return m_children.get(0)->m_name.length() == 0 ? 2 : 1;
}

bool ZtPackage::push(const ZtString& value) {
  m_children.push(std::make_unique<ZtPackage>(value));
  return true;
}

bool ZtPackage::push(ZtPackage* child) {
  if (child == nullptr) return false;
  m_children.push(child);
  return true;
}

ZtPackage* ZtPackage::get(int index) const { return m_children.get(index); }

int ZtPackage::length() const { return m_children.length(); }

bool ZtPackage::set(const ZtString& name, const ZtString& value) {
  return set(new ZtPackage(name, value));
}

bool ZtPackage::set(ZtPackage* child) {
  if (child == nullptr) return false;
  for (int i = 0; i < m_children.length(); ++i) {
    if (m_children.get(i)->m_name == child->m_name) {
      displace(i, child);
      return true;
    }
  }
  return push(child);
}

bool ZtPackage::set(const ZtString& name, ZtPackage* child) {
  if (child == nullptr) return false;
  child->m_name = name;
  return set(child);
}

bool ZtPackage::set(int index, ZtPackage* child) {
  if (child == nullptr || index < 0 || index >= m_children.length()) return false;
  displace(index, child);
  return true;
}

void ZtPackage::release() {
  // The caller holds the children now: none of them may be destroyed here
  // later as a displaced one.
  keepDisplaced(true);
  m_children.release();
}

void ZtPackage::clear() {
  keepDisplaced(false);
  m_children.clear();
}

// Displaced children are recorded without looking whether they are still
// (or again) children, so that set() and push() stay cheap; the list is
// sorted out only here, once for all of them.  Afterwards it holds each
// displaced node once, none that is a child now; the others are destroyed
// unless keep is true.
void ZtPackage::keepDisplaced(bool keep) {
  if (m_displaced.length() == 0) return;
  std::unordered_set<ZtPackage*> seen;
  for (int i = 0; i < m_children.length(); ++i) seen.insert(m_children.get(i));
  ZtPackageList kept;
  for (int i = 0; i < m_displaced.length(); ++i) {
    ZtPackage* d = m_displaced.get(i);
    if (!seen.insert(d).second) continue;
    if (keep)
      kept.push(d);
    else
      delete d;
  }
  m_displaced.release();
  m_displaced.steal(kept);
}

void ZtPackage::displace(int index, ZtPackage* child) {
  ZtPackage* old = m_children.get(index);
  if (old == child) return;
  m_children.set(child, index);
  m_displaced.push(old);
  // Sorted out now and then, so repeated replacing and swapping does not
  // grow the list without end; the next time only after as many further
  // entries as it cost, to keep set() cheap on average.
  if (m_displaced.length() >= m_tidyAt) {
    keepDisplaced(true);
    long long next = 64 + 2LL * (m_displaced.length() + m_children.length());
    m_tidyAt = next > INT_MAX ? INT_MAX : static_cast<int>(next);
  }
}

ZtString ZtPackage::compact() const {
  ZtString out;
  writeTo(out);
  return out;
}

void ZtPackage::writeTo(ZtString& out) const {
  ZtPackageText::write(Adapter(), *this,
                       [&out](const char* bytes, int n) { out.append(bytes, n); });
}

void ZtPackage::expand(const ZtString& text) {
  ZtPackageText::Cursor c{text.value(), text.length(), 0};
  Adapter tree;
  ZtPackageText::read(c, tree, *this, 1, maxDepth);
}

void ZtPackage::_display(int depth) const {
  if (m_name.length() > 0) {
    _zt_space(depth + 1);
    std::cout << m_name << " => " << '\n';
  }
  if (m_value.length() > 0) {
    _zt_space(depth + 1);
    std::cout << m_value << '\n';
  }
  int kind = objtype();
  if (kind != 4) {
    _zt_space(depth);
    std::cout << (kind == 1 ? "{" : "(") << '\n';
  }
  for (int i = 0; i < m_children.length(); ++i) m_children.get(i)->_display(depth + 1);
  if (kind != 4) {
    _zt_space(depth);
    std::cout << (kind == 1 ? "}" : ")") << '\n';
  }
  std::cout.flush();
}

void ZtPackage::_collect(ZtStringList& list) const {
  if (m_name.length() > 0) list.push(std::make_unique<ZtString>(m_name));
  if (m_value.length() > 0) list.push(std::make_unique<ZtString>(m_value));
  for (int i = 0; i < m_children.length(); ++i) m_children.get(i)->_collect(list);
}

void _zt_space(int count) {
  for (int i = 0; i < count; ++i) std::cout << ' ';
}
