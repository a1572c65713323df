// _zeft: the extension module under the zeft package.  It binds the records
// that clients handle (their fields read from each record's field table,
// their identity from the record registry; zeft_records.cpp), the public
// zt... API calls (zeft_calls.cpp) and the library's error list
// (zeft_errors.cpp), and sends the library's own lines to Python's logging
// (zeft_log.cpp).  zeft/__init__.py turns the raw field values into
// Python types (enums, datetime) and zeft/_errors.py builds the exceptions;
// see there for the public names.
//
// Every API call runs on a session of its own (api/ZtSession.h) with the GIL
// released, so calls of several Python threads run at once.
#include "zeft_module.h"

#include <pybind11/pybind11.h>

#include <string>

#include "common/settings/ZtClientConfig.h"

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

}  // namespace zeft

PYBIND11_MODULE(_zeft, m) {
  m.doc() = "The extension module under zeft (use the zeft package).";
  m.attr("__version__") = ZT_VERSION;
  // Reading the client configuration once settles the process's
  // installation directory, which the first read may change, before calls
  // of several threads read it.
  { const ZtClientConfig settle; }
  zeft::registerErrors(m);
  zeft::registerRecords(m);
  zeft::registerCalls(m);
  zeft::registerLog(m);
}
