/*
 * Tests RSA encryption with ZtRsaPublicKey and ZtRsaPrivateKey, and the prime search in
 * prime_factory. The text form splits its input into 16-byte blocks, treats each block as a number
 * and writes each cipher value as 64 hex digits. Fixed small exponents such as 1 and 3 make those
 * digits predictable by hand. GeneratedKey builds one key per suite from random seeds, and its
 * tests check the key's shape, round trips of numbers and text, agreement with OpenSSL's
 * BN_mod_exp, and zeroed buffers after decryption, using release hooks on ZtString and ZtUnit. The
 * remaining tests cover unusable keys, which must return an empty or zero result with kTextError
 * within a time bound, the static password key setting, and prime search and seed conversion.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "utils/bignum/ZtLong.h"
#include "utils/bignum/ZtRsaPrivateKey.h"
#include "utils/bignum/ZtRsaPublicKey.h"
#include "utils/base/ZtString.h"
#include "utils/bignum/ZtUnit.h"
#include "utils/bignum/prime_factory.h"

// Apart from the other test files compiled in the same batch.
namespace zt_rsa_test {

namespace {

// 2^255 + 1: odd, 256 bits wide, above every 16-byte block.
const char kTestModulus[] =
    "8000000000000000000000000000000000000000000000000000000000000001";

std::string zeros(size_t n) { return std::string(n, '0'); }

std::string str(const ZtLong& x) { return x.stringvalue().value(); }

// The length is passed explicitly so that embedded zero bytes stay in the string.
ZtString bytes(const std::string& s) { return ZtString(s.data(), int(s.size())); }

std::string text(const ZtString& s) { return std::string(s.value(), size_t(s.length())); }

// Both fields are read as hex. Empty text gives zero, which the error tests rely on.
ZtRsaPublicKey publicKey(const char* modulus, const char* exponent) {
  ZtRsaPublicKey key;
  key.modulus.hex(modulus);
  key.exponent.hex(exponent);
  return key;
}

// Seeds drawn at run time: 16 printable bytes give primes of about 128 bits.
std::string randomSeed(std::random_device& rd) {
  std::string s;
  // Characters run from '!' through '~', which are the 94 printable ASCII characters.
  for (int i = 0; i < 16; i++) s += char('!' + rd() % 94);
  return s;
}

// A key pair made for this run only.
class GeneratedKey : public ::testing::Test {
 protected:
  // Up to five attempts are made because create() can fail, for example when both seeds lead to
  // the same prime. Each test asserts the key before using it.
  static void SetUpTestSuite() {
    std::random_device rd;
    key_ = new ZtRsaPrivateKey;
    for (int i = 0; i < 5; i++)
      if (key_->create(randomSeed(rd).c_str(), randomSeed(rd).c_str())) break;
  }
  static void TearDownTestSuite() {
    delete key_;
    key_ = nullptr;
  }
  // One key is shared by every GeneratedKey test and freed in TearDownTestSuite.
  static ZtRsaPrivateKey* key_;
};
ZtRsaPrivateKey* GeneratedKey::key_ = nullptr;

TEST(ZtRsaPublicKey, CipherTextsWithExponentOne) {
  // With exponent 1 and a modulus above every block, the cipher value is
  // the block itself: 32 zeros, then two digits per byte from its unsigned
  // value, the block filled with "00" to 16 bytes.
  struct Case {
    const char* name;
    std::string plain;
    std::string cipher;
  };
  // Seventeen bytes need two blocks: the second holds 0x67 ('g') followed by fifteen zero bytes. A
  // block of only zero bytes still prints all 64 digits.
  const Case kCases[] = {
      {"empty", "", ""},
      {"three bytes", "abc", zeros(32) + "616263" + zeros(26)},
      {"sixteen bytes", "0123456789abcdef",
       zeros(32) + "30313233343536373839616263646566"},
      {"seventeen bytes", "0123456789abcdefg",
       zeros(32) + "30313233343536373839616263646566" + zeros(32) + "67" + zeros(30)},
      {"high bytes", "\xe9\x80\xff" "A", zeros(32) + "e980ff41" + zeros(24)},
      {"zero byte inside", std::string("a\0b", 3), zeros(32) + "610062" + zeros(26)},
      {"sixteen zero bytes", std::string(16, '\0'), zeros(64)},
  };
  ZtRsaPublicKey key = publicKey(kTestModulus, "00000001");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // With exponent 1 and every block below the modulus, x^1 mod n is the block itself.
    EXPECT_EQ(text(key.encrypt(bytes(c.plain))), c.cipher);
    EXPECT_EQ(key.errorNumber(), ZtRsaPublicKey::kNoError);
  }
}

TEST(ZtRsaPublicKey, SmallCipherValuesArePaddedTo64Digits) {
  // Exponent 3: "\x01" fills a block as 2^120, cubed 2^360, modulo
  // 2^255 + 1 that is 2^105 * 2^255 = -2^105, i.e. 2^255 + 1 - 2^105.
  ZtRsaPublicKey key = publicKey(kTestModulus, "3");
  EXPECT_EQ(text(key.encrypt(bytes("\x01"))),
            "7ffffffffffffffffffffffffffffffffffffe000000000000000000000000" "01");
  // Modulus 2^129 + 1 (33 digits): small cipher values keep their width.
  ZtRsaPublicKey small = publicKey("200000000000000000000000000000001", "1");
  // 'z' is 0x7a. The result is padded to 64 digits, although the modulus has only 33.
  EXPECT_EQ(text(small.encrypt(bytes("z"))), zeros(32) + "7a" + zeros(30));
}

TEST(ZtRsaPublicKey, UnusableKeysFailWithAnError) {
  struct Case {
    const char* name;
    const char* modulus;
    const char* exponent;
  };
  const Case kCases[] = {
      {"empty setting", "", ""},
      {"modulus 0", "0", "10001"},
      {"modulus 1", "1", "10001"},
      {"even modulus", "8000000000000000000000000000000000000000000000000000000000000000", "3"},
      {"exponent 0", kTestModulus, "0"},
      {"modulus wider than 256 bits", "1" "0000000000000000000000000000000000000000000000000000000000000001", "3"},
      {"modulus not above a block", "10001", "3"},
  };
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtRsaPublicKey key = publicKey(c.modulus, c.exponent);
    const ZtString cipher = key.encrypt(bytes("secret"));
    // Every unusable key must give an empty cipher text, kTextError and a non-empty error text.
    EXPECT_EQ(cipher.length(), 0);
    EXPECT_EQ(key.errorNumber(), ZtRsaPublicKey::kTextError);
    EXPECT_STRNE(key.errorText(), "");
  }
  // The number form checks the key and that the number lies below it.
  ZtRsaPublicKey zero = publicKey("", "");
  EXPECT_EQ(str(zero.encrypt(ZtLong(5))), "0");
  EXPECT_EQ(zero.errorNumber(), ZtRsaPublicKey::kTextError);
  ZtRsaPublicKey key = publicKey("b", "3");  // 11
  EXPECT_EQ(key.encrypt(ZtLong(2)), ZtLong(8));
  EXPECT_EQ(key.errorNumber(), ZtRsaPublicKey::kNoError);
  // 11 is not below the modulus 11, so the number form refuses it.
  EXPECT_EQ(str(key.encrypt(ZtLong(11))), "0");
  EXPECT_EQ(key.errorNumber(), ZtRsaPublicKey::kTextError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(ZtRsaPublicKey, PasswordKeySetting) {
  // The default password key has a 64-digit modulus and an 8-digit exponent, 65537.
  EXPECT_EQ(text(ZtRsaPublicKey::passwordModulus()).size(), 64u);
  EXPECT_EQ(text(ZtRsaPublicKey::passwordExponent()).size(), 8u);
  ZtRsaPublicKey key;
  ASSERT_TRUE(ZtRsaPublicKey::passwordKey(key));
  EXPECT_EQ(key.exponent, ZtLong(65537));

  struct Case {
    const char* name;
    size_t length;
    size_t digits;
  };
  // Each 16-byte block that is started adds 64 digits: 17 bytes need two blocks and give 128
  // digits.
  const Case kCases[] = {{"empty", 0, 0}, {"16 bytes", 16, 64}, {"17 bytes", 17, 128}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string password(c.length, 'p');
    const std::string cipher = text(key.encrypt(bytes(password)));
    EXPECT_EQ(cipher.size(), c.digits);
    EXPECT_EQ(cipher.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The same password always gives the same cipher text, so encryption adds no random padding.
    EXPECT_EQ(text(key.encrypt(bytes(password))), cipher);
  }

  // The password key is static state. An empty setting makes passwordKey() fail with kTextError.
  ZtRsaPublicKey::setPasswordKey(ZtString(""), ZtString(""));
  EXPECT_FALSE(ZtRsaPublicKey::passwordKey(key));
  EXPECT_EQ(key.errorNumber(), ZtRsaPublicKey::kTextError);
  ZtRsaPublicKey::setPasswordKey(ZtString(kTestModulus), ZtString("00000001"));
  ASSERT_TRUE(ZtRsaPublicKey::passwordKey(key));
  EXPECT_EQ(text(key.encrypt(bytes("a"))), zeros(32) + "61" + zeros(30));
  // Restoring the default keeps the changed setting from reaching other tests.
  ZtRsaPublicKey::resetPasswordKey();
  EXPECT_STREQ(ZtRsaPublicKey::passwordModulus().value(),
               ZtRsaPublicKey::kDefaultPasswordModulus);
}

TEST_F(GeneratedKey, KeyShape) {
  // ASSERT stops here if all five create() attempts failed.
  ASSERT_EQ(key_->errorNumber(), ZtRsaPublicKey::kNoError) << key_->errorText();
  const ZtLong one(1);
  EXPECT_TRUE(key_->p < key_->q);
  EXPECT_EQ(key_->modulus, key_->p * key_->q);
  EXPECT_TRUE(is_probable_prime(key_->p));
  EXPECT_TRUE(is_probable_prime(key_->q));
  EXPECT_TRUE(key_->exponent >= ZtLong(65537));
  // Bit 0 is set, so the exponent is odd. Together with the gcd checks below, the exponent has an
  // inverse modulo (p - 1) and modulo (q - 1).
  EXPECT_TRUE(key_->exponent.magnitude().test(0));
  EXPECT_EQ(gcd(key_->p - one, key_->exponent), one);
  EXPECT_EQ(gcd(key_->q - one, key_->exponent), one);
  EXPECT_TRUE(key_->validPrivate());
}

TEST_F(GeneratedKey, NumbersRoundTrip) {
  ASSERT_TRUE(key_->validPrivate());
  struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
  };
  std::unique_ptr<BN_CTX, void (*)(BN_CTX*)> ctx(BN_CTX_new(), BN_CTX_free);
  std::mt19937 rng(2118);
  for (int round = 0; round < 25; round++) {
    std::string hex;
    for (int i = 0; i < 64; i++) hex += "0123456789abcdef"[rng() % 16];
    ZtLong x;
    x.hex(hex.c_str());
    // Reducing x modulo n keeps it below the modulus, which the number form of encrypt requires.
    x = x % key_->modulus;
    SCOPED_TRACE(hex);
    const ZtLong c = key_->encrypt(x);
    EXPECT_EQ(key_->decrypt(c), x);
    // The cipher value is plain x^e mod n, as an independent library sees it.
    BIGNUM *bx = nullptr, *be = nullptr, *bn = nullptr;
    // BN_hex2bn accepts the limb-padded digits that str gives; the leading zeros do not change the
    // value.
    BN_hex2bn(&bx, str(x).c_str());
    BN_hex2bn(&be, str(key_->exponent).c_str());
    BN_hex2bn(&bn, str(key_->modulus).c_str());
    std::unique_ptr<BIGNUM, BnFree> ux(bx), ue(be), un(bn), r(BN_new());
    BN_mod_exp(r.get(), bx, be, bn, ctx.get());
    char* h = BN_bn2hex(r.get());
    ZtLong expected;
    // hex() reads the upper-case digits that BN_bn2hex writes, as the HexText cases show.
    expected.hex(h);
    OPENSSL_free(h);
    EXPECT_EQ(c, expected);
  }
  // 0 and 1 map to themselves under any exponent.
  EXPECT_EQ(str(key_->decrypt(ZtLong(0))), "0");
  EXPECT_EQ(key_->decrypt(ZtLong(1)), ZtLong(1));
}

TEST_F(GeneratedKey, TextsRoundTrip) {
  ASSERT_TRUE(key_->validPrivate());
  struct Case {
    const char* name;
    std::string plain;
    std::string back;
  };
  const Case kCases[] = {
      {"empty", "", ""},
      {"short", "pw", "pw"},
      {"sixteen bytes", "0123456789abcdef", "0123456789abcdef"},
      {"seventeen bytes", "0123456789abcdefg", "0123456789abcdefg"},
      {"byte e9", "caf\xe9", "caf\xe9"},
      {"high bytes", "\x80\xfe\xff\x81" "0123456789abcdef\xff", "\x80\xfe\xff\x81" "0123456789abcdef\xff"},
      {"zero bytes are dropped", std::string("a\0b", 3), "ab"},
      {"a block of zero bytes", std::string(16, '\0') + "xyz", "xyz"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ZtString cipher = key_->encrypt(bytes(c.plain));
    // For example, 17 bytes give (17 + 15) / 16 = 2 blocks, which is 128 digits.
    EXPECT_EQ(size_t(cipher.length()), (c.plain.size() + 15) / 16 * 64);
    const ZtString plain = key_->decrypt(cipher);
    EXPECT_EQ(text(plain), c.back);
    // The decrypted string must report secure() as non-zero.
    EXPECT_NE(plain.secure(), 0);
  }
}

int g_dirtyStrings = 0;
// Counts string buffers released with any non-zero byte in their capacity.
void countDirtyString(const char* buffer, int capacity) {
  for (int i = 0; i < capacity; i++)
    if (buffer[i] != 0) {
      g_dirtyStrings++;
      return;
    }
}
int g_dirtyLimbs = 0;
void countDirtyLimbs(const uint32_t* limbs, uint32_t capacity) {
  for (uint32_t i = 0; i < capacity; i++)
    if (limbs[i] != 0) {
      g_dirtyLimbs++;
      return;
    }
}

TEST_F(GeneratedKey, DecryptionLeavesNoPlainTextBehind) {
  ASSERT_TRUE(key_->validPrivate());
  const ZtString cipher = key_->encrypt(bytes("a password of some length"));
  g_dirtyStrings = g_dirtyLimbs = 0;
  // Both hooks are installed before the inner block and restored after it, so every release from
  // that block is counted.
  const ZtString::ReleaseHook oldString = ZtString::_setReleaseHook(countDirtyString);
  const ZtUnit::ReleaseHook oldUnit = ZtUnit::_setReleaseHook(countDirtyLimbs);
  {
    const ZtString plain = key_->decrypt(cipher);
    EXPECT_EQ(text(plain), "a password of some length");
    // Copy-assigning the key creates further limb arrays, and they are released along with plain
    // when the block ends.
    ZtRsaPrivateKey other;
    other = *key_;
  }
  ZtUnit::_setReleaseHook(oldUnit);
  ZtString::_setReleaseHook(oldString);
  EXPECT_EQ(g_dirtyStrings, 0);
  EXPECT_EQ(g_dirtyLimbs, 0);
}

TEST(ZtRsaPrivateKey, CreateOrdersThePrimesAndRefusesOnePrimeTwice) {
  std::random_device rd;
  const std::string s1 = randomSeed(rd), s2 = randomSeed(rd);
  ZtRsaPrivateKey a, b;
  // create() orders the two primes, so swapping the seeds yields the same p and q.
  ASSERT_TRUE(a.create(s1.c_str(), s2.c_str()));
  ASSERT_TRUE(b.create(s2.c_str(), s1.c_str()));
  EXPECT_EQ(a.p, b.p);
  EXPECT_EQ(a.q, b.q);
  EXPECT_TRUE(a.p < a.q);

  ZtRsaPrivateKey same;
  // The same seed twice leads to one prime used twice. create() then fails and leaves modulus and
  // p at zero.
  EXPECT_FALSE(same.create(s1.c_str(), s1.c_str()));
  EXPECT_EQ(same.errorNumber(), ZtRsaPublicKey::kTextError);
  EXPECT_TRUE(same.modulus.is_zero());
  EXPECT_TRUE(same.p.is_zero());
}

TEST(ZtRsaPrivateKey, UnusableKeysFailWithAnError) {
  const auto start = std::chrono::steady_clock::now();
  ZtRsaPrivateKey zero;
  EXPECT_FALSE(zero.validPrivate());
  EXPECT_EQ(str(zero.decrypt(ZtLong(5))), "0");
  EXPECT_EQ(zero.errorNumber(), ZtRsaPublicKey::kTextError);
  // The text form of decrypt returns an empty string for a key that is not valid.
  EXPECT_EQ(zero.decrypt(ZtString("00000001")).length(), 0);
  // p = q = 5: their product is the modulus, but p is not below q.
  ZtRsaPrivateKey twice;
  twice.p = ZtLong(5);
  twice.q = ZtLong(5);
  twice.modulus = ZtLong(25);
  twice.exponent = ZtLong(3);
  EXPECT_FALSE(twice.validPrivate());
  EXPECT_EQ(str(twice.decrypt(ZtLong(2))), "0");
  // By hand: p 5, q 11, n 55, e 3; d = 27 (3 * 27 = 81 = 2 * 40 + 1).
  ZtRsaPrivateKey tiny;
  tiny.p = ZtLong(5);
  tiny.q = ZtLong(11);
  tiny.modulus = ZtLong(55);
  tiny.exponent = ZtLong(3);
  // 2^3 = 8, which is below 55.
  EXPECT_EQ(tiny.encrypt(ZtLong(2)), ZtLong(8));
  // 8^27 mod 55 gives 2 back.
  EXPECT_EQ(tiny.decrypt(ZtLong(8)), ZtLong(2));
  // Exponent 5 shares the factor 5 with (p - 1)(q - 1) = 40: no inverse.
  tiny.exponent = ZtLong(5);
  EXPECT_EQ(str(tiny.decrypt(ZtLong(8))), "0");
  EXPECT_EQ(tiny.errorNumber(), ZtRsaPublicKey::kTextError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(PrimeFactory, Table) {
  prime_factory f;
  // The table holds 200 primes, the last of which is 1223. An index past the end reads 0.
  EXPECT_EQ(f.count(), 200u);
  EXPECT_EQ(f.prime(0), 2u);
  EXPECT_EQ(f.prime(1), 3u);
  EXPECT_EQ(f.prime(199), 1223u);
  EXPECT_EQ(f.prime(200), 0u);
}

TEST(PrimeFactory, FermatTestAndSieve) {
  prime_factory f;
  // 29341 = 13 * 37 * 61 fools the Fermat test but not the sieve.
  const ZtLong carmichael(13 * 37 * 61);
  EXPECT_TRUE(is_probable_prime(carmichael));
  ZtLong start(carmichael);
  // find_prime both returns the prime and advances its argument to it.
  const ZtLong found = f.find_prime(start);
  EXPECT_EQ(found, ZtLong(29347));
  EXPECT_EQ(start, found);

  struct Case {
    uint32_t start;
    uint32_t prime;
  };
  const Case kCases[] = {
      {7919, 7919},  // a prime above 1223 is its own answer
      {7920, 7927},  // an even start moves to the next prime
      {0, 1229},     // table primes are sieved out
      {2, 1229},
      {4294967290u, 4294967291u},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.start);
    ZtLong s(c.start);
    EXPECT_EQ(f.find_prime(s), ZtLong(c.prime));
  }
  ZtLong negative(5);
  negative.negative(true);
  // A negative start gives the first prime after the table, as zero does.
  EXPECT_EQ(f.find_prime(negative), ZtLong(1229));

  // The values 0 to 4 are reported false, the primes 2 and 3 included. 1683 is 561 * 3, and 1001
  // is 7 * 11 * 13.
  const uint32_t kNotPrime[] = {0, 1, 2, 3, 4, 561 * 3, 1001};
  for (uint32_t n : kNotPrime) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(is_probable_prime(ZtLong(n)));
  }
  EXPECT_TRUE(is_probable_prime(ZtLong(1229)));
  // 4294967291 is the largest prime below 2^32.
  EXPECT_TRUE(is_probable_prime(ZtLong(4294967291u)));
}

// The search gives up after its limit instead of running on: no prime
// follows 1693182318746371 for 1131 numbers (a record gap), so a limit of
// 1000 numbers from just past it finds none, and the full search finds the
// prime at the end of the gap.
TEST(PrimeFactory, SearchIsBounded) {
  prime_factory f;
  ZtLong start;
  start.hex("603f0baa61b04");  // 1693182318746372
  ZtLong end;
  end.hex("603f0baa61eec");  // start + 1000
  // With a limit of 1000, the search returns zero and leaves start 1000 past where it began.
  EXPECT_TRUE(f.find_prime(start, 1000).is_zero());
  EXPECT_EQ(start, end);

  start.hex("603f0baa61b04");
  ZtLong prime;
  prime.hex("603f0baa61f6f");  // 1693182318746371 + 1132
  EXPECT_EQ(f.find_prime(start), prime);
  // The default search limit is at least 65536, which is wider than the gap tested above.
  EXPECT_GE(prime_factory::kMaxSearch, 1u << 16);
}

TEST(PrimeFactory, SeedNumbers) {
  struct Case {
    const char* text;
    const char* value;
  };
  const Case kCases[] = {
      {"", "0"},
      {"A", "00000041"},
      {"AB", "00004142"},
      {"abcde", "0000006162636465"},
      // A byte of 128 or more is widened as a signed byte.
      {"\x80", "ffffff80"},
      {"\x80\x01", "000000ffffff8001"},
  };
  // Bytes are packed from the first, each widened to 32 bits before it joins the value. "AB"
  // becomes 0x4142, and 0x80 extends to ffffff80.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(str(from_str(c.text)), c.value);
  }
  // A null pointer gives zero, as the empty string does.
  EXPECT_EQ(str(from_str(nullptr)), "0");
}

}  // namespace

}  // namespace zt_rsa_test
