// _zeft: the extension module under the zeft package.  It binds the records
// that clients handle (their fields read from each record's field table,
// their identity from the record registry; zeft_records.cpp), the public
// zt... API calls (zeft_calls.cpp) and the library's error list
// (zeft_errors.cpp), and sends the library's own lines to Python's logging
// (zeft_log.cpp).  zeft/__init__.py turns the raw field values into
// Python types (enums, datetime) and zeft/_errors.py builds the exceptions;
// see there for the public names.
//
// The library's API state (zterror(), the supervisor override, the time-out)
// belongs to one thread at a time: every API call runs under one process-wide
// lock, and the GIL is released while it waits for the lock and the network.
#include "zeft_module.h"

#include <pybind11/pybind11.h>

#include <mutex>
#include <string>

namespace zeft {

py::str toPy(const ZtString& s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.value(), s.length(), "surrogateescape");
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

ZtString fromPy(const py::handle& h) {
  if (!py::isinstance<py::str>(h)) throw py::type_error("expected str, got " + std::string(py::str(h.get_type())));
  PyObject* b = PyUnicode_AsEncodedString(h.ptr(), "utf-8", "surrogateescape");
  if (!b) throw py::error_already_set();
  py::bytes bytes = py::reinterpret_steal<py::bytes>(b);
  char* p = nullptr;
  Py_ssize_t n = 0;
  PyBytes_AsStringAndSize(bytes.ptr(), &p, &n);
  return ZtString(p, static_cast<int>(n));
}

std::mutex& apiLock() {
  static std::mutex m;
  return m;
}

}  // namespace zeft

PYBIND11_MODULE(_zeft, m) {
  m.doc() = "The extension module under zeft (use the zeft package).";
  m.attr("__version__") = ZT_VERSION;
  zeft::registerErrors(m);
  zeft::registerRecords(m);
  zeft::registerCalls(m);
  zeft::registerLog(m);
}
