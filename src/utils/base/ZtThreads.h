#ifndef ZT_THREADS_H
#define ZT_THREADS_H

// What the library allows from several threads, said once for all of it.
// This header declares nothing; the other headers refer to it.
//
// Objects: every object (record, list, hash, string, connection, server,
// client, daemon, package, expression, regular expression) is used by one
// thread at a time.  Two threads may each use objects of their own at the
// same time; one object is never used by two threads at once, and nothing
// in an object is locked.  An object may be handed from one thread to
// another when the first has finished with it.
//
// Safe from any number of threads at once, because each keeps its state
// per thread or shares it safely:
//   - the memory pool (ZtPool): per-thread lists; a block may be released
//     on any thread;
//   - the encoding state of records (ZtPack) and compression (ZtCompress):
//     per thread;
//   - making connections: the one-time transport set-up, connection ids and
//     reading the message size limit; making unique file names (ZtFile);
//   - the debug stream: a message written between ZtDebug::lock() and
//     ZtDebug::unlock() is written whole, messages of two threads do not
//     mix.
//
// The public API's calls: each thread's calls run on the session it has
// bound (api/ZtSession.h: the supervisor, the time-out, the last error), so
// threads that each bind a session of their own may make calls at once.
//
// One thread only: the process-wide settings and the public API's state.
// They are set and read by one thread (as a rule, the one that calls the
// zt... functions), or set before other threads start:
//   - the API's state: the standard session (zterror() (_zt_api_error), the
//     supervisor override, the time-out) of the threads that bind none, the
//     debug-submission file and log path, the job process's assignment and
//     development mode (api/ZtApi.h, api/ZtApiJob.h);
//   - the debug stream's file name, mode and verbosity;
//   - ZtTime's process-wide clock offset and reference;
//   - ZtConnection::maxMessageSize(int) (setting the limit);
//   - the test seams (the release and pause hooks).
//
// Threads of the library's own: only a daemon asked for readers
// (ZtDaemon::readers) starts any; they receive and decode its requests and
// encode and send its answers, each connection on one thread at a time,
// while the daemon's loop and handler stay on the thread that runs it.

#endif
