/*
 * Tests ZtBaseList through Counted, an element that keeps a static count of live instances, so
 * each test can see exactly which elements a list deletes and which it hands back. SetUp zeroes
 * that count and TearDown requires it to be zero again, so every fixture test must delete whatever
 * it takes out of a list. CountedList makes capacity public for the growth checks. The ids and
 * tags helpers turn a list into text so that order, null slots and the placement of equal elements
 * can be compared as strings. The tests cover empty and out-of-range access, growth, shifting,
 * removal, ownership, copy, steal, move and sorting.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/base/ZtBaseList.h"
#include "utils/base/ZtString.h"

// Apart from the other test files compiled in the same batch.
namespace zt_base_list_test {

namespace {

// Element that counts live instances, so tests see what a list deletes.
struct Counted {
  // Constructions minus destructions of Counted, shared by all tests; SetUp resets it so one
  // test's leak cannot hide another's.
  static int live;
  int id = 0;
  char tag = 0;
  Counted() { ++live; }
  Counted(int i, char t = 0) : id(i), tag(t) { ++live; }
  // Every deletion, including one made by a list, lowers live, which is how the tests observe
  // ownership.
  virtual ~Counted() { --live; }
  void copy(const Counted& o) {
    id = o.id;
    tag = o.tag;
  }
};
int Counted::live = 0;

// The using-declaration in the public section lets tests read capacity, which ZtBaseList does not
// expose to outside callers.
class CountedList : public ZtBaseList<Counted> {
 public:
  using ZtBaseList<Counted>::capacity;
};

class ZtBaseListTest : public ::testing::Test {
 protected:
  void SetUp() override { Counted::live = 0; }
  // A leaked element, or one the list deleted twice, leaves live nonzero and fails the test here.
  void TearDown() override { EXPECT_EQ(Counted::live, 0); }
};

// The ids (or tags) of the elements in order, as text.
std::string ids(const ZtBaseList<Counted>& l) {
  std::string s;
  for (int i = 0; i < l.length(); ++i) {
    if (i) s += ",";
    // A stored null prints as "null", so pushing 1, nullptr, 2 gives "1,null,2".
    s += l.get(i) ? std::to_string(l.get(i)->id) : "null";
  }
  return s;
}

std::string tags(const ZtBaseList<Counted>& l) {
  std::string s;
  // Dereferences every element, so it only suits lists without null slots.
  for (int i = 0; i < l.length(); ++i) s += l.get(i)->tag;
  return s;
}

TEST_F(ZtBaseListTest, EmptyListAnswersNull) {
  CountedList l;
  EXPECT_EQ(l.length(), 0);
  // No storage is allocated before the first push.
  EXPECT_EQ(l.capacity(), 0);
  EXPECT_EQ(l.get(0), nullptr);
  EXPECT_EQ(l.pop(), nullptr);
  EXPECT_EQ(l.top(), nullptr);
  EXPECT_EQ(l.shift(), nullptr);
  EXPECT_EQ(l.remove(0), nullptr);
  Counted c(1);
  // set only replaces an existing element, so index 0 of an empty list is refused.
  EXPECT_FALSE(l.set(&c, 0));
}

TEST_F(ZtBaseListTest, CapacityGrowsToTwicePlusOne) {
  CountedList l;
  // When full, capacity becomes twice plus one: 0 to 1 on push 1, 1 to 3 on push 2, 3 to 7 on push
  // 4, 7 to 15 on push 8.
  const int expected[] = {1, 3, 3, 7, 7, 7, 7, 15};
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(l.push(new Counted(n)));
    EXPECT_EQ(l.capacity(), expected[n - 1]);
    EXPECT_EQ(l.length(), n);
    EXPECT_EQ(l.top()->id, n);
  }
}

TEST_F(ZtBaseListTest, ShiftLeavesDeadSlotsBelow) {
  CountedList l;
  for (int n = 1; n <= 4; ++n) l.push(new Counted(n));
  // shift hands the element back instead of deleting it, so the test deletes it.
  delete l.shift();
  delete l.shift();
  // Length counts only from the new bottom, slot 2, which is why get(0) is id 3.
  EXPECT_EQ(l.length(), 2);
  EXPECT_EQ(l.get(0)->id, 3);
  l.push(new Counted(5));  // slot 4 of 7: no growth
  EXPECT_EQ(l.capacity(), 7);
  EXPECT_EQ(ids(l), "3,4,5");
  l.push(new Counted(6));
  l.push(new Counted(7));  // slot 6, the last one
  EXPECT_EQ(l.capacity(), 7);
  l.push(new Counted(8));  // top + 1 reaches the capacity: grows
  EXPECT_EQ(l.capacity(), 15);
  EXPECT_EQ(ids(l), "3,4,5,6,7,8");
}

TEST_F(ZtBaseListTest, IndexesOutsideTheElementsAnswerNull) {
  ZtBaseList<Counted> l;
  for (int n = 1; n <= 5; ++n) l.push(new Counted(n));
  delete l.shift();
  delete l.shift();  // elements 3,4,5 in slots 2..4
  Counted spare(9);
  struct Row { const char* name; int index; };
  // Negative, just-past-the-end and extreme indexes must all be refused in the same way.
  const Row rows[] = {{"minus one", -1}, {"length", 3}, {"far below", -1000000},
                      {"far above", 2147483647}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(l.get(r.index), nullptr);
    EXPECT_EQ(l.remove(r.index), nullptr);
    EXPECT_FALSE(l.set(&spare, r.index));
  }
  // None of the refused calls changed the list.
  EXPECT_EQ(ids(l), "3,4,5");
}

TEST_F(ZtBaseListTest, PopAfterShiftsEmptiedTheList) {
  ZtBaseList<Counted> l;
  l.push(new Counted(1));
  l.push(new Counted(2));
  delete l.shift();
  delete l.shift();
  EXPECT_EQ(l.length(), 0);
  // Two shifts emptied the list, and pop, top and shift all answer null.
  EXPECT_EQ(l.pop(), nullptr);
  EXPECT_EQ(l.top(), nullptr);
  EXPECT_EQ(l.shift(), nullptr);
  l.push(new Counted(3));
  EXPECT_EQ(ids(l), "3");
}

TEST_F(ZtBaseListTest, RemoveMovesLaterElementsDown) {
  ZtBaseList<Counted> l;
  for (int n = 1; n <= 5; ++n) l.push(new Counted(n));
  delete l.shift();
  // Indexes count from the bottom: with id 1 shifted away, index 1 is id 3.
  Counted* c = l.remove(1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->id, 3);
  delete c;
  EXPECT_EQ(ids(l), "2,4,5");
  EXPECT_EQ(l.top()->id, 5);
}

TEST_F(ZtBaseListTest, ClearAndDestructorDeleteTheElements) {
  {
    ZtBaseList<Counted> l;
    l.push(new Counted(1));
    l.push(nullptr);  // null slots are skipped
    l.push(new Counted(2));
    EXPECT_EQ(Counted::live, 2);
    l.clear();
    // clear deletes the elements and leaves the list usable.
    EXPECT_EQ(Counted::live, 0);
    EXPECT_EQ(l.length(), 0);
    l.push(new Counted(3));
    EXPECT_EQ(Counted::live, 1);
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST_F(ZtBaseListTest, TakingElementsOutHandsThemOver) {
  Counted* popped;
  Counted* shifted;
  Counted* removed;
  {
    ZtBaseList<Counted> l;
    for (int n = 1; n <= 4; ++n) l.push(new Counted(n));
    popped = l.pop();
    shifted = l.shift();
    removed = l.remove(0);
    EXPECT_EQ(ids(l), "3");
  }
  // The three taken-out elements outlive the list; its destructor deleted only id 3.
  EXPECT_EQ(Counted::live, 3);
  EXPECT_EQ(popped->id, 4);
  EXPECT_EQ(shifted->id, 1);
  EXPECT_EQ(removed->id, 2);
  delete popped;
  delete shifted;
  delete removed;
}

TEST_F(ZtBaseListTest, ReleaseAndSetDeleteNothing) {
  // Stack objects: a list that deleted any of them would be caught, and live must still be 3
  // afterwards.
  Counted a(1), b(2), c(3);
  {
    ZtBaseList<Counted> l;
    l.push(&a);
    l.push(&b);
    EXPECT_TRUE(l.set(&c, 1));  // b is not deleted
    EXPECT_EQ(ids(l), "1,3");
    // release forgets the pointers without deleting them.
    l.release();
    EXPECT_EQ(l.length(), 0);
    EXPECT_EQ(l.get(0), nullptr);
  }
  EXPECT_EQ(Counted::live, 3);
}

TEST_F(ZtBaseListTest, CopyMakesDeepCopies) {
  ZtBaseList<Counted> src;
  src.push(new Counted(1));
  src.push(nullptr);
  src.push(new Counted(2));
  delete src.shift();
  ZtBaseList<Counted> dst;
  dst.push(new Counted(9));
  // Assignment deletes dst's own element 9 and copies src: the null slot stays null and element 2
  // becomes a new object, so live is src's 2 plus dst's copy.
  dst = src;
  EXPECT_EQ(ids(dst), "null,2");
  EXPECT_NE(dst.get(1), src.get(1));
  EXPECT_EQ(Counted::live, 2);

  ZtBaseList<Counted> constructed(src);
  // This third live copy is checked only when TearDown runs.
  EXPECT_EQ(ids(constructed), "null,2");

  dst.copy(dst);  // a self-copy keeps the elements
  EXPECT_EQ(ids(dst), "null,2");
}

TEST_F(ZtBaseListTest, StealMovesThePointers) {
  ZtBaseList<Counted> src;
  ZtBaseList<Counted> dst;
  Counted* a = new Counted(1);
  Counted* b = new Counted(2);
  src.push(new Counted(0));
  delete src.shift();
  src.push(a);
  src.push(b);
  dst.push(new Counted(9));
  // steal deletes dst's 9 and takes src's pointers unchanged; src's dead slot below them does not
  // carry over, so get(0) is a.
  dst.steal(src);
  EXPECT_EQ(src.length(), 0);
  EXPECT_EQ(Counted::live, 2);
  ASSERT_EQ(dst.length(), 2);
  EXPECT_EQ(dst.get(0), a);
  EXPECT_EQ(dst.get(1), b);
  dst.steal(dst);  // stealing from itself keeps the elements
  EXPECT_EQ(dst.length(), 2);
}

TEST_F(ZtBaseListTest, PushTakesUniquePointers) {
  ZtBaseList<Counted> l;
  l.push(std::make_unique<Counted>(1));
  l.push(std::unique_ptr<Counted>());
  l.push(new Counted(2));
  EXPECT_EQ(ids(l), "1,null,2");
  EXPECT_EQ(Counted::live, 2);
}

// Checked at compile time: moving a list must be declared noexcept.
static_assert(std::is_nothrow_move_constructible<ZtBaseList<Counted>>::value &&
                  std::is_nothrow_move_assignable<ZtBaseList<Counted>>::value,
              "lists move without allocating");

TEST_F(ZtBaseListTest, MovesHandTheElementsOver) {
  ZtBaseList<Counted> src;
  src.push(new Counted(0));
  delete src.shift();  // a dead slot below the elements goes over too
  src.push(new Counted(1));
  src.push(nullptr);
  Counted* two = new Counted(2);
  src.push(two);

  ZtBaseList<Counted> moved(std::move(src));
  EXPECT_EQ(ids(moved), "1,null,2");
  EXPECT_EQ(moved.get(2), two);
  EXPECT_EQ(src.length(), 0);
  EXPECT_EQ(src.get(0), nullptr);
  src.push(new Counted(3));  // a moved-from list is an ordinary empty list
  EXPECT_EQ(ids(src), "3");

  ZtBaseList<Counted> target;
  target.push(new Counted(9));
  target = std::move(moved);  // the element it held is deleted
  EXPECT_EQ(ids(target), "1,null,2");
  EXPECT_EQ(target.get(2), two);
  EXPECT_EQ(moved.length(), 0);
  // Live are 1 and 2 in target and 3 in src; target's 9 was deleted by the move assignment.
  EXPECT_EQ(Counted::live, 3);

  ZtBaseList<Counted>& same = target;
  target = std::move(same);  // moving a list into itself keeps it
  EXPECT_EQ(ids(target), "1,null,2");
}

// Negative, zero or positive as a's id is below, equal to or above b's; the small ids used here
// cannot overflow the subtraction.
int byId(const Counted* a, const Counted* b) { return a->id - b->id; }

// Reset before each use, so the assertion sees only the comparisons made by that sort.
int calls = 0;
int countingById(const Counted* a, const Counted* b) {
  ++calls;
  return byId(a, b);
}

TEST_F(ZtBaseListTest, SortingOneElementCallsNoComparator) {
  ZtBaseList<Counted> l;
  l.push(new Counted(1));
  calls = 0;
  l.sort(countingById);
  EXPECT_EQ(calls, 0);
}

// Orders by ZtString::cmp, so "c","a","b" sorts to "abc".
int byText(const ZtString* a, const ZtString* b) { return a->cmp(*b); }

TEST_F(ZtBaseListTest, SortsStrings) {
  ZtBaseList<ZtString> l;
  for (const char* s : {"c", "a", "b"}) l.push(new ZtString(s));
  l.sort(byText);
  std::string out;
  for (int i = 0; i < l.length(); ++i) out += l.get(i)->value();
  EXPECT_EQ(out, "abc");
}

// Equal elements end where the middle-pivot hole-partitioning quicksort
// puts them; the expected orders are traced by hand through its steps.
TEST_F(ZtBaseListTest, SortIsTheExactQuicksort) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, char>> in;
    const char* ids;
    const char* tags;
  };
  // The tags show where equal ids end up: three equal elements a,b,c come out as b,a,c.
  const Case cases[] = {
      {"three equal", {{1, 'a'}, {1, 'b'}, {1, 'c'}}, "1,1,1", "bac"},
      {"five equal", {{1, 'a'}, {1, 'b'}, {1, 'c'}, {1, 'd'}, {1, 'e'}}, "1,1,1,1,1", "cadbe"},
      {"two keys", {{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}, {2, 'e'}}, "1,1,2,2,2", "bdace"},
      {"three keys",
       {{3, 'a'}, {1, 'b'}, {3, 'c'}, {2, 'd'}, {3, 'e'}, {1, 'f'}},
       "1,1,2,3,3,3",
       "bfdaec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZtBaseList<Counted> l;
    l.push(new Counted(0, '-'));
    l.push(new Counted(-1, '-'));
    delete l.shift();  // the sort covers bottom to top, not slot 0
    delete l.shift();
    for (const auto& e : c.in) l.push(new Counted(e.first, e.second));
    l.sort(byId);
    EXPECT_EQ(ids(l), c.ids);
    EXPECT_EQ(tags(l), c.tags);
  }
}

TEST_F(ZtBaseListTest, SortsLongOrderedRuns) {
  ZtBaseList<Counted> l;
  const int n = 20000;
  // Ids run from n down to 1, so a sorted list holds id i+1 at index i.
  for (int i = 0; i < n; ++i) l.push(new Counted(n - i));
  l.sort(byId);
  bool ordered = true;
  // One flag instead of an EXPECT per element avoids 20000 failure messages.
  for (int i = 0; i < n; ++i) ordered = ordered && l.get(i)->id == i + 1;
  EXPECT_TRUE(ordered);
}

}  // namespace

}  // namespace zt_base_list_test
