#ifndef ZT_ENUM_WORDS_H
#define ZT_ENUM_WORDS_H

#include "utils/base/ZtString.h"

// Word forms of three enumerations of the supervisor's configuration.  The
// preempt policy words are the values of "supervisor_preempt_policy" and
// "supervisor_smart_share_preempt_policy", the smart share words those of
// "supervisor_smart_share_mode".  Words are compared exactly (case included).
// The enumerations are int-based, so any number converts to them safely.

enum ZtPreemptPolicy : int {
  ZT_PREEMPT_DEFAULT = -1,
  ZT_PREEMPT_DISABLED = 0,
  ZT_PREEMPT_PASSIVE = 1,
  ZT_PREEMPT_AGGRESSIVE = 2,
  ZT_PREEMPT_MIXED = 3,
};

enum ZtSmartShareMode : int {
  ZT_SMART_SHARE_NONE = 0,
  ZT_SMART_SHARE_JOBS = 1,
};

enum ZtWorkerExecMode : int {
  ZT_WORKER_EXEC_SERVICE = 0,
  ZT_WORKER_EXEC_DESKTOP = 1,
};

// "default", "disabled", "passive", "aggressive", "mixed"; empty for any
// other value.
ZtString zt_preempt_policy_string(ZtPreemptPolicy policy);
// The policy named by word; 0 (disabled) for any other text.
int zt_preempt_policy_int(const ZtString& word);

// "none", "jobs"; empty for any other value.
ZtString zt_smart_share_mode_string(ZtSmartShareMode mode);
// "none" 0, "jobs" 1, any other text 0.
int zt_smart_share_mode_int(const ZtString& word);

// "service", "desktop"; "unknown" for any other value.
ZtString zt_worker_exec_mode_string(ZtWorkerExecMode mode);
// "service" 0, "desktop" 1, any other text -1.
int zt_worker_exec_mode_int(const ZtString& word);

#endif
