/*
 * A Windows host program of MRXODBC.dll, written as a host would write it:
 * in C, linked against the import library, and also resolving exports at
 * run time with GetProcAddress, by name and by ordinal.
 *
 * Without arguments it checks the loading and the run-time lookups. With a
 * connection string as its argument it also runs a short session through the
 * DLL and the system's ODBC32: create a table, insert a row through bound
 * parameters, commit, read it back through bound columns, disconnect.
 *
 * Exits 0 when every check passed; prints each failed check.
 */
#include "mrxodbc.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                   \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

typedef void(MRXODBC_CALL *SetErrStmtFunction)(HSTMT);
typedef HSTMT(MRXODBC_CALL *ErrHstmtFunction)(void);
typedef void(MRXODBC_CALL *StrToDateFunction)(DATE_STRUCT *, const char *);
typedef void(MRXODBC_CALL *DateToStrFunction)(char *, const DATE_STRUCT *);

/* Exports looked up both ways: the name and the ordinal give one address. */
static const struct {
    WORD ordinal;
    const char *name;
} lookups[] = {
    {1, "SqlConnect"},    {23, "SqlFetchOnce"}, {25, "SqlClose"},      {26, "SqlStrToDate"},
    {27, "SqlDateToStr"}, {35, "SqlERRHSTMT"},  {43, "SqlSetERRSTMT"}, {50, "SqlSetCursorDynamic"},
};

/* GetProcAddress's result as a pointer that casts to any function type. */
typedef void (*AnyFunction)(void);

static AnyFunction byName(HMODULE dll, const char *name) {
    return (AnyFunction)GetProcAddress(dll, name);
}

static AnyFunction byOrdinal(HMODULE dll, WORD ordinal) {
    return (AnyFunction)GetProcAddress(dll, (LPCSTR)(ULONG_PTR)ordinal);
}

static void checkLookups(void) {
    HMODULE dll = GetModuleHandleA("MRXODBC.dll"); /* loaded through the import library */
    size_t i;
    CHECK(dll != NULL);
    if (dll == NULL) return;
    for (i = 0; i < sizeof lookups / sizeof lookups[0]; ++i) {
        AnyFunction named = byName(dll, lookups[i].name);
        CHECK(named != NULL);
        CHECK(named == byOrdinal(dll, lookups[i].ordinal));
    }
    CHECK(byOrdinal(dll, 24) == NULL);         /* never assigned */
    CHECK(byName(dll, "_SqlConnect") == NULL); /* names are undecorated */

    /* Calls through the looked-up addresses reach the same library state as
     * calls through the import library. */
    {
        SetErrStmtFunction setErrStmt = (SetErrStmtFunction)byOrdinal(dll, 43);
        ErrHstmtFunction errHstmt = (ErrHstmtFunction)byOrdinal(dll, 35);
        StrToDateFunction strToDate = (StrToDateFunction)byName(dll, "SqlStrToDate");
        DateToStrFunction dateToStr = (DateToStrFunction)byOrdinal(dll, 27);
        HSTMT marker = (HSTMT)(ULONG_PTR)0x1234;
        DATE_STRUCT date;
        char text[9];

        setErrStmt(marker);
        CHECK(SqlERRHSTMT() == marker);
        SqlSetERRSTMT(NULL);
        CHECK(errHstmt() == NULL);

        strToDate(&date, "20240229");
        CHECK(date.year == 2024 && date.month == 2 && date.day == 29);
        dateToStr(text, &date);
        CHECK(strcmp(text, "20240229") == 0);
    }
}

static void runSession(const char *connectString) {
    MXSTMT *stmt = NULL;
    SQLRETURN rc;
    SQLINTEGER number = 42, fetchedNumber = 0;
    char text[11] = "abc", fetchedText[11] = "";

    CHECK(SqlConnect(NULL, connectString) == SQL_SUCCESS);
    CHECK(SqlGetHDBC() != NULL);

    CHECK(SqlAllocSt(NULL, &stmt) == SQL_SUCCESS);
    rc = SqlExec(stmt, "create table host_check (n integer, s varchar(10))", NULL);
    CHECK(rc == SQL_SUCCESS || rc == SQL_NO_DATA); /* DDL may report no row */

    CHECK(SqlAllocSt(NULL, &stmt) == SQL_SUCCESS);
    CHECK(SqlPrepare(stmt, "insert into host_check values (?, ?)", NULL) == SQL_SUCCESS);
    CHECK(SqlBPInt(stmt, &number, NULL) == SQL_SUCCESS);
    CHECK(SqlBPChar(stmt, text, (SQLINTEGER)sizeof text, NULL) == SQL_SUCCESS);
    CHECK(SqlExecute(stmt, NULL) == SQL_SUCCESS);
    CHECK(SqlFreeMXSTMT(stmt) == SQL_SUCCESS);
    CHECK(SqlCommit(NULL) == SQL_SUCCESS);

    CHECK(SqlAllocSt(NULL, &stmt) == SQL_SUCCESS);
    CHECK(SqlSelect(stmt, "select n, s from host_check", NULL) == SQL_SUCCESS);
    CHECK(SqlBCInt(stmt, &fetchedNumber) == SQL_SUCCESS);
    CHECK(SqlBCChar(stmt, fetchedText, (SQLINTEGER)sizeof fetchedText) == SQL_SUCCESS);
    CHECK(SqlFetch(stmt) == SQL_SUCCESS);
    CHECK(fetchedNumber == 42);
    CHECK(strcmp(fetchedText, "abc") == 0);
    CHECK(SqlBCInt(stmt, &fetchedNumber) == SQL_SUCCESS);
    CHECK(SqlBCChar(stmt, fetchedText, (SQLINTEGER)sizeof fetchedText) == SQL_SUCCESS);
    CHECK(SqlFetch(stmt) == SQL_NO_DATA);

    CHECK(SqlCommit(NULL) == SQL_SUCCESS);
    CHECK(SqlDisconnect(NULL) == SQL_SUCCESS);
    CHECK(SqlFreeEnv() == SQL_SUCCESS);
}

int main(int argc, char **argv) {
    checkLookups();
    if (argc > 1) runSession(argv[1]);
    printf("%s: %d failed check(s)\n", argv[0], failures);
    return failures == 0 ? 0 : 1;
}
