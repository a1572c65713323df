// Callback texts on arbitrary input: the trigger text (events named in it)
// and the ready text (states by key).  Properties: every event taken from a
// trigger text is of a known category; every ready state is one byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/job/ZtCallback.h"
#include "common/job/ZtEvent.h"
#include "utils/record/ZtStringHash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  ZtString text(bytes.get(), static_cast<int>(size));

  ZtCallback cb;
  cb.triggers(text);
  cb.ready(text);

  ZtEventList events;
  cb.triggers(events);
  for (int i = 0; i < events.length(); ++i) {
    const ZtEvent* e = events.get(i);
    if (!e || e->category() == ZT_EVENT_UNKNOWN) abort();
  }
  if (events.length() > static_cast<int>(size)) abort();

  ZtStringHash states;
  cb.ready(states);
  for (int i = 0; i < states.size(); ++i) {
    const ZtString* v = states.slotValue(i);
    if (states.slotKey(i) && (!v || v->length() != 1)) abort();
  }
  return 0;
}
