/*
 * Maps three enumerations to and from their words through one table of value/word pairs each,
 * searched linearly by two shared helpers; each public function only picks the table and the
 * answer for a value or word the table lacks.
 */
#include "common/settings/ZtEnumWords.h"

#include <cstring>

namespace {

struct Word {
  int value;
  const char* text;
};

const Word kPreemptPolicies[] = {
    {ZT_PREEMPT_DEFAULT, "default"},   {ZT_PREEMPT_DISABLED, "disabled"},
    {ZT_PREEMPT_PASSIVE, "passive"},   {ZT_PREEMPT_AGGRESSIVE, "aggressive"},
    {ZT_PREEMPT_MIXED, "mixed"},
};

const Word kSmartShareModes[] = {
    {ZT_SMART_SHARE_NONE, "none"},
    {ZT_SMART_SHARE_JOBS, "jobs"},
};

const Word kWorkerExecModes[] = {
    {ZT_WORKER_EXEC_SERVICE, "service"},
    {ZT_WORKER_EXEC_DESKTOP, "desktop"},
};

// The first matching row wins; other is returned as passed, and every caller passes a literal.
template <size_t N>
const char* wordOf(const Word (&table)[N], int value, const char* other) {
  for (const Word& w : table)
    if (w.value == value) return w.text;
  return other;
}

// Exact comparison of the whole word; a word holding a NUL byte never
// matches.
template <size_t N>
int valueOf(const Word (&table)[N], const ZtString& word, int other) {
  for (const Word& w : table)
    if (static_cast<size_t>(word.length()) == std::strlen(w.text) &&
        std::memcmp(word.value(), w.text, word.length()) == 0)
      return w.value;
  return other;
}

}  // namespace

ZtString zt_preempt_policy_string(ZtPreemptPolicy policy) {
  return ZtString(wordOf(kPreemptPolicies, policy, ""));
}

// Unmatched text, the empty word included, gives disabled rather than default (-1), so only the
// exact word "default" yields -1.
int zt_preempt_policy_int(const ZtString& word) {
  return valueOf(kPreemptPolicies, word, ZT_PREEMPT_DISABLED);
}

ZtString zt_smart_share_mode_string(ZtSmartShareMode mode) {
  return ZtString(wordOf(kSmartShareModes, mode, ""));
}

int zt_smart_share_mode_int(const ZtString& word) {
  return valueOf(kSmartShareModes, word, ZT_SMART_SHARE_NONE);
}

ZtString zt_worker_exec_mode_string(ZtWorkerExecMode mode) {
  return ZtString(wordOf(kWorkerExecModes, mode, "unknown"));
}

// -1 is no member of ZtWorkerExecMode, so callers can tell an unknown word from "service".
int zt_worker_exec_mode_int(const ZtString& word) {
  return valueOf(kWorkerExecModes, word, -1);
}
