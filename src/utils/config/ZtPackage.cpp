#include "utils/config/ZtPackage.h"

#include <climits>
#include <iostream>
#include <unordered_set>

ZtPackageList::ZtPackageList() = default;
ZtPackageList::ZtPackageList(const ZtPackageList& o) : ZtBaseList<ZtPackage>(o) {}
ZtPackageList& ZtPackageList::operator=(const ZtPackageList& o) {
  ZtBaseList<ZtPackage>::operator=(o);
  return *this;
}
ZtPackageList::~ZtPackageList() = default;

namespace {

bool isEscaped(char c) { return c == '(' || c == ')' || c == '=' || c == '\\'; }

// Appends text with a "\" before every byte that could end a field.
void appendEscaped(ZtString& out, const ZtString& text) {
  const char* p = text.value();
  int n = text.length();
  int run = 0;
  for (int i = 0; i < n; ++i) {
    if (!isEscaped(p[i])) continue;
    out.append(p + run, i - run);
    out.append('\\');
    run = i;
  }
  out.append(p + run, n - run);
}

}  // namespace

// Cursor over the text being expanded.  Bytes at or past end read as 0;
// end moves back to the cursor when the nesting bound is reached, so the
// rest of the text reads as if it were not there.
struct ZtPackage::Reader {
  const char* text;
  int end;
  int pos;

  char at(int p) const { return p < end ? text[p] : 0; }
  void step() {
    if (pos < end) ++pos;
  }
  // Appends the bytes of a field to out up to an unescaped stop byte or the
  // end; a "\" is dropped and the byte after it taken as it is.
  void field(ZtString& out, bool isName) {
    int run = pos;
    while (pos < end) {
      char c = text[pos];
      if (c == '\\') {
        out.append(text + run, pos - run);
        ++pos;
        run = pos;
        if (pos < end) ++pos;
        continue;
      }
      if (isName ? c == '=' : (c == '(' || c == ')')) break;
      ++pos;
    }
    out.append(text + run, pos - run);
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
  m_children.push(new ZtPackage(value));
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
  out.append('(');
  appendEscaped(out, m_name);
  out.append('=');
  appendEscaped(out, m_value);
  for (int i = 0; i < m_children.length(); ++i) m_children.get(i)->writeTo(out);
  out.append(')');
}

void ZtPackage::expand(const ZtString& text) {
  Reader r{text.value(), text.length(), 0};
  read(r, 1);
}

// Reads one node at the cursor; false, with nothing consumed, when the byte
// there is not "(" or the node would stand deeper than maxDepth.
bool ZtPackage::read(Reader& r, int depth) {
  if (r.at(r.pos) != '(') return false;
  if (depth > maxDepth) {
    r.end = r.pos;
    return false;
  }
  r.step();
  r.field(m_name, true);
  r.step();
  r.field(m_value, false);
  while (r.pos < r.end && r.text[r.pos] != ')') {
    if (r.text[r.pos] != '(') {
      r.step();
      continue;
    }
    ZtPackage* child = new ZtPackage;
    if (child->read(r, depth + 1)) {
      m_children.push(child);
    } else {
      delete child;
      r.step();
    }
  }
  r.step();
  return true;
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
  if (m_name.length() > 0) list.push(new ZtString(m_name));
  if (m_value.length() > 0) list.push(new ZtString(m_value));
  for (int i = 0; i < m_children.length(); ++i) m_children.get(i)->_collect(list);
}

void _zt_space(int count) {
  for (int i = 0; i < count; ++i) std::cout << ' ';
}
