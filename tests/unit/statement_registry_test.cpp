// The statement record's storage and the statement registry.
#include "library_fixture.h"

#include "statement/statement_record.h"
#include "statement/statement_registry.h"

#include <thread>

namespace {

using testing_support::LibraryTest;

class StatementRegistryTest : public LibraryTest {
  protected:
    int entries() {
        int count = 0;
        for (auto *e = state().statementRegistry; e != nullptr; e = e->next)
            ++count;
        return count;
    }
    int warnings() { return static_cast<int>(dialogs.dialogs().size()); }
};

TEST(StatementRecord, ReleaseEmptiesTheHostViewAndKeepsFlags) {
    MXSTMT *stmt = mrx::createStatementRecord();
    ASSERT_NE(stmt, nullptr);
    mrx::releaseBindingStorage(stmt); // a fresh record: nothing changes
    EXPECT_EQ(stmt->colBindings, nullptr);
    EXPECT_EQ(stmt->colCount, 0);

    int a = 0, b = 0;
    mrx::appendColumnBinding(stmt, SQL_C_SLONG, &a, 0);
    ColumnBinding &second = mrx::appendColumnBinding(stmt, SQL_C_CHAR, &b, 21);
    SQLLEN *secondCell = second.indicator;
    mrx::appendDateBuffer(stmt);
    stmt->paramCount = 3;
    stmt->colBound = stmt->paramBound = stmt->hasMarkers = 1;
    EXPECT_EQ(stmt->colCount, 2);
    EXPECT_EQ(stmt->colBindings[1].target, &b);
    EXPECT_EQ(mrx::columnBufferLength(stmt, 1), 21);
    EXPECT_EQ(stmt->dateBufCount, 1);

    for (int round = 0; round < 2; ++round) {
        mrx::releaseBindingStorage(stmt);
        EXPECT_EQ(stmt->colCount, 0);
        EXPECT_EQ(stmt->paramCount, 0);
        EXPECT_EQ(stmt->dateBufCount, 0);
        EXPECT_EQ(stmt->colBindings, nullptr);
        EXPECT_EQ(stmt->dateBufs, nullptr);
        EXPECT_EQ(stmt->colBound, 1);
        EXPECT_EQ(stmt->paramBound, 1);
        EXPECT_EQ(stmt->hasMarkers, 1);
    }
    // The driver still holds the cells: column 2 gets the same one again.
    *secondCell = 42;
    mrx::appendColumnBinding(stmt, SQL_C_SLONG, &a, 0);
    EXPECT_EQ(mrx::appendColumnBinding(stmt, SQL_C_SLONG, &b, 0).indicator, secondCell);
    EXPECT_EQ(*secondCell, 0);
    mrx::destroyStatementRecord(stmt);
}

TEST_F(StatementRegistryTest, DuplicateAddressWarningCountsEarlierEntries) {
    env.set("MIRAXSQLANALYZEHSTMT", "1");
    connectThread();
    MXSTMT *var = nullptr;
    std::vector<MXSTMT *> overwritten; // the host lost these; the test frees them
    for (int expected : {0, 1, 3}) {   // a third allocation warns twice more
        if (var != nullptr) overwritten.push_back(var);
        ASSERT_EQ(SqlAllocSt(nullptr, &var), SQL_SUCCESS);
        EXPECT_EQ(warnings(), expected);
    }
    // Only the variable's address counts: a free in between leaves none.
    MXSTMT *other = nullptr;
    ASSERT_EQ(SqlAllocSt(nullptr, &other), SQL_SUCCESS);
    ASSERT_EQ(SqlFreeMXSTMT(other), SQL_SUCCESS);
    dialogs.clear();
    ASSERT_EQ(SqlAllocSt(nullptr, &other), SQL_SUCCESS);
    EXPECT_EQ(warnings(), 0);
    ASSERT_EQ(SqlDisconnect(nullptr), SQL_SUCCESS); // frees the record of var once
    EXPECT_EQ(var, nullptr);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(entries(), 0);
    for (MXSTMT *stmt : overwritten)
        mrx::destroyStatementRecord(stmt);
}

TEST_F(StatementRegistryTest, WithoutTheAnalysisSwitchNothingWarnsAndAllIsRecorded) {
    connectThread();
    MXSTMT *var = nullptr;
    ASSERT_EQ(SqlAllocSt(nullptr, &var), SQL_SUCCESS);
    MXSTMT *overwritten = var;
    ASSERT_EQ(SqlAllocSt(nullptr, &var), SQL_SUCCESS);
    EXPECT_EQ(warnings(), 0);
    EXPECT_EQ(entries(), 2);
    // Both entries name one variable: the record it holds is freed once.
    ASSERT_EQ(SqlDisconnect(nullptr), SQL_SUCCESS);
    EXPECT_EQ(var, nullptr);
    EXPECT_EQ(entries(), 0);
    mrx::destroyStatementRecord(overwritten);
}

TEST_F(StatementRegistryTest, DisconnectDiscardsOnlyTheCallingThreadsRecords) {
    HDBC hdbc = nullptr;
    ASSERT_EQ(SqlConnect(&hdbc, "DRIVER=A;"), SQL_SUCCESS);
    MXSTMT *mine = allocate(&hdbc);
    MXSTMT **mineVar = lastStmtVar();
    MXSTMT **theirsVar = &stmtVars.emplace_back(nullptr);
    std::thread([&] { EXPECT_EQ(SqlAllocSt(&hdbc, theirsVar), SQL_SUCCESS); }).join();
    ASSERT_NE(mine, nullptr);
    MXSTMT *theirs = *theirsVar;
    ASSERT_NE(theirs, nullptr);

    ASSERT_EQ(SqlDisconnect(&hdbc), SQL_SUCCESS);
    EXPECT_EQ(*mineVar, nullptr);
    EXPECT_EQ(*theirsVar, theirs);
    ASSERT_EQ(entries(), 1);
    EXPECT_EQ(state().statementRegistry->owner, theirsVar);
}

TEST_F(StatementRegistryTest, AnOverwrittenVariableKeepsItsEntryUntilDisconnect) {
    connectThread();
    MXSTMT *stmt = allocate();
    MXSTMT **var = lastStmtVar();
    MXSTMT *other = mrx::createStatementRecord();
    *var = other; // the host reused its variable
    EXPECT_EQ(mrx::unregisterStatement(stmt), -1);
    EXPECT_EQ(SqlFreeMXSTMT(stmt), SQL_SUCCESS);
    EXPECT_EQ(entries(), 1);
    ASSERT_EQ(SqlDisconnect(nullptr), SQL_SUCCESS);
    EXPECT_EQ(*var, nullptr); // whatever the variable held was discarded
    EXPECT_EQ(entries(), 0);
    mrx::destroyStatementRecord(stmt);
}

TEST_F(StatementRegistryTest, ANullVariableOnlyLosesItsEntry) {
    connectThread();
    allocate();
    MXSTMT *record = stmtVars.back();
    stmtVars.back() = nullptr;
    ASSERT_EQ(SqlDisconnect(nullptr), SQL_SUCCESS);
    EXPECT_EQ(entries(), 0);
    mrx::destroyStatementRecord(record);
}

TEST_F(StatementRegistryTest, AnEmptyRegistryHasNothingToRemove) {
    MXSTMT *stmt = mrx::createStatementRecord();
    EXPECT_EQ(mrx::unregisterStatement(stmt), -1);
    mrx::releaseConnectionStatements(nullptr);
    EXPECT_EQ(entries(), 0);
    mrx::destroyStatementRecord(stmt);
}

TEST_F(StatementRegistryTest, RemovalKeepsTheOrderOfTheRest) {
    connectThread();
    MXSTMT *first = allocate();
    allocate();
    MXSTMT **secondVar = lastStmtVar();
    allocate();
    MXSTMT **thirdVar = lastStmtVar();
    ASSERT_EQ(SqlFreeMXSTMT(first), SQL_SUCCESS);
    ASSERT_EQ(entries(), 2);
    EXPECT_EQ(state().statementRegistry->owner, secondVar);
    EXPECT_EQ(state().statementRegistry->next->owner, thirdVar);
}

} // namespace

namespace {

using fake::Arg;
using fake::arg;

TEST_F(StatementRegistryTest, DisconnectFreesTheHandlesOfTheRecordsItDiscards) {
    HDBC hdbc = connectThread();
    MXSTMT *live = allocate();
    HSTMT liveHandle = live->hstmt;
    // Two allocations into one variable, then the newer record freed: the
    // older entry goes, the newer entry stays with a record whose handle is
    // gone and whose address the driver manager may already have reused.
    MXSTMT **shared = &stmtVars.emplace_back(nullptr);
    ASSERT_EQ(SqlAllocSt(nullptr, shared), SQL_SUCCESS);
    MXSTMT *lost = *shared;
    ASSERT_EQ(SqlAllocSt(nullptr, shared), SQL_SUCCESS);
    HSTMT freedHandle = (*shared)->hstmt;
    ASSERT_EQ(SqlFreeMXSTMT(*shared), SQL_SUCCESS);
    ASSERT_EQ(entries(), 2);

    int before = static_cast<int>(fake::calls().size());
    ASSERT_EQ(SqlDisconnect(nullptr), SQL_SUCCESS);
    std::vector<fake::Call> after(fake::calls().begin() + before, fake::calls().end());
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].function, "SQLFreeHandle");
    EXPECT_EQ(after[0].args, (std::vector<Arg>{SQL_HANDLE_STMT, arg(liveHandle)}));
    EXPECT_EQ(after[1].function, "SQLDisconnect");
    EXPECT_EQ(after[2].args, (std::vector<Arg>{SQL_HANDLE_DBC, arg(hdbc)}));
    for (const fake::Call &call : after)
        for (Arg value : call.args)
            EXPECT_NE(value, arg(freedHandle));
    EXPECT_EQ(state().retiredStatements, nullptr); // nothing names the freed record
    mrx::destroyStatementRecord(lost);             // the host lost it when it reused the variable
}

} // namespace
