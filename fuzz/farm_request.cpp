// What ztfarm does with a request, on arbitrary bytes: the envelope is
// decoded as the daemon loop decodes it and served by a farm whose state
// lives in a temporary folder (no port, no job processes), as if it came
// to the supervisor's stream port, by datagram and to the worker port.
// Each request is served three times: as an ordinary account (nobody's
// uid), as a caller the kernel could not vouch for, and as the account
// ztfarm runs as (an administrator), so that the door's refusals are taken
// as well as the handlers.
// Properties: every request is answered with an acknowledgement, a refusal,
// an error or a stop order (nothing else, no crash); a refusal or an error
// carries its reason; an acknowledgement carries the reply content that the
// library's tag list gives the request, where it names one; a permission
// change from the ordinary account is refused; a refusal is 2054 with its
// reason; a caller not known is served nothing but discovery.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Farm.h"
#include "FarmRequest.h"
#include "common/messaging/ZtCaller.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "common/values/ZtValue.h"
#include "utils/diag/ZtDebug.h"
#include "utils/diag/ZtError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<Farm> farm;
  static std::string folder;
  static int served = 0;
  if (folder.empty()) {
    zt_debug_filename(ZtString("/dev/null"), 0);
    char templ[] = "/tmp/zt-fuzz-farm-XXXXXX";
    if (!mkdtemp(templ)) abort();
    folder = templ;
  }
  // A fresh state now and then keeps the job table small.
  if (!farm || ++served > 2000) {
    farm.reset();
    std::system(("rm -rf '" + folder + "/data'").c_str());
    Farm::Options options;
    options.data = folder + "/data";
    // root's farm, which serves every account, whoever runs the fuzzer.
    options.rightsAccount = 0;
    farm.reset(new Farm(options));
    if (!farm->openState()) abort();
    served = 0;
  }
  if (size > 65536) return 0;
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);

  ZtCaller ordinary;
  ordinary.proof = ZtCaller::Proof::PeerSocket;
  ordinary.uid = 65534;
  ordinary.user = "nobody";
  ZtCaller owner;
  owner.proof = ZtCaller::Proof::PeerSocket;
  owner.uid = 0;
  owner.user = "root";
  ZtCaller unknown;
  unknown.seen = "peer 127.0.0.1:1: FIN-WAIT-2, owner uid 0, inode 0";
  const ZtCaller* const callers[] = {&ordinary, &unknown, &owner};
  for (const ZtCaller* caller : callers) {
    // An earlier request may have made the ordinary account an
    // administrator: the farm says whether it is one now.
    bool admin = caller == &owner;
    if (!admin) {
      ZtMessage ask(ZT_MSG_IS_ADMIN), said(ZT_MSG_ACK);
      FarmRequest asked(ZT_MSG_IS_ADMIN, ask, said, *caller, FarmVia::Stream);
      if (farm->serve(asked)) {
        const ZtValue* v = dynamic_cast<const ZtValue*>(said.content());
        admin = said.tag() == ZT_MSG_ACK && v && v->value() != ZtString("0");
      }
    }
    // Decoded anew for each: serving may take the request's content.
    ZtMessage message;
    message.version(350);
    message.unpack(bytes.get(), static_cast<int>(size));
    for (FarmVia via : {FarmVia::Stream, FarmVia::Datagram, FarmVia::Worker}) {
      ZtMessage answer(ZT_MSG_ACK);
      FarmRequest request(message.tag(), message, answer, *caller, via, via == FarmVia::Worker ? caller->uid : -1);
      if (!farm->serve(request)) continue;
      const int tag = answer.tag();
      if (tag != ZT_MSG_ACK && tag != ZT_MSG_NAK && tag != ZT_MSG_ERROR && tag != 203) abort();
      if (tag == ZT_MSG_NAK || tag == ZT_MSG_ERROR) {
        const ZtError* e = dynamic_cast<const ZtError*>(answer.content());
        if (!e || e->detailed().length() == 0) abort();
      }
      // A refusal is the refusal's number, with its reason.
      if (tag == ZT_MSG_NAK) {
        const ZtError* e = dynamic_cast<const ZtError*>(answer.content());
        if (e->integervalue() != 2054 || e->get(ZtString("ERROR")).length() == 0) abort();
      }
      const ZtMessageTagRow* row = zt_message_tag(message.tag());
      if (tag == ZT_MSG_ACK && row && row->reply > 0 &&
          (!answer.content() || answer.content()->type() != row->reply))
        abort();
      // A caller the kernel could not vouch for is served nothing, but
      // discovery by datagram, which is anyone's.
      if (caller == &unknown && via != FarmVia::Datagram && tag == ZT_MSG_ACK) abort();
      if (!admin && message.tag() == ZT_MSG_PERMISSIONS && tag == ZT_MSG_ACK) abort();
    }
  }
  return 0;
}
