#pragma once

#include <QObject>

namespace http {

class HttpRequest;
class HttpResponse;

// Base of the objects that answer requests. service_ is called on a
// connection thread, possibly on several threads at once, so it must not
// change shared state. When it returns without having written a last part,
// the connection completes the response with an empty one.
class HttpRequestHandler : public QObject {
  Q_OBJECT

 public:
  explicit HttpRequestHandler(QObject* parent = nullptr);
  ~HttpRequestHandler() override;

  // Answers "501 Not Implemented" unless overridden.
  virtual void service_(HttpRequest& request, HttpResponse& response);
};

}  // namespace http
