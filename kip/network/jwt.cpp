/*
 * Signs the dot-joined, unpadded base64 of a fixed header and empty payload with HMAC-SHA256, then
 * appends the signature's base64 after another dot.
 */
#include "network/jwt.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace network {
namespace jwt {

namespace {

// The destination compares these bytes exactly, blanks included.
const char kHeader[] = "{\"typ\": \"JWT\", \"alg\" : \"HS256\"}";
const char kPayload[] = "{}";

QByteArray encode(const QByteArray& bytes) {
  // The standard alphabet, not base64url, so '+' and '/' may appear in the token.
  return bytes.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals);
}

}  // namespace

QString buildJWT(const QString& key) {
  const QByteArray input = encode(QByteArray(kHeader)) + '.' + encode(QByteArray(kPayload));
  const QByteArray signature =
      QMessageAuthenticationCode::hash(input, key.toUtf8(), QCryptographicHash::Sha256);
  // Base64 output is pure ASCII, so Latin-1 conversion keeps every byte unchanged.
  return QString::fromLatin1(input + '.' + encode(signature));
}

}  // namespace jwt
}  // namespace network
