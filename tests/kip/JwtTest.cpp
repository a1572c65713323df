#include <gtest/gtest.h>

#include "network/jwt.h"
#include "network/util.h"

// Apart from the other test files compiled in the same batch.
namespace jwt_test {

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

TEST(Jwt, SigningKeyMustBeValidUtf8) {
  struct Row {
    const char* name;
    QByteArray bytes;
    bool valid;
  };
  const Row rows[] = {
      {"ASCII", "secret", true},
      {"two-byte character", "caf\xc3\xa9", true},
      {"four-byte character", "k\xf0\x9f\x94\x91", true},
      {"U+FFFD itself", "a\xef\xbf\xbd", true},
      {"Latin-1 byte", "caf\xe9", false},
      {"another Latin-1 byte of the same shape", "caf\xe8", false},
      {"cut-off sequence", "caf\xc3", false},
      {"over-long encoding", "\xc0\xaf", false},
      {"encoded surrogate", "\xed\xa0\x80", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool valid = !row.valid;
    const QString key = network::util::secretFromBytes(row.bytes, &valid);
    EXPECT_EQ(valid, row.valid);
    if (row.valid) {
      EXPECT_EQ(key.toUtf8(), row.bytes);
    } else {
      EXPECT_TRUE(key.isEmpty());
    }
  }
}

}  // namespace jwt_test
