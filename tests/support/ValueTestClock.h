#ifndef VALUE_TEST_CLOCK_H
#define VALUE_TEST_CLOCK_H

#include <gtest/gtest.h>
#include <time.h>

#include "common/values/ZtTime.h"

// Runs step with the library's current time (ZtTime::setToNow) at t library
// seconds, set through the library's own clock offset.  When the local
// clock passed into another second meanwhile, the step is run again, so
// that every reading inside it sees exactly t; a step must therefore build
// again whatever it consumes.
template <class Step>
void atTime(int t, Step step) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    time_t before = time(nullptr);
    ZtTime::syncToDatabase(ZtTime(t));
    ZtTime now;
    now.setToNow();
    ASSERT_EQ(now.value(), t) << "the clock offset cannot be set (reference clock?)";
    step();
    if (time(nullptr) == before) return;
  }
  ADD_FAILURE() << "the local clock would not stand still for one step";
}

#endif
