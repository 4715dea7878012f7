// Helpers of the schema script suites: the library's scripts for a table,
// and the catalog's view of a table to compare a recreated table with.
#pragma once

#include "mrxodbc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace schema_scripts {

// An explicit connection of the library's for one test. Reading the catalog
// opens a transaction on some drivers (autocommit is off), so it is rolled
// back before the disconnect.
class LibraryConnection {
  public:
    explicit LibraryConnection(const std::string &connectString) {
        EXPECT_EQ(SqlConnect(&hdbc, connectString.c_str()), SQL_SUCCESS) << connectString;
    }
    ~LibraryConnection() {
        EXPECT_EQ(SqlRollback(&hdbc), SQL_SUCCESS);
        EXPECT_EQ(SqlDisconnect(&hdbc), SQL_SUCCESS);
    }
    LibraryConnection(const LibraryConnection &) = delete;
    LibraryConnection &operator=(const LibraryConnection &) = delete;

    HDBC hdbc = SQL_NULL_HDBC;
};

// Room for any script of the small tables these suites create.
constexpr std::size_t kScriptRoom = 1 << 16;

// The table script, or the empty text after a failure (which fails the test).
inline std::string tableScript(HDBC *connVar, const char *schema, const std::string &table) {
    std::vector<char> script(kScriptRoom, '\0');
    SQLRETURN rc = SqlCreateTableSentence(connVar, schema, table.c_str(), script.data());
    EXPECT_EQ(rc, SQL_SUCCESS) << "table script of " << table;
    return rc == SQL_SUCCESS ? std::string(script.data()) : std::string();
}

// The index statements of a series run as the calling protocol says, on a
// statement of the connection's that is freed afterwards.
inline std::vector<std::string> indexScripts(HDBC hdbc, const char *schema,
                                             const std::string &table) {
    std::vector<std::string> statements;
    SQLHSTMT hstmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &hstmt), SQL_SUCCESS);
    std::vector<char> script(kScriptRoom, '\0');
    SQLSMALLINT started = 0;
    SQLRETURN rc;
    do {
        rc = SqlCreateIndexSentence(hstmt, schema, table.c_str(), script.data(), &started);
        if (script[0] != '\0') statements.emplace_back(script.data());
    } while (rc == SQL_SUCCESS && statements.size() < 100);
    EXPECT_EQ(rc, SQL_NO_DATA) << "index series of " << table;
    SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
    return statements;
}

// What the catalog says of one column, in the catalog's order.
struct CatalogColumn {
    std::string name;
    SQLSMALLINT dataType;
    SQLSMALLINT nullable;
    SQLINTEGER ordinal;

    bool operator==(const CatalogColumn &o) const {
        return name == o.name && dataType == o.dataType && nullable == o.nullable &&
               ordinal == o.ordinal;
    }
};

inline std::ostream &operator<<(std::ostream &out, const CatalogColumn &c) {
    return out << "{" << c.name << ", type " << c.dataType << ", nullable " << c.nullable << ", #"
               << c.ordinal << "}";
}

inline std::vector<CatalogColumn> catalogColumns(HDBC hdbc, const std::string &table) {
    std::vector<CatalogColumn> columns;
    SQLHSTMT hstmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &hstmt), SQL_SUCCESS);
    auto *name = reinterpret_cast<SQLCHAR *>(const_cast<char *>(table.c_str()));
    EXPECT_EQ(SQLColumns(hstmt, nullptr, 0, nullptr, 0, name, SQL_NTS, nullptr, 0), SQL_SUCCESS);
    char columnName[256] = {};
    CatalogColumn row{};
    SQLLEN indicators[4] = {};
    SQLBindCol(hstmt, 4, SQL_C_CHAR, columnName, sizeof columnName, &indicators[0]);
    SQLBindCol(hstmt, 5, SQL_C_SHORT, &row.dataType, 0, &indicators[1]);
    SQLBindCol(hstmt, 11, SQL_C_SHORT, &row.nullable, 0, &indicators[2]);
    SQLBindCol(hstmt, 17, SQL_C_LONG, &row.ordinal, 0, &indicators[3]);
    while (SQL_SUCCEEDED(SQLFetch(hstmt))) {
        row.name = columnName;
        columns.push_back(row);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
    return columns;
}

} // namespace schema_scripts
