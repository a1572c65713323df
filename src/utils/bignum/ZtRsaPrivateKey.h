#ifndef ZT_RSA_PRIVATE_KEY_H
#define ZT_RSA_PRIVATE_KEY_H

#include "utils/bignum/ZtLong.h"
#include "utils/bignum/ZtRsaPublicKey.h"
#include "utils/base/ZtString.h"

// An RSA key pair: the public key plus its two primes, p the smaller and q
// the larger.  The private exponent and the values of the Chinese
// remainder theorem are derived anew for every decryption.  All values
// wipe their limbs on release; decrypted texts are secure strings.
class ZtRsaPrivateKey : public ZtRsaPublicKey {
 public:
  // Start value of the public exponent search in create().
  static constexpr uint32_t kFirstExponent = 65537;
  // Odd numbers create() tries as the exponent before it gives up.
  static constexpr int kMaxExponentSteps = 1 << 16;

  // All four values 0.
  ZtRsaPrivateKey();
  ~ZtRsaPrivateKey() override;

  // Generates the key from two seed texts (null counts as empty): p and q
  // are the first probable primes not below the seeds' numbers
  // (from_str), the modulus is their product, and the exponent is the
  // first odd number from 65537 on that is prime to p - 1 and q - 1.
  // Fails, leaving all values 0, when both seeds lead to the same prime,
  // when a seed finds no prime within prime_factory::kMaxSearch numbers,
  // or when no exponent is found within kMaxExponentSteps tries.
  bool create(const char* seed1, const char* seed2);

  // True when the key can decrypt: odd primes p < q whose product is the
  // modulus, and an exponent invertible modulo (p - 1)(q - 1).  Otherwise
  // sets the error.
  bool validPrivate();

  // The plain number of c (between 0 and modulus - 1); 0 and an error for
  // an unusable key.
  ZtLong decrypt(const ZtLong& c);

  // The plain text of a cipher text: pieces of 64 characters decrypted one
  // by one, their hexadecimal digits read two by two as bytes, zero bytes
  // dropped.  A secure string; empty with an error for an unusable key.
  ZtString decrypt(const ZtString& cipher);

  ZtLong p;
  ZtLong q;

 private:
  bool derive(ZtLong& dp, ZtLong& dq, ZtLong& u);
};

#endif
