// Macro expansion, the flag tables and the enumeration words on arbitrary
// text.  Input: a text; for macros also a name and a value (three texts
// separated by NUL bytes).
// Properties: a text without "$" expands to itself; a defined name expands
// to its value; a flag set's name form reads back to a set with the same
// name form; an enumeration's word reads back as the same number.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzParts.h"
#include "common/settings/ZtEnumWords.h"
#include "common/settings/zt_flags.h"
#include "utils/text/ZtMacro.h"

namespace {

struct FlagPair {
  ZtString (*toString)(int);
  int (*toInt)(const ZtString&);
};

const FlagPair kPairs[] = {
    {zt_supelog_flag_string, zt_supelog_flag_int},
    {zt_supervisor_verbosity_string, zt_supervisor_verbosity_int},
    {zt_supervisor_mode_flag_string, zt_supervisor_mode_flag_int},
    {zt_worker_flag_string, zt_worker_flag_int},
    {zt_supervisor_flag_string, zt_supervisor_flag_int},
    {zt_supervisor_language_flag_string, zt_supervisor_language_flag_int},
    {zt_supervisor_log_flag_string, zt_supervisor_log_flag_int},
    {zt_supervisor_manifest_flag_string, zt_supervisor_manifest_flag_int},
    {zt_client_flag_string, zt_client_flag_int},
    {zt_database_flag_string, zt_database_flag_int},
    {zt_job_flag_string, zt_job_flag_int},
    {zt_permission_flag_string, zt_permission_flag_int},
};

// A name as the "$NAME" form reads it whole.
bool plainName(const ZtString& s) {
  if (s.length() == 0) return false;
  for (int i = 0; i < s.length(); ++i) {
    char c = s.get(i);
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  std::vector<ZtString> part = fuzzParts(data, size, 3);
  const ZtString& text = part[0];

  ZtMacro m;
  m.set(part[1], part[2]);
  ZtString expanded = m.parse(text);
  if (!std::memchr(text.value(), '$', static_cast<size_t>(text.length())))
    FUZZ_CHECK(sameBytes(expanded, text));
  if (plainName(part[1])) {
    FUZZ_CHECK(sameBytes(m.parse(ZtString("$") + part[1]), part[2]));
  }
  if (!std::memchr(part[1].value(), ')', static_cast<size_t>(part[1].length()))) {
    FUZZ_CHECK(sameBytes(m.parse(ZtString("$(") + part[1] + ")"), part[2]));
  }
  ZtMacro copy(m);
  FUZZ_CHECK(sameBytes(copy.parse(text), expanded));

  for (const FlagPair& p : kPairs) {
    int v = p.toInt(text);
    ZtString names = p.toString(v);
    FUZZ_CHECK(sameBytes(p.toString(p.toInt(names)), names));
  }
  (void)zt_job_flag_valid(text);

  int policy = zt_preempt_policy_int(text);
  FUZZ_CHECK(zt_preempt_policy_int(zt_preempt_policy_string(ZtPreemptPolicy(policy))) == policy);
  int share = zt_smart_share_mode_int(text);
  FUZZ_CHECK(zt_smart_share_mode_int(zt_smart_share_mode_string(ZtSmartShareMode(share))) == share);
  int exec = zt_worker_exec_mode_int(text);
  FUZZ_CHECK(zt_worker_exec_mode_int(zt_worker_exec_mode_string(ZtWorkerExecMode(exec))) == exec);
  return 0;
}
