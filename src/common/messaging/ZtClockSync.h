#ifndef ZT_CLOCK_SYNC_H
#define ZT_CLOCK_SYNC_H

// The clock synchronisation itself is ZtTime::syncToServer (declared with
// ZtTime); this is its arithmetic.

// The offset of the supervisor's clock to the local one, from the local
// clock before (t0) and after (t1) an exchange and the supervisor's clock
// read during it (server), all in library seconds: server minus the middle
// of the exchange, server - t0 - (t1 - t0) / 2, in 32 bits with wrapping
// sums and a division that truncates toward zero.
int zt_clock_offset(int t0, int t1, int server);

class ZtClient;
class ZtString;

// ZtTime::syncToServer through a client the caller has aimed: asks the
// supervisor for its time (first host when it is not null, then as the
// client finds the supervisor) and settles the process-wide offset.
void zt_clock_sync(ZtClient& client, const ZtString* host);

#endif
