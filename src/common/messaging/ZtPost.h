#ifndef ZT_POST_H
#define ZT_POST_H

#include "common/job/ZtCallback.h"
#include "utils/base/ZtString.h"
#include "utils/net/ZtAddress.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"

// A waiting process's subscription to a trigger (record type 133, XML
// "post"): the job id of the process, an id, the address and port on which
// it listens for the notification, and the trigger text.
//
// Record form, in this order: pid (tag 2, int; XML "pid"), id (1, int;
// "id"), port (4, int; "port"), triggers (5, string; "triggers"), address
// (3, address; "address").
class ZtPost : public ZtPack {
 public:
  // pid, id and port -1, empty triggers, a blank address.
  ZtPost();
  ZtPost(const ZtPost& other);
  ZtPost& operator=(const ZtPost& other);
  ~ZtPost() override;
  // Every field.
  void copy(const ZtPost& other);

  ZT_RECORD(Post)

  int pid() const { return m_pid; }
  void pid(int v) { m_pid = v; }
  int id() const { return m_id; }
  void id(int v) { m_id = v; }
  int port() const { return m_port; }
  void port(int v) { m_port = v; }
  const ZtString& triggers() const { return m_triggers; }
  void triggers(const ZtString& v) { m_triggers = v; }
  // The trigger text from n bytes at p (empty for a null p or n <= 0).
  void triggers(const char* p, int n);
  ZtAddress& address() { return m_address; }
  const ZtAddress& address() const { return m_address; }
  void address(const ZtAddress& v) { m_address = v; }

  // The callback that notifies this process: job id pid, the trigger text,
  // language "post" and the code "<address>:<port>" (dotted quad, decimal
  // port); every other field as in a new callback.
  ZtCallback callback() const;

  ZT_PACK_FIELDS(ZtPost, ZtPack)

 private:
  int m_pid;
  int m_id;
  int m_port;
  ZtString m_triggers;
  ZtAddress m_address;
};

// The posts that a waiting process registers (record type 134, XML
// "post_list"): the count under tag 1, one nested post per element under
// tag 10 in list order; XML: one "item" element each.  Clearing or
// destroying the list deletes its posts.
ZT_RECORD_LIST(PostList, ZtPost)

#endif
