// Keeps exceptions inside the library: an export runs its body through
// guarded(), and a failure to get memory (or any other exception) becomes
// SQL_ERROR for the host instead of crossing the C boundary.
#pragma once

#include "mrxodbc.h"

namespace mrx {

template <typename Body> SQLRETURN guarded(Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return SQL_ERROR;
    }
}

// For exports that return nothing: the body's exception is dropped.
template <typename Body> void guardedVoid(Body &&body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

} // namespace mrx
