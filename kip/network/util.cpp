#include "network/util.h"

#include <QByteArray>

namespace network {
namespace util {

const char kSecretVariable[] = "BRM_KIP_SECRET";

QString secretFromBytes(const QByteArray& bytes, bool* valid) {
  const QString text = QString::fromUtf8(bytes);
  // Bytes that are not UTF-8 decode to U+FFFD and would not encode back:
  // such a key would sign like every other key of the same shape.
  *valid = text.toUtf8() == bytes;
  return *valid ? text : QString();
}

namespace {

struct Secret {
  QString key;
  bool valid = true;
};

const Secret& secret() {
  static const Secret value = [] {
    Secret s;
    s.key = secretFromBytes(qgetenv(kSecretVariable), &s.valid);
    return s;
  }();
  return value;
}

}  // namespace

QString buildSecret() { return secret().key; }

bool secretIsInvalid() { return !secret().valid; }

int relayTimeoutMs() {
  static const int timeout = [] {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("KIP_TEST_RELAY_TIMEOUT_MS", &ok);
    return ok && value > 0 ? value : 50000;
  }();
  return timeout;
}

}  // namespace util
}  // namespace network
