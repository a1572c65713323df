#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "utils/base/ZtHashSlots.h"
#include "utils/base/ZtString.h"

// Apart from the other test files compiled in the same batch.
namespace zt_hash_slots_test {

namespace {

// The slot table does not own its keys' release; its holders clear it.
struct Slots : ZtHashSlots<int> {
  ~Slots() { clear([](int&) {}); }
};

ZtString zs(const std::string& s) { return ZtString(s.data(), static_cast<int>(s.size())); }

// n different keys that all hash to the same value: "ab" and "ha" both
// give 97 + 7 * 98 = 104 + 7 * 97 = 783, so a key made of m such two-byte
// blocks hashes to 783 * (1 + 7^2 + 7^4 ...) whichever block sits where.
std::vector<std::string> collidingKeys(int n) {
  int blocks = 1;
  while ((1 << blocks) < n) ++blocks;
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    std::string k;
    for (int b = 0; b < blocks; ++b) k += (i >> b) & 1 ? "ha" : "ab";
    out.push_back(k);
  }
  return out;
}

void put(Slots& t, const std::string& key, int v) {
  t.set(v, new ZtString(zs(key)), [](int&) {});
}

// Different slots among the regular probes of hash value h in a table of
// the given size.
int distinctProbes(uint32_t h, int size) {
  std::set<int> s;
  for (int k = 0; k < size / 2 && k < 64; ++k) {
    uint32_t d = k == 0 ? 0 : static_cast<uint32_t>(2) << (k % 32);
    s.insert(static_cast<int>((h + d) % static_cast<uint32_t>(size)));
  }
  return static_cast<int>(s.size());
}

TEST(ZtHashSlots, CollidingKeysAllHashAlike) {
  std::vector<std::string> ks = collidingKeys(64);
  std::set<std::string> unique(ks.begin(), ks.end());
  EXPECT_EQ(unique.size(), ks.size());
  for (const std::string& k : ks) EXPECT_EQ(zt_hash_key(zs(k)), zt_hash_key(zs(ks[0])));
}

// A 33rd key of one hash value cannot sit on its regular probes in a table
// of any size: when its 32 different probe slots hold keys of its own
// value and the table is roomy, it goes beyond them without growth.
TEST(ZtHashSlots, NoGrowthWhenOnlyEqualHashValuesFillTheProbes) {
  srand(3);
  std::vector<std::string> ks = collidingKeys(40);
  uint32_t h = zt_hash_key(zs(ks[0]));
  Slots t;
  for (int i = 0; i < 8 && distinctProbes(h, t.size()) < 32; ++i) t.resize();
  ASSERT_EQ(distinctProbes(h, t.size()), 32);
  const int size = t.size();
  const long long growths = t.growths();
  for (int i = 0; i < 32; ++i) put(t, ks[i], i);
  EXPECT_FALSE(t.spilled());
  for (int i = 32; i < 40; ++i) put(t, ks[i], i);
  EXPECT_TRUE(t.spilled());
  EXPECT_EQ(t.size(), size);
  EXPECT_EQ(t.growths(), growths);
  EXPECT_EQ(t.count(), 40);
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(ks[i]);
    int s = t.find(zs(ks[i]));
    ASSERT_GE(s, 0);
    EXPECT_EQ(t.value(s), i);
  }
}

// Storing and finding n keys of one hash value costs about n log n: the
// probes (slots and index entries looked at) stay within a small multiple
// of log2 n per operation, and the table grows only as it fills.
TEST(ZtHashSlots, CollidingKeysCostAboutNLogN) {
  srand(5);
  struct Case {
    int n;
  };
  const Case kCases[] = {{1024}, {8192}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.n);
    std::vector<std::string> ks = collidingKeys(c.n);
    Slots t;
    for (int i = 0; i < c.n; ++i) put(t, ks[i], i);
    for (int i = 0; i < c.n; ++i) put(t, ks[i], i + 1);  // replace each
    int found = 0;
    for (int i = 0; i < c.n; ++i) {
      int s = t.find(zs(ks[i]));
      found += s >= 0 && t.value(s) == i + 1;
    }
    for (int i = 0; i < c.n; i += 2) t.take(t.find(zs(ks[i])));  // the key goes with it
    for (int i = 0; i < c.n; i += 2) EXPECT_LT(t.find(zs(ks[i])), 0);
    EXPECT_EQ(found, c.n);
    EXPECT_EQ(t.count(), c.n / 2);
    const double perOp = double(t.probes()) / (4.5 * c.n);
    EXPECT_LT(perOp, 8 * std::log2(double(c.n))) << t.probes() << " probes";
    // From 17 slots, four times larger each time, to hold n entries at
    // most half full (plus the growths while the first 32 found room).
    EXPECT_LE(t.growths(), 8 + std::log(double(c.n)) / std::log(4.0)) << t.size();
  }
}

// Swapping (as a moved hash does) hands over the index of spilled keys with
// the slots: both tables keep finding, adding and removing their own keys.
TEST(ZtHashSlots, SwapCarriesTheSpillIndex) {
  srand(7);
  std::vector<std::string> ks = collidingKeys(200);
  Slots a, b;
  for (int i = 0; i < 100; ++i) put(a, ks[i], i);
  put(b, "plain", 7);
  ASSERT_TRUE(a.spilled());
  a.swap(b);
  EXPECT_TRUE(b.spilled());
  EXPECT_FALSE(a.spilled());
  for (int i = 100; i < 200; ++i) put(b, ks[i], i);  // the index compares b's keys
  for (int i = 0; i < 200; i += 3) b.take(b.find(zs(ks[i])));
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(ks[i]);
    int s = b.find(zs(ks[i]));
    if (i % 3 == 0) {
      EXPECT_LT(s, 0);
    } else {
      ASSERT_GE(s, 0);
      EXPECT_EQ(b.value(s), i);
    }
    EXPECT_LT(a.find(zs(ks[i])), 0);
  }
  int s = a.find(zs("plain"));
  ASSERT_GE(s, 0);
  EXPECT_EQ(a.value(s), 7);
}

// Colliding keys, ordinary keys, removals and re-insertions against a
// std::map: the table finds exactly what the map holds.
TEST(ZtHashSlots, MixedOperationsAgreeWithAMap) {
  srand(9);
  std::vector<std::string> pool = collidingKeys(300);
  std::mt19937 rng(17);
  for (int i = 0; i < 300; ++i) {
    std::string k;
    for (int j = 0; j < 1 + static_cast<int>(rng() % 6); ++j) k += char('a' + rng() % 26);
    pool.push_back(k);
  }
  Slots t;
  std::map<std::string, int> model;
  for (int op = 0; op < 20000; ++op) {
    const std::string& k = pool[rng() % pool.size()];
    int s = t.find(zs(k));
    auto it = model.find(k);
    ASSERT_EQ(s >= 0, it != model.end()) << "op " << op << " key " << k;
    if (s >= 0) {
      ASSERT_EQ(t.value(s), it->second) << k;
    }
    if (rng() % 3 == 0) {
      if (s >= 0) {
        t.take(s);
        model.erase(it);
      }
    } else {
      put(t, k, op);
      model[k] = op;
    }
    ASSERT_EQ(t.count(), static_cast<int>(model.size()));
  }
  int occupied = 0;
  for (int i = 0; i < t.size(); ++i) occupied += t.occupied(i);
  EXPECT_EQ(occupied, t.count());
  EXPECT_TRUE(t.spilled());
}

TEST(ZtHashFreeSlots, FindsTheNextFreeSlot) {
  ZtHashFreeSlots f;
  long long probes = 0;
  f.reset(300000);
  EXPECT_EQ(f.next(0, probes), -1);
  f.mark(5, true);
  f.mark(70000, true);
  f.mark(299999, true);
  struct Case {
    int from, want;
  };
  const Case kCases[] = {{0, 5},           {5, 5},          {6, 70000}, {70000, 70000},
                         {70001, 299999}, {299999, 299999}, {300000, -1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(f.next(c.from, probes), c.want);
  }
  f.mark(70000, false);
  EXPECT_EQ(f.next(6, probes), 299999);
  f.mark(299999, false);
  EXPECT_EQ(f.next(6, probes), -1);
}

}  // namespace

}  // namespace zt_hash_slots_test
