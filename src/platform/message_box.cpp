// The message box of both platforms: the system's own, unless a handler
// replaced it (tests capture the boxes that way).
#include "platform/platform.h"

#include <atomic>

namespace mrx::platform {

namespace {

std::atomic<MessageBoxHandler> messageBoxHandler{nullptr};

} // namespace

void showMessageBox(const char *text, const char *caption, unsigned style) {
    MessageBoxHandler handler = messageBoxHandler.load();
    (handler != nullptr ? handler : showSystemMessageBox)(text, caption, style);
}

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler) {
    return messageBoxHandler.exchange(handler);
}

} // namespace mrx::platform
