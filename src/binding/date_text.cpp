// Eight-digit date text (year, month, day: YYYYMMDD) and DATE_STRUCT.
//
// Hosts keep dates as text of eight digits without separators; the empty text
// stands for the all-zero date, which the library treats as "no date". Both
// conversions work on the caller's storage only and keep no state, so any
// number of threads may run them at once.
//
// The text is read by fixed positions and never beyond its terminating zero;
// the text written takes exactly nine bytes at most, whatever the date holds.
#include "mrxodbc.h"

#include <cstddef>
#include <cstring>

namespace mrx {

namespace {

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The decimal integer at the start of a field, read as atoi reads it: leading
// white space skipped, an optional sign, digits up to the first non-digit, 0
// when there are none. Works in the "C" locale whatever the host set.
int parseField(const char *field) {
    const char *p = field;
    while (isAsciiSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + (*p - '0');
    return negative ? -value : value;
}

// Copies the next field of at most width characters from *cursor into a
// terminated work area and converts it. The cursor stops at the text's
// terminating zero, so every field after it comes out empty (0).
int takeField(const char **cursor, std::size_t width) {
    char work[5] = {};
    std::size_t copied = 0;
    while (copied < width && **cursor != '\0')
        work[copied++] = *(*cursor)++;
    return parseField(work);
}

// Writes value as exactly width characters at out, with leading zeros. A
// value too wide for its positions keeps its lowest-order digits (year 12345
// becomes 2345, month 123 becomes 23); a negative value keeps its sign in
// the first position followed by the lowest digits that fit (-1234 becomes
// -234, -5 becomes -005 as printf's "%04d" writes it).
void putField(char *out, long value, int width) {
    bool negative = value < 0;
    unsigned long magnitude =
        negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    int digits = negative ? width - 1 : width;
    for (int i = width - 1; i >= width - digits; --i) {
        out[i] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    }
    if (negative) out[0] = '-';
}

} // namespace

} // namespace mrx

extern "C" {

// Fills *date from the eight-digit text: year from characters 1 to 4, month
// from 5 and 6, day from 7 and 8, each converted on its own and stored as its
// low 16 bits. Nothing is validated; characters after the eighth are ignored;
// a field the text does not reach converts to 0. The empty text gives the
// all-zero date.
void MRXODBC_CALL SqlStrToDate(DATE_STRUCT *date, const char *dateText) {
    if (date == nullptr || dateText == nullptr) return; // nothing to read or write
    const char *cursor = dateText;
    int year = mrx::takeField(&cursor, 4);
    int month = mrx::takeField(&cursor, 2);
    int day = mrx::takeField(&cursor, 2);
    date->year = static_cast<SQLSMALLINT>(year);
    date->month = static_cast<SQLUSMALLINT>(month);
    date->day = static_cast<SQLUSMALLINT>(day);
}

// Writes the date as eight digits and a terminating zero into dateText, which
// must hold nine bytes; the all-zero date becomes the empty text. Never more
// than nine bytes are written: a field too wide for its positions is cut as
// putField says.
void MRXODBC_CALL SqlDateToStr(char *dateText, const DATE_STRUCT *date) {
    if (dateText == nullptr || date == nullptr) return; // nothing to read or write
    if (date->year == 0 && date->month == 0 && date->day == 0) {
        dateText[0] = '\0';
        return;
    }
    char text[9];
    mrx::putField(text, date->year, 4);
    mrx::putField(text + 4, date->month, 2);
    mrx::putField(text + 6, date->day, 2);
    text[8] = '\0';
    std::memcpy(dateText, text, sizeof text);
}

} // extern "C"
