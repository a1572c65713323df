#ifndef ZT_PACKAGE_H
#define ZT_PACKAGE_H

#include <memory>

#include "utils/base/ZtBase.h"
#include "utils/config/ZtPackageList.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtStringList.h"

// One node of a package tree: a name, a value and an ordered list of
// children that the node owns.  A node without children is a scalar, one
// whose first child has an empty name an array, any other a hash; only the
// first child decides.  Not a record: no binary or XML record form.
//
// Compact text form, one line: "(" name "=" value children ")", where each
// of the bytes "(", ")", "=" and "\" inside a name or value is written with
// a "\" before it.  A new node is "(=)".  expand() of compact() into a new
// node gives an equal tree for names and values of any bytes.
//
// Children displaced by set() stop being children but are not destroyed at
// once: the node keeps them alive until it is cleared, assigned or
// destroyed, so a pointer taken earlier with get() stays usable until then.
// Pushing or setting such a child back into the same node makes it a child
// again; it must not be given to another node, since this one still owns
// it.
//
// Used by one thread at a time.
class ZtPackage : public ZtBase {
 public:
  // Readers stop at this nesting depth: a node that would stand deeper
  // than this many levels (the root is level 1) counts as the end of the
  // text.
  static constexpr int maxDepth = 256;

  // Empty name and value, no children.
  ZtPackage();
  // Empty name, the given value.
  explicit ZtPackage(const ZtString& value);
  ZtPackage(const ZtString& name, const ZtString& value);
  // Deep copy: name, value and copies of every child in order.
  ZtPackage(const ZtPackage& o);
  ZtPackage& operator=(const ZtPackage& o);
  // Destroys the children.
  ~ZtPackage() override;

  // 167.
  int type() const override;

  // Makes this node a deep copy of o: name, value, and copies of o's
  // children in place of its own, which are destroyed.  o may be a node of
  // this node's own subtree.
  void copy(const ZtPackage& o);

  const ZtString& name() const { return m_name; }
  void name(const ZtString& name) { m_name = name; }
  const ZtString& value() const { return m_value; }
  void value(const ZtString& value) { m_value = value; }

  // 4 scalar (no children), 2 array (the first child's name is empty),
  // 1 hash (the first child's name is not empty).
  int objtype() const;

  // Appends a new unnamed child holding value (an array element).  True.
  bool push(const ZtString& value);
  // Appends child and takes ownership of it.  False (nothing appended) for
  // a null child.
  bool push(ZtPackage* child);
  bool push(std::unique_ptr<ZtPackage> child) { return push(child.release()); }
  // The child at index (from 0), still owned by the node; null when out of
  // range.
  ZtPackage* get(int index) const;
  int length() const;

  // A new childless node with name and value replaces the first child
  // named name, or is appended when there is none.  True.
  bool set(const ZtString& name, const ZtString& value);
  // child (taken over) replaces the first child with an equal name, or is
  // appended when there is none.  False for a null child.
  bool set(ZtPackage* child);
  // Gives child the name, then set(child).
  bool set(const ZtString& name, ZtPackage* child);
  // child (taken over) takes position index; false, with nothing changed
  // and child not taken, when index is out of range or child is null.
  bool set(int index, ZtPackage* child);

  // Empties the child list without destroying the children: the caller
  // holds them now.
  void release();
  // Destroys every child (and every child set() displaced).
  void clear();

  // The compact text form of this node and its subtree.
  ZtString compact() const;
  // Reads one node in compact form from the start of text into this node:
  // the name and value are appended to and children added after the
  // present ones, so this is meant for a new node.  A text that does not
  // start with "(" leaves the node unchanged; whatever follows the first
  // node is ignored; malformed text keeps what could be read.
  void expand(const ZtString& text);

  // Writes an indented view of the subtree on standard output.
  void _display(int depth) const;
  // Appends copies of every non-empty name and value of the subtree, the
  // node before its children.
  void _collect(ZtStringList& list) const;

 private:
  // Lets the compact form's reader and writer reach the node's fields.
  struct Adapter;
  void writeTo(ZtString& out) const;
  void keepDisplaced(bool keep);
  void displace(int index, ZtPackage* child);

  ZtString m_name;
  ZtString m_value;
  ZtPackageList m_children;
  // Children that set() displaced, kept alive until clear or destruction;
  // may repeat a node or name a present child (see keepDisplaced).
  ZtPackageList m_displaced;
  // Length of m_displaced at which it is sorted out next.
  int m_tidyAt = 64;
};

// Writes count blanks on standard output.
void _zt_space(int count);

#endif
