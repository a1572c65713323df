#include <QCoreApplication>

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer: Qt 6 starts a child process (kip, curl) through a
// fork whose child runs on a stack of its own until it calls exec, which
// the tool takes for a thread started after a fork in a process with
// threads, and ends the child. The child only calls exec.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

// The server-layer tests need an application object for Qt's event
// dispatchers and sockets.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
