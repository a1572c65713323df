// What a waiting client's mediator is sent, on arbitrary bytes: the envelope
// is decoded as the daemon loop decodes it (version 350 unless the sender
// writes one) and handed to the mediator as from the supervisor.
// Properties: text is only ever appended to the buffer, and only by a text
// message; the post changes only through a post message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "api/ZtMediator.h"
#include "common/messaging/ZtMessage.h"
#include "utils/diag/ZtDebug.h"
#include "utils/transport/ZtConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    zt_debug_filename(ZtString("/dev/null"), 0);
    return true;
  }();
  (void)quiet;
  static std::unique_ptr<ZtMediator> mediator;
  const ZtAddress supervisor(0x7F000001);
  if (!mediator || mediator->buffer().length() > (1 << 20)) {
    mediator.reset(new ZtMediator);
    mediator->supervisor(supervisor);
  }
  if (size > 65536) return 0;
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);

  ZtMessage message;
  message.version(350);
  message.unpack(bytes.get(), static_cast<int>(size));
  ZtConnection connection;
  connection.address(supervisor);

  const std::string buffer(mediator->buffer().value(), mediator->buffer().length());
  ZtPost post(mediator->post());
  post.pack();
  const std::string packedPost(post.packContents(), post.packSize());

  mediator->eventhandler(message.tag(), message, connection);

  const std::string after(mediator->buffer().value(), mediator->buffer().length());
  if (after.compare(0, buffer.size(), buffer) != 0) abort();
  if (after.size() != buffer.size() && message.tag() != 1104) abort();
  ZtPost now(mediator->post());
  now.pack();
  if (message.tag() != 1101 && std::string(now.packContents(), now.packSize()) != packedPost) abort();
  return 0;
}
