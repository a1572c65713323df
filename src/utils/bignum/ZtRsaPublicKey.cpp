#include "utils/bignum/ZtRsaPublicKey.h"

#include <climits>

// A public key only: the private half of this default is not kept
// anywhere.  Deployments set their supervisor's key.
const char* const ZtRsaPublicKey::kDefaultPasswordModulus =
    "c1484c9cd5ddd378871c2b361185f67f09c32d1d6de7513463fdc0b5a3aa5e4f";
const char* const ZtRsaPublicKey::kDefaultPasswordExponent = "00010001";

namespace {

// Blocks of 16 bytes, each written as 64 digits.
const int kBlockBytes = 16;
const int kBlockDigits = 64;
const uint32_t kMaxModulusBits = 256;
// Longest text whose cipher text still fits a ZtString length.
const int kMaxTextLength = (INT_MAX / kBlockDigits) * kBlockBytes;

ZtString& settingModulus() {
  static ZtString s(ZtRsaPublicKey::kDefaultPasswordModulus);
  return s;
}

ZtString& settingExponent() {
  static ZtString s(ZtRsaPublicKey::kDefaultPasswordExponent);
  return s;
}

void wipeBytes(char* p, int n) {
  volatile char* v = p;
  for (int i = 0; i < n; i++) v[i] = 0;
}

}  // namespace

ZtRsaPublicKey::ZtRsaPublicKey()
    : m_errorNumber(kNoError), m_errorText("") {}

ZtRsaPublicKey::~ZtRsaPublicKey() = default;

void ZtRsaPublicKey::fail(const char* text) {
  m_errorNumber = kTextError;
  m_errorText = text;
}

void ZtRsaPublicKey::succeed() {
  m_errorNumber = kNoError;
  m_errorText = "";
}

bool ZtRsaPublicKey::valid() {
  // An even or tiny modulus would make the Montgomery arithmetic, and a
  // zero one the remainders, meaningless.
  if (modulus <= ZtLong(1) || !modulus.magnitude().test(0)) {
    fail("RSA key: the modulus must be odd and greater than 1");
    return false;
  }
  if (exponent <= ZtLong(0)) {
    fail("RSA key: the exponent must be greater than 0");
    return false;
  }
  return true;
}

ZtLong ZtRsaPublicKey::encrypt(const ZtLong& x) {
  if (!valid()) return ZtLong();
  if (x.is_negative() || x >= modulus) {
    fail("RSA key: the number to encrypt is not below the modulus");
    return ZtLong();
  }
  succeed();
  return modexp(x, exponent, modulus);
}

ZtString ZtRsaPublicKey::encrypt(const ZtString& text) {
  if (!valid()) return ZtString();
  if (modulus.magnitude().bits() > kMaxModulusBits) {
    fail("RSA key: the modulus is wider than 256 bits");
    return ZtString();
  }
  if (text.length() > kMaxTextLength) {
    fail("RSA key: the text is too long to encrypt");
    return ZtString();
  }
  static const char kDigits[] = "0123456789abcdef";
  ZtString cipher;
  char block[2 * kBlockBytes];
  ZtLong m, c;
  for (int pos = 0; pos < text.length(); pos += kBlockBytes) {
    for (int i = 0; i < kBlockBytes; i++) {
      // Unsigned bytes: every byte gives exactly two digits.
      const unsigned char b =
          pos + i < text.length() ? static_cast<unsigned char>(text.get(pos + i)) : 0;
      block[2 * i] = kDigits[b >> 4];
      block[2 * i + 1] = kDigits[b & 0xf];
    }
    m.hex(block, sizeof block);
    wipeBytes(block, sizeof block);
    if (m >= modulus) {
      m.magnitude().clear();
      fail("RSA key: the modulus is not above a block of the text");
      return ZtString();
    }
    c = modexp(m, exponent, modulus);
    // Left-padded to 64 digits, so that every block is one decryption chunk.
    const uint32_t digits = c.is_zero() ? 1 : c.magnitude().limbs() * 8;
    for (uint32_t i = digits; i < uint32_t(kBlockDigits); i++) cipher += '0';
    c.stringvalue(cipher);
  }
  m.magnitude().clear();
  succeed();
  return cipher;
}

void ZtRsaPublicKey::setPasswordKey(const ZtString& modulus,
                                    const ZtString& exponent) {
  settingModulus() = modulus;
  settingExponent() = exponent;
}

void ZtRsaPublicKey::resetPasswordKey() {
  settingModulus() = kDefaultPasswordModulus;
  settingExponent() = kDefaultPasswordExponent;
}

ZtString ZtRsaPublicKey::passwordModulus() { return settingModulus(); }

ZtString ZtRsaPublicKey::passwordExponent() { return settingExponent(); }

bool ZtRsaPublicKey::passwordKey(ZtRsaPublicKey& key) {
  key.modulus.hex(settingModulus());
  key.exponent.hex(settingExponent());
  if (!key.valid()) return false;
  key.succeed();
  return true;
}
