#pragma once
// The wire::Error that a call throws, for tests that check its kind, number and text.

#include <gtest/gtest.h>

#include "db/wire/errors.h"

namespace wiretest {

// A call that throws nothing fails the test and yields an empty Server error.
template <typename F>
wire::Error errorOf(F&& call) {
    try {
        call();
    } catch (const wire::Error& e) {
        return e;
    }
    ADD_FAILURE() << "no wire::Error thrown";
    return wire::Error(wire::ErrorKind::Server, 0, "");
}

}  // namespace wiretest
