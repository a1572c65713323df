// The records of _zeft: each class that clients handle is bound under its
// record registry row's name, its fields read from the record's field
// table (zeft/__init__.py makes them properties with Python types), with
// both forms through the library's codec.  Also the library's status names,
// job flag names and frame ranges.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/ZtRecordRegistry.h"
#include "common/farm/ZtHistory.h"
#include "common/farm/ZtHost.h"
#include "common/farm/ZtLog.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobGraph.h"
#include "common/job/ZtJobLink.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtJobNode.h"
#include "common/job/ZtState.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtSubjobList.h"
#include "common/job/ZtVariable.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkList.h"
#include "common/settings/zt_flags.h"
#include "common/values/ZtTime.h"
#include "utils/config/ZtPackage.h"
#include "utils/net/ZtAddress.h"
#include "utils/net/ZtEnv.h"
#include "utils/net/ZtMacAddress.h"
#include "utils/text/ZtRange.h"
#include "zeft_module.h"

namespace zeft {
namespace {

// A record's bytes as Python bytes.
py::bytes packedBytes(ZtPack& r) {
  if (!r.pack()) throw py::value_error("the record is larger than the binary form allows");
  return py::bytes(r.packContents(), static_cast<size_t>(r.packSize()));
}

py::str packedXML(ZtPack& r) {
  r.packXML();
  if (r.packSize() == 0) {
    const ZtError e = ZtPack::xmlError();
    if (e.integervalue() >= 0) {
      throw CallFailed{e.integervalue(), std::string(e.value().value(), static_cast<size_t>(e.value().length())), 0, 0};
    }
    throw py::value_error("the record is larger than the XML form allows");
  }
  return toPy(ZtString(r.packContents(), r.packSize()));
}

void unpackBytes(ZtPack& r, const py::bytes& b) {
  char* p = nullptr;
  Py_ssize_t n = 0;
  PyBytes_AsStringAndSize(b.ptr(), &p, &n);
  static const char* const kWhy[] = {"", "fewer than 4 bytes", "a version word only", "a version other than 1"};
  const int rc = r.unpack(p, static_cast<int>(n));
  if (rc != 0) throw py::value_error(std::string("not a record's binary form: ") + (rc > 0 && rc < 4 ? kWhy[rc] : "?"));
}

void unpackXMLText(ZtPack& r, const py::str& s) {
  // The XML form is two top-level elements (version and object); one
  // enclosing element makes it a document, as the archive reader does.
  ZtString text("<pack>\n");
  text += fromPy(s);
  text += "\n</pack>";
  static const char* const kWhy[] = {"",          "no version element", "?", "a version other than 1",
                                     "not well-formed XML", "no XML parser"};
  const int rc = r.unpackXML(text.value(), text.length());
  if (rc != 0) throw py::value_error(std::string("not a record's XML form: ") + (rc > 0 && rc < 6 ? kWhy[rc] : "?"));
}

// How a field is shown: the kind name that zeft/__init__.py converts by.
template <class R>
std::string kindName(const typename ZtFieldTable<R>::Row& row);

// The Python class name of a registry row: its XML name in CamelCase.
std::string className(int type) {
  const ZtRecordRow* row = zt_record_row(type);
  std::string out;
  bool up = true;
  for (const char* c = row->xml; *c; ++c) {
    if (*c == '_') {
      up = true;
      continue;
    }
    out += up ? static_cast<char>(*c - 'a' + 'A') : *c;
    up = false;
  }
  return out;
}

template <class T, class L>
py::list listGet(const L& l) {
  py::list out;
  for (int i = 0; i < l.length(); ++i)
    if (const T* e = l.get(i)) out.append(py::cast(new T(*e), py::return_value_policy::take_ownership));
  return out;
}

template <class T, class L>
void listSet(L& l, const py::handle& v) {
  std::vector<const T*> items;
  for (const py::handle& e : v) items.push_back(&e.cast<const T&>());
  l.clear();
  for (const T* e : items) l.push(std::make_unique<T>(*e));
}

// A number from Python: int (float where the field holds one), never bool,
// which Python counts among the ints but which no number field means.
template <class T>
T numberFrom(const py::handle& v, const char* expected = "int") {
  if (PyBool_Check(v.ptr()))
    throw py::type_error(std::string("expected ") + expected + ", got bool");
  return v.cast<T>();
}

// The nested record types that are shown as a value: name and conversions.
struct Nested {
  const std::type_info* type;
  const char* kind;
  py::object (*get)(void* m);
  void (*set)(void* m, const py::handle& v);
};

const std::vector<Nested>& nestedKinds() {
  static const std::vector<Nested> k = {
      {&typeid(ZtStatus), "status",
       [](void* m) -> py::object { return py::int_(static_cast<ZtStatus*>(m)->integervalue()); },
       [](void* m, const py::handle& v) { static_cast<ZtStatus*>(m)->value(numberFrom<int>(v)); }},
      {&typeid(ZtState), "state",
       [](void* m) -> py::object { return py::int_(static_cast<ZtState*>(m)->integervalue()); },
       [](void* m, const py::handle& v) { static_cast<ZtState*>(m)->value(numberFrom<int>(v)); }},
      // Seconds since 1970 (UTC); None for no time (value 0).
      {&typeid(ZtTime), "time",
       [](void* m) -> py::object {
         const ZtTime* t = static_cast<ZtTime*>(m);
         if (t->value() == 0) return py::none();
         return py::int_(t->unixvalue());
       },
       [](void* m, const py::handle& v) {
         ZtTime* t = static_cast<ZtTime*>(m);
         if (v.is_none()) t->value(0);
         else t->unixvalue(numberFrom<int>(v));
       }},
      {&typeid(ZtAddress), "address",
       [](void* m) -> py::object {
         const ZtAddress* a = static_cast<ZtAddress*>(m);
         // A decoded address stays marked blank: its value tells.
         return a->blank() && a->value() == 0 ? py::str("") : toPy(a->stringvalue());
       },
       [](void* m, const py::handle& v) { *static_cast<ZtAddress*>(m) = ZtAddress(fromPy(v)); }},
      {&typeid(ZtMacAddress), "mac_address",
       [](void* m) -> py::object {
         const ZtMacAddress* a = static_cast<ZtMacAddress*>(m);
         return a->blank() ? py::str("") : toPy(a->value());
       },
       [](void* m, const py::handle& v) { *static_cast<ZtMacAddress*>(m) = ZtMacAddress(fromPy(v)); }},
      {&typeid(ZtWorkList), "list:Work",
       [](void* m) -> py::object { return listGet<ZtWork>(*static_cast<ZtWorkList*>(m)); },
       [](void* m, const py::handle& v) { listSet<ZtWork>(*static_cast<ZtWorkList*>(m), v); }},
      {&typeid(ZtSubjobList), "list:Subjob",
       [](void* m) -> py::object { return listGet<ZtSubjob>(*static_cast<ZtSubjobList*>(m)); },
       [](void* m, const py::handle& v) { listSet<ZtSubjob>(*static_cast<ZtSubjobList*>(m), v); }},
      {&typeid(ZtVariableList), "list:Variable",
       [](void* m) -> py::object { return listGet<ZtVariable>(*static_cast<ZtVariableList*>(m)); },
       [](void* m, const py::handle& v) { listSet<ZtVariable>(*static_cast<ZtVariableList*>(m), v); }},
      {&typeid(ZtJobList), "list:Job",
       [](void* m) -> py::object { return listGet<ZtJob>(*static_cast<ZtJobList*>(m)); },
       [](void* m, const py::handle& v) { listSet<ZtJob>(*static_cast<ZtJobList*>(m), v); }},
      {&typeid(ZtJobLinkList), "list:JobLink",
       [](void* m) -> py::object { return listGet<ZtJobLink>(*static_cast<ZtJobLinkList*>(m)); },
       [](void* m, const py::handle& v) { listSet<ZtJobLink>(*static_cast<ZtJobLinkList*>(m), v); }},
      // A graph's nodes each hold one job: shown as the list of the jobs.
      {&typeid(ZtJobNodeList), "list:Job",
       [](void* m) -> py::object {
         const ZtJobNodeList& l = *static_cast<ZtJobNodeList*>(m);
         py::list out;
         for (int i = 0; i < l.length(); ++i)
           if (const ZtJobNode* n = l.get(i)) out.append(py::cast(new ZtJob(n->job()), py::return_value_policy::take_ownership));
         return out;
       },
       [](void* m, const py::handle& v) {
         ZtJobNodeList& l = *static_cast<ZtJobNodeList*>(m);
         std::vector<const ZtJob*> jobs;
         for (const py::handle& e : v) jobs.push_back(&e.cast<const ZtJob&>());
         l.clear();
         for (const ZtJob* j : jobs) {
           ZtJobNode* n = new ZtJobNode;
           n->job() = *j;
           l.push(n);
         }
       }},
  };
  return k;
}

const Nested* nestedOf(const std::type_info& t) {
  for (const Nested& n : nestedKinds())
    if (*n.type == t) return &n;
  return nullptr;
}

// The rows of R's table that Python shows: named, of a scalar kind or of a
// nested kind listed above.  Other rows (hooks; nested records such as the
// environment or the path map) stay in the record and its forms.
template <class R>
std::vector<size_t> shownRows() {
  std::vector<size_t> out;
  const auto& rows = R::fields().rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (row.name().isundef() || row.kind() == 0) continue;
    if (row.kind() == ZT_PACK_OBJECT && !nestedOf(row.type())) continue;
    out.push_back(i);
  }
  return out;
}

template <class R>
py::object fieldGet(R& r, size_t i) {
  const auto& row = R::fields().rows().at(i);
  void* m = row.member(r);
  switch (row.kind()) {
    case ZT_PACK_INT: return py::int_(*static_cast<int*>(m));
    case ZT_PACK_CHAR: {
      const char c = *static_cast<char*>(m);
      return c ? toPy(ZtString(&c, 1)) : py::str("");
    }
    case ZT_PACK_STRING: return toPy(*static_cast<ZtString*>(m));
    case ZT_PACK_FLOAT: return py::float_(*static_cast<float*>(m));
    case ZT_PACK_BYTE: return py::int_(*static_cast<unsigned char*>(m));
    case ZT_PACK_LONG: return py::int_(*static_cast<long long*>(m));
    default: return nestedOf(row.type())->get(m);
  }
}

template <class R>
void fieldSet(R& r, size_t i, const py::handle& v) {
  const auto& row = R::fields().rows().at(i);
  void* m = row.member(r);
  switch (row.kind()) {
    case ZT_PACK_INT: *static_cast<int*>(m) = numberFrom<int>(v); break;
    case ZT_PACK_CHAR: {
      const ZtString s = fromPy(v);
      if (s.length() > 1) throw py::value_error("a char field holds one byte");
      *static_cast<char*>(m) = s.length() ? s.value()[0] : '\0';
      break;
    }
    case ZT_PACK_STRING: *static_cast<ZtString*>(m) = fromPy(v); break;
    case ZT_PACK_FLOAT: *static_cast<float*>(m) = numberFrom<float>(v, "float"); break;
    case ZT_PACK_BYTE: *static_cast<unsigned char*>(m) = numberFrom<unsigned char>(v); break;
    case ZT_PACK_LONG: *static_cast<long long*>(m) = numberFrom<long long>(v); break;
    default: nestedOf(row.type())->set(m, v); break;
  }
}

template <class R>
std::string kindName(const typename ZtFieldTable<R>::Row& row) {
  switch (row.kind()) {
    case ZT_PACK_INT: return "int";
    case ZT_PACK_CHAR: return "char";
    case ZT_PACK_STRING: return "str";
    case ZT_PACK_FLOAT: return "float";
    case ZT_PACK_BYTE: return "byte";
    case ZT_PACK_LONG: return "long";
    default: return nestedOf(row.type())->kind;
  }
}

// Binds record class R under its registry row's name: construction, the
// raw field access by row (_fields, _get, _set), both forms and a copy.
template <class R>
py::class_<R> bindRecord(py::module_& m, int type) {
  const ZtRecordRow* row = zt_record_row(type);
  py::class_<R> c(m, className(type).c_str());
  c.def(py::init<>());
  c.attr("type_number") = row->type;
  c.attr("xml_name") = row->xml;
  c.def_static("_fields", []() {
    py::list out;
    const auto& rows = R::fields().rows();
    for (size_t i : shownRows<R>())
      out.append(py::make_tuple(toPy(rows[i].name()), i, kindName<R>(rows[i])));
    return out;
  });
  c.def("_get", [](R& r, size_t i) { return fieldGet(r, i); });
  c.def("_set", [](R& r, size_t i, const py::handle& v) { fieldSet(r, i, v); });
  c.def("to_bytes", [](R& r) { return packedBytes(r); }, "The record's binary form (the library's codec).");
  c.def("to_xml", [](R& r) { return packedXML(r); },
        "The record's XML form (the library's codec).  A text that XML 1.0 cannot hold raises\n"
        "ZtError 100002: keep such data in the binary form.");
  c.def_static("from_bytes", [](const py::bytes& b) {
    R* r = new R;
    try {
      unpackBytes(*r, b);
    } catch (...) {
      delete r;
      throw;
    }
    return r;
  }, py::return_value_policy::take_ownership, "A record decoded from its binary form; ValueError when it is none.");
  c.def_static("from_xml", [](const py::str& s) {
    R* r = new R;
    try {
      unpackXMLText(*r, s);
    } catch (...) {
      delete r;
      throw;
    }
    return r;
  }, py::return_value_policy::take_ownership, "A record decoded from its XML form; ValueError when it is none.");
  c.def("__copy__", [](const R& r) { return R(r); });
  c.def("__deepcopy__", [](const R& r, py::dict) { return R(r); });
  return c;
}

}  // namespace

void registerRecords(py::module_& m) {
  bindRecord<ZtWork>(m, ZtType::Work);
  bindRecord<ZtSubjob>(m, ZtType::Subjob);
  bindRecord<ZtVariable>(m, ZtType::Variable);
  bindRecord<ZtHost>(m, ZtType::Host);
  bindRecord<ZtHistory>(m, ZtType::History);
  bindRecord<ZtLog>(m, ZtType::Log);
  bindRecord<ZtJobLink>(m, ZtType::JobLink);
  py::class_<ZtJob> job = bindRecord<ZtJob>(m, ZtType::Job);
  // The job's package (its named values; `cmdline` is the command of a
  // cmdline job), kept compact in the field `data`.
  job.def("_package_get", [](const ZtJob& j) {
    std::unique_ptr<ZtPackage> p(j.package());
    py::dict out;
    for (int i = 0; i < p->length(); ++i)
      if (const ZtPackage* c = p->get(i)) out[toPy(c->name())] = toPy(c->value());
    return out;
  });
  job.def("_package_set", [](ZtJob& j, const py::dict& values) {
    ZtPackage p;
    for (auto kv : values) p.set(fromPy(kv.first), fromPy(kv.second));
    j.package(p);
  });
  // The job's environment: its variables in order, and its working
  // directory (empty: the submitter's).
  job.def("_env_get", [](const ZtJob& j) {
    ZtEnv env = j.env();
    py::list out;
    const int n = std::min(env.keys().length(), env.values().length());
    for (int i = 0; i < n; ++i)
      if (env.keys().get(i) && env.values().get(i))
        out.append(py::make_tuple(toPy(*env.keys().get(i)), toPy(*env.values().get(i))));
    return out;
  });
  job.def("_env_set", [](ZtJob& j, const std::vector<std::pair<py::str, py::str>>& values) {
    ZtEnv& env = j.env();
    env.clear();
    for (const auto& kv : values) env.set(fromPy(kv.first), fromPy(kv.second));
  });
  job.def("_cwd_get", [](const ZtJob& j) { return toPy(j.env().cwd()); });
  job.def("_cwd_set", [](ZtJob& j, const py::str& dir) { j.env().set_cwd(fromPy(dir)); });
  py::class_<ZtJobGraph> graph = bindRecord<ZtJobGraph>(m, ZtType::JobGraph);
  graph.def("_compile", [](const ZtJobGraph& g) {
    ZtJobList jobs;
    g.compile(jobs);
    return moveOut<ZtJob>(jobs);
  });

  // Status names and job flag names, from the library's own tables.
  py::list statuses;
  for (int code = 0; code < 0x200; ++code) {
    const ZtString name = ZtStatus(code).value();
    if (code == 0 || std::string(name.value()) != "none") statuses.append(py::make_tuple(toPy(name), code));
  }
  m.attr("_status_codes") = statuses;
  py::list flags;
  for (int bit = 0; bit < 31; ++bit) {
    const ZtString name = zt_job_flag_string(1 << bit);
    if (std::string(name.value()) != "0") flags.append(py::make_tuple(toPy(name), 1 << bit));
  }
  m.attr("_job_flags") = flags;

  m.def("_frames", [](const std::string& text) {
    ZtRange range(ZtString(text.c_str()));
    std::vector<int> out;
    for (int i = 0; i < range.length(); ++i) out.push_back(range.get(i));
    return out;
  });
  // The first range of a frame range text that runs downward, (start,
  // end); None when none does.
  m.def("_frames_downward", [](const std::string& text) -> py::object {
    for (size_t at = 0; at <= text.size();) {
      const size_t comma = std::min(text.find(',', at), text.size());
      int start = 1, end = 1, step = 1;
      ZtRange::patternsplit(ZtString(text.substr(at, comma - at).c_str()), start, end, step);
      if (end < start) return py::make_tuple(start, end);
      at = comma + 1;
    }
    return py::none();
  });
}

}  // namespace zeft
