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
        // entry finds the variable already null.
        if (MXSTMT *stmt = *entry->owner) {
            destroyStatementRecord(stmt);
            *entry->owner = nullptr;
        }
        *link = entry->next;
        delete entry;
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
