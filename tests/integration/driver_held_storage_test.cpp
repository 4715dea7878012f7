// A fetch or an execution without new binds, on real drivers: the driver
// still writes and reads through the addresses it was given, so the storage
// behind them must still be the statement's. The drivers are not built with
// AddressSanitizer, which therefore never sees their stores; the test command
// also runs this suite under valgrind's memcheck, which does.
#include "binding_fixture.h"

#include <cstring>

namespace {

using testing_support::RealBindingTest;

class DriverHeldStorageTest : public RealBindingTest {
  protected:
    void SetUp() override {
        RealBindingTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        table = uniqueName("dh");
        createTable(table, "id INTEGER, name VARCHAR(10), day DATE");
        exec("INSERT INTO " + table + " VALUES (1, 'one', '2001-01-01')");
        exec("INSERT INTO " + table + " VALUES (2, NULL, '2002-02-02')");
        exec("INSERT INTO " + table + " VALUES (3, 'three', NULL)");
    }

    std::string select() const { return "SELECT id, name, day FROM " + table + " ORDER BY id"; }

    std::string table;
};

MRXODBC_INSTANTIATE_FOR_EVERY_KIND(DriverHeldStorageTest);

TEST_P(DriverHeldStorageTest, FetchesWithoutNewBindsWriteIntoKeptCells) {
    MXSTMT *stmt = allocate();
    ASSERT_EQ(SqlSelect(stmt, select().c_str(), nullptr), SQL_SUCCESS);
    SQLINTEGER id = 0;
    char name[11] = "";
    DATE_STRUCT day{};
    ASSERT_EQ(SqlBCInt(stmt, &id), SQL_SUCCESS);
    ASSERT_EQ(SqlBCChar(stmt, name, sizeof name), SQL_SUCCESS);
    ASSERT_EQ(SqlBCDate(stmt, &day), SQL_SUCCESS);
    SQLLEN *nameCell = stmt->colBindings[1].indicator;
    SQLLEN *dayCell = stmt->colBindings[2].indicator;
    ASSERT_EQ(SqlFetchNotClose(stmt), SQL_SUCCESS);
    EXPECT_EQ(*nameCell, 3);

    // No binds at all: the driver writes the row through the old addresses.
    ASSERT_EQ(SqlFetchNotClose(stmt), SQL_SUCCESS);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(*nameCell, SQL_NULL_DATA);
    EXPECT_EQ(day.year, 2002);

    // Fewer binds than before: column 3 still reaches its kept cell.
    ASSERT_EQ(SqlBCInt(stmt, &id), SQL_SUCCESS);
    ASSERT_EQ(SqlFetchNotClose(stmt), SQL_SUCCESS);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(*dayCell, SQL_NULL_DATA);
    EXPECT_EQ(SqlFetchNotClose(stmt), SQL_NO_DATA);
    EXPECT_EQ(SqlFreeMXSTMT(stmt), SQL_SUCCESS);
}

TEST_P(DriverHeldStorageTest, AfterACloseAndARunAgainTheBindsStillReachKeptCells) {
    MXSTMT *stmt = allocate();
    ASSERT_EQ(SqlPrepare(stmt, select().c_str(), nullptr), SQL_SUCCESS);
    execute(stmt);
    SQLINTEGER id = 0;
    char name[11] = "";
    DATE_STRUCT day{};
    for (;;) {
        SqlBCInt(stmt, &id);
        SqlBCChar(stmt, name, sizeof name);
        SqlBCDate(stmt, &day);
        if (SqlFetchPrep(stmt) != SQL_SUCCESS) break;
    }
    // Closed at the end of the data; the driver keeps its column binds.
    execute(stmt);
    id = 0;
    EXPECT_EQ(SqlFetchPrep(stmt), SQL_SUCCESS);
    EXPECT_EQ(id, 1);
    EXPECT_STREQ(name, "one");
    EXPECT_EQ(SqlFetchPrep(stmt), SQL_SUCCESS);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(SqlFreeMXSTMT(stmt), SQL_SUCCESS);
}

TEST_P(DriverHeldStorageTest, AnExecutionWithoutNewBindsReadsKeptBuffers) {
    MXSTMT *stmt = allocate();
    ASSERT_EQ(SqlPrepare(stmt,
                         ("INSERT INTO " + table + " (id, name, day) VALUES (?, ?, ?)").c_str(),
                         nullptr),
              SQL_SUCCESS);
    SQLINTEGER id = 10;
    char name[11] = "ten";
    DATE_STRUCT day{2010, 10, 10};
    ASSERT_EQ(SqlBPInt(stmt, &id, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SqlBPChar(stmt, name, sizeof name, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SqlBPDate(stmt, &day, nullptr), SQL_SUCCESS);
    ASSERT_EQ(execute(stmt), SQL_SUCCESS);
    // Released by the execution, yet still the driver's: run it again as
    // it stands. The SQL Server and Microsoft Oracle kinds send the date
    // from the statement's own buffer, which the driver reads now.
    id = 11;
    ASSERT_EQ(execute(stmt), SQL_SUCCESS);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM " + table + " WHERE id IN (10, 11) AND name = 'ten'" +
                      " AND day IS NOT NULL"),
              2);
    EXPECT_EQ(SqlFreeMXSTMT(stmt), SQL_SUCCESS);
}

} // namespace
