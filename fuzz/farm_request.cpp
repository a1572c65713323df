// What ztfarm does with a request, on arbitrary bytes: the envelope is
// decoded as the daemon loop decodes it and served by a farm whose state
// lives in a temporary folder (no port, no job processes), as if it came
// to the supervisor's stream port, by datagram and to the worker port.
// Properties: every request is answered with an acknowledgement, a refusal,
// an error or a stop order (nothing else, no crash); a refusal or an error
// carries its reason; an acknowledgement carries the reply content that the
// library's tag list gives the request, where it names one.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Farm.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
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
    farm.reset(new Farm(options));
    if (!farm->openState()) abort();
    served = 0;
  }
  if (size > 65536) return 0;
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);

  ZtMessage message;
  message.version(350);
  message.unpack(bytes.get(), static_cast<int>(size));
  for (Farm::Via via : {Farm::Via::Stream, Farm::Via::Datagram, Farm::Via::Worker}) {
    ZtMessage answer(ZT_MSG_ACK);
    if (!farm->serve(message.tag(), message, answer, via)) continue;
    const int tag = answer.tag();
    if (tag != ZT_MSG_ACK && tag != ZT_MSG_NAK && tag != ZT_MSG_ERROR && tag != 203) abort();
    if (tag == ZT_MSG_NAK || tag == ZT_MSG_ERROR) {
      const ZtError* e = dynamic_cast<const ZtError*>(answer.content());
      if (!e || e->value().length() == 0) abort();
    }
    const ZtMessageTagRow* row = zt_message_tag(message.tag());
    if (tag == ZT_MSG_ACK && row && row->reply > 0 &&
        (!answer.content() || answer.content()->type() != row->reply))
      abort();
  }
  return 0;
}
