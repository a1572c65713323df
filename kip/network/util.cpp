#include "network/util.h"

#include <QByteArray>

namespace network {
namespace util {

const char kSecretVariable[] = "BRM_KIP_SECRET";

QString buildSecret() {
  static const QString secret = QString::fromUtf8(qgetenv(kSecretVariable));
  return secret;
}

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
