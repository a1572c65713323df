#pragma once

#include <QString>

namespace network {
namespace util {

// Name of the environment variable that holds the token signing key.
extern const char kSecretVariable[];

// The token signing key: the UTF-8 value of BRM_KIP_SECRET, read once on the
// first call and kept for the life of the process. Empty when the variable is
// missing, empty or not valid UTF-8; callers must then refuse to sign.
QString buildSecret();
// True when BRM_KIP_SECRET is set to bytes that are not valid UTF-8.
bool secretIsInvalid();
// |bytes| as text when they are valid UTF-8 (|*valid| true), else empty.
QString secretFromBytes(const QByteArray& bytes, bool* valid);

// Milliseconds a relay or the connection test waits for the destination:
// 50000, or KIP_TEST_RELAY_TIMEOUT_MS when that holds a positive number
// (meant for tests). Read once.
int relayTimeoutMs();

}  // namespace util
}  // namespace network
