// The statement registry: a plain list in allocation order.
#include "statement/statement_registry.h"

#include "frame/dialogs.h"
#include "frame/library_state.h"
#include "platform/platform.h"
#include "statement/statement_record.h"

namespace mrx {

void registerStatement(HDBC hdbc, MXSTMT **owner) {
    LibraryState &state = libraryState();
    if (state.analyzeHstmtOn != 0) {
        for (StatementEntry *entry = state.statementRegistry; entry != nullptr; entry = entry->next)
            if (entry->owner == owner) showDuplicateAddressWarning();
    }
    StatementEntry *added =
        new StatementEntry{hdbc, owner, platform::currentThreadId(), nullptr, nullptr};
    StatementEntry **tail = &state.statementRegistry;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = added;
}

namespace {

void retire(StatementEntry *entry, MXSTMT *stmt) {
    LibraryState &state = libraryState();
    // The record's own connection: the entry removed may be an older one of
    // the same variable, made on another connection.
    entry->hdbc = stmt->hdbc;
    entry->retiredRecord = stmt;
    entry->next = state.retiredStatements;
    state.retiredStatements = entry;
}

} // namespace

int unregisterStatement(MXSTMT *stmt) {
    // Matching reads the host's variable: an entry whose variable now holds
    // something else is not found here.
    for (StatementEntry **link = &libraryState().statementRegistry; *link != nullptr;
         link = &(*link)->next) {
        StatementEntry *entry = *link;
        if (*entry->owner == stmt) {
            *link = entry->next;
            retire(entry, stmt);
            return 0;
        }
    }
    return -1;
}

void retireUnregisteredStatement(HDBC hdbc, MXSTMT **owner, MXSTMT *stmt) {
    retire(new StatementEntry{hdbc, owner, platform::currentThreadId(), nullptr, nullptr}, stmt);
}

namespace {

// Drops the retired entries that name a record about to be freed, so that no
// later reclaim can mistake a new record at the same address for it.
void forgetRetired(const MXSTMT *stmt) {
    StatementEntry **link = &libraryState().retiredStatements;
    while (*link != nullptr) {
        StatementEntry *entry = *link;
        if (entry->retiredRecord == stmt) {
            *link = entry->next;
            delete entry;
        } else {
            link = &entry->next;
        }
    }
}

// True when a registered variable holds the record: it is still in use.
bool stillRegistered(const MXSTMT *stmt) {
    for (StatementEntry *entry = libraryState().statementRegistry; entry != nullptr;
         entry = entry->next)
        if (*entry->owner == stmt) return true;
    return false;
}

// Frees the records whose handles the thread released on hdbc: a record lives
// until its connection is disconnected. Their variables are not touched: the
// host may have let them go once the statement was released.
void releaseRetiredStatements(HDBC hdbc, std::uint32_t thread) {
    StatementEntry **link = &libraryState().retiredStatements;
    while (*link != nullptr) {
        StatementEntry *entry = *link;
        if (entry->hdbc != hdbc || entry->threadId != thread ||
            stillRegistered(entry->retiredRecord)) {
            link = &entry->next;
            continue;
        }
        destroyStatementRecord(entry->retiredRecord);
        *link = entry->next;
        delete entry;
    }
}

} // namespace

void releaseConnectionStatements(HDBC hdbc) {
    std::uint32_t thread = platform::currentThreadId();
    StatementEntry **link = &libraryState().statementRegistry;
    while (*link != nullptr) {
        StatementEntry *entry = *link;
        if (entry->hdbc != hdbc || entry->threadId != thread) {
            link = &entry->next;
            continue;
        }
        // A record reached through two entries is freed once: the later
        // entry finds the variable already null. Its statement handle is
        // freed with it: some drivers (SQLite3) refuse to disconnect while a
        // statement is unfinished, and nothing could reach the handle later.
        if (MXSTMT *stmt = *entry->owner) {
            if (statementHandleAllocated(stmt)) SQLFreeHandle(SQL_HANDLE_STMT, stmt->hstmt);
            forgetRetired(stmt);
            destroyStatementRecord(stmt);
            *entry->owner = nullptr;
        }
        *link = entry->next;
        delete entry;
    }
    releaseRetiredStatements(hdbc, thread);
}

void forgetConnectionStatementHandles(HDBC hdbc) {
    for (StatementEntry *entry = libraryState().statementRegistry; entry != nullptr;
         entry = entry->next) {
        MXSTMT *stmt = entry->hdbc == hdbc ? *entry->owner : nullptr;
        if (stmt != nullptr && stmt->hdbc == hdbc) setStatementHandleAllocated(stmt, false);
    }
}

void reclaimRetiredStatement(MXSTMT **owner) {
    MXSTMT *held = *owner;
    if (held == nullptr) return;
    // A retired variable's address is only compared, never read: the host
    // may have let it go out of scope. This variable is live (it is being
    // written now), so what it holds can be read.
    for (StatementEntry **link = &libraryState().retiredStatements; *link != nullptr;
         link = &(*link)->next) {
        StatementEntry *entry = *link;
        if (entry->owner == owner && entry->retiredRecord == held) {
            *link = entry->next;
            destroyStatementRecord(held);
            delete entry;
            return;
        }
    }
}

} // namespace mrx
