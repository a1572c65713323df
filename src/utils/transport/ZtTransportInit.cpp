/*
 * Runs the transport layer's one-time process start-up: the first call of zt_transport_init()
 * looks up the protocol numbers and ignores SIGPIPE under std::call_once, and the atomic flag lets
 * later calls return without touching the once flag.
 */
#include "utils/transport/ZtTransportInit.h"

#include <netdb.h>
#include <signal.h>

#include <atomic>
#include <mutex>

namespace {

// Set up once per process, whichever thread makes the first connection.
std::once_flag g_once;
std::atomic<bool> g_init{false};
int g_tcpid = 0;
int g_udpid = 0;
std::atomic<int> g_lookups{0};

int protocolNumber(const char* name, int fallback) {
  ++g_lookups;
  struct protoent entry;
  struct protoent* found = nullptr;
  char buffer[1024];
  // An error or a missing entry both give the fallback, so "tcp" without an entry still yields 6.
  if (getprotobyname_r(name, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
    return fallback;
  return found->p_proto;
}

}  // namespace

void zt_transport_init() {
  if (g_init) return;
  std::call_once(g_once, [] {
    g_udpid = protocolNumber("udp", 17);
    g_tcpid = protocolNumber("tcp", 6);
    signal(SIGPIPE, SIG_IGN);
    // Stored last, so a thread that reads it true also sees both protocol numbers.
    g_init = true;
  });
}

bool zt_transport_initialised() { return g_init; }
int zt_transport_tcpid() { return g_tcpid; }
int zt_transport_udpid() { return g_udpid; }

int zt_transport_protocol_lookups() { return g_lookups; }
