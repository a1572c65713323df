/*
 * Builds the field table of each test record: every fields() returns a function-local static
 * table, made once on its first call, whose rows pair a tag and an XML name with a member. The
 * records' copy() methods read these tables, and the rows' order and tags are the cases the tests
 * exercise.
 */
#include "support/PackTestRecords.h"

namespace packtest {

const ZtFieldTable<Inner>& Inner::fields() {
  static const ZtFieldTable<Inner> t{
      {1, "text", &Inner::text},
  };
  return t;
}

const ZtFieldTable<Other>& Other::fields() {
  static const ZtFieldTable<Other> t{
      {1, "number", &Other::number},
  };
  return t;
}

const ZtFieldTable<Example>& Example::fields() {
  static const ZtFieldTable<Example> t{
      {1, "number", &Example::number},
      {2, "text", &Example::text},
      {3, "inner", &Example::inner},
  };
  return t;
}

const ZtFieldTable<AllKinds>& AllKinds::fields() {
  static const ZtFieldTable<AllKinds> t{
      {1, "i", &AllKinds::i}, {2, "c", &AllKinds::c}, {3, "s", &AllKinds::s},
      {4, "o", &AllKinds::o}, {5, "f", &AllKinds::f}, {6, "u", &AllKinds::u},
      {7, "l", &AllKinds::l},
  };
  return t;
}

const ZtFieldTable<Shared>& Shared::fields() {
  // Tags 3 and 5 each appear twice: the rows are told apart by nested type (Inner 105 against
  // Other 106) and by kind (int against string).
  static const ZtFieldTable<Shared> t{
      {3, "inner", &Shared::inner},
      {3, "other", &Shared::other},
      {5, "count", &Shared::count},
      {5, "name", &Shared::name},
      {6, "last", &Shared::last},
  };
  return t;
}

const ZtFieldTable<Derived>& Derived::fields() {
  // Only extra has a tag; note and cache take tag -1 and no name, and cache's ZT_FIELD_NOCOPY row
  // also keeps it out of copy().
  static const ZtFieldTable<Derived> t{
      {4, "extra", &Derived::extra},
      {-1, nullptr, &Derived::note},
      {-1, nullptr, &Derived::cache, ZT_FIELD_NOCOPY},
  };
  return t;
}

const ZtFieldTable<Tree>& Tree::fields() {
  // Table order is children (tag 2) then value (tag 1), the reverse of tag order.
  static const ZtFieldTable<Tree> t{
      {2, "children", &Tree::children},
      {1, "value", &Tree::value},
  };
  return t;
}

const ZtFieldTable<Branch>& Branch::fields() {
  static const ZtFieldTable<Branch> t{
      {2, "children", &Branch::children},
      {1, "value", &Branch::value},
      {3, "leaf", &Branch::leaf},
  };
  return t;
}

const ZtFieldTable<Holder>& Holder::fields() {
  // The hook row has no XML name; its four member functions write tag 3 only when content is set,
  // and read it only when the input holds an Inner there, allocating content first.
  static const ZtFieldTable<Holder> t{
      {1, "tag", &Holder::tag},
      ZtFieldTable<Holder>::Row::hook(3, nullptr, &Holder::storeContent, &Holder::restoreContent,
                                      &Holder::storeContentXML, &Holder::restoreContentXML),
  };
  return t;
}

}  // namespace packtest
