#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace util {
class EventLoop;
}

namespace network {

// The addresses of a destination, or why there are none.
struct Addresses {
  std::vector<sockaddr_storage> list;
  // 0, or the getaddrinfo error (EAI_…) that left the list empty.
  int error = 0;
  // With EAI_SYSTEM: the system's errno.
  int systemError = 0;
};

// The destination's addresses by name, for the relays of every serving
// thread. An address written as one (IPv4 or IPv6) is taken as it is. A
// name is looked up with the system's resolver (getaddrinfo: hosts file,
// name servers, nsswitch), on threads of the lookup's own, so that no
// serving thread waits on a name server; found addresses are kept for a
// minute. Bounded whatever the name servers do: one lookup per name at a
// time (every relay that needs the name meanwhile waits for that one), and
// at most kMaxThreads lookups at once in the process (further names wait
// their turn). A lookup the name server never answers holds its thread
// until the resolver gives up, and nothing else: relays waiting on it end
// at their own deadlines.
class NameLookup {
 public:
  static constexpr int kMaxThreads = 4;

  // A wait for a lookup's outcome; dropping it (on the loop's thread)
  // means the outcome is no longer wanted.
  class Wait {
   public:
    virtual ~Wait();
  };

  // Only one, for the process; never destroyed (lookups may outlive
  // everything else).
  static NameLookup& instance();

  // The addresses of |host| at |port|, at once (true, |found| set) when
  // |host| is an address or the name's addresses are known, else false:
  // then |done| is called later, from |loop| (the calling thread's), with
  // the outcome, unless |wait| (set here) was dropped before.
  bool find(const std::string& host, uint16_t port, ::util::EventLoop& loop, Addresses& found,
            std::function<void(Addresses)> done, std::unique_ptr<Wait>& wait);

  // Lookups running now (their threads), for tests and figures.
  int running() const;

 private:
  NameLookup();
  struct Private;
  Private* d;
};

}  // namespace network
