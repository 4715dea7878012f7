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
// none does. The removed entry moves to the retired list with the record: the
// record must stay readable for the host, and the retired list lets it be
// freed when its connection is disconnected, or earlier once the host's
// variable is given a new record (see below), instead of never.
int unregisterStatement(MXSTMT *stmt);

// Keeps a record that was never registered (its handle allocation failed)
// on the retired list, for the same reason. Throws std::bad_alloc.
void retireUnregisteredStatement(HDBC hdbc, MXSTMT **owner, MXSTMT *stmt);

// The host is about to store a new record into *owner: the retired record the
// variable still holds can no longer be reached through it and is freed.
void reclaimRetiredStatement(MXSTMT **owner);

// After hdbc was disconnected: the driver manager has freed every statement
// handle on it, also those of other threads' records, which stay registered.
void forgetConnectionStatementHandles(HDBC hdbc);

// Discards every record the calling thread registered on hdbc: frees it and
// nulls the variable that holds it, and removes those entries. The thread's
// retired records on hdbc are freed too, their variables left alone.
void releaseConnectionStatements(HDBC hdbc);

} // namespace mrx
