// Appending to script buffers and comparing type names.
#include "schema/script_text.h"

#include <cstdio>
#include <cstring>

namespace mrx {

ScriptWriter::ScriptWriter(char *buffer) : buffer_(buffer), length_(0) { buffer_[0] = '\0'; }

void ScriptWriter::append(const char *text) {
    std::size_t count = std::strlen(text);
    std::memcpy(buffer_ + length_, text, count + 1);
    length_ += count;
}

void ScriptWriter::appendInteger(long value) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%ld", value);
    append(digits);
}

void ScriptWriter::replaceLastTwo(const char *two) {
    if (length_ < 2) return;
    buffer_[length_ - 2] = two[0];
    buffer_[length_ - 1] = two[1];
}

namespace {
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
} // namespace

bool sameNameIgnoringCase(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (lowerAscii(*a) != lowerAscii(*b)) return false;
    return *a == *b;
}

} // namespace mrx
