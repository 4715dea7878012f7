#include "dialog_capture.h"

#include "platform/platform.h"

#include <cerrno>
#include <iconv.h>
#include <mutex>
#include <stdexcept>

namespace testing_support {

namespace {

std::mutex captureLock;
std::vector<Dialog> captured;

void capture(const char *text, const char *caption, unsigned style) {
    std::lock_guard<std::mutex> hold(captureLock);
    captured.push_back(Dialog{text, caption, style});
}

} // namespace

DialogCapture::DialogCapture() {
    clear();
    mrx::platform::setMessageBoxHandler(capture);
}

DialogCapture::~DialogCapture() { mrx::platform::setMessageBoxHandler(nullptr); }

std::vector<Dialog> DialogCapture::dialogs() const {
    std::lock_guard<std::mutex> hold(captureLock);
    return captured;
}

void DialogCapture::clear() {
    std::lock_guard<std::mutex> hold(captureLock);
    captured.clear();
}

std::string toShiftJis(const std::string &utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no CP932");
    std::string result(utf8.size() * 2 + 8, '\0');
    char *in = const_cast<char *>(utf8.data());
    std::size_t inLeft = utf8.size();
    char *out = result.data();
    std::size_t outLeft = result.size();
    std::size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1)) throw std::runtime_error("text not convertible");
    result.resize(result.size() - outLeft);
    return result;
}

} // namespace testing_support
