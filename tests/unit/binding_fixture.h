// A connected thread with one allocated statement, for the binding and
// fetching suites; the calls made from here on are the test's own.
#pragma once

#include "library_fixture.h"

#include <string>
#include <vector>

namespace testing_support {

class StatementTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        reconnect();
    }

    // A fresh library and fake, a connected thread and a new statement.
    void reconnect() {
        restart();
        connectThread();
        stmt = allocate();
        ASSERT_NE(stmt, nullptr);
        hstmt = stmt->hstmt;
        firstCall = fake::calls().size();
    }

    // The names of the calls made since SetUp.
    std::vector<std::string> callsSinceSetUp() const {
        std::vector<std::string> names;
        const auto &all = fake::calls();
        for (std::size_t i = firstCall; i < all.size(); ++i)
            names.push_back(all[i].function);
        return names;
    }

    // The handle of the statement; stays valid to compare after a free.
    fake::Arg handleArg() const { return fake::arg(hstmt); }

    MXSTMT *stmt = nullptr;
    HSTMT hstmt = nullptr;
    std::size_t firstCall = 0;
};

} // namespace testing_support
