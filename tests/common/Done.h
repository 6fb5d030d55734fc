// A failure value as a test's assertion: ASSERT_TRUE(Done(fleet.Listen())) says the failure's
// text when it is not done.
#pragma once

#include <gtest/gtest.h>

#include "base/Failure.h"

namespace tarnel {

inline testing::AssertionResult Done(const Expected<void>& done) {
    if (done) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << Text(done.error()).toStdString();
}

}  // namespace tarnel
