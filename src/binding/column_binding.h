// Column binding: the step every SqlBC export shares.
#pragma once

#include "mrxodbc.h"

namespace mrx {

// Binds the statement's next column (colCount + 1) to target with the given C
// type and buffer length, through a library-owned indicator cell set to 0.
// colBound becomes 1 and the entry is appended before SQLBindCol is called,
// and stays when the driver refuses the bind, which is then recorded in the
// error record. Returns 0 for SQL_SUCCESS and SQL_SUCCESS_WITH_INFO,
// otherwise the driver's code. Throws std::bad_alloc, leaving the record as it
// was apart from colBound, when the heap cannot hold the entry.
SQLRETURN bindColumn(MXSTMT *stmt, SQLSMALLINT cType, SQLPOINTER target, SQLINTEGER bufferLength);

} // namespace mrx
