/*
 * mrxodbc_example.c - a small host program showing the library's typical
 * call sequences on an SQLite database file.
 *
 *   mrxodbc_example [connection-string]
 *
 * Without an argument it connects to the database file mrxodbc_example.db in
 * the current folder through the SQLite3 ODBC driver, loaded by its path so
 * that no driver registration is needed:
 *   DRIVER=/usr/lib/<arch>/odbc/libsqlite3odbc.so;Database=mrxodbc_example.db;
 * Any other SQLite connection string may be given instead, for example one
 * naming a registered driver: "DRIVER=SQLite3;Database=/tmp/test.db;".
 *
 * It creates a table, inserts rows through a
 * prepared statement and parameter binds, commits, reads the rows back
 * through column binds and SqlFetch, and updates a row that does not exist.
 * Along the way it shows the library's rules: blank text and a date whose
 * year is 0 are stored as NULL; NULL columns come back as zero values; text
 * columns lose their trailing blanks; a change of no row answers 100.
 */
#include "mrxodbc.h"

#include <stdio.h>
#include <string.h>

#ifndef MRXODBC_EXAMPLE_DRIVER
#define MRXODBC_EXAMPLE_DRIVER "libsqlite3odbc.so"
#endif

/* Reports a failed call with the driver's diagnostic of the recorded handle
 * and tells the caller to stop. */
static int failed(const char *what, SQLRETURN rc) {
    SQLCHAR state[6] = "";
    SQLCHAR message[256] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SqlERRHSTMT() != NULL)
        SQLGetDiagRec(SQL_HANDLE_STMT, SqlERRHSTMT(), 1, state, &native, message, sizeof message,
                      &length);
    else if (SqlERRHDBC() != NULL)
        SQLGetDiagRec(SQL_HANDLE_DBC, SqlERRHDBC(), 1, state, &native, message, sizeof message,
                      &length);
    fprintf(stderr, "%s failed with %d: [%s] %s\n", what, (int)rc, (char *)state, (char *)message);
    return 1;
}

/* Runs one statement of its own through SqlExec, which frees it. */
static SQLRETURN run(const char *sql) {
    MXSTMT *stmt = NULL;
    SQLRETURN rc = SqlAllocSt(NULL, &stmt);
    if (rc != 0) return rc;
    rc = SqlExec(stmt, sql, "example");
    if (rc != 0 && rc != SQL_NO_DATA) SqlFreeMXSTMT(stmt);
    return rc;
}

struct Customer {
    SQLINTEGER id;
    char name[21]; /* 20 characters and the terminating zero */
    DATE_STRUCT joined;
    double balance;
    SQLSMALLINT visits;
};

static int insertCustomers(void) {
    /* Row 2 has a blank name and a date with year 0: both are sent as NULL.
     * Row 3's name has trailing blanks, which are stored as they are. */
    struct Customer rows[3] = {
        {1, "Yamada Taro", {2019, 4, 1}, 1234.5, 12},
        {2, "   ", {0, 0, 0}, 0.25, 0},
        {3, "Suzuki   ", {2023, 12, 31}, -42.75, 3},
    };
    MXSTMT *stmt = NULL;
    SQLRETURN rc;
    int i;

    rc = SqlAllocSt(NULL, &stmt);
    if (rc != 0) return failed("SqlAllocSt", rc);
    rc = SqlPrepare(
        stmt, "INSERT INTO customer (id, name, joined, balance, visits) VALUES (?, ?, ?, ?, ?)",
        "example");
    if (rc != 0) return failed("SqlPrepare", rc);

    for (i = 0; i < 3; ++i) {
        struct Customer *row = &rows[i];
        char joinedText[9];
        SqlDateToStr(joinedText, &row->joined);
        /* Every execution releases the binds: bind all markers again, in
         * order, before each SqlExecute. */
        SqlBPLong(stmt, &row->id, NULL);
        SqlBPChar(stmt, row->name, sizeof row->name, NULL);
        SqlBPDate(stmt, &row->joined, NULL);
        SqlBPDblP(stmt, &row->balance, 2, NULL);
        SqlBPShort(stmt, &row->visits, NULL);
        rc = SqlExecute(stmt, "example");
        if (rc != 0) return failed("SqlExecute", rc);
        printf("  inserted id %d: name [%s]%s, joined \"%s\"%s, balance %.2f, visits %d\n",
               (int)row->id, row->name, row->name[strspn(row->name, " ")] == '\0' ? " (NULL)" : "",
               joinedText, row->joined.year == 0 ? " (NULL)" : "", row->balance, (int)row->visits);
    }
    SqlFreeMXSTMT(stmt);
    return 0;
}

static int readCustomers(void) {
    struct Customer row;
    MXSTMT *stmt = NULL;
    SQLRETURN rc;

    rc = SqlAllocSt(NULL, &stmt);
    if (rc != 0) return failed("SqlAllocSt", rc);
    rc = SqlSelect(stmt, "SELECT id, name, joined, balance, visits FROM customer ORDER BY id",
                   "example");
    if (rc != 0) return failed("SqlSelect", rc);

    for (;;) {
        char joinedText[9];
        /* Fill the variables with something visible, to show that a NULL
         * column is written with a zero value. */
        memset(&row, 0x7f, sizeof row);
        /* Every fetched row releases the binds: bind all columns again, in
         * select-list order, before each fetch. */
        SqlBCInt(stmt, &row.id);
        SqlBCChar(stmt, row.name, sizeof row.name);
        SqlBCDate(stmt, &row.joined);
        SqlBCDbl(stmt, &row.balance);
        SqlBCShort(stmt, &row.visits);
        rc = SqlFetch(stmt);
        if (rc == SQL_NO_DATA) break; /* SqlFetch has freed the statement */
        if (rc != 0) return failed("SqlFetch", rc);
        SqlDateToStr(joinedText, &row.joined);
        printf("  read id %d: name [%s], joined \"%s\" (%d-%02d-%02d), balance %.2f, visits %d%s\n",
               (int)row.id, row.name, joinedText, (int)row.joined.year, (int)row.joined.month,
               (int)row.joined.day, row.balance, (int)row.visits,
               row.name[0] == '\0' || row.joined.year == 0 ? "  <- NULLs read as zero values" : "");
    }
    return 0;
}

static int countNulls(void) {
    SQLINTEGER names = -1, dates = -1;
    MXSTMT *stmt = NULL;
    SQLRETURN rc = SqlAllocSt(NULL, &stmt);
    if (rc != 0) return failed("SqlAllocSt", rc);
    rc = SqlSelect(stmt, "SELECT SUM(name IS NULL), SUM(joined IS NULL) FROM customer", "example");
    if (rc != 0) return failed("SqlSelect", rc);
    SqlBCInt(stmt, &names);
    SqlBCInt(stmt, &dates);
    rc = SqlFetchOnce(stmt); /* one row, then the statement is freed */
    if (rc != 0) return failed("SqlFetchOnce", rc);
    printf("  stored NULLs: %d name, %d joined\n", (int)names, (int)dates);
    return 0;
}

int main(int argc, char **argv) {
    const char *connect =
        argc > 1 ? argv[1] : "DRIVER=" MRXODBC_EXAMPLE_DRIVER ";Database=mrxodbc_example.db;";
    SQLRETURN rc;

    printf("Connecting with %s\n", connect);
    rc = SqlConnect(NULL, connect);
    if (rc != 0) return failed("SqlConnect", rc);

    /* SQLite reports no row count after DDL, so SqlExec answers 100 there:
     * for these statements 100 is as good as 0. */
    printf("Creating the table customer\n");
    rc = run("DROP TABLE IF EXISTS customer");
    if (rc != 0 && rc != SQL_NO_DATA) return failed("DROP TABLE", rc);
    rc = run("CREATE TABLE customer (id INTEGER PRIMARY KEY, name VARCHAR(20), joined DATE,"
             " balance NUMERIC(12,2), visits SMALLINT)");
    if (rc != 0 && rc != SQL_NO_DATA) return failed("CREATE TABLE", rc);

    printf("Inserting through SqlPrepare, the SqlBP binds and SqlExecute\n");
    if (insertCustomers() != 0) return 1;
    rc = SqlCommit(NULL);
    if (rc != 0) return failed("SqlCommit", rc);
    printf("  committed\n");

    printf("Reading back through SqlSelect, the SqlBC binds and SqlFetch\n");
    if (readCustomers() != 0) return 1;
    if (countNulls() != 0) return 1;

    printf("Updating a customer that does not exist\n");
    rc = run("UPDATE customer SET visits = visits + 1 WHERE id = 99");
    printf("  SqlExec answered %d%s\n", (int)rc, rc == SQL_NO_DATA ? " (no row changed)" : "");
    if (rc != SQL_NO_DATA) return failed("UPDATE", rc);

    /* SQLite keeps a transaction open after any statement; end it before
     * disconnecting. */
    SqlRollback(NULL);
    rc = SqlDisconnect(NULL);
    if (rc != 0) return failed("SqlDisconnect", rc);
    rc = SqlFreeEnv();
    if (rc != 0) return failed("SqlFreeEnv", rc);
    printf("Done\n");
    return 0;
}
