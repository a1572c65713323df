#include <gtest/gtest.h>

#include "network/jwt.h"

namespace {

// Expected tokens written out from the token rules: base64 (standard alphabet,
// no '=') of {"typ": "JWT", "alg" : "HS256"} and of {}, then the HMAC-SHA256
// of "<header>.<payload>" keyed with the UTF-8 key.
struct Case {
  const char* key;
  const char* token;
};
const Case kCases[] = {
    {"secret",
     "eyJ0eXAiOiAiSldUIiwgImFsZyIgOiAiSFMyNTYifQ.e30."
     "JTs51qZR/rcejWlfTnKfX1VtLaLSXKOpQUGqiqdnV4I"},
    {"k\xc3\xa9y",
     "eyJ0eXAiOiAiSldUIiwgImFsZyIgOiAiSFMyNTYifQ.e30."
     "jg191E9nEvIM0hkjYKkGsI/OMeD12MU1Z7xMt/Hp0tk"},
};

TEST(Jwt, TokenBytesMatchTheFixedHeaderPayloadAndSignature) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(network::jwt::buildJWT(QString::fromUtf8(c.key)), QString::fromLatin1(c.token));
  }
}

TEST(Jwt, SameKeyGivesSameToken) {
  EXPECT_EQ(network::jwt::buildJWT("abc"), network::jwt::buildJWT("abc"));
  EXPECT_NE(network::jwt::buildJWT("abc"), network::jwt::buildJWT("abd"));
}

}  // namespace
