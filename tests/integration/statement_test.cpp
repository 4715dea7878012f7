// Statements against real drivers: SQLite3 under the Oracle names, psqlODBC
// under its own name and as SQL Server, MariaDB's driver under its own name
// (an update that matches nothing succeeds there with a row count of 0, where
// the others answer SQL_NO_DATA from the execution). What the host sees:
// results, the error record, which statements are freed, and the registry.
#include "real_drivers.h"

#include "frame/library_state.h"
#include "statement/statement_registry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <thread>

namespace {

using testing_support::Database;
using testing_support::RawConnection;
using testing_support::RealDriverTest;

class StatementTest : public RealDriverTest, public ::testing::WithParamInterface<const char *> {
  protected:
    void SetUp() override {
        RealDriverTest::SetUp();
        MRXODBC_SKIP_UNLESS_AVAILABLE(GetParam());
        raw = std::make_unique<RawConnection>(connectString(GetParam()));
        ASSERT_TRUE(raw->connected());
        table = uniqueName("st");
        raw->exec("CREATE TABLE " + table + " (id INTEGER, name VARCHAR(20))");
        raw->exec("INSERT INTO " + table + " VALUES (1, 'one')");
        ASSERT_EQ(SqlConnect(nullptr, connectString(GetParam()).c_str()), SQL_SUCCESS)
            << testing_support::diagnostic(SQL_HANDLE_DBC, SqlERRHDBC());
    }
    void TearDown() override {
        if (raw) {
            SqlRollback(nullptr);
            SqlDisconnect(nullptr);
            raw->exec("DROP TABLE " + table);
            raw.reset();
        }
        RealDriverTest::TearDown();
    }

    bool sqlServerKind() const { return std::string(GetParam()) == "SQL Server"; }

    // The registry still lists the variable (its statement was not freed).
    static bool registered(MXSTMT **var) {
        for (const auto &entry : mrx::statementEntriesForTests())
            if (entry.registered && entry.owner == var) return true;
        return false;
    }

    // A statement on the thread's connection, in a variable of the fixture.
    void allocateStatement() {
        stmt = allocate();
        stmtVar = lastStmtVar();
    }

    std::unique_ptr<RawConnection> raw;
    std::string table;
    MXSTMT *stmt = nullptr;
    MXSTMT **stmtVar = nullptr;
};

TEST_P(StatementTest, ExecOfAnInsertFreesTheStatement) {
    allocateStatement();
    SQLRETURN rc = SqlExec(stmt, ("INSERT INTO " + table + " VALUES (2, 'two')").c_str(), "ins");
    if (sqlServerKind()) {
        // psqlODBC cannot report the dynamic function code: the failure of
        // that request is recorded and returned, and the statement is kept.
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(SqlERRHSTMT(), stmt->hstmt);
        EXPECT_TRUE(registered(stmtVar));
        SqlFreeMXSTMT(stmt);
    } else {
        EXPECT_EQ(rc, SQL_SUCCESS);
        EXPECT_FALSE(registered(stmtVar));
    }
    ASSERT_EQ(SqlCommit(nullptr), SQL_SUCCESS);
    EXPECT_EQ(raw->integer("SELECT COUNT(*) FROM " + table), 2);
}

TEST_P(StatementTest, ExecOfAnUpdateThatMatchesNothingGives100) {
    allocateStatement();
    EXPECT_EQ(SqlExec(stmt, ("UPDATE " + table + " SET name = 'x' WHERE id = 99").c_str(), nullptr),
              SQL_NO_DATA);
    EXPECT_FALSE(registered(stmtVar));
    EXPECT_EQ(SqlERRHSTMT(), nullptr);
}

TEST_P(StatementTest, AFailingExecIsRecordedAndNotFreed) {
    allocateStatement();
    SQLRETURN rc = SqlExec(stmt, "INSERT INTO no_such_table VALUES (1)", nullptr);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(SqlERRHSTMT(), stmt->hstmt);
    EXPECT_EQ(SqlERRHDBC(), nullptr);
    EXPECT_FALSE(testing_support::diagnostic(SQL_HANDLE_STMT, SqlERRHSTMT()).empty());
    EXPECT_TRUE(registered(stmtVar));
    EXPECT_EQ(SqlFreeMXSTMT(stmt), SQL_SUCCESS);
}

TEST_P(StatementTest, PreparedStatementRunsTwiceWithFreshNumbering) {
    allocateStatement();
    ASSERT_EQ(SqlPrepare(stmt, ("INSERT INTO " + table + " VALUES (?, ?)").c_str(), nullptr),
              SQL_SUCCESS);
    for (SQLINTEGER id : {10, 11}) {
        char name[20] = "row";
        ASSERT_EQ(SqlBPLong(stmt, &id, nullptr), SQL_SUCCESS);
        ASSERT_EQ(SqlBPChar(stmt, name, sizeof name, nullptr), SQL_SUCCESS);
        EXPECT_EQ(stmt->paramCount, 2); // numbered from 1 both times
        SQLRETURN rc = SqlExecute(stmt, nullptr);
        if (sqlServerKind()) {
            // The affected-row check fails: storage and flags are kept.
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(stmt->paramCount, 2);
            // The host releases them itself; no cursor is open, so the
            // close answers 24000 after releasing.
            SqlClose(stmt);
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS);
            EXPECT_EQ(stmt->paramCount, 0);
            EXPECT_EQ(stmt->paramBound, 0);
        }
    }
    ASSERT_EQ(SqlCommit(nullptr), SQL_SUCCESS);
    EXPECT_EQ(raw->integer("SELECT COUNT(*) FROM " + table + " WHERE name = 'row'"), 2);
    EXPECT_EQ(SqlFreeMXSTMT(stmt), SQL_SUCCESS);
}

TEST_P(StatementTest, SelectLeavesItsResultOpenAndCloseEndsIt) {
    allocateStatement();
    // No cursor yet: the driver manager refuses the close.
    EXPECT_EQ(SqlClose(stmt), SQL_ERROR);
    EXPECT_EQ(testing_support::sqlState(SQL_HANDLE_STMT, SqlERRHSTMT()), "24000");

    ASSERT_EQ(SqlSelect(stmt, ("SELECT id FROM " + table).c_str(), "sel"), SQL_SUCCESS);
    SQLINTEGER id = 0;
    SQLLEN indicator = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(stmt->hstmt, 1, SQL_C_SLONG, &id, 0, &indicator)));
    EXPECT_EQ(SQLFetch(stmt->hstmt), SQL_SUCCESS);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(SqlClose(stmt), SQL_SUCCESS);
    // Closed and ready to run again.
    ASSERT_EQ(SqlSelect(stmt, ("SELECT id FROM " + table).c_str(), nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt->hstmt), SQL_SUCCESS);
    EXPECT_EQ(SqlMoreResults(stmt), SQL_NO_DATA);
    EXPECT_EQ(SqlFreeMXSTMT(stmt), SQL_SUCCESS);
}

TEST_P(StatementTest, DynamicCursorOnlyForTheSqlServerKind) {
    allocateStatement();
    SQLULEN before = 99, after = 99;
    SQLGetStmtAttr(stmt->hstmt, SQL_ATTR_CURSOR_TYPE, &before, 0, nullptr);
    SQLRETURN rc = SqlCursorDynamic(stmt);
    if (sqlServerKind()) {
        // psqlODBC takes the request and answers that it changed the value.
        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(testing_support::sqlState(SQL_HANDLE_STMT, stmt->hstmt), "01S02");
    } else {
        EXPECT_EQ(rc, SQL_SUCCESS);
        SQLGetStmtAttr(stmt->hstmt, SQL_ATTR_CURSOR_TYPE, &after, 0, nullptr);
        EXPECT_EQ(after, before); // no request was made
    }
    EXPECT_EQ(SqlFreeMXSTMT(stmt), SQL_SUCCESS);
}

TEST_P(StatementTest, DisconnectDiscardsOnlyTheCallingThreadsRecords) {
    HDBC shared = nullptr;
    ASSERT_EQ(SqlConnect(&shared, connectString(GetParam()).c_str()), SQL_SUCCESS);
    MXSTMT *mine = allocate(&shared);
    MXSTMT **mineVar = lastStmtVar();
    MXSTMT *theirs = nullptr;
    std::thread([&] {
        ASSERT_EQ(SqlAllocSt(&shared, &theirs), SQL_SUCCESS);
        ASSERT_EQ(SqlSelect(theirs, ("SELECT id FROM " + table).c_str(), nullptr), SQL_SUCCESS);
        ASSERT_EQ(SqlClose(theirs), SQL_SUCCESS);
        ASSERT_EQ(SqlRollback(&shared), SQL_SUCCESS); // SQLite refuses to disconnect otherwise
        // The selected statement stays prepared; the disconnect frees it
        // with its record, or SQLite would refuse.
        EXPECT_EQ(SqlDisconnect(&shared), SQL_SUCCESS)
            << testing_support::diagnostic(SQL_HANDLE_DBC, shared);
        EXPECT_EQ(theirs, nullptr);
    }).join();
    // The allocating thread's record survives the other thread's disconnect,
    // still readable; the fixture frees it at the end.
    ASSERT_NE(*mineVar, nullptr);
    EXPECT_EQ(*mineVar, mine);
    EXPECT_TRUE(registered(mineVar));
    EXPECT_EQ(mine->hdbc, shared);
}

INSTANTIATE_TEST_SUITE_P(Drivers, StatementTest,
                         ::testing::Values("Oracle73", "Microsoft ODBC for Oracle",
                                           "PostgreSQL ANSI", "SQL Server", "MariaDB"),
                         [](const auto &info) {
                             std::string name = info.param;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

} // namespace
