// Lines of the trace log. The formatting functions give each line as the
// library writes it (ending in "\n"); writeTraceLine stores it with a CR LF
// line end, in one write, and flushes at once.
#pragma once

#include "mrxodbc.h"

#include <string>

namespace mrx {

// "[driver][tag][operation]\n", or with the SQL text when sqlText is not null
// "[driver][tag][operation] text\n".
std::string formatStatementLine(const char *driverName, const char *tag, const char *operation,
                                const char *sqlText);

// "(●Alloc●)  [HSTMT : h] [MXSTMT : r]\n", handle and record in lower-case hex.
std::string formatAllocationLine(HSTMT hstmt, const MXSTMT *stmt);

// "(★Free ★)  [HSTMT : h] [MXStmt : r]\n".
std::string formatReleaseLine(HSTMT hstmt, const MXSTMT *stmt);

// Writes a line to the open trace log; nothing happens when none is open.
void writeTraceLine(const std::string &line);

// The statement line of SqlSelect, SqlExec and SqlPrepare (with their SQL
// text under the debug switch) and of SqlExecute (sqlText null): written when
// the tag is not null, a trace switch is on and the trace log is open.
void traceStatement(const char *operation, const char *tag, const char *sqlText);

// The allocation and release lines, written under the analysis switch while
// the trace log is open.
void traceAllocation(const MXSTMT *stmt);
void traceRelease(const MXSTMT *stmt);

} // namespace mrx
