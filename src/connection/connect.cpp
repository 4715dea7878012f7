// Connecting and disconnecting, the environment, and the handle accessors.
#include "connection/connection_table.h"
#include "connection/driver_kind.h"
#include "frame/configuration.h"
#include "frame/error_record.h"
#include "frame/export_guard.h"
#include "frame/library_state.h"
#include "platform/platform.h"
#include "statement/statement_registry.h"

namespace mrx {

namespace {

constexpr SQLUINTEGER kConnectionTimeoutSeconds = 5;

// Initialisation, driver kind and environment, shared by every connecting
// thread and therefore done one thread at a time.
SQLRETURN prepareEnvironment(const char *connectString) {
    std::lock_guard<std::mutex> hold(connectLock());
    LibraryState &state = libraryState();
    initializeLibrary();
    state.driverKind = classifyDriver(connectString);
    if (state.henv.load() != nullptr) return SQL_SUCCESS;

    SQLHENV henv = SQL_NULL_HENV;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &henv);
    if (!succeeded(rc)) {
        recordAllHandles(nullptr, nullptr, nullptr);
        return rc;
    }
    SQLSetEnvAttr(henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    state.henv = henv;
    return SQL_SUCCESS;
}

SQLRETURN allocateConnection(SQLHDBC *hdbc) {
    HENV henv = libraryState().henv.load();
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, henv, hdbc);
    if (!succeeded(rc)) recordAllHandles(henv, nullptr, nullptr);
    return rc;
}

// Connects an allocated handle: timeout, driver connect, autocommit off.
SQLRETURN connectHandle(SQLHDBC hdbc, const char *connectString, bool threadMode) {
    SQLRETURN rc = SQLSetConnectAttr(hdbc, SQL_ATTR_CONNECTION_TIMEOUT,
                                     reinterpret_cast<SQLPOINTER>(kConnectionTimeoutSeconds), 0);
    if (!succeeded(rc)) {
        recordConnectionError(hdbc);
        // The handle cannot be used, so its slot is free for the next try.
        if (threadMode) releaseConnection(hdbc);
        return rc;
    }

    SQLCHAR completed[1024];
    SQLSMALLINT completedLength = 0;
    rc = SQLDriverConnect(hdbc, nullptr,
                          reinterpret_cast<SQLCHAR *>(const_cast<char *>(connectString)), SQL_NTS,
                          completed, sizeof completed, &completedLength, SQL_DRIVER_NOPROMPT);
    if (!succeeded(rc)) {
        recordConnectionError(hdbc);
        if (threadMode) releaseConnection(hdbc);
        return rc;
    }

    rc = SQLSetConnectAttr(hdbc, SQL_ATTR_AUTOCOMMIT,
                           reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    if (!succeeded(rc)) {
        recordConnectionError(hdbc);
        return rc;
    }
    return SQL_SUCCESS;
}

SQLRETURN connect(HDBC *connVar, const char *connectString) {
    SQLRETURN rc = prepareEnvironment(connectString);
    if (!succeeded(rc)) return rc;

    SQLHDBC hdbc = SQL_NULL_HDBC;
    if (connVar != nullptr) {
        rc = allocateConnection(&hdbc);
        if (!succeeded(rc)) return rc;
        *connVar = hdbc;
        return connectHandle(hdbc, connectString, false);
    }

    // A thread has one thread connection: its earlier one is committed and
    // ended first.
    if (findThreadConnection() != nullptr) {
        rc = SqlCommit(nullptr);
        if (rc != SQL_SUCCESS) return rc;
        rc = SqlDisconnect(nullptr);
        if (rc != SQL_SUCCESS) return rc;
    }
    rc = allocateConnection(&hdbc);
    if (!succeeded(rc)) return rc;
    bool registered;
    {
        std::lock_guard<std::mutex> hold(connectLock());
        registered = registerConnection(hdbc);
    }
    if (!registered) {
        // All ten slots are taken: a connection no later call could reach is
        // not made at all.
        SQLFreeHandle(SQL_HANDLE_DBC, hdbc);
        recordAllHandles(libraryState().henv.load(), nullptr, nullptr);
        return SQL_ERROR;
    }
    return connectHandle(hdbc, connectString, true);
}

SQLRETURN disconnect(HDBC *connVar) {
    platform::LibraryLockGuard hold;
    HDBC hdbc = connVar != nullptr ? *connVar : findThreadConnection();
    releaseConnectionStatements(hdbc);

    SQLRETURN rc = SQLDisconnect(hdbc);
    if (!succeeded(rc)) {
        recordConnectionError(hdbc);
        return rc;
    }
    forgetConnectionStatementHandles(hdbc);
    rc = SQLFreeHandle(SQL_HANDLE_DBC, hdbc);
    if (!succeeded(rc)) {
        recordConnectionError(hdbc);
        return rc;
    }
    if (connVar == nullptr) releaseConnection(hdbc);
    return SQL_SUCCESS;
}

SQLRETURN freeEnvironment() {
    LibraryState &state = libraryState();
    SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_ENV, state.henv.load());
    if (!succeeded(rc)) {
        recordEnvironmentError();
        return rc;
    }
    state.henv = nullptr;
    return SQL_SUCCESS;
}

} // namespace

} // namespace mrx

extern "C" {

SQLRETURN MRXODBC_CALL SqlConnect(HDBC *connVar, const char *connectString) {
    return mrx::guarded([&] { return mrx::connect(connVar, connectString); });
}

SQLRETURN MRXODBC_CALL SqlDisconnect(HDBC *connVar) {
    return mrx::guarded([&] { return mrx::disconnect(connVar); });
}

SQLRETURN MRXODBC_CALL SqlFreeEnv(void) {
    return mrx::guarded([] { return mrx::freeEnvironment(); });
}

HENV MRXODBC_CALL SqlGetHENV(void) { return mrx::libraryState().henv.load(); }

HDBC MRXODBC_CALL SqlGetHDBC(void) { return mrx::findThreadConnection(); }

} // extern "C"
