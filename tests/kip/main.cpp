#include <QCoreApplication>

#include <gtest/gtest.h>

// The server-layer tests need an application object for Qt's event
// dispatchers and sockets.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
