// Allocating, closing and releasing statements; dynamic cursors; the next
// result set.
#include "connection/connection_table.h"
#include "frame/dialogs.h"
#include "frame/error_record.h"
#include "frame/export_guard.h"
#include "frame/library_state.h"
#include "frame/trace_log.h"
#include "platform/platform.h"
#include "statement/statement_record.h"
#include "statement/statement_registry.h"

#include <new>

namespace mrx {

namespace {

SQLRETURN allocateStatement(HDBC *connVar, MXSTMT **stmtVar) {
    LibraryState &state = libraryState();
    {
        platform::LibraryLockGuard hold;
        HDBC hdbc = connVar != nullptr ? *connVar : findThreadConnection();

        reclaimRetiredStatement(stmtVar);
        MXSTMT *stmt = createStatementRecord();
        *stmtVar = stmt;
        if (stmt == nullptr) return SQL_ERROR;
        stmt->hdbc = hdbc;

        SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &stmt->hstmt);
        if (!succeeded(rc)) {
            // The record stays in the host's variable, unregistered, with
            // empty storage, so that freeing or closing it releases nothing.
            recordConnectionError(hdbc);
            if (state.errorDialogOn != 0) showErrorDialog();
            try {
                retireUnregisteredStatement(hdbc, stmtVar, stmt);
            } catch (const std::bad_alloc &) {
                // Without a node the record is the host's to keep.
            }
            return rc;
        }
        setStatementHandleAllocated(stmt, true);
        traceAllocation(stmt);
        try {
            registerStatement(hdbc, stmtVar);
        } catch (const std::bad_alloc &) {
            // No entry means no later disconnect would find the record: undo
            // the allocation rather than hand out a statement that leaks.
            SQLFreeHandle(SQL_HANDLE_STMT, stmt->hstmt);
            destroyStatementRecord(stmt);
            *stmtVar = nullptr;
            return SQL_ERROR;
        }
    }
    if (state.cursorDynamicOn.load() != 0 &&
        state.cursorDynamicThread.load() != platform::currentThreadId())
        SqlCursorDynamic(*stmtVar);
    return SQL_SUCCESS;
}

SQLRETURN freeStatement(MXSTMT *stmt) {
    traceRelease(stmt);
    releaseBindingStorage(stmt);
    SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_STMT, stmt->hstmt);
    if (succeeded(rc)) {
        // The driver no longer holds any of the statement's cells.
        setStatementHandleAllocated(stmt, false);
        discardDriverHeldStorage(stmt);
        platform::LibraryLockGuard hold;
        unregisterStatement(stmt);
    }
    return rc;
}

SQLRETURN closeStatement(MXSTMT *stmt) {
    releaseBindingStorage(stmt);
    SQLRETURN rc = SQLCloseCursor(stmt->hstmt);
    if (!succeeded(rc)) {
        recordStmtError(stmt);
        if (libraryState().errorDialogOn != 0) showErrorDialog();
        return rc;
    }
    return SQL_SUCCESS;
}

SQLRETURN makeCursorDynamic(MXSTMT *stmt) {
    if (libraryState().driverKind.load() != KIND_SQLSERVER) return SQL_SUCCESS;
    SQLRETURN rc = SQLSetStmtAttr(stmt->hstmt, SQL_ATTR_CURSOR_TYPE,
                                  reinterpret_cast<SQLPOINTER>(SQL_CURSOR_DYNAMIC), 0);
    if (!succeeded(rc)) recordStmtError(stmt);
    return rc;
}

} // namespace

} // namespace mrx

extern "C" {

SQLRETURN MRXODBC_CALL SqlAllocSt(HDBC *connVar, MXSTMT **stmtVar) {
    return mrx::guarded([&] { return mrx::allocateStatement(connVar, stmtVar); });
}

SQLRETURN MRXODBC_CALL SqlFreeMXSTMT(MXSTMT *stmt) {
    return mrx::guarded([&] { return mrx::freeStatement(stmt); });
}

SQLRETURN MRXODBC_CALL SqlClose(MXSTMT *stmt) {
    return mrx::guarded([&] { return mrx::closeStatement(stmt); });
}

SQLRETURN MRXODBC_CALL SqlCursorDynamic(MXSTMT *stmt) {
    return mrx::guarded([&] { return mrx::makeCursorDynamic(stmt); });
}

void MRXODBC_CALL SqlSetCursorDynamic(SQLUINTEGER threadId, SQLINTEGER on) {
    mrx::LibraryState &state = mrx::libraryState();
    state.cursorDynamicThread = static_cast<std::uint32_t>(threadId);
    state.cursorDynamicOn = on;
}

SQLRETURN MRXODBC_CALL SqlMoreResults(MXSTMT *stmt) { return SQLMoreResults(stmt->hstmt); }

} // extern "C"
