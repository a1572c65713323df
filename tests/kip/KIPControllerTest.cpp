#include <QObject>

#include <gtest/gtest.h>

#include <stdexcept>

#include "network/KIPController.h"

// Apart from the other test files compiled in the same batch.
namespace kip_controller_test {

namespace {

TEST(KIPController, RefusesAnEmptyServer) {
  QObject owner;
  try {
    new network::KIPController(QString(), 443, &owner);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "A server address was not provided.");
  }
  EXPECT_TRUE(owner.children().isEmpty());
}

}  // namespace

}  // namespace kip_controller_test
