#include "http/HttpRequestHandler.h"

#include "http/HttpResponse.h"

namespace http {

HttpRequestHandler::HttpRequestHandler(QObject* parent) : QObject(parent) {}

HttpRequestHandler::~HttpRequestHandler() = default;

void HttpRequestHandler::service_(HttpRequest&, HttpResponse& response) {
  response.setStatus(501, "Not Implemented");
  response.write("501 not implemented", true);
}

}  // namespace http
