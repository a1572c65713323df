#ifndef ZT_PACKAGE_TEXT_H
#define ZT_PACKAGE_TEXT_H

// The compact text form of a package tree, written and read here for both
// kinds of node: ZtPackage and the plain nodes of the package functions
// (package/zt_package.h).  A node is "(" name "=" value children ")", where
// each of the bytes "(", ")", "=" and "\" inside a name or value is written
// with a "\" before it.
//
// The node kinds differ only in how they hold their texts and children;
// each supplies a small adapter (see write and read).
class ZtPackageText {
 public:
  static bool isEscaped(char c) { return c == '(' || c == ')' || c == '=' || c == '\\'; }

  // Calls put(bytes, count) with the pieces of text[0, n) in escaped form,
  // in order.
  template <class Put>
  static void escape(const char* text, int n, Put put) {
    if (n <= 0) return;
    int run = 0;
    for (int i = 0; i < n; ++i) {
      if (!isEscaped(text[i])) continue;
      put(text + run, i - run);
      put("\\", 1);
      run = i;
    }
    put(text + run, n - run);
  }

  // Writes node and its subtree through put(bytes, count).  The adapter
  // answers tree.name(node, n) and tree.value(node, n) (the text, its
  // length in n), tree.children(node) and tree.child(node, i), which may
  // be null (such a child is passed over).  Recurses once per level.
  template <class Tree, class Node, class Put>
  static void write(const Tree& tree, const Node& node, Put put) {
    int n = 0;
    put("(", 1);
    const char* name = tree.name(node, n);
    escape(name, n, put);
    put("=", 1);
    const char* value = tree.value(node, n);
    escape(value, n, put);
    for (int i = 0, count = tree.children(node); i < count; ++i)
      if (const Node* child = tree.child(node, i)) write(tree, *child, put);
    put(")", 1);
  }

  // Calls put(bytes, count) with the pieces of a field as it stands in the
  // text (raw[0, n)) with its escapes removed: a "\" is dropped and the
  // byte after it taken as it is; a "\" in the last byte is dropped.
  template <class Put>
  static void unescape(const char* raw, int n, Put put) {
    int run = 0;
    for (int i = 0; i < n; ++i) {
      if (raw[i] != '\\') continue;
      put(raw + run, i - run);
      ++i;
      run = i;
    }
    if (run < n) put(raw + run, n - run);
  }
  // The length of the field raw[0, n) with its escapes removed.
  static int unescapedLength(const char* raw, int n) {
    int k = 0;
    for (int i = 0; i < n; ++i, ++k)
      if (raw[i] == '\\' && ++i >= n) break;
    return k;
  }

  // Cursor over the text being read.  Bytes at or past end read as 0; end
  // moves back to the cursor when reading must stop (the nesting bound,
  // memory), so the rest of the text reads as if it were not there.
  struct Cursor {
    const char* text;
    int end;
    int pos;

    char at(int p) const { return p < end ? text[p] : 0; }
    void step() {
      if (pos < end) ++pos;
    }
    void stop() { end = pos; }
  };

  // Reads one node at the cursor into node: false, with nothing consumed,
  // when the byte there is not "(" or the node would stand deeper than
  // maxDepth levels (the first node read is level depth); true otherwise,
  // also for malformed text, which keeps what could be read.  The adapter:
  //   tree.name(node, raw, n), tree.value(node, raw, n): takes a field as
  //     it stands in the text (see unescape); false stops the reading;
  //   tree.newChild(): a new node, or null to stop the reading;
  //   tree.push(node, child): appends child; false (child not taken)
  //     stops the reading;
  //   tree.destroy(child): disposes of a child that was not taken.
  // Recurses once per level, at most maxDepth levels.
  template <class Tree, class Node>
  static bool read(Cursor& c, Tree& tree, Node& node, int depth, int maxDepth) {
    if (c.at(c.pos) != '(') return false;
    if (depth > maxDepth) {
      c.stop();
      return false;
    }
    c.step();
    int start = field(c, true);
    if (!tree.name(node, c.text + start, c.pos - start)) c.stop();
    c.step();
    start = field(c, false);
    if (!tree.value(node, c.text + start, c.pos - start)) c.stop();
    while (c.pos < c.end && c.text[c.pos] != ')') {
      if (c.text[c.pos] != '(') {
        c.step();
        continue;
      }
      Node* child = tree.newChild();
      if (child == nullptr) {
        c.stop();
        break;
      }
      if (!read(c, tree, *child, depth + 1, maxDepth)) {
        tree.destroy(child);
        c.step();
      } else if (!tree.push(node, child)) {
        tree.destroy(child);
        c.stop();
      }
    }
    c.step();
    return true;
  }

 private:
  // Moves the cursor over a name (up to an unescaped "=") or a value (up to
  // an unescaped "(" or ")"), or to the end; answers where it started.
  static int field(Cursor& c, bool isName) {
    int start = c.pos;
    while (c.pos < c.end) {
      char b = c.text[c.pos];
      if (b == '\\') {
        ++c.pos;
        if (c.pos < c.end) ++c.pos;
        continue;
      }
      if (isName ? b == '=' : (b == '(' || b == ')')) break;
      ++c.pos;
    }
    return start;
  }
};

#endif
