// ZtTime's clock synchronisation with the supervisor.  It lives with the
// supervisor client, which it needs; the time layer itself only reads the
// offset it leaves.

#include "common/messaging/ZtClockSync.h"

#include <cstdint>

#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessage.h"
#include "common/values/ZtTime.h"
#include "utils/diag/ZtDebug.h"
#include "utils/files/ZtPrivateFile.h"

namespace {

int32_t subClock(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

void syncWith(ZtClient& client, const ZtString* host) {
  // Settled from here on: setToNow does not read the file after this.
  ZtTime::_diff = 0;
  ZtTime::_init = true;
  if (ZtTime::_reference) return;

  ZtTime t0;
  t0.setToLocalClock();
  ZtMessage request(ZT_MSG_TIME);
  ZtMessage reply;
  bool ok = host ? client.converseSupervisor(*host, request, reply)
                 : client.converseSupervisor(request, reply);
  if (!ok) {
    ZtDebug& d = zt_debug_obj();
    d.lock();
    d << "ERROR: couldn't obtain time from supervisor.\n";
    d.unlock();
    return;
  }
  ZtTime t1;
  t1.setToLocalClock();
  ZtPack* content = reply.content();
  ZtTime* server = content && content->type() == ZtType::Time ? dynamic_cast<ZtTime*>(content)
                                                              : nullptr;
  if (!server) return;
  const int offset = zt_clock_offset(t0.value(), t1.value(), server->value());
  ZtTime::_diff = offset;
  ZtString text;
  text += offset;
  zt_private_file_write(zt_time_offset_path(), text);
}

}  // namespace

int zt_clock_offset(int t0, int t1, int server) {
  // The supervisor read its clock somewhere within the exchange: the
  // middle of it is the best local counterpart.
  const int32_t elapsed = subClock(t1, t0);
  return subClock(subClock(server, t0), elapsed / 2);
}

void zt_clock_sync(ZtClient& client, const ZtString* host) { syncWith(client, host); }

void ZtTime::syncToServer() {
  ZtClient client;
  syncWith(client, nullptr);
}

void ZtTime::syncToServer(const ZtString& host) {
  ZtClient client;
  syncWith(client, &host);
}
