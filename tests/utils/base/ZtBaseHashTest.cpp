#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/base/ZtBaseHash.h"
#include "utils/base/ZtBaseList.h"
#include "utils/base/ZtSimpleHash.h"
#include "utils/base/ZtString.h"

// Apart from the other test files compiled in the same batch.
namespace zt_base_hash_test {

namespace {

// Element that counts live instances, so tests see what a hash deletes.
struct Counted {
  static int live;
  int id = 0;
  Counted() { ++live; }
  explicit Counted(int i) : id(i) { ++live; }
  virtual ~Counted() { --live; }
  void copy(const Counted& o) { id = o.id; }
};
int Counted::live = 0;

using Hash = ZtBaseHash<Counted>;

class ZtBaseHashTest : public ::testing::Test {
 protected:
  void SetUp() override { Counted::live = 0; }
  void TearDown() override { EXPECT_EQ(Counted::live, 0); }
};

// The hash's slots as "slot:key" pairs in slot order; removed slots show
// as "slot:-".
template <class H>
std::string slots(const H& h) {
  std::string s;
  for (int i = 0; i < h.size(); ++i) {
    const ZtString* k = h.slotKey(i);
    if (!k) continue;
    if (!s.empty()) s += " ";
    s += std::to_string(i) + ":" + k->value();
  }
  return s;
}

std::string texts(const ZtBaseList<ZtString>& l) {
  std::string s;
  for (int i = 0; i < l.length(); ++i) {
    if (i) s += ",";
    s += l.get(i)->value();
  }
  return s;
}

// Keys that all hash to 783, like "ab": first "ab", "ha", "Zc", "Sd", "Le",
// "Ef", ">g", "7h", "0i" (b0 + 7 * b1 = 783), then further two-byte ones,
// then three-byte ones whose third byte is signed.
std::vector<std::string> keysOf783(int n) {
  std::vector<std::string> out = {"ab", "ha", "Zc", "Sd", "Le", "Ef", ">g", "7h", "0i"};
  for (int b1 = 1; b1 <= 127; ++b1) {
    int b0 = 783 - 7 * b1;
    std::string k{char(b0), char(b1)};
    if (b0 >= 1 && b0 <= 127 && std::find(out.begin(), out.end(), k) == out.end()) {
      out.push_back(k);
    }
  }
  for (int b2 : {1, -1, 2, -2, 3}) {
    for (int b1 = 1; b1 <= 127; ++b1) {
      int b0 = 783 - 7 * b1 - 49 * b2;
      if (b0 >= 1 && b0 <= 127) out.push_back(std::string{char(b0), char(b1), char(b2)});
    }
  }
  out.resize(n);
  return out;
}

ZtString zs(const std::string& s) { return ZtString(s.data(), (int)s.size()); }

void fillProbesOf783(Hash& h);

TEST(ZtHashKey, SumsSignedBytesTimesPowersOfSeven) {
  // Twelve 'z' wrap: 122 * (1 + 7 + ... + 7^11) modulo 2^32.
  uint64_t twelve = 0;
  for (uint64_t i = 0, p = 1; i < 12; ++i, p *= 7) twelve += 122 * p;
  struct Row { const char* name; std::string key; uint32_t h; };
  const Row rows[] = {
      {"empty", "", 0},
      {"a", "a", 97},
      {"ab", "ab", 783},             // 97 + 98 * 7
      {"ha", "ha", 783},             // 104 + 97 * 7
      {"is", "is", 910},             // 105 + 115 * 7
      {"abc", "abc", 5634},          // 783 + 99 * 49
      {"signed byte", "\xE9", 4294967273u},  // -23
      {"wraps", std::string(12, 'z'), uint32_t(twelve)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Hash::_key(zs(r.key)), r.h);
    EXPECT_EQ(ZtSimpleHash<int>::_key(zs(r.key)), r.h);
  }
}

TEST_F(ZtBaseHashTest, NewHashHasSeventeenEmptySlots) {
  Hash h;
  EXPECT_EQ(h.size(), 17);
  EXPECT_EQ(h.length(), 0);
  EXPECT_EQ(h.get("a"), nullptr);
  EXPECT_EQ(h.remove("a"), nullptr);
  EXPECT_EQ(slots(h), "");
}

TEST_F(ZtBaseHashTest, KeysGoWhereTheFirstProbeFindsRoom) {
  Hash h;
  // "ab", "ha", "Zc", "Sd", "Le", "Ef", ">g", "7h" share the hash 783, so
  // each takes the next probe of 783 in 17 slots: 1, 5, 9, 0, 16, 14, 10, 2.
  std::vector<std::string> ks = keysOf783(8);
  for (size_t i = 0; i < ks.size(); ++i) h.set(new Counted(int(i)), zs(ks[i]));
  h.set(new Counted(8), "a");  // 97 mod 17 = 12
  EXPECT_EQ(h.size(), 17);
  EXPECT_EQ(slots(h), "0:Sd 1:ab 2:7h 5:ha 9:Zc 10:>g 12:a 14:Ef 16:Le");
  for (size_t i = 0; i < ks.size(); ++i) {
    SCOPED_TRACE(ks[i]);
    ASSERT_NE(h.get(zs(ks[i])), nullptr);
    EXPECT_EQ(h.get(zs(ks[i]))->id, int(i));
  }
  EXPECT_EQ(h.get("hb"), nullptr);
}

TEST_F(ZtBaseHashTest, KeysAndValuesComeInSlotOrder) {
  Hash h;
  h.set(new Counted(1), "b");   // slot 13
  h.set(new Counted(2), "ab");  // slot 1
  h.set(new Counted(3), "a");   // slot 12
  h.set(new Counted(4), "ha");  // 1 is taken: slot 5
  ZtBaseList<ZtString> keys;
  h.keys(keys);
  EXPECT_EQ(texts(keys), "ab,ha,a,b");
  EXPECT_EQ(keys.get(0), h.slotKey(1));  // lent, not copied
  keys.release();

  ZtBaseList<ZtString> copies;
  copies.push(std::make_unique<ZtString>("old"));
  h.copykeys(copies);
  EXPECT_EQ(texts(copies), "ab,ha,a,b");
  EXPECT_NE(copies.get(0), h.slotKey(1));

  ZtBaseList<Counted> values;
  h.values(values);
  ASSERT_EQ(values.length(), 4);
  EXPECT_EQ(values.get(0)->id, 2);
  EXPECT_EQ(values.get(3)->id, 1);
  values.release();
  EXPECT_EQ(Counted::live, 4);
}

TEST_F(ZtBaseHashTest, SettingAKeyAgainReplacesTheEntry) {
  Hash h;
  h.set(new Counted(1), "k");
  h.set(new Counted(2), "k");
  EXPECT_EQ(h.length(), 1);
  EXPECT_EQ(Counted::live, 1);
  EXPECT_EQ(h.get("k")->id, 2);

  Counted* same = h.get("k");
  h.set(same, "k");  // the element stored anew is not deleted
  EXPECT_EQ(h.get("k"), same);
  EXPECT_EQ(Counted::live, 1);

  h.set(nullptr, new ZtString("n"));  // a null element is stored
  EXPECT_EQ(h.length(), 2);
  EXPECT_EQ(h.get("n"), nullptr);
  EXPECT_EQ(slots(h), "5:k 8:n");  // 107 and 110 mod 17
}

// Keys holding NUL bytes are different keys when any byte differs, even
// though ZtString's == stops at the first NUL; through growth too.
TEST_F(ZtBaseHashTest, KeysDifferingAfterANulByteStayApart) {
  Hash h;
  // "\0a" and "\0r" hash to 679 and 798, the same slot of 17.
  const ZtString a("\0a", 2), b("\0r", 2), c("\0", 1);
  h.set(new Counted(1), a);
  h.set(new Counted(2), b);
  h.set(new Counted(3), c);
  for (int i = 0; i < 40; ++i) h.set(new Counted(100 + i), ZtString(std::to_string(i).c_str()));
  EXPECT_EQ(h.length(), 43);
  ASSERT_NE(h.get(a), nullptr);
  ASSERT_NE(h.get(b), nullptr);
  ASSERT_NE(h.get(c), nullptr);
  EXPECT_EQ(h.get(a)->id, 1);
  EXPECT_EQ(h.get(b)->id, 2);
  EXPECT_EQ(h.get(c)->id, 3);
  delete h.remove(b);
  EXPECT_EQ(h.get(b), nullptr);
  EXPECT_EQ(h.get(a)->id, 1);
}

TEST_F(ZtBaseHashTest, NullKeyStoresNothing) {
  Hash h;
  Counted c(1);
  EXPECT_FALSE(h.set(&c, static_cast<ZtString*>(nullptr)));
  EXPECT_EQ(h.length(), 0);
  ZtSimpleHash<int> s;
  EXPECT_FALSE(s.set(5, static_cast<ZtString*>(nullptr)));
  EXPECT_EQ(s.length(), 0);
}

TEST_F(ZtBaseHashTest, RemovedSlotsAreReusedAndPassedOver) {
  Hash h;
  h.set(new Counted(1), "ab");  // slot 1
  h.set(new Counted(2), "ha");  // slot 5
  Counted* c = h.remove("ab");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->id, 1);
  delete c;
  EXPECT_EQ(h.length(), 1);
  EXPECT_EQ(h.get("ab"), nullptr);
  EXPECT_EQ(h.get("ha")->id, 2);  // found past the removed slot

  // "ha" again: its entry further on is found, not stored a second time
  // in the removed slot.
  h.set(new Counted(3), "ha");
  EXPECT_EQ(h.length(), 1);
  EXPECT_EQ(slots(h), "5:ha");
  ZtBaseList<ZtString> keys;
  h.keys(keys);
  EXPECT_EQ(texts(keys), "ha");
  keys.release();

  // A new key of the same hash takes the first removed slot on its path.
  h.set(new Counted(4), "Zc");
  EXPECT_EQ(slots(h), "1:Zc 5:ha");
  EXPECT_EQ(h.remove("zz"), nullptr);
  EXPECT_EQ(h.length(), 2);
}

// The probe sum h + d(k) wraps at 2^32 before the remainder is taken.
// These keys all hash to 2^32 - 23 (the byte 0xE9 alone, and b0 + 7 * b1
// = -23 with signed bytes); 2^32 = 1 mod 17, so the probes of 17 slots are
// 12, 16, 3, 11, then 32 - 23 = 9 (an unwrapped sum would give 10) and
// 64 - 23 = 41 = 7.
TEST_F(ZtBaseHashTest, ProbeSumsWrapAt2To32) {
  const std::string ks[] = {"\xE9", "\x05\xFC", "\xFE\xFD", "\x0C\xFB", "\x13\xFA", "\xF7\xFE"};
  const int expected[] = {12, 16, 3, 11, 9, 7};
  Hash h;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Hash::_key(zs(ks[i])), 4294967273u);
    h.set(new Counted(i), zs(ks[i]));
    ASSERT_NE(h.slotKey(expected[i]), nullptr);
    EXPECT_TRUE(*h.slotKey(expected[i]) == zs(ks[i]));
  }
  EXPECT_EQ(h.size(), 17);
}

// When every probe of a key is taken but one was removed, the key goes to
// the first removed slot in probe order (not the one removed first), and
// the table does not grow.
TEST_F(ZtBaseHashTest, AFullProbePathReusesItsFirstRemovedSlot) {
  Hash h;
  fillProbesOf783(h);  // probes 1, 5, 9, 0, 16, 14, 10, 2 all taken
  delete h.remove("Le");  // probe 4: slot 16
  delete h.remove("Zc");  // probe 2: slot 9
  h.set(new Counted(8), "0i");
  EXPECT_EQ(h.size(), 17);
  EXPECT_EQ(h.length(), 7);
  EXPECT_EQ(slots(h), "0:Sd 1:ab 2:7h 5:ha 9:0i 10:>g 14:Ef");
  h.set(new Counted(9), "Le");
  EXPECT_EQ(slots(h), "0:Sd 1:ab 2:7h 5:ha 9:0i 10:>g 14:Ef 16:Le");
  EXPECT_EQ(h.size(), 17);
}

TEST_F(ZtBaseHashTest, CopyIsSlotForSlot) {
  Hash src;
  src.set(new Counted(1), "ab");
  src.set(new Counted(2), "ha");
  src.set(new Counted(3), "Zc");
  delete src.remove("ab");
  Hash dst;
  dst.set(new Counted(9), "x");
  dst = src;
  EXPECT_EQ(dst.length(), 2);
  EXPECT_EQ(slots(dst), "5:ha 9:Zc");
  EXPECT_EQ(dst.get("ha")->id, 2);
  EXPECT_EQ(dst.get("Zc")->id, 3);
  EXPECT_NE(dst.get("ha"), src.get("ha"));
  // The removed slot is copied as removed: a new key of the same hash
  // reuses it in the copy as in the source.
  dst.set(new Counted(4), "Sd");
  EXPECT_EQ(slots(dst), "1:Sd 5:ha 9:Zc");

  Hash constructed(src);
  EXPECT_EQ(slots(constructed), "5:ha 9:Zc");
  constructed.copy(constructed);
  EXPECT_EQ(slots(constructed), "5:ha 9:Zc");
}

TEST_F(ZtBaseHashTest, SetTakesUniquePointers) {
  Hash h;
  EXPECT_TRUE(h.set(std::make_unique<Counted>(1), ZtString("a")));
  EXPECT_TRUE(h.set(std::make_unique<Counted>(2), std::make_unique<ZtString>("b")));
  EXPECT_TRUE(h.set(std::make_unique<Counted>(3), ZtString("a")));  // replaces 1
  EXPECT_EQ(Counted::live, 2);
  // Without a key nothing is stored, and the element goes with its holder.
  EXPECT_FALSE(h.set(std::make_unique<Counted>(4), std::unique_ptr<ZtString>()));
  EXPECT_EQ(Counted::live, 2);
  EXPECT_EQ(h.length(), 2);
  EXPECT_EQ(h.get("a")->id, 3);
  EXPECT_EQ(h.get("b")->id, 2);

  ZtSimpleHash<int> plain;
  EXPECT_TRUE(plain.set(5, std::make_unique<ZtString>("a")));
  EXPECT_FALSE(plain.set(6, std::unique_ptr<ZtString>()));
  EXPECT_EQ(plain.length(), 1);
  EXPECT_EQ(plain.get("a"), 5);
}

static_assert(std::is_nothrow_move_assignable<Hash>::value &&
                  std::is_nothrow_move_assignable<ZtSimpleHash<int>>::value,
              "hashes move-assign without allocating");

TEST_F(ZtBaseHashTest, MovesHandTheTableOverSlotForSlot) {
  Hash src;
  src.set(new Counted(1), "ab");
  src.set(new Counted(2), "ha");
  src.set(new Counted(3), "Zc");
  delete src.remove("ab");
  Counted* ha = src.get("ha");

  Hash moved(std::move(src));
  EXPECT_EQ(slots(moved), "5:ha 9:Zc");
  EXPECT_EQ(moved.get("ha"), ha);
  EXPECT_EQ(src.length(), 0);
  EXPECT_EQ(src.size(), 17);
  EXPECT_EQ(slots(src), "");
  // The removed slot stays removed in the new holder: a new key of the
  // same hash reuses it, and the old holder is an ordinary empty hash.
  moved.set(new Counted(4), "Sd");
  EXPECT_EQ(slots(moved), "1:Sd 5:ha 9:Zc");
  src.set(new Counted(5), "Sd");
  EXPECT_EQ(slots(src), "1:Sd");

  Hash target;
  target.set(new Counted(9), "x");
  target = std::move(moved);  // the element it held is deleted
  EXPECT_EQ(slots(target), "1:Sd 5:ha 9:Zc");
  EXPECT_EQ(target.get("ha"), ha);
  EXPECT_EQ(moved.length(), 0);
  EXPECT_EQ(moved.get("ha"), nullptr);
  EXPECT_EQ(Counted::live, 4);

  Hash& same = target;
  target = std::move(same);  // moving a hash into itself keeps it
  EXPECT_EQ(slots(target), "1:Sd 5:ha 9:Zc");

  ZtSimpleHash<int> plain;
  plain.set(5, "a");
  plain.set(6, "ha");
  ZtSimpleHash<int> plainMoved(std::move(plain));
  EXPECT_EQ(slots(plainMoved), "1:ha 12:a");
  EXPECT_EQ(plain.length(), 0);
  ZtSimpleHash<int> plainTarget;
  plainTarget.set(1, "x");
  plainTarget = std::move(plainMoved);
  EXPECT_EQ(slots(plainTarget), "1:ha 12:a");
  EXPECT_EQ(plainTarget.get("x"), 0);
  EXPECT_EQ(plainMoved.length(), 0);
}

TEST_F(ZtBaseHashTest, ClearDeletesReleaseLends) {
  Counted kept(7);
  {
    Hash h;
    h.set(new Counted(1), "a");
    h.set(new Counted(2), "b");
    delete h.remove("b");
    h.clear();
    EXPECT_EQ(Counted::live, 1);  // kept only
    EXPECT_EQ(h.length(), 0);
    EXPECT_EQ(slots(h), "");
    EXPECT_EQ(h.get("a"), nullptr);

    h.set(&kept, "k");
    h.release();
    EXPECT_EQ(h.length(), 0);
    EXPECT_EQ(h.get("k"), nullptr);
    h.set(new Counted(3), "d");
  }
  EXPECT_EQ(Counted::live, 1);
}

// Fills 17 slots with the eight keys of hash 783 so that the ninth one
// finds every probe taken.
void fillProbesOf783(Hash& h) {
  std::vector<std::string> ks = keysOf783(8);
  for (size_t i = 0; i < ks.size(); ++i) h.set(new Counted(int(i)), zs(ks[i]));
}

TEST_F(ZtBaseHashTest, GrowthDrawsOnRand) {
  const unsigned seed = 12345;
  srand(seed);
  int r = rand();
  srand(seed);
  Hash h;
  fillProbesOf783(h);
  EXPECT_EQ(h.size(), 17);
  // A single attempt fails without growing or taking anything.
  Counted spare(99);
  ZtString spareKey("0i");
  EXPECT_FALSE(h._set(&spare, &spareKey));
  EXPECT_EQ(h.size(), 17);
  EXPECT_EQ(h.length(), 8);
  h.set(new Counted(8), "0i");  // 48 + 105 * 7 = 783: all 8 probes taken
  EXPECT_EQ(h.size(), 17 * 4 + r % 100 + 1);
  EXPECT_EQ(h.length(), 9);
  std::vector<std::string> ks = keysOf783(9);
  for (size_t i = 0; i < ks.size(); ++i) {
    SCOPED_TRACE(ks[i]);
    ASSERT_NE(h.get(zs(ks[i])), nullptr);
    EXPECT_EQ(h.get(zs(ks[i]))->id, int(i));
  }
  h.clear();
  EXPECT_EQ(h.size(), 17 * 4 + r % 100 + 1);  // a grown hash stays large
  EXPECT_EQ(Counted::live, 1);  // spare
}

TEST_F(ZtBaseHashTest, GrowthRetriesWhenTheEntriesDoNotFit) {
  // In 127 slots the regular offsets 0, 2, 4, ... 2^31 fall on only eight
  // slots (2^7 = 1 mod 127), and 783 = 910 = 21 mod 127.  Nine entries
  // of these two hashes cannot move into 127 slots, so the next size is
  // drawn from 127.
  unsigned seed = 1;
  for (; seed < 100000; ++seed) {
    srand(seed);
    if (rand() % 100 == 58) break;  // 17 * 4 + 58 + 1 = 127
  }
  ASSERT_LT(seed, 100000u);
  srand(seed);
  rand();
  int r2 = rand();

  srand(seed);
  Hash h;
  fillProbesOf783(h);
  h.set(new Counted(8), "is");  // 910: slot 9 is taken, probe 1 gives 13
  EXPECT_EQ(slots(h), "0:Sd 1:ab 2:7h 5:ha 9:Zc 10:>g 13:is 14:Ef 16:Le");
  h.set(new Counted(9), "0i");
  EXPECT_EQ(h.size(), 127 * 4 + r2 % 100 + 1);
  EXPECT_EQ(h.length(), 10);
  ZtBaseList<ZtString> keys;
  h.keys(keys);
  EXPECT_EQ(keys.length(), 10);
  keys.release();
  for (const char* k : {"ab", "ha", "is", "0i", "7h"}) {
    SCOPED_TRACE(k);
    EXPECT_NE(h.get(k), nullptr);
  }
}

// Growth re-inserts the old slots in index order, and in a larger table
// the probes run on past k = 31: d(31) = 2 << 31 = 0 in 32 bits, d(32) = 2.
// 17 * 4 + 32 + 1 = 101 slots: 783 = 76 mod 101, and 2 has order 100 mod
// 101, so probes 0 to 30 of 783 fall on 31 different slots, probe 31 on
// slot 76 again and probe 32 on the new slot 78.
TEST_F(ZtBaseHashTest, GrowthKeepsOldSlotOrderAndProbesPast31) {
  unsigned seed = 1;
  for (; seed < 100000; ++seed) {
    srand(seed);
    if (rand() % 100 == 32) break;
  }
  ASSERT_LT(seed, 100000u);
  srand(seed);
  std::vector<std::string> ks = keysOf783(32);
  Hash h;
  for (int i = 0; i < 9; ++i) h.set(new Counted(i), zs(ks[i]));
  ASSERT_EQ(h.size(), 101);
  // Old slots 0:Sd 1:ab 2:7h 5:ha 9:Zc 10:>g 14:Ef 16:Le take probes 0 to
  // 7 (76 + 0, 4, 8, 16, 32, 64, 128, 256 mod 101), then "0i" probe 8
  // (76 + 512).
  EXPECT_EQ(slots(h), "2:Ef 7:Zc 29:Le 39:>g 76:Sd 80:ab 83:0i 84:7h 92:ha");
  for (int i = 9; i < 32; ++i) h.set(new Counted(i), zs(ks[i]));
  EXPECT_EQ(h.size(), 101);
  EXPECT_EQ(h.length(), 32);
  ASSERT_NE(h.slotKey(78), nullptr);
  EXPECT_TRUE(*h.slotKey(78) == zs(ks[31]));
  EXPECT_EQ(std::string(h.slotKey(76)->value()), "Sd");
}

// More than 32 keys of one hash never fit the regular probes, whatever the
// size; they must still be stored, found and removed, without endless
// growth.
TEST_F(ZtBaseHashTest, ManyKeysOfOneHashFit) {
  srand(7);
  const int n = 60;
  std::vector<std::string> ks = keysOf783(n);
  ASSERT_EQ(int(ks.size()), n);
  Hash h;
  int sizeAt33 = 0;
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(Hash::_key(zs(ks[i])), 783u);
    ASSERT_TRUE(h.set(new Counted(i), zs(ks[i])));
    if (i == 32) sizeAt33 = h.size();
  }
  EXPECT_EQ(h.length(), n);
  // The table grows while growth makes room (at most about five times, up
  // to sizes where the 32 offsets fall on distinct slots) and once more in
  // vain for the 33rd key; then the fallback takes that key and the ones
  // after it without further growth.
  EXPECT_LT(sizeAt33, 17 << 14);
  EXPECT_EQ(h.size(), sizeAt33);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(h.get(zs(ks[i])), nullptr);
    EXPECT_EQ(h.get(zs(ks[i]))->id, i);
  }

  // Remove every third key, then set the last one again: it must be found
  // where it is, not stored a second time in a freed slot.
  for (int i = 0; i < n; i += 3) delete h.remove(zs(ks[i]));
  EXPECT_EQ(h.length(), n - 20);
  h.set(new Counted(100), zs(ks[n - 1]));
  EXPECT_EQ(h.length(), n - 20);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    Counted* c = h.get(zs(ks[i]));
    if (i % 3 == 0) {
      EXPECT_EQ(c, nullptr);
    } else {
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->id, i == n - 1 ? 100 : i);
    }
  }
  ZtBaseList<ZtString> keys;
  h.keys(keys);
  EXPECT_EQ(keys.length(), n - 20);
  keys.release();

  // Put the removed keys back, copy, and look everything up in the copy.
  for (int i = 0; i < n; i += 3) h.set(new Counted(i), zs(ks[i]));
  EXPECT_EQ(h.length(), n);
  Hash copy(h);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(copy.get(zs(ks[i])), nullptr);
  }
  EXPECT_EQ(copy.get("hb"), nullptr);
}

TEST(ZtSimpleHash, StoresPlainValues) {
  ZtSimpleHash<int> h;
  EXPECT_EQ(h.size(), 17);
  EXPECT_EQ(h.get("a"), 0);
  h.set(5, "a");
  h.set(-5, "ab");
  h.set(6, "ha");
  h.set(7, "a");
  EXPECT_EQ(h.length(), 3);
  EXPECT_EQ(h.get("a"), 7);
  EXPECT_EQ(h.get("ha"), 6);
  EXPECT_EQ(h.get("zz"), 0);
  EXPECT_EQ(slots(h), "1:ab 5:ha 12:a");
  EXPECT_EQ(h.slotValue(1), -5);

  ZtSimpleHash<int> copy;
  copy = h;
  EXPECT_EQ(slots(copy), "1:ab 5:ha 12:a");
  EXPECT_EQ(copy.get("ab"), -5);

  h.clear();
  EXPECT_EQ(h.length(), 0);
  EXPECT_EQ(h.get("a"), 0);
  EXPECT_EQ(copy.get("a"), 7);
}

TEST(ZtSimpleHash, ManyKeysOfOneHashFit) {
  srand(11);
  const int n = 40;
  std::vector<std::string> ks = keysOf783(n);
  ZtSimpleHash<int> h;
  int sizeAt33 = 0;
  for (int i = 0; i < n; ++i) {
    h.set(i + 1, zs(ks[i]));
    if (i == 32) sizeAt33 = h.size();
  }
  EXPECT_EQ(h.length(), n);
  EXPECT_EQ(h.size(), sizeAt33);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(h.get(zs(ks[i])), i + 1);
  }
}

}  // namespace

}  // namespace zt_base_hash_test
