/*
 * Gives the base handler its defaults: service_ answers 501, and serviceLater declines, so the
 * connection falls back to service_.
 */
#include "http/HttpRequestHandler.h"

#include "http/HttpResponse.h"

namespace http {

ServiceState::~ServiceState() = default;

HttpRequestHandler::HttpRequestHandler(QObject* parent) : QObject(parent) {}

HttpRequestHandler::~HttpRequestHandler() = default;

void HttpRequestHandler::service_(HttpRequest&, HttpResponse& response) {
  response.setStatus(501, "Not Implemented");
  // As a last part, the body goes out with a Content-Length in one write.
  response.write("501 not implemented", true);
}

bool HttpRequestHandler::serviceLater(HttpRequest&, HttpResponse&, std::unique_ptr<ServiceState>&,
                                      std::function<void()>) {
  return false;
}

}  // namespace http
