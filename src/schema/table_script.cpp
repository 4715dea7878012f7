// SqlCreateTableSentence: the "create table" statement of an existing table,
// written from the column catalog the driver reports (SQLColumns).
//
// The text has a fixed layout of tabs and line feeds: a header line, one line
// per catalog column (name, type with size and digits, NULL or NOT NULL, and
// an identity mark), and a closing parenthesis. The operation runs on a
// statement handle of its own, allocated on the host's connection and freed
// once the script is complete. It keeps no state between calls.
#include "connection/connection_table.h"
#include "frame/error_record.h"
#include "frame/export_guard.h"
#include "frame/library_state.h"
#include "schema/script_text.h"

namespace mrx {

namespace {

// One catalog row, with a length/indicator cell per column so that a NULL
// value is told apart from the previous row's value.
struct ColumnRow {
    char name[128];
    SQLLEN nameIndicator;
    char typeName[64];
    SQLLEN typeNameIndicator;
    SQLINTEGER size;
    SQLLEN sizeIndicator;
    SQLINTEGER digits;
    SQLLEN digitsIndicator;
    SQLSMALLINT nullable;
    SQLLEN nullableIndicator;
};

// Result column numbers of SQLColumns.
constexpr SQLUSMALLINT kColumnName = 4;
constexpr SQLUSMALLINT kTypeName = 6;
constexpr SQLUSMALLINT kColumnSize = 7;
constexpr SQLUSMALLINT kDecimalDigits = 9;
constexpr SQLUSMALLINT kNullable = 11;

// The driver's spelling of an identity column of the numeric type; it is
// written as "numeric" with an identity clause after the null clause.
constexpr const char *kNumericIdentity = "numeric() identity";

bool isNull(SQLLEN indicator) { return indicator == SQL_NULL_DATA; }

// A text column, or the empty text when the driver reported NULL.
const char *textOf(const char *value, SQLLEN indicator) { return isNull(indicator) ? "" : value; }

// Types written without a size: dates and long text.
bool takesNoSize(const char *typeName) {
    return sameNameIgnoringCase(typeName, "datetime") || sameNameIgnoringCase(typeName, "date") ||
           sameNameIgnoringCase(typeName, "text");
}

// Character types: a size, never digits.
bool takesNoDigits(const char *typeName) {
    return sameNameIgnoringCase(typeName, "varchar2") || sameNameIgnoringCase(typeName, "char") ||
           sameNameIgnoringCase(typeName, "varchar");
}

SQLRETURN bindRow(SQLHSTMT hstmt, ColumnRow &row) {
    return bindColumns(
        hstmt, {{kColumnName, SQL_C_CHAR, row.name, sizeof row.name, &row.nameIndicator},
                {kTypeName, SQL_C_CHAR, row.typeName, sizeof row.typeName, &row.typeNameIndicator},
                {kColumnSize, SQL_C_LONG, &row.size, 0, &row.sizeIndicator},
                {kDecimalDigits, SQL_C_LONG, &row.digits, 0, &row.digitsIndicator},
                {kNullable, SQL_C_SHORT, &row.nullable, 0, &row.nullableIndicator}});
}

// "\t name\t type(size,digits)\tNULL[\tidentity],\n" for one catalog row.
void appendColumnLine(ScriptWriter &script, const ColumnRow &row) {
    const char *typeName = textOf(row.typeName, row.typeNameIndicator);
    bool identity = sameNameIgnoringCase(typeName, kNumericIdentity);

    script.append("\t ");
    script.append(textOf(row.name, row.nameIndicator));
    script.append("\t ");
    script.append(identity ? "numeric" : typeName);
    // A NULL size means the type has none: no parentheses at all.
    if (!takesNoSize(typeName) && !isNull(row.sizeIndicator)) {
        script.append("(");
        script.appendInteger(row.size);
        if (!isNull(row.digitsIndicator) && row.digits != 0 && !takesNoDigits(typeName)) {
            script.append(",");
            script.appendInteger(row.digits);
        }
        script.append(")");
    }
    // Only a column known to refuse NULL is NOT NULL; "unknown" (2) and a
    // NULL from the driver both allow it.
    bool notNull = !isNull(row.nullableIndicator) && row.nullable == SQL_NO_NULLS;
    script.append(notNull ? "\tNOT NULL" : "\tNULL");
    if (identity) script.append("\tidentity");
    script.append(",\n");
}

SQLRETURN createTableSentence(HDBC *connVar, const char *schemaName, const char *tableName,
                              char *script) {
    if (script == nullptr) return SQL_ERROR; // nowhere to write
    HDBC hdbc = connVar != nullptr ? *connVar : findThreadConnection();

    SQLHSTMT hstmt = SQL_NULL_HSTMT;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &hstmt);
    if (!succeeded(rc)) {
        recordConnectionError(hdbc);
        return rc;
    }

    // From here on a failing call leaves the statement allocated, so that
    // the host can still read its diagnostics through the error record.
    if (libraryState().driverKind.load() == KIND_SQLSERVER) {
        rc = SQLSetStmtAttr(hstmt, SQL_ATTR_CURSOR_TYPE,
                            reinterpret_cast<SQLPOINTER>(SQL_CURSOR_DYNAMIC), 0);
        if (!succeeded(rc)) {
            recordStatementHandleError(hstmt);
            return rc;
        }
    }

    ScriptWriter text(script);
    text.append("create table ");
    text.append(tableName != nullptr ? tableName : "");
    text.append(" ( \n");

    auto *schema = reinterpret_cast<SQLCHAR *>(const_cast<char *>(schemaName));
    auto *table = reinterpret_cast<SQLCHAR *>(const_cast<char *>(tableName));
    auto *allColumns = reinterpret_cast<SQLCHAR *>(const_cast<char *>("%"));
    rc = SQLColumns(hstmt, nullptr, SQL_NTS, schema, SQL_NTS, table, SQL_NTS, allColumns, SQL_NTS);
    if (!succeeded(rc)) {
        recordStatementHandleError(hstmt);
        return rc;
    }

    ColumnRow row = {};
    rc = bindRow(hstmt, row);
    if (rc != SQL_SUCCESS) {
        // Fetching now would write lines of blank names.
        text.replaceLastTwo("\t)");
        recordStatementHandleError(hstmt);
        return rc;
    }
    // Only a clean fetch is written: a row the driver had to cut (a name
    // longer than its buffer) or a failing fetch ends the loop.
    while ((rc = SQLFetch(hstmt)) == SQL_SUCCESS) {
        if (textWasCut(row.nameIndicator, sizeof row.name) ||
            textWasCut(row.typeNameIndicator, sizeof row.typeName)) {
            rc = SQL_SUCCESS_WITH_INFO;
            break;
        }
        appendColumnLine(text, row);
    }

    // The comma and line feed of the last line (or the header's blank and
    // line feed) give way to the closing parenthesis.
    text.replaceLastTwo("\t)");

    if (rc != SQL_NO_DATA) {
        // The catalog was not read to its end, so the script lacks columns:
        // the host learns it from the fetch's own answer and can read the
        // driver's diagnostic on the recorded statement.
        recordStatementHandleError(hstmt);
        return rc;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
    return SQL_SUCCESS;
}

} // namespace

} // namespace mrx

extern "C" {

SQLRETURN MRXODBC_CALL SqlCreateTableSentence(HDBC *connVar, const char *schemaName,
                                              const char *tableName, char *script) {
    return mrx::guarded(
        [&] { return mrx::createTableSentence(connVar, schemaName, tableName, script); });
}

} // extern "C"
