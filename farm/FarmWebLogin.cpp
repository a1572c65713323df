// zt web: the farm hands the request to its web monitor, which mints a
// one-time address bound to the caller the door admitted.  The address is
// the answer's only text and is never logged.
#include <memory>
#include <string>

#include "Farm.h"
#include "FarmInternal.h"
#include "common/messaging/ZtMessage.h"
#include "utils/record/ZtStringList.h"

void Farm::webLoginRequest(ZtMessage&, ZtMessage& answer) {
  if (!m_webLogin) return fail(answer, "this ztfarm runs no web monitor (it was started with --web off)");
  std::string address, why;
  if (!m_webLogin(m_caller, address, why)) return fail(answer, why);
  farm::newContent<ZtStringList>(answer)->push(std::make_unique<ZtString>(address));
}
