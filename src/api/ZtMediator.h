#ifndef ZT_MEDIATOR_H
#define ZT_MEDIATOR_H

#include "common/messaging/ZtDaemon.h"
#include "common/messaging/ZtPost.h"
#include "utils/base/ZtString.h"
#include "common/values/ZtPropertyHash.h"
#include "utils/net/ZtAddress.h"

// The daemon that a client waiting for a trigger runs for a while: it
// collects what the supervisor sends back to the port named in its post.
//
//   tag 1101 (ZT_MSG_POST), a ZtPost: copied into post()
//   tag 1104 (ZT_MSG_TEXT), a ZtStringList: its first string appended to buffer()
//   tag 1201 (ZT_MSG_SUBSCRIPTION), a ZtPropertyHash: copied into stats()
//
// Only messages whose sender has the supervisor's address are taken: the
// owner sets it with supervisor() from the exchange that registered the
// post; every other message (and every message while it is blank) is
// ignored with "WARNING: ignoring message from unexpected sender - <address>"
// on the debug stream under 0x4000.  Content of another type than the tag
// expects is ignored.  The mediator never replies.
//
// A mediator's openport() does not end the process when the port cannot be
// opened: it gives false with the reason in error().  Type 200000; it has no
// record form and is never sent.
class ZtMediator : public ZtDaemon {
 public:
  // An empty post, empty stats and buffer; no port, no supervisor address.
  ZtMediator();
  ~ZtMediator() override;

  int type() const override;  // 200000

  void eventhandler(int tag, ZtMessage& message, ZtConnection& connection) override;

  // The mediator has no record form: these do nothing, typeXML() gives
  // "mediator".
  virtual void encode();
  virtual void decode();
  virtual const char* typeXML() const;
  virtual void encodeXML();
  virtual void decodeXML();

  const ZtPost& post() const { return m_post; }
  void post(const ZtPost& p);
  const ZtPropertyHash& stats() const { return m_stats; }
  const ZtString& buffer() const { return m_buffer; }

  // The only sender whose messages are taken.
  const ZtAddress& supervisor() const { return m_supervisor; }
  void supervisor(const ZtAddress& address) { m_supervisor = address; }

 private:
  ZtPost m_post;
  ZtPropertyHash m_stats;
  ZtString m_buffer;
  ZtAddress m_supervisor;
};

#endif
