#ifndef ZT_RSA_PUBLIC_KEY_H
#define ZT_RSA_PUBLIC_KEY_H

#include "utils/bignum/ZtLong.h"
#include "utils/base/ZtString.h"

// An RSA public key and the library's password encryption.
//
// A usable key has an odd modulus above 1 and an exponent above 0.  A call
// that fails answers 0 or an empty text and leaves error number 100000
// (the free-text error) with errorText() as its text; a call that works
// sets the number back to -1.
//
// The password key is a process-wide setting of two hexadecimal texts, the
// supervisor's modulus (64 digits) and public exponent (8 digits); it
// starts at the built-in default and is read anew for every encryption.
class ZtRsaPublicKey {
 public:
  // Error numbers, as the library's error records number them.
  static constexpr int kNoError = -1;
  static constexpr int kTextError = 100000;

  // Modulus and exponent 0; the caller sets both.
  ZtRsaPublicKey();
  virtual ~ZtRsaPublicKey();

  // True when the key can encrypt: modulus odd and above 1, exponent above
  // 0.  Otherwise sets the error.
  bool valid();

  // x to the power of the exponent modulo the modulus.  x must lie between
  // 0 and modulus - 1; 0 and an error otherwise, or for an unusable key.
  ZtLong encrypt(const ZtLong& x);

  // Cipher text of a text: the bytes in blocks of 16 (the last one filled
  // with zero bytes), each block read as a big-endian number, encrypted,
  // and written as exactly 64 lower-case hexadecimal digits.  The empty
  // text gives the empty text.  Fails (empty text and an error) for an
  // unusable key, a modulus wider than 256 bits, or a modulus not above
  // every block.
  ZtString encrypt(const ZtString& text);

  int errorNumber() const { return m_errorNumber; }
  // Text of the last failure; empty when there is none.
  const char* errorText() const { return m_errorText; }

  // The password key setting.  setPasswordKey stores the two texts as they
  // are; passwordKey reads them into key with ZtLong::hex and answers
  // whether the key is usable.
  static void setPasswordKey(const ZtString& modulus, const ZtString& exponent);
  static void resetPasswordKey();
  static ZtString passwordModulus();
  static ZtString passwordExponent();
  static bool passwordKey(ZtRsaPublicKey& key);

  // Built-in default of the password key.
  static const char* const kDefaultPasswordModulus;
  static const char* const kDefaultPasswordExponent;

  ZtLong modulus;
  ZtLong exponent;

 protected:
  void fail(const char* text);
  void succeed();

 private:
  int m_errorNumber;
  const char* m_errorText;
};

#endif
