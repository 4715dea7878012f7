// Statement lifecycle operations that other parts of the library call.
#pragma once

#include "mrxodbc.h"

namespace mrx {

// True for the results with which SqlFreeMXSTMT and SqlClose succeed.
inline bool releaseSucceeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

} // namespace mrx
