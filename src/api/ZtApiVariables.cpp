// Job variables, path conversion and package text.
#include <cstdio>

#include "api/ZtApi.h"
#include "api/ZtApiExchange.h"
#include "api/ZtApiJob.h"
#include "api/ZtApiLines.h"
#include "common/farm/ZtAssignment.h"
#include "common/job/ZtVariable.h"
#include "common/job/ZtVariableId.h"
#include "common/messaging/ZtMessage.h"
#include "package/zt_package.h"
#include "utils/config/ZtConfig.h"
#include "utils/files/ZtPath.h"

namespace {

constexpr int kVariableType = ZtType::Variable;

enum VariableClass { kJob = 1, kGlobal = 2, kHost = 256, kScoped = 257 };

// The call for a variable of class cls: the supervisor for job and global
// variables, the local worker for host and scoped ones unless every class
// goes to the supervisor.  False for any other class.  A set or a delete
// that the peer refused (an error reply or a refusal) did not happen, and
// its caller must hear so: those judge the reply by its tag; a get judges
// it by its content.
bool variableCall(int tag, int cls, bool supervisorOnly, ZtPack& record, ZtApiCall& call) {
  call = ZtApiCall(tag, ZT_API_SILENT, tag == ZT_MSG_GET_VARIABLE ? 0 : ZT_API_REPLY_RULES);
  call.content = &record;
  if (cls == kJob || cls == kGlobal) {
    call.peer = ZT_API_SUPERVISOR;
    return true;
  }
  if (cls == kHost || cls == kScoped) {
    call.peer = supervisorOnly ? ZT_API_SUPERVISOR : ZT_API_LOCAL_WORKER;
    return true;
  }
  return false;
}

}  // namespace

// --- job variables

unsigned char ztsetvariable(ZtVariable& variable) {
  if (variable.pid() < 0) variable.pid(ztjobid());
  ZtApiCall call;
  if (!variableCall(ZT_MSG_SET_VARIABLE, variable.cls(), false, variable, call)) {
    zt_api_stream_line(stdout, ZtString("unidentified type!!!"));
    return 0;
  }
  ZtMessage reply;
  return zt_api_exchange(call, reply);
}

unsigned char ztgetvariable(ZtVariableId& id, ZtVariable& variable) {
  if (id.pid() < 0) id.pid(ztjobid());
  ZtApiCall call;
  if (!variableCall(ZT_MSG_GET_VARIABLE, id.cls(), false, id, call)) return 0;
  call.rules = ZT_API_QUIET_TYPE;
  call.expect = kVariableType;
  ZtMessage reply;
  if (!zt_api_exchange(call, reply)) return 0;
  const ZtVariable* received = reply.contentAs<ZtVariable>();
  if (received == nullptr) return 0;
  variable.copy(*received);
  return 1;
}

unsigned char ztdeletevariable(ZtVariableId& id) {
  if (id.pid() < 0) id.pid(ztjobid());
  ZtApiCall call;
  if (!variableCall(ZT_MSG_DELETE_VARIABLE, id.cls(), true, id, call)) return 0;
  ZtMessage reply;
  return zt_api_exchange(call, reply);
}

// --- paths

ZtString ztconvertpath(const ZtString& path) {
  if (zt_api_assignment == nullptr) return path;
  return ztconvertpath(path, zt_api_assignment->pathmap());
}

ZtString ztconvertpath(const ZtString& path, ZtPathMap& map) {
  if (map.is_empty()) return path;
  return ZtPath(path).translate(map);
}

ZtPathMap ztworkerpathmap() {
  if (zt_api_assignment != nullptr) return zt_api_assignment->pathmap();
  ZtConfig config;
  ztworkerconfig(zt_api_local_worker(ZtClientConfig()), config);
  ZtPathMap map;
  map.parse(config.option(ZtString("worker_path_map")));
  return map;
}

// --- package text

namespace {

// _pack written onto the end of out: one text for the whole tree, so that
// no level copies the text of the levels below it.
void packInto(_zt_package_pack* node, int depth, ZtString& out) {
  const int children = zt_package_list_len(node);
  if (children == 0) {
    const char* value = zt_package_get_value(node);
    if (value != nullptr) out.append(value, zt_package_value_len(node));
    out += '\n';
    return;
  }
  out += '\n';
  const bool named = zt_package_name_len(zt_package_list_get(node, 0)) > 0;
  for (int i = 0; i < children; ++i) {
    _zt_package_pack* child = zt_package_list_get(node, i);
    for (int d = 0; d < depth; ++d) out += "   ";
    if (named) {
      const char* name = zt_package_get_name(child);
      if (name != nullptr) out.append(name, zt_package_name_len(child));
    } else {
      out += i;
    }
    out += ": ";
    packInto(child, depth + 1, out);
  }
}

}  // namespace

ZtString _pack(_zt_package_pack* node, int depth) {
  ZtString out;
  packInto(node, depth, out);
  return out;
}

ZtString ztdecodepackage(const ZtString& text) {
  _zt_package_pack* root = zt_package_expand(text.value());
  ZtString out = _pack(root, 0);
  zt_package_destroy(root);
  return out;
}

ZtString ztdecodepackagexml(const ZtString& text) {
  _zt_package_pack* root = zt_package_expand(text.value());
  const char* xml = zt_package_xml_compact(root);
  ZtString out(xml != nullptr ? xml : "");
  zt_package_destroy(root);
  return out;
}
