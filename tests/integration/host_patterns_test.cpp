// Host programs written the ordinary way, on the real driver manager (which
// gives a freed handle's address to the next statement at once) and real
// drivers: released records used again, lookup helpers that keep their
// record in a local variable, variables reused while their record is open,
// connects retried against a server that is down, refused binds.
#include "real_drivers.h"

#include "statement/statement_record.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using testing_support::RawConnection;
using testing_support::RealDriverTest;

class HostPatterns : public RealDriverTest, public ::testing::WithParamInterface<const char *> {
  protected:
    void SetUp() override {
        RealDriverTest::SetUp();
        MRXODBC_SKIP_UNLESS_AVAILABLE(GetParam());
        raw = std::make_unique<RawConnection>(connectString(GetParam()));
        ASSERT_TRUE(raw->connected());
        table = uniqueName("hp");
        raw->exec("CREATE TABLE " + table + " (id INTEGER, name VARCHAR(20))");
        raw->exec("INSERT INTO " + table + " VALUES (1, 'one')");
        raw->exec("INSERT INTO " + table + " VALUES (2, 'two')");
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
    std::string sql(const std::string &text) {
        std::string result = text;
        for (std::size_t at; (at = result.find('@')) != std::string::npos;)
            result.replace(at, 1, table);
        return result;
    }

    std::unique_ptr<RawConnection> raw;
    std::string table;
};

// The first name of the table, read the way a lookup helper does: its
// record lives in a local variable of a function that returns.
__attribute__((noinline)) std::string lookupFirstName(const std::string &query) {
    MXSTMT *stmt = nullptr;
    char name[21] = "";
    if (SqlAllocSt(nullptr, &stmt) != SQL_SUCCESS) return "no statement";
    if (SqlSelect(stmt, query.c_str(), "lookup") != SQL_SUCCESS) return "no select";
    SqlBCChar(stmt, name, sizeof name);
    if (SqlFetch(stmt) != SQL_SUCCESS) return "no row";
    return name; // the statement is left open, the variable goes
}

// Overwrites the stack below the caller, where the lookup's frame was.
__attribute__((noinline)) void scribbleOnTheStack() {
    volatile char junk[4096];
    for (char &c : const_cast<char(&)[4096]>(junk))
        c = static_cast<char>(0xA5);
}

TEST_P(HostPatterns, LookupHelpersThatReturnLeaveNothingBehind) {
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lookupFirstName(sql("SELECT name FROM @ ORDER BY id")), "one");
    scribbleOnTheStack();
    EXPECT_EQ(SqlCommit(nullptr), SQL_SUCCESS);
    // The records are freed through the registry, the dead variables are
    // neither read nor written (AddressSanitizer watches them).
    EXPECT_EQ(SqlDisconnect(nullptr), SQL_SUCCESS)
        << testing_support::diagnostic(SQL_HANDLE_DBC, SqlERRHDBC());
    EXPECT_EQ(mrx::statementRecordsAlive(), 0);
}

TEST_P(HostPatterns, AReleasedRecordNeverReachesTheStatementThatGotItsAddress) {
    MXSTMT *old = allocate();
    ASSERT_EQ(SqlExec(old, sql("UPDATE @ SET name = 'uno' WHERE id = 1").c_str(), nullptr),
              SQL_SUCCESS);
    MXSTMT *fresh = allocate();
    ASSERT_EQ(SqlSelect(fresh, sql("SELECT id FROM @ ORDER BY id").c_str(), nullptr), SQL_SUCCESS);
    // The host makes the ordinary mistakes with the old record.
    EXPECT_EQ(SqlFreeMXSTMT(old), SQL_INVALID_HANDLE);
    SQLINTEGER id = 0;
    EXPECT_EQ(SqlBCInt(old, &id), SQL_INVALID_HANDLE);
    EXPECT_EQ(SqlFetch(old), SQL_INVALID_HANDLE);
    EXPECT_EQ(SqlExec(old, sql("DELETE FROM @").c_str(), nullptr), SQL_INVALID_HANDLE);
    // The new statement still has its first row.
    ASSERT_EQ(SqlBCInt(fresh, &id), SQL_SUCCESS);
    EXPECT_EQ(SqlFetchNotClose(fresh), SQL_SUCCESS);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(SqlClose(fresh), SQL_SUCCESS);
    ASSERT_EQ(SqlCommit(nullptr), SQL_SUCCESS);
    EXPECT_EQ(raw->integer(sql("SELECT COUNT(*) FROM @")), 2);
}

// A loop left early, then the variable given a new record: the open
// statement is not lost, and the disconnect succeeds once the host committed.
TEST_P(HostPatterns, AVariableReusedWhileItsStatementIsOpenLosesNothing) {
    MXSTMT *v = nullptr;
    char name[21];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(SqlAllocSt(nullptr, &v), SQL_SUCCESS);
        ASSERT_EQ(SqlSelect(v, sql("SELECT name FROM @ ORDER BY id").c_str(), nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SqlBCChar(v, name, sizeof name), SQL_SUCCESS);
        ASSERT_EQ(SqlFetch(v), SQL_SUCCESS); // one row is enough: break
    }
    EXPECT_EQ(mrx::statementRecordsAlive(), 3);
    ASSERT_EQ(SqlCommit(nullptr), SQL_SUCCESS);
    EXPECT_EQ(SqlDisconnect(nullptr), SQL_SUCCESS)
        << testing_support::diagnostic(SQL_HANDLE_DBC, SqlERRHDBC());
    EXPECT_EQ(mrx::statementRecordsAlive(), 0);
    EXPECT_EQ(v, nullptr);
}

// A bind the driver manager refuses (a negative buffer length): the fetch
// answers an error instead of a row with stale bytes, and the row stays.
TEST_P(HostPatterns, AFetchAfterARefusedBindDeliversNothingAndLosesNothing) {
    MXSTMT *stmt = allocate();
    ASSERT_EQ(SqlSelect(stmt, sql("SELECT name FROM @ ORDER BY id").c_str(), nullptr), SQL_SUCCESS);
    char name[21] = "stale";
    EXPECT_EQ(SqlBCChar(stmt, name, -5), SQL_ERROR);
    EXPECT_EQ(SqlFetch(stmt), SQL_ERROR);
    EXPECT_EQ(SqlERRHSTMT(), stmt->hstmt);
    EXPECT_STREQ(name, "stale");
    ASSERT_EQ(SqlBCChar(stmt, name, sizeof name), SQL_SUCCESS);
    EXPECT_EQ(SqlFetch(stmt), SQL_SUCCESS);
    EXPECT_STREQ(name, "one");
    EXPECT_EQ(SqlClose(stmt), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Drivers, HostPatterns,
                         ::testing::Values("Oracle73", "PostgreSQL ANSI", "MariaDB"),
                         [](const auto &info) {
                             std::string name = info.param;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A host retrying its connect against a server that is down keeps one
// failed connection handle, readable through the error record, and can free
// the environment at the end.
TEST_F(RealDriverTest, RetriedConnectsToADeadServerKeepOneHandle) {
    const std::string deadServer =
        "DRIVER=PostgreSQL ANSI;Servername=127.0.0.1;Port=1;Database=none;Username=none;";
    MRXODBC_SKIP_UNLESS_AVAILABLE("PostgreSQL ANSI");
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(SqlConnect(nullptr, deadServer.c_str()), SQL_ERROR);
        EXPECT_FALSE(testing_support::diagnostic(SQL_HANDLE_DBC, SqlERRHDBC()).empty());
    }
    EXPECT_EQ(SqlFreeEnv(), SQL_SUCCESS); // no connection handle left behind
}

} // namespace
