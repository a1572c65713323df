// The errors of _zeft: the library's error list as Python sees it, and the
// translation of a failed call (CallFailed) into the exception that
// zeft._errors builds from that list.
#include <pybind11/pybind11.h>

#include <exception>

#include "utils/diag/ZtErrorNumbers.h"
#include "zeft_module.h"

namespace zeft {
namespace {

// What kind of failure a number of the library's list stands for, as zeft
// raises it: "refused", "not found", "time-out", "connection", or nullptr
// for a number of no kind (a plain ZtError).
const char* errorClass(int number) {
  switch (number) {
    case ZtErr::AccessDenied: return "refused";
    case ZtErr::HostsNotFound:
    case ZtErr::JobsNotFound: return "not found";
    // The network waited too long.
    case ZtErr::TcpSendTimeout:
    case ZtErr::RawTcpSendTimeout:
    case ZtErr::TcpReceiveTimeout:
    case ZtErr::SslSendTimeout:
    case ZtErr::UdpReceiveTimeout: return "time-out";
    // No connection was made.
    case ZtErr::InactiveConnection:
    case ZtErr::UdpSocket:
    case ZtErr::UdpBind:
    case ZtErr::ResolveHost:
    case ZtErr::UdpSend:
    case ZtErr::NoMemory:
    case ZtErr::NoHostName:
    case ZtErr::Connect:
    case ZtErr::ConnectReason:
    case ZtErr::TcpSocket:
    case ZtErr::UdpProtocol:
    case ZtErr::TcpProtocol: return "connection";
    default: return nullptr;
  }
}

}  // namespace

void registerErrors(py::module_& m) {
  // (number, name, class) for every row of the library's error list, in
  // its order; class is None for a number of no kind.
  py::list rows;
  for (const ZtErrorRow& r : kZtErrors) {
    const char* cls = errorClass(r.number);
    rows.append(py::make_tuple(r.number, r.name, cls ? py::object(py::str(cls)) : py::object(py::none())));
  }
  m.attr("_error_list") = rows;

  // A failure becomes the exception that zeft._errors._raise makes; looked
  // up at each failure, as zeft._errors itself imports this module.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const CallFailed& e) {
      py::object raise = py::module_::import("zeft._errors").attr("_raise");
      py::object exc = raise(e.number, e.text, e.waited, e.timeout, e.answered);
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    }
  });
}

}  // namespace zeft
