// Platform services on POSIX systems: our own layer with the contracts of
// platform.h. The registry is read-only and lives in an INI file: the key
// HKEY_LOCAL_MACHINE\<subkey> is the section [<subkey>] of
// /etc/mrxodbc/registry.ini, or of the file MRXODBC_REGISTRY names.
#ifndef _WIN32

#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mrx::platform {

namespace {

std::mutex libraryLock;

constexpr const char *kDefaultRegistryFile = "/etc/mrxodbc/registry.ini";

std::string trimmed(const std::string &text) {
    const char *blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool equalIgnoringCase(const std::string &a, const char *b) {
    return strcasecmp(a.c_str(), b) == 0;
}

std::string shiftJisToUtf8(const char *text) {
    std::string result;
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    std::size_t inLeft = std::strlen(text);
    char *in = const_cast<char *>(text);
    char out[512];
    while (inLeft > 0) {
        char *outPtr = out;
        std::size_t outLeft = sizeof out;
        std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        result.append(out, static_cast<std::size_t>(outPtr - out));
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // An invalid byte: show it as '?' and go on after it.
            result.push_back('?');
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return result;
}

} // namespace

// A Linux host has no desktop to block on: the box is written to stderr as
// "caption: text" in UTF-8, and the call returns at once.
void showSystemMessageBox(const char *text, const char *caption, unsigned /*style*/) {
    std::string line = shiftJisToUtf8(caption) + ": " + shiftJisToUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void enterLibraryLock() { libraryLock.lock(); }
void leaveLibraryLock() { libraryLock.unlock(); }

std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(getpid()); }

bool environmentSwitchSet(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

std::size_t temporaryDirectory(char *buffer, std::size_t bufferSize) {
    const char *dir = std::getenv("TMPDIR");
    std::string path = (dir != nullptr && dir[0] != '\0') ? dir : "/tmp";
    if (path.back() != '/') path.push_back('/');
    if (path.size() + 1 > bufferSize) return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return path.size();
}

const char *pathSeparator() { return "/"; }

std::FILE *openAppendFile(const char *path) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE *file = fdopen(fd, "ab");
    if (file == nullptr) close(fd);
    return file;
}

bool readMachineRegistryString(const char *subkey, const char *valueName, char *buffer,
                               std::size_t bufferSize) {
    const char *configured = std::getenv("MRXODBC_REGISTRY");
    const char *fileName =
        (configured != nullptr && configured[0] != '\0') ? configured : kDefaultRegistryFile;
    std::FILE *file = std::fopen(fileName, "r");
    if (file == nullptr) return false;

    bool inSection = false;
    bool found = false;
    char raw[1024];
    while (!found && std::fgets(raw, sizeof raw, file) != nullptr) {
        std::string line = trimmed(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            inSection = line.back() == ']' &&
                        equalIgnoringCase(trimmed(line.substr(1, line.size() - 2)), subkey);
            continue;
        }
        std::size_t equals = line.find('=');
        if (!inSection || equals == std::string::npos) continue;
        if (!equalIgnoringCase(trimmed(line.substr(0, equals)), valueName)) continue;
        std::string value = trimmed(line.substr(equals + 1));
        // A string value needs room for its terminating zero, as in the
        // Windows registry call; a value that does not fit fails the read.
        if (value.size() + 1 <= bufferSize) {
            std::memcpy(buffer, value.c_str(), value.size() + 1);
            found = true;
        } else {
            break;
        }
    }
    std::fclose(file);
    return found;
}

} // namespace mrx::platform

#endif // !_WIN32
