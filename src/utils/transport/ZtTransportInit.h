#ifndef ZT_TRANSPORT_INIT_H
#define ZT_TRANSPORT_INIT_H

// The transport layer's process statics and their one-time start-up.  The
// connection class's static init() forwards here, and every connection and
// server constructor and the API's identity functions call it first.

// On the first call: looks up "udp" and "tcp" in the protocol database
// (17 and 6 when there is no entry), marks the statics as set and ignores
// the broken-pipe signal, so that a write to a closed socket fails with an
// error instead of ending the process.  Later calls return at once.
void zt_transport_init();

// Whether zt_transport_init() has run in this process.
bool zt_transport_initialised();
// The protocol numbers found by zt_transport_init(); 0 before it ran.
int zt_transport_tcpid();
int zt_transport_udpid();

// How often the start-up has queried the protocol database in this process
// (for the library's tests).
int zt_transport_protocol_lookups();

#endif
