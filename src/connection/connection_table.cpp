// The connection table.
#include "connection/connection_table.h"

#include "frame/library_state.h"
#include "platform/platform.h"

namespace mrx {

std::mutex &connectLock() {
    static std::mutex lock;
    return lock;
}

bool registerConnection(HDBC hdbc) {
    for (ConnectionSlot &slot : libraryState().connections) {
        if (slot.inUse.load() != 0) continue;
        slot.threadId = platform::currentThreadId();
        slot.hdbc = hdbc;
        slot.inUse = 1;
        return true;
    }
    return false;
}

HDBC findThreadConnection() {
    std::uint32_t thread = platform::currentThreadId();
    for (ConnectionSlot &slot : libraryState().connections) {
        if (slot.inUse.load() != 0 && slot.threadId.load() == thread) return slot.hdbc.load();
    }
    return nullptr;
}

void releaseConnection(HDBC hdbc) {
    // Only slots in use count: a freed slot keeps its old handle, and the
    // driver manager hands a freed handle's address to the next connection.
    std::uint32_t thread = platform::currentThreadId();
    for (ConnectionSlot &slot : libraryState().connections) {
        if (slot.inUse.load() != 0 && slot.threadId.load() == thread && slot.hdbc.load() == hdbc) {
            slot.inUse = 0;
            return;
        }
    }
}

} // namespace mrx
