// SqlCreateIndexSentence against real drivers: the index series of a table
// with a primary key, a unique index of two columns and a non-unique index,
// on SQLite3 and on PostgreSQL.
//
// Both drivers report every index with TYPE SQL_INDEX_OTHER and no
// statistics row, in an order of their own: SQLite3 lists the indexes in
// reverse order of creation with the primary key's (sqlite_autoindex_...)
// last, psqlODBC the primary key first and then the rest by name.
#include "real_drivers.h"
#include "schema_scripts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using schema_scripts::indexScripts;
using schema_scripts::LibraryConnection;
using testing_support::RawConnection;
using testing_support::RealDriverTest;

using Statements = std::vector<std::string>;

class IndexScriptOnSqlite : public RealDriverTest {};

TEST_F(IndexScriptOnSqlite, WritesEveryIndexOfTheTable) {
    RawConnection setup(connectString("SQLite3"));
    setup.exec("CREATE TABLE items (id INTEGER NOT NULL, code VARCHAR NOT NULL, name TEXT,"
               " born DATE, price REAL, PRIMARY KEY (code))");
    setup.exec("CREATE UNIQUE INDEX ux_items_name_born ON items (name, born)");
    setup.exec("CREATE INDEX ix_items_price ON items (price)");
    setup.exec("CREATE TABLE plain (a INTEGER)");

    LibraryConnection library(connectString("Oracle73"));
    EXPECT_EQ(indexScripts(library.hdbc, nullptr, "items"),
              (Statements{"create   index ix_items_price on items ( \n\tprice )",
                          "create unique index ux_items_name_born on items ( \n\tname,\n\tborn )",
                          "create unique index sqlite_autoindex_items_1 on items ( \n\tcode )"}));
    EXPECT_EQ(indexScripts(library.hdbc, nullptr, "plain"), Statements{});
}

// On a statement with no open result the driver refuses the fetch: the
// series ends with its answer and an empty script, and the statement keeps
// the driver's diagnostic for the caller, who owns it.
TEST_F(IndexScriptOnSqlite, ContinuingWithoutACatalogResultGivesTheDriversAnswer) {
    LibraryConnection library(connectString("SQLite3"));
    SQLHSTMT hstmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, library.hdbc, &hstmt), SQL_SUCCESS);
    char script[256] = "untouched";
    SQLSMALLINT started = 1;
    SQLRETURN rc = SqlCreateIndexSentence(hstmt, nullptr, "items", script, &started);
    EXPECT_TRUE(rc != SQL_SUCCESS && rc != SQL_NO_DATA) << rc;
    EXPECT_STREQ(script, "");
    EXPECT_FALSE(testing_support::sqlState(SQL_HANDLE_STMT, hstmt).empty());
    EXPECT_EQ(SqlERRHSTMT(), nullptr);
    SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
}

class IndexScriptOnPostgres : public RealDriverTest,
                              public ::testing::WithParamInterface<const char *> {
  protected:
    void SetUp() override {
        RealDriverTest::SetUp();
        MRXODBC_SKIP_UNLESS_AVAILABLE(GetParam());
    }
};

// Besides the three kinds of index, two whose names differ only in letter
// case: each has a statement of its own.
TEST_P(IndexScriptOnPostgres, WritesEveryIndexOfTheTable) {
    RawConnection setup(connectString(GetParam()));
    std::string table = uniqueName("items");
    setup.exec("CREATE TABLE " + table +
               " (id INTEGER PRIMARY KEY, code CHAR(8) NOT NULL, born DATE, price NUMERIC(12,2))");
    setup.exec("CREATE UNIQUE INDEX ux_" + table + " ON " + table + " (code, born)");
    setup.exec("CREATE INDEX ix_" + table + " ON " + table + " (price)");
    setup.exec("CREATE INDEX \"IX_" + table + "\" ON " + table + " (born)");
    {
        LibraryConnection library(connectString(GetParam()));
        EXPECT_EQ(indexScripts(library.hdbc, "public", table),
                  (Statements{
                      "create unique index " + table + "_pkey on " + table + " ( \n\tid )",
                      "create   index IX_" + table + " on " + table + " ( \n\tborn )",
                      "create   index ix_" + table + " on " + table + " ( \n\tprice )",
                      "create unique index ux_" + table + " on " + table + " ( \n\tcode,\n\tborn )",
                  }));
    }
    setup.exec("DROP TABLE " + table);
}

INSTANTIATE_TEST_SUITE_P(Drivers, IndexScriptOnPostgres,
                         ::testing::Values("PostgreSQL ANSI", "SQL Server"));

} // namespace
