#ifndef FARM_REQUEST_H
#define FARM_REQUEST_H

#include <vector>

#include "common/messaging/ZtCaller.h"

class ZtMessage;

// Where a request came in: the supervisor's stream port, its datagram
// port (discovery), or the worker port of this host.
enum class FarmVia { Stream, Datagram, Worker };

// One request as ztfarm serves it: what was asked, where the answer goes,
// and who is asking.  Every served path receives it whole, from the
// router to the handler; nothing of it is kept once the request is
// answered, so that no request is ever served as the caller of another.
struct FarmRequest {
  int tag;
  ZtMessage& message;
  ZtMessage& answer;
  // Who is asking: learned where the connection was accepted (the
  // kernel's owner of a loopback socket, or the credential a secure
  // connection showed), never from what the caller wrote.
  const ZtCaller& caller;
  FarmVia via;
  // On the worker port, the uid of the job process asking as the kernel
  // told it; -1 elsewhere, or when it is not known.
  long long peer = -1;
  // The jobs the request names, resolved once by the router for the rows
  // whose requests name jobs (FarmRouter::Names): what the door judged is
  // what the handler acts on.
  std::vector<int> jobs;

  FarmRequest(int t, ZtMessage& m, ZtMessage& a, const ZtCaller& c, FarmVia v, long long p = -1)
      : tag(t), message(m), answer(a), caller(c), via(v), peer(p) {}
  FarmRequest(const FarmRequest&) = delete;
  FarmRequest& operator=(const FarmRequest&) = delete;
};

#endif
