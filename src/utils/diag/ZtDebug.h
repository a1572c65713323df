#ifndef ZT_DEBUG_H
#define ZT_DEBUG_H

#include <ctime>

#include "utils/base/ZtString.h"

class ZtStringList;

// The categories the library itself writes under, as bits of
// zt_debug_verb() (the flag words "error", "warning" and "info").
namespace ZtDebugCategory {
constexpr int Error = 0x2000;
constexpr int Warning = 0x4000;
constexpr int Info = 0x100000;
}  // namespace ZtDebugCategory

// The library's diagnostic stream.  There is one process-wide object
// (zt_debug_obj()) and one process-wide output stream shared by every
// ZtDebug object.  A caller tests its category bit against zt_debug_verb()
// before it writes:
//
//   if (zt_debug_verb() & 0x2000) {
//     ZtDebug& d = zt_debug_obj();
//     d.lock();
//     d.mark() << "ERROR: " << text << "\n";
//     d.unlock();
//   }
//
// Output goes to standard output until a file name is set.  In mode 0 the
// text is appended to the file itself; in mode 1 to name.N, where N (0 to 52)
// is the local day of the year divided by 7.  The file is opened at the
// first write after unlock() and closed by unlock(), so every message
// reopens it (a deleted file is created again, the week is computed per
// message).  A file that cannot be opened swallows the text.
//
// Threads (see utils/base/ZtThreads.h): the file name, mode and verbosity
// are set by one thread; any thread may write a message between lock() and
// unlock(), and messages of different threads do not mix.
class ZtDebug {
 public:
  ZtDebug();
  virtual ~ZtDebug();

  // The file name (copied) and the mode; both take effect at the next
  // opening, an open stream stays in use until unlock().
  void filename(const ZtString& name);
  void mode(int mode);
  int mode() const;

  // lock() takes the process-wide debug lock (again, on the thread that
  // holds it), so that one message is written whole.  unlock() flushes and
  // closes the open output stream, so that the message written since
  // lock() is in its file, and then gives up one lock() of this thread (an
  // unlock() without a lock() only flushes).
  void lock();
  void unlock();

  // Writes "[Mon D, YYYY H:MM:SS] host[pid]: " from the local time of the
  // call; writes nothing when the local time cannot be determined.
  ZtDebug& mark();

  // Each writes its value to the current output and returns the object.
  // A null text writes nothing; a float is written with at most six
  // significant digits.
  ZtDebug& operator<<(const char* text);
  ZtDebug& operator<<(const ZtString& text);
  ZtDebug& operator<<(char c);
  ZtDebug& operator<<(int n);
  ZtDebug& operator<<(unsigned int n);
  ZtDebug& operator<<(long long n);
  ZtDebug& operator<<(float x);

  // The mark that mark() writes for the moment `when` (empty when the local
  // time of `when` cannot be determined).
  static ZtString markText(time_t when);
  // The week-numbered file name that mode 1 writes to at the moment `when`:
  // base + "." + (local day of the year / 7).
  static ZtString weekFileName(const ZtString& base, time_t when);

 private:
  ZtString m_filename;
  int m_mode;
};

// The process-wide debug stream; lives until process exit.
ZtDebug& zt_debug_obj();

// The verbosity mask: initially 0xffffefff (every category but 0x1000).
int zt_debug_verb();
void zt_debug_verbosity(int mask);

// Sets the mode, then the file name, of the process-wide object.
void zt_debug_filename(const ZtString& name, int mode);

// A receiver of the messages that would go to standard output (no file
// named): when set, each message is handed to sink(message, context)
// instead, whole: the text written from a thread's outermost lock() to its
// unlock() (text written outside lock() goes with that thread's next
// unlock()).  The sink runs on the writing thread with the debug lock held
// and must not write to the debug stream.  A null sink sends messages to
// standard output again.  Set by one thread, as the file name is.  A
// program whose standard output is its answer (a command line that prints
// JSON) sends the library's lines elsewhere through a sink, as one that
// logs them does.
using ZtDebugSink = void (*)(const ZtString& message, void* context);
void zt_debug_sink(ZtDebugSink sink, void* context);

// The filter every sink of a client wants, between the stream and the
// sink.  A connect that the peer refused at once writes two messages,
// "connect() host[H] port[P] timed out" and then its cause,
// "connect() host[H] port[P] failed: <why>" (each after the mark, when
// there is one); nothing waited, so the first is dropped.  A "timed out"
// message is held until the next message tells which it was; flush()
// passes on one still held.  Every other message goes on at once, as it
// came.  Installed with
//
//   static ZtDebugFilter filter(mySink, myContext);
//   zt_debug_sink(ZtDebugFilter::sink, &filter);
//
// The filter must outlive its installation (a process-wide one is never
// destroyed, so that messages written at exit still find it).
class ZtDebugFilter {
 public:
  ZtDebugFilter(ZtDebugSink out, void* context) : m_out(out), m_context(context) {}
  ZtDebugFilter(const ZtDebugFilter&) = delete;
  ZtDebugFilter& operator=(const ZtDebugFilter&) = delete;

  // The sink to install, with the filter as its context.
  static void sink(const ZtString& message, void* filter);
  // Passes on a message still held (under the debug lock, as the sink
  // runs): at exit, and before a program writes its own line about what
  // the held message told.
  void flush();

  // True when `message` is such a "timed out" line and `next` its cause.
  static bool refusedAtOnce(const ZtString& message, const ZtString& next);

 private:
  void take(const ZtString& message);

  ZtDebugSink m_out;
  void* m_context;
  ZtString m_held;
  bool m_holding = false;
};

// Appends base + "." + n to `list` for every n from 0 to 52 (ascending) for
// which such a regular file exists.  The list is not cleared first.
void zt_debug_logfiles(const ZtString& base, ZtStringList& list);

#endif
