// SqlCreateTableSentence against real drivers: the script of a table with
// several column types on SQLite3 (under its own name and an Oracle name),
// on PostgreSQL (under its own name and as SQL Server, which asks for a
// dynamic cursor) and on MariaDB, and a SQLite3 table recreated from its
// script.
//
// The expected texts follow what each driver's catalog reports: SQLite3
// gives TYPE_NAME as declared, COLUMN_SIZE 0 for types without a length and
// DECIMAL_DIGITS 10 for every column; psqlODBC gives PostgreSQL's own type
// names with their sizes, and NULL digits for character types; MariaDB's
// driver gives upper-case SQL type names with their sizes, and refuses a
// schema name.
#include "real_drivers.h"
#include "schema_scripts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using schema_scripts::catalogColumns;
using schema_scripts::indexScripts;
using schema_scripts::LibraryConnection;
using schema_scripts::tableScript;
using testing_support::RawConnection;
using testing_support::RealDriverTest;

const char *const kSqliteItems =
    "CREATE TABLE items (id INTEGER NOT NULL, code VARCHAR NOT NULL, name TEXT, price REAL,"
    " qty NUMERIC, born DATE, stamp DATETIME, photo BLOB, flag CHAR, PRIMARY KEY (code))";

const char *const kSqliteItemsScript = "create table items ( \n"
                                       "\t id\t INTEGER(9,10)\tNOT NULL,\n"
                                       "\t code\t VARCHAR(0)\tNOT NULL,\n"
                                       "\t name\t TEXT\tNULL,\n"
                                       "\t price\t REAL(53,10)\tNULL,\n"
                                       "\t qty\t NUMERIC(53,10)\tNULL,\n"
                                       "\t born\t DATE\tNULL,\n"
                                       "\t stamp\t DATETIME\tNULL,\n"
                                       "\t photo\t BLOB(0,10)\tNULL,\n"
                                       "\t flag\t CHAR(0)\tNULL\t)";

class TableScriptOnSqlite : public RealDriverTest {};

TEST_F(TableScriptOnSqlite, FollowsTheCatalogUnderEveryName) {
    RawConnection setup(connectString("SQLite3"));
    setup.exec(kSqliteItems);
    for (const char *driver : {"SQLite3", "Oracle73", "Microsoft ODBC for Oracle"}) {
        SCOPED_TRACE(driver);
        LibraryConnection library(connectString(driver));
        EXPECT_EQ(tableScript(&library.hdbc, nullptr, "items"), kSqliteItemsScript);
    }
}

TEST_F(TableScriptOnSqlite, WorksOnTheThreadConnectionAndForUnknownTables) {
    RawConnection setup(connectString("SQLite3"));
    setup.exec(kSqliteItems);
    ASSERT_EQ(SqlConnect(nullptr, connectString("SQLite3").c_str()), SQL_SUCCESS);
    EXPECT_EQ(tableScript(nullptr, nullptr, "items"), kSqliteItemsScript);
    EXPECT_EQ(tableScript(nullptr, nullptr, "no_such_table"), "create table no_such_table (\t)");
    EXPECT_EQ(SqlRollback(nullptr), SQL_SUCCESS);
    EXPECT_EQ(SqlDisconnect(nullptr), SQL_SUCCESS);
}

// The script, run on an empty database, gives a table whose columns have the
// same names, types, nullability and order; the index scripts then give the
// same indexes, but for the primary key's, whose name the engine reserves.
TEST_F(TableScriptOnSqlite, ScriptRecreatesTheTableOnAnEmptyDatabase) {
    RawConnection original(connectString("SQLite3"));
    original.exec(kSqliteItems);
    original.exec("CREATE UNIQUE INDEX ux_items_name_born ON items (name, born)");
    original.exec("CREATE INDEX ix_items_price ON items (price)");
    RawConnection copy(connectString("SQLite3", "copy.sqlite"));

    std::string script;
    std::vector<std::string> indexes;
    {
        LibraryConnection library(connectString("SQLite3"));
        script = tableScript(&library.hdbc, nullptr, "items");
        indexes = indexScripts(library.hdbc, nullptr, "items");
    }
    copy.exec(script);
    std::vector<std::string> runnable;
    for (const std::string &statement : indexes)
        if (statement.find(" sqlite_autoindex_") == std::string::npos)
            runnable.push_back(statement);
    ASSERT_EQ(runnable.size(), indexes.size() - 1);
    for (const std::string &statement : runnable)
        copy.exec(statement);

    auto before = catalogColumns(original.hdbc(), "items");
    auto after = catalogColumns(copy.hdbc(), "items");
    ASSERT_EQ(before.size(), 9u);
    EXPECT_EQ(after, before);

    // SQLite3 lists indexes newest first, so the order is not compared.
    LibraryConnection library(connectString("SQLite3", "copy.sqlite"));
    std::vector<std::string> recreated = indexScripts(library.hdbc, nullptr, "items");
    std::sort(recreated.begin(), recreated.end());
    std::sort(runnable.begin(), runnable.end());
    EXPECT_EQ(recreated, runnable);
}

class TableScriptOnPostgres : public RealDriverTest,
                              public ::testing::WithParamInterface<const char *> {
  protected:
    void SetUp() override {
        RealDriverTest::SetUp();
        MRXODBC_SKIP_UNLESS_AVAILABLE(GetParam());
    }
};

TEST_P(TableScriptOnPostgres, FollowsTheCatalog) {
    RawConnection setup(connectString(GetParam()));
    std::string table = uniqueName("items");
    setup.exec("CREATE TABLE " + table +
               " (id INTEGER PRIMARY KEY, code CHAR(8) NOT NULL, name VARCHAR(40),"
               " amount NUMERIC(12,2), qty SMALLINT NOT NULL, born DATE, stamp TIMESTAMP,"
               " note TEXT, price DOUBLE PRECISION, big BIGINT)");
    {
        LibraryConnection library(connectString(GetParam()));
        EXPECT_EQ(tableScript(&library.hdbc, "public", table),
                  "create table " + table +
                      " ( \n"
                      "\t id\t int4(10)\tNOT NULL,\n"
                      "\t code\t bpchar(8)\tNOT NULL,\n"
                      "\t name\t varchar(40)\tNULL,\n"
                      "\t amount\t numeric(12,2)\tNULL,\n"
                      "\t qty\t int2(5)\tNOT NULL,\n"
                      "\t born\t date\tNULL,\n"
                      "\t stamp\t timestamp(26,6)\tNULL,\n"
                      "\t note\t text\tNULL,\n"
                      "\t price\t float8(17)\tNULL,\n"
                      "\t big\t int8(19)\tNULL\t)");
        EXPECT_EQ(tableScript(&library.hdbc, "public", table + "_none"),
                  "create table " + table + "_none (\t)");
    }
    setup.exec("DROP TABLE " + table);
}

INSTANTIATE_TEST_SUITE_P(Drivers, TableScriptOnPostgres,
                         ::testing::Values("PostgreSQL ANSI", "SQL Server"));

class TableScriptOnMariadb : public RealDriverTest {
  protected:
    void SetUp() override {
        RealDriverTest::SetUp();
        MRXODBC_SKIP_UNLESS_AVAILABLE("MariaDB");
    }
};

TEST_F(TableScriptOnMariadb, FollowsTheCatalogAndReportsARefusedSchema) {
    RawConnection setup(connectString("MariaDB"));
    std::string table = uniqueName("items");
    setup.exec("CREATE TABLE " + table +
               " (id INTEGER PRIMARY KEY, code CHAR(8) NOT NULL, name VARCHAR(40),"
               " amount NUMERIC(12,2), qty SMALLINT NOT NULL, born DATE, stamp DATETIME,"
               " note TEXT, price DOUBLE, big BIGINT)");
    {
        LibraryConnection library(connectString("MariaDB"));
        EXPECT_EQ(tableScript(&library.hdbc, nullptr, table),
                  "create table " + table +
                      " ( \n"
                      "\t id\t INT(10)\tNOT NULL,\n"
                      "\t code\t CHAR(8)\tNOT NULL,\n"
                      "\t name\t VARCHAR(40)\tNULL,\n"
                      "\t amount\t DECIMAL(12,2)\tNULL,\n"
                      "\t qty\t SMALLINT(5)\tNOT NULL,\n"
                      "\t born\t DATE\tNULL,\n"
                      "\t stamp\t DATETIME\tNULL,\n"
                      "\t note\t TEXT\tNULL,\n"
                      "\t price\t DOUBLE(15)\tNULL,\n"
                      "\t big\t BIGINT(19)\tNULL\t)");

        // The driver refuses a schema name (it takes the database as the
        // catalog): the script holds only its header, and the statement is
        // recorded, still allocated, for the host to read and free.
        std::vector<char> script(schema_scripts::kScriptRoom, 'x');
        EXPECT_EQ(
            SqlCreateTableSentence(&library.hdbc, "mrxodbc_test", table.c_str(), script.data()),
            SQL_ERROR);
        EXPECT_EQ(std::string(script.data()), "create table " + table + " ( \n");
        ASSERT_NE(SqlERRHSTMT(), nullptr);
        EXPECT_EQ(testing_support::sqlState(SQL_HANDLE_STMT, SqlERRHSTMT()), "HYC00");
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, SqlERRHSTMT()), SQL_SUCCESS);
    }
    setup.exec("DROP TABLE " + table);
}

} // namespace
