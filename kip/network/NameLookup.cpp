/*
 * Resolves host names without blocking the serving threads. find answers at once for a literal
 * address or an unexpired cached entry. Otherwise it adds a Waiter to the name's Entry, hands the
 * caller a WaitFor, and queues the name if no lookup is pending. startThreads starts detached
 * threads, up to kMaxThreads. Each thread's run loop calls getaddrinfo, stores the result under
 * the mutex, posts every live waiter's callback to that waiter's loop with its own port set, and
 * then takes the next queued name.
 */
#include "network/NameLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "util/EventLoop.h"

namespace network {

namespace {

// Found addresses are used again for this long.
constexpr int64_t kKeepMs = 60 * 1000;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void setPort(sockaddr_storage& address, uint16_t port) {
  // Other families are left untouched; the port is stored in network byte order.
  if (address.ss_family == AF_INET)
    reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
  else if (address.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
}

// |host| as an address, when it is written as one (an IPv6 address with or
// without brackets).
bool literalAddress(const std::string& host, sockaddr_storage& address) {
  // Zeroed first, so the port stays 0 until setPort sets it.
  std::memset(&address, 0, sizeof address);
  auto& v4 = reinterpret_cast<sockaddr_in&>(address);
  if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return true;
  }
  std::string bare = host;
  // Brackets are stripped only when both are present around something: "[::1]" becomes "::1",
  // while "[]" stays as it is and fails.
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
  if (inet_pton(AF_INET6, bare.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    return true;
  }
  return false;
}

Addresses lookUp(const std::string& host) {
  Addresses found;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // No service is given, so the addresses carry no port; setPort adds each waiter's port later.
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    found.error = rc;
    // errno is read at once so the cause behind EAI_SYSTEM is kept.
    found.systemError = rc == EAI_SYSTEM ? errno : 0;
    return found;
  }
  for (addrinfo* a = list; a; a = a->ai_next) {
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
        a->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    sockaddr_storage address{};
    std::memcpy(&address, a->ai_addr, a->ai_addrlen);
    found.list.push_back(address);
  }
  ::freeaddrinfo(list);
  // A lookup with no usable address still reports an error, so an empty list always comes with
  // one.
  if (found.list.empty()) found.error = EAI_NONAME;
  return found;
}

}  // namespace

NameLookup::Wait::~Wait() = default;

struct NameLookup::Private {
  struct Waiter {
    ::util::EventLoop* loop = nullptr;
    uint16_t port = 0;
    std::function<void(Addresses)> done;
    // Set on the waiter's loop thread when the outcome is no longer wanted.
    std::atomic<bool> gone{false};
  };
  struct Entry {
    Addresses addresses;      // the last found, valid until |keptUntil|
    int64_t keptUntil = 0;
    bool pending = false;     // a lookup runs or waits for a thread
    std::vector<std::shared_ptr<Waiter>> waiters;
  };

  mutable std::mutex mutex;
  std::map<std::string, Entry> entries;  // guarded by |mutex|
  std::deque<std::string> queue;         // names waiting for a thread
  int threads = 0;                       // lookups running

  // Starts a thread for the next name waiting, if the bound allows.
  void startThreads() {
    // Each thread is counted before it starts, and run decrements the count only when the queue is
    // empty, so threads never exceeds kMaxThreads.
    while (threads < kMaxThreads && !queue.empty()) {
      std::string host = std::move(queue.front());
      queue.pop_front();
      ++threads;
      // Capturing this is fine because instance() never destroys the object.
      std::thread([this, host]() mutable { run(std::move(host)); }).detach();
    }
  }

  void run(std::string host) {
    pthread_setname_np(pthread_self(), "kip-lookup");
    for (;;) {
      Addresses found = lookUp(host);
      // The lock is held from here through the queue check, so a name that find queues meanwhile
      // is either picked up by this loop or gets a new thread.
      std::lock_guard<std::mutex> lock(mutex);
      Entry& entry = entries[host];
      entry.pending = false;
      // A failed lookup keeps the earlier addresses and expiry; waiters still receive the failure.
      if (found.error == 0) {
        entry.addresses = found;
        entry.keptUntil = nowMs() + kKeepMs;
      }
      // Posted under the lock: a waiter still here keeps its loop alive
      // until it is dropped, which takes the lock.
      for (const std::shared_ptr<Waiter>& waiter : entry.waiters) {
        if (waiter->gone.load()) continue;
        // Each waiter gets its own copy with its port: callers on ports 80 and 443 share one
        // lookup.
        Addresses forWaiter = found;
        for (sockaddr_storage& address : forWaiter.list) setPort(address, waiter->port);
        waiter->loop->post([waiter, forWaiter]() mutable {
          if (waiter->gone.load() || !waiter->done) return;
          // The callback is moved out and cleared so it runs at most once, even if posted twice.
          std::function<void(Addresses)> done = std::move(waiter->done);
          waiter->done = nullptr;
          done(std::move(forWaiter));
        });
      }
      entry.waiters.clear();
      if (queue.empty()) {
        --threads;
        return;
      }
      host = std::move(queue.front());
      queue.pop_front();
    }
  }
};

namespace {

class WaitFor final : public NameLookup::Wait {
 public:
  WaitFor(std::mutex& mutex, std::shared_ptr<void> keep, std::atomic<bool>& gone)
      : m_mutex(mutex), m_keep(std::move(keep)), m_gone(gone) {}
  // Setting gone under the lookup mutex orders it with run's loop: run either skips this waiter or
  // posts a task that will then see gone.
  ~WaitFor() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gone.store(true);
  }

 private:
  std::mutex& m_mutex;
  // Keeps the Waiter alive while the wait exists, so m_gone stays a valid reference.
  std::shared_ptr<void> m_keep;
  std::atomic<bool>& m_gone;
};

}  // namespace

NameLookup::NameLookup() : d(new Private) {}

NameLookup& NameLookup::instance() {
  static NameLookup* const lookup = new NameLookup;  // never destroyed
  return *lookup;
}

int NameLookup::running() const {
  std::lock_guard<std::mutex> lock(d->mutex);
  return d->threads;
}

bool NameLookup::find(const std::string& host, uint16_t port, ::util::EventLoop& loop,
                      Addresses& found, std::function<void(Addresses)> done,
                      std::unique_ptr<Wait>& wait) {
  sockaddr_storage literal;
  if (literalAddress(host, literal)) {
    setPort(literal, port);
    found.list.assign(1, literal);
    found.error = 0;
    return true;
  }
  std::lock_guard<std::mutex> lock(d->mutex);
  Private::Entry& entry = d->entries[host];
  // A cached entry is used only while it is non-empty and unexpired; otherwise a new lookup
  // starts.
  if (!entry.addresses.list.empty() && nowMs() < entry.keptUntil) {
    found = entry.addresses;
    for (sockaddr_storage& address : found.list) setPort(address, port);
    return true;
  }
  auto waiter = std::make_shared<Private::Waiter>();
  waiter->loop = &loop;
  waiter->port = port;
  waiter->done = std::move(done);
  // Waiters that went are dropped as others come, so a long outage keeps
  // no list of them.
  auto& waiters = entry.waiters;
  for (size_t i = 0; i < waiters.size();) {
    if (waiters[i]->gone.load()) {
      waiters[i] = std::move(waiters.back());
      waiters.pop_back();
    } else {
      ++i;
    }
  }
  waiters.push_back(waiter);
  wait.reset(new WaitFor(d->mutex, waiter, waiter->gone));
  // Only one lookup runs per name; later callers join the pending one's waiters.
  if (!entry.pending) {
    entry.pending = true;
    d->queue.push_back(host);
    d->startThreads();
  }
  return false;
}

}  // namespace network
