#ifndef ENV_TEST_SUPPORT_H
#define ENV_TEST_SUPPORT_H

// Helpers the environment tests share: an environment's variables as one
// text, and (NamespaceTestSupport.h) running a body in a child process
// inside a private namespace.

#include <string>

#include "support/NamespaceTestSupport.h"
#include "utils/net/ZtEnv.h"
#include "utils/base/ZtString.h"

namespace envtest {

inline std::string str(const ZtString& s) { return std::string(s.value(), s.length()); }

// The variables as "name=value" joined by ";".
inline std::string vars(ZtEnv& e) {
  std::string out;
  for (int i = 0; i < e.keys().length(); ++i) {
    if (i) out += ";";
    out += str(*e.keys().get(i)) + "=" + str(*e.values().get(i));
  }
  return out;
}

}  // namespace envtest

#endif
