#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace http {

class HttpRequest;
class HttpResponse;

// What a request handler keeps for one connection handler between requests
// (e.g. a connection to another server), made by the request handler on
// first use. It lives and dies on the connection handler's thread.
class ServiceState {
 public:
  virtual ~ServiceState();
};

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

  // The form that does not hold the thread while it waits: starts serving
  // |request| and returns true when it finishes by calling |done| once:
  // later, from the calling thread's event loop, or before it returns
  // (a request answered at once). The connection then completes the
  // response as after service_. Request and response stay valid until then. |state| is the connection handler's own (see
  // ServiceState), null until the request handler puts something there.
  // Returns false when the handler has no such form: the connection then
  // calls service_. May throw as service_ may, before it returns.
  virtual bool serviceLater(HttpRequest& request, HttpResponse& response,
                            std::unique_ptr<ServiceState>& state, std::function<void()> done);
};

}  // namespace http
