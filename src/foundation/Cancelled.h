// SPDX-License-Identifier: MIT
// What a cancelled job throws. A cancelled job has not failed: nothing renders this as an error text, and the
// code that owns the job ends it quietly.
#pragma once

#include <exception>

namespace hm {

class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

} // namespace hm
