// Driver classification from the connection string.
#include "connection/driver_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char *connectString;
    mrx::DriverKind expected;
};

TEST(ClassifyDriver, MatchesOnlyTheExactNames) {
    const std::string longName = "DRIVER=" + std::string(200, 'x') + ";";
    const Case cases[] = {
        {"DRIVER=SQL Server;SERVER=x", mrx::KIND_SQLSERVER},
        {"DSN=a;DRIVER=Microsoft ODBC for Oracle;UID=u", mrx::KIND_MSORACLE},
        {"DRIVER=Oracle73;", mrx::KIND_ORACLE},
        {"DRIVER=Oracle in OraHome90;", mrx::KIND_ORACLE},
        {"DRIVER={SQL Server};", mrx::KIND_ORACLE},         // braces are part of the name
        {"DRIVER= SQL Server;", mrx::KIND_ORACLE},          // so is a blank
        {"driver=SQL Server;", mrx::KIND_ORACLE},           // the keyword is case-sensitive
        {"DRIVER=sql server;", mrx::KIND_ORACLE},           // and so is the name
        {"XDRIVERX=SQL Server;", mrx::KIND_SQLSERVER},      // the six bytes may stand inside a word
        {"DRIVER=SQL Server", mrx::KIND_SQLSERVER},         // the name may end the string
        {"DRIVER;UID=x;PWD=SQL Server;", mrx::KIND_ORACLE}, // the first "=" after DRIVER
        {"DRIVER", mrx::KIND_ORACLE},
        {"DSN=x;", mrx::KIND_ORACLE},
        {"", mrx::KIND_ORACLE},
        {longName.c_str(), mrx::KIND_ORACLE},
        {"DRIVER=PostgreSQL;", mrx::KIND_ORACLE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mrx::classifyDriver(c.connectString), c.expected) << c.connectString;
}

} // namespace
