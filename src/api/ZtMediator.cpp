#include "api/ZtMediator.h"

#include "common/messaging/ZtMessage.h"
#include "utils/diag/ZtDebug.h"
#include "utils/record/ZtRecordTypes.h"
#include "utils/record/ZtStringList.h"
#include "utils/transport/ZtConnection.h"

ZtMediator::ZtMediator() {
  // A waiting client gets the failure back instead of losing its process.
  exitOnOpenFailure(false);
}

ZtMediator::~ZtMediator() = default;

int ZtMediator::type() const { return 200000; }

void ZtMediator::encode() {}
void ZtMediator::decode() {}
const char* ZtMediator::typeXML() const { return "mediator"; }
void ZtMediator::encodeXML() {}
void ZtMediator::decodeXML() {}

void ZtMediator::post(const ZtPost& p) { m_post = p; }

void ZtMediator::eventhandler(int tag, ZtMessage& message, ZtConnection& connection) {
  // Triggers, text and statistics come from the supervisor that took the
  // post; anyone else could end or steer the wait.
  const ZtAddress sender = connection.address();
  if (m_supervisor.blank() || sender.blank() || sender.value() != m_supervisor.value()) {
    if (zt_debug_verb() & ZtDebugCategory::Warning) {
      ZtDebug& d = zt_debug_obj();
      d.lock();
      d << "WARNING: ignoring message from unexpected sender - " << sender.stringvalue() << "\n";
      d.unlock();
    }
    return;
  }
  switch (tag) {
    case ZT_MSG_POST:
      if (const ZtPost* post = message.contentAs<ZtPost>()) m_post = *post;
      break;
    case ZT_MSG_TEXT:
      if (const ZtStringList* list = message.contentAs<ZtStringList>()) {
        if (list->length() > 0 && list->get(0) != nullptr) m_buffer += *list->get(0);
      }
      break;
    case ZT_MSG_SUBSCRIPTION:
      if (const ZtPropertyHash* stats = message.contentAs<ZtPropertyHash>()) m_stats = *stats;
      break;
    default:
      break;
  }
}
