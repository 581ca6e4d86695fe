// SPDX-License-Identifier: MIT
// Assertion helpers shared by the suites.
#pragma once

#include "foundation/CError.h"

#include <gtest/gtest.h>

namespace hm::test {

// Runs f and returns the CError it throws; fails the test when it throws none.
template <typename F> CError expectCError(F&& f) {
    try {
        f();
    } catch (const CError& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "threw something else: " << e.what();
        return CError::unknownError("other");
    }
    ADD_FAILURE() << "no CError thrown";
    return CError::unknownError("none");
}

} // namespace hm::test
