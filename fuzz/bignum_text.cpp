// The big-integer text readers, the prime seed reader, the password-key
// texts and RSA decryption on arbitrary text.  Input: four texts separated
// by NUL bytes (a number text, a seed or plain text, a modulus text, an
// exponent text).
// Properties: a number's hexadecimal text reads back as the same number;
// decimal reading succeeds exactly for digit texts and agrees with the
// C library below 10^18; a prime found after a seed is a probable prime
// not below it; a text encrypted with a key made at start-up decrypts to
// the text without its zero bytes; a password key set from any texts
// either is refused or encrypts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "FuzzParts.h"
#include "utils/bignum/ZtLong.h"
#include "utils/bignum/ZtRsaPrivateKey.h"
#include "utils/bignum/ZtRsaPublicKey.h"
#include "utils/bignum/prime_factory.h"

namespace {

// A key made for this run only.
ZtRsaPrivateKey& runKey() {
  static ZtRsaPrivateKey* key = [] {
    std::random_device rd;
    auto* k = new ZtRsaPrivateKey;
    for (int i = 0; i < 8; ++i) {
      std::string a, b;
      for (int j = 0; j < 16; ++j) {
        a += char('!' + rd() % 94);
        b += char('!' + rd() % 94);
      }
      if (k->create(a.c_str(), b.c_str())) break;
    }
    return k;
  }();
  return *key;
}

bool digitsOnly(const ZtString& s) {
  for (int i = 0; i < s.length(); ++i)
    if (s.get(i) < '0' || s.get(i) > '9') return false;
  return true;
}

ZtString withoutZeroBytes(const ZtString& s) {
  ZtString out("");
  for (int i = 0; i < s.length(); ++i)
    if (s.get(i) != 0) out.append(s.get(i));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<ZtString> part = fuzzParts(data, size, 4);

  ZtLong x;
  x.hex(part[0]);
  ZtLong back;
  back.hex(x.stringvalue());
  FUZZ_CHECK(back == x);

  ZtLong d;
  const bool ok = d.decimal(part[0]);
  FUZZ_CHECK(ok == digitsOnly(part[0]));
  if (!ok) FUZZ_CHECK(d.is_zero());
  if (ok && part[0].length() > 0 && part[0].length() <= 18) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", std::strtoull(part[0].value(), nullptr, 10));
    ZtLong expected;
    expected.hex(hex);
    FUZZ_CHECK(d == expected);
  }

  // Seeds as key generation reads them; short ones only, the search is
  // costly for long numbers.
  ZtLong seed = from_str(part[1].value());
  if (part[1].length() <= 16) {
    prime_factory f;
    ZtLong start = seed;
    ZtLong from = start.is_negative() ? ZtLong() : start;
    ZtLong p = f.find_prime(start, 128);
    if (!p.is_zero()) {
      FUZZ_CHECK(is_probable_prime(p));
      FUZZ_CHECK(p >= from);
      FUZZ_CHECK(p == start);
    }
  }

  ZtRsaPrivateKey& key = runKey();
  // Decryption is slow under the sanitizers: one block each.
  if (key.errorNumber() == ZtRsaPublicKey::kNoError) {
    (void)key.decrypt(part[0].substr(0, 64));
    if (part[1].length() <= 16) {
      ZtString cipher = key.encrypt(part[1]);
      FUZZ_CHECK(sameBytes(key.decrypt(cipher), withoutZeroBytes(part[1])));
    }
  }

  ZtRsaPublicKey::setPasswordKey(part[2], part[3]);
  FUZZ_CHECK(sameBytes(ZtRsaPublicKey::passwordModulus(), part[2]));
  FUZZ_CHECK(sameBytes(ZtRsaPublicKey::passwordExponent(), part[3]));
  ZtRsaPublicKey pk;
  if (ZtRsaPublicKey::passwordKey(pk) && part[1].length() <= 32) (void)pk.encrypt(part[1]);
  ZtRsaPublicKey::resetPasswordKey();
  return 0;
}
