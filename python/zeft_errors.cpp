// The errors of _zeft: the library's error list as Python sees it, and the
// translation of a failed call (CallFailed) into the exception that
// zeft._errors builds from that list.
#include <pybind11/pybind11.h>

#include <exception>

#include "utils/diag/ZtErrorNumbers.h"
#include "zeft_module.h"

namespace zeft {

void registerErrors(py::module_& m) {
  // (number, name, class) for every row of the library's error list, in
  // its order; class is the row's class name ("refused", "not found",
  // "time-out", "connection"), None for a number of no kind.
  py::list rows;
  for (const ZtErrorRow& r : kZtErrors) {
    const char* cls = zt_error_class_name(r.cls);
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
