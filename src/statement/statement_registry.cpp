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
    StatementEntry *added = new StatementEntry{hdbc, owner, platform::currentThreadId(), nullptr};
    StatementEntry **tail = &state.statementRegistry;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = added;
}

int unregisterStatement(const MXSTMT *stmt) {
    // Matching reads the host's variable: an entry whose variable now holds
    // something else is not found here.
    for (StatementEntry **link = &libraryState().statementRegistry; *link != nullptr;
         link = &(*link)->next) {
        StatementEntry *entry = *link;
        if (*entry->owner == stmt) {
            *link = entry->next;
            delete entry;
            return 0;
        }
    }
    return -1;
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

} // namespace mrx
