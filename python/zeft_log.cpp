// The library's own lines (its debug stream, which writes to standard
// output) as Python log records: a sink collects each message while a call
// runs, without the GIL, and drainLog() hands them to zeft._log once the
// GIL is held again.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <mutex>
#include <string>
#include <vector>

#include "utils/diag/ZtDebug.h"
#include "zeft_module.h"

namespace zeft {
namespace {

std::mutex& pendingLock() {
  static std::mutex m;
  return m;
}

std::vector<std::string>& pending() {
  static std::vector<std::string>* p = new std::vector<std::string>;
  return *p;
}

// Runs with the debug lock held, on any thread, with or without the GIL:
// it only keeps the message.
void keep(const ZtString& message, void*) {
  std::lock_guard<std::mutex> hold(pendingLock());
  pending().emplace_back(message.value(), static_cast<size_t>(message.length()));
}

// The library's filter in front of keep; never destroyed, so that messages
// written at exit still find it.
ZtDebugFilter& filter() {
  static ZtDebugFilter* f = new ZtDebugFilter(keep, nullptr);
  return *f;
}

}  // namespace

void drainLog() {
  filter().flush();
  std::vector<std::string> messages;
  {
    std::lock_guard<std::mutex> hold(pendingLock());
    if (pending().empty()) return;
    messages.swap(pending());
  }
  py::list texts;
  for (const std::string& m : messages) {
    PyObject* o = PyUnicode_DecodeUTF8(m.data(), static_cast<Py_ssize_t>(m.size()), "replace");
    if (!o) throw py::error_already_set();
    texts.append(py::reinterpret_steal<py::str>(o));
  }
  py::module_::import("zeft._log").attr("_emit")(texts);
}

// Sets the sink for the life of the process.  _debug_write(messages)
// writes each text to the library's debug stream as one message, as the
// library writes its own, and hands what comes out to logging: what
// becomes of the library's lines, seen from Python.
void registerLog(py::module_& m) {
  zt_debug_sink(ZtDebugFilter::sink, &filter());
  m.def("_debug_write", [](const std::vector<py::str>& messages) {
    for (const py::str& text : messages) {
      ZtDebug& d = zt_debug_obj();
      d.lock();
      d << fromPy(text);
      d.unlock();
    }
    drainLog();
  });
}

}  // namespace zeft
