#pragma once

#include <QString>

namespace network {
namespace jwt {

// The HS256 bearer token signed with the UTF-8 bytes of |key|: the fixed
// header {"typ": "JWT", "alg" : "HS256"}, the payload {} and the HMAC-SHA256
// signature, each in standard base64 without trailing '=', joined by '.'.
QString buildJWT(const QString& key);

}  // namespace jwt
}  // namespace network
