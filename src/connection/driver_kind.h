// Classification of the driver named in a connection string.
#pragma once

#include "frame/library_state.h"

namespace mrx {

// The kind of the driver named after the first "DRIVER" and its "=", up to
// the next ";" (or the end of the string), compared whole and case-sensitive.
// Any other name, and a string without such an entry, gives KIND_ORACLE.
DriverKind classifyDriver(const char *connectString);

} // namespace mrx
