// Keeps exceptions inside the library: an export runs its body through
// guarded(), and a failure to get memory (or any other exception) becomes
// SQL_ERROR for the host instead of crossing the C boundary.
#pragma once

#include "mrxodbc.h"
#include "platform/platform.h"

// Marks the frame of an export that may read or write the host's record
// variables (see platform::HostCallFrame): the host's stack ends above the
// export's saved frame pointer and return address.
#define MRXODBC_HOST_CALL()                                                                        \
    const ::mrx::platform::HostCallFrame mrxodbcHostCall_(                                         \
        static_cast<const char *>(__builtin_frame_address(0)) + 2 * sizeof(void *))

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
