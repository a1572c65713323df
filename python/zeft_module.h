// What the parts of _zeft share: text conversion, the call wrapper and its
// session, the error that a failed call throws, and the registration
// function of each area (records, calls, errors, the library's lines), all
// called from
// PYBIND11_MODULE in zeft_module.cpp.
#ifndef ZEFT_MODULE_H
#define ZEFT_MODULE_H

#include <pybind11/pybind11.h>

#include <chrono>
#include <string>
#include <vector>

#include "api/ZtApi.h"
#include "api/ZtSession.h"
#include "utils/base/ZtString.h"
#include "utils/diag/ZtError.h"
#include "utils/diag/ZtErrorNumbers.h"

namespace py = pybind11;

namespace zeft {

// Texts: the library's strings hold any bytes; Python sees them as str
// decoded from UTF-8, bytes that are not UTF-8 kept as lone surrogates
// (surrogateescape), so that every text goes back unchanged.
py::str toPy(const ZtString& s);
// TypeError when h is not a str.
ZtString fromPy(const py::handle& h);

// A failed API call: the library's error number and text; number -1 when
// the library gave none.  `waited` is how long the call took, in ms, and
// `timeout` the time-out it ran with: zeft tells a time-out from a
// connection failure by them when the library names no reason, and one
// that found no supervisor from one whose reply was unusable by `answered`.
// zeft_errors.cpp turns it into the Python exception.
struct CallFailed {
  int number;
  std::string text;
  long long waited;
  int timeout;
  bool answered = false;  // a ping after the failure was answered
};

// The call's supervisor and time-out: each call runs on a session of its
// own made from them.
struct Target {
  std::string supervisor;  // HOST or HOST:PORT; empty: as the library finds it
  int timeout = 0;         // ms; < 1: configured
};

// Hands the library's debug lines kept since the last time to Python's
// logging (zeft_log.cpp); needs the GIL.
void drainLog();

// Runs f (answering true on success) with the GIL released, on a fresh
// session with the target's supervisor and time-out bound to this thread;
// a failure throws CallFailed.  Calls of several threads run at once: each
// has its own session, and nothing of the process is changed for a call.
template <class F>
void call(const Target& t, const char* what, F f) {
  bool ok = false;
  ZtError err;
  long long waited = 0;
  int timeout = 0;
  bool answered = false;
  {
    py::gil_scoped_release nogil;
    ZtSession session;
    if (!t.supervisor.empty()) session.supervisor(ZtString(t.supervisor.c_str()));
    session.timeout(t.timeout);
    // A refusal is raised as one (ZtRefusedError), not also written as a
    // reply the call could not read.
    session.quietRefusals(true);
    ZtSession::Use use(session);
    timeout = ztgettimeout();
    const auto start = std::chrono::steady_clock::now();
    ok = f();
    waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    err = session.error();
    // A refusal, whether the call reads it (a submission) or not (a log, a
    // ping), is "access denied", with the reason the farm gave.
    if (!ok && session.refused()) err = session.refusal();
    // Several calls fail without an error number both when nothing answered
    // and when the reply was not what they take (a refusal or a record of
    // another kind): a ping tells the two apart, unless the call already
    // waited its whole time-out.
    if (!ok && err.integervalue() < 0 && waited < timeout) {
      ZtString out;
      answered = ztping(out) != 0;
    }
  }
  drainLog();
  if (ok) return;
  const ZtString said = err.detailed();
  std::string text = err.integervalue() >= 0
                         ? std::string(said.value(), static_cast<size_t>(said.length()))
                     : answered ? std::string("the supervisor's reply was refused or not what was asked")
                                : std::string("no reply from the supervisor");
  throw CallFailed{err.integervalue(), std::string(what) + ": " + text, waited, timeout, answered};
}

// The elements of a library list, copied out in order.
template <class T, class L>
std::vector<T> moveOut(L& l) {
  std::vector<T> out;
  for (int i = 0; i < l.length(); ++i)
    if (l.get(i)) out.push_back(*l.get(i));
  return out;
}

// The areas of the module, each adding its names to m.
void registerErrors(py::module_& m);
void registerRecords(py::module_& m);
void registerCalls(py::module_& m);
void registerLog(py::module_& m);

}  // namespace zeft

#endif
