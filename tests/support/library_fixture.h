// Base fixture of the unit suites: every test starts with the library and the
// fake driver manager in their load-time state, dialogs captured.
#pragma once

#include "dialog_capture.h"
#include "fake_odbc.h"
#include "scoped_env.h"

#include "frame/library_state.h"

#include <gtest/gtest.h>

namespace testing_support {

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        mrx::resetLibraryStateForTests();
        for (const char *name : {"MIRAXSQLTRACE", "MIRAXSQLDEBUGTRACE", "MIRAXSQLANALYZEHSTMT",
                                 "MIRAXSQLERROR", "MIRAXSQLCHECK", "DRIVER"})
            env.set(name, std::nullopt);
        env.set("MRXODBC_REGISTRY", "/nonexistent/registry.ini");
    }
    void TearDown() override {
        mrx::resetLibraryStateForTests();
        fake::reset();
    }

    // Connects the calling thread through the fake driver manager.
    HDBC connectThread(const char *connectString = "DRIVER=Fake;") {
        EXPECT_EQ(SqlConnect(nullptr, connectString), SQL_SUCCESS);
        return SqlGetHDBC();
    }

    mrx::LibraryState &state() { return mrx::libraryState(); }

    ScopedEnv env;
    DialogCapture dialogs;
};

} // namespace testing_support
