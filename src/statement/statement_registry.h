// The statement registry: which host variable holds which thread's statement
// on which connection. Every change happens under the library lock.
#pragma once

#include "mrxodbc.h"

namespace mrx {

// Appends an entry for the record held in *owner. With the analysis switch on,
// first warns once for every entry that already names the same variable.
// Throws std::bad_alloc when the heap cannot supply the entry.
void registerStatement(HDBC hdbc, MXSTMT **owner);

// Removes the oldest entry whose variable currently holds stmt: 0, or -1 when
// none does.
int unregisterStatement(const MXSTMT *stmt);

// Discards every record the calling thread registered on hdbc: frees it and
// nulls the variable that holds it, and removes those entries.
void releaseConnectionStatements(HDBC hdbc);

} // namespace mrx
