/*
 * Builds the listener's configuration from the settings store, key by key: each stored number
 * replaces its default only when it parses and lies within that key's bounds, and an environment
 * variable may then shorten the read timeout.
 */
#include "http/HttpServerSettings.h"

#include <QSettings>

namespace http {

namespace {

qint64 readNumber(const QSettings& settings, const char* key, qint64 fallback, qint64 low,
                  qint64 high) {
  bool ok = false;
  const qint64 value = settings.value(key).toLongLong(&ok);
  // A missing key, a non-number or an out-of-range value yields the fallback; for example, a
  // stored maxThreads of 0 keeps the default of 100.
  if (!ok || value < low || value > high) return fallback;
  return value;
}

}  // namespace

HttpServerSettings HttpServerSettings::fromSettings(const QSettings& settings) {
  HttpServerSettings s;
  s.port = static_cast<quint16>(readNumber(settings, "port", s.port, 0, 65535));
  s.minThreads = static_cast<int>(readNumber(settings, "minThreads", s.minThreads, 0, 10000));
  s.maxThreads = static_cast<int>(readNumber(settings, "maxThreads", s.maxThreads, 1, 10000));
  s.cleanupInterval =
      static_cast<int>(readNumber(settings, "cleanupInterval", s.cleanupInterval, 1, 86400000));
  s.readTimeout = static_cast<int>(readNumber(settings, "readTimeout", s.readTimeout, 1, 86400000));
  // For tests only: a shorter wait than the settings store's.
  bool ok = false;
  const int testTimeout = qEnvironmentVariableIntValue("KIP_TEST_READ_TIMEOUT_MS", &ok);
  // A zero, negative or unparsable value leaves the stored timeout in place.
  if (ok && testTimeout > 0) s.readTimeout = testTimeout;
  s.maxRequestSize =
      readNumber(settings, "maxRequestSize", s.maxRequestSize, 1, qint64(1) << 40);
  s.maxMultiPartSize =
      readNumber(settings, "maxMultiPartSize", s.maxMultiPartSize, 1, qint64(1) << 40);
  return s;
}

}  // namespace http
