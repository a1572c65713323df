#pragma once

#include <QtGlobal>

class QSettings;

namespace http {

// The listener's configuration, read once from the settings store.
struct HttpServerSettings {
  quint16 port = 0;               // "port": TCP port, all interfaces; 0 picks a free one
  int minThreads = 1;             // "minThreads": idle handlers kept at each clean-up
  int maxThreads = 100;           // "maxThreads": connections served at once; more get 503
  int cleanupInterval = 1000;     // "cleanupInterval": ms between pool clean-ups
  int readTimeout = 10000;        // "readTimeout": ms a connection may wait for request data,
                                  // and a request's head may take from its first byte
                                  // (KIP_TEST_READ_TIMEOUT_MS overrides it, for tests)
  qint64 maxRequestSize = 16000;  // "maxRequestSize": bytes of one request; more get 413
  qint64 maxMultiPartSize = 1000000;  // "maxMultiPartSize": body bytes of a multipart request

  static HttpServerSettings fromSettings(const QSettings& settings);
};

}  // namespace http
