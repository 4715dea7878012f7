// Eight-digit date text and DATE_STRUCT, both ways.
#include "mrxodbc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct ToDate {
    std::string text;
    int year, month, day;
};

TEST(SqlStrToDate, ReadsFixedPositions) {
    const ToDate cases[] = {
        {"20030509", 2003, 5, 9},
        {"", 0, 0, 0},
        {"2003050912", 2003, 5, 9}, // characters after the eighth are ignored
        {"200305", 2003, 5, 0},     // no day
        {"2003-05-09", 2003, 0, 5}, // "-0" is month 0, "5-" day 5
        {"2003-1-09", 2003, static_cast<SQLUSMALLINT>(-1), 0},
        {"2003ab09", 2003, 0, 9}, // nothing is rejected
        {"20031332", 2003, 13, 32},
        {" 9990102", 999, 1, 2}, // leading white space, as atoi skips it
        {"+0010102", 1, 1, 2},
        // Texts shorter than eight: a field the text does not reach is 0, and
        // nothing after the terminator is read.
        {"2", 2, 0, 0},
        {"2003", 2003, 0, 0},
        {"20031", 2003, 1, 0},
        {"2003051", 2003, 5, 1},
    };
    for (const ToDate &c : cases) {
        DATE_STRUCT date{-7, 7, 7};
        SqlStrToDate(&date, c.text.c_str());
        EXPECT_EQ(date.year, c.year) << c.text;
        EXPECT_EQ(date.month, c.month) << c.text;
        EXPECT_EQ(date.day, c.day) << c.text;
    }
}

TEST(SqlStrToDate, NeverReadsPastTheTerminator) {
    // Each text sits at the very end of its own heap block, so a read beyond
    // the terminator is an out-of-bounds read that AddressSanitizer reports.
    for (const char *text : {"", "2", "20", "2003", "20035", "200305", "2003050"}) {
        std::vector<char> exact(text, text + std::strlen(text) + 1);
        DATE_STRUCT date{};
        SqlStrToDate(&date, exact.data());
        SUCCEED();
    }
}

struct ToText {
    DATE_STRUCT date;
    std::string text;
};

TEST(SqlDateToStr, WritesEightDigitsOrTheEmptyText) {
    const ToText cases[] = {
        {{2003, 5, 9}, "20030509"},
        {{0, 0, 0}, ""},
        {{999, 1, 2}, "09990102"},
        {{0, 5, 9}, "00000509"}, // year 0 alone is not the empty text
        {{2003, 0, 0}, "20030000"},
        {{-5, 1, 1}, "-0050101"},
        // Fields too wide for their positions keep their lowest digits; a
        // negative year keeps its sign.
        {{12345, 1, 1}, "23450101"},
        {{-1234, 1, 1}, "-2340101"},
        {{-32768, 1, 1}, "-7680101"},
        {{2003, 123, 4567}, "20032367"},
        {{2003, 65535, 100}, "20033500"},
    };
    for (const ToText &c : cases) {
        char buffer[16];
        std::memset(buffer, 'X', sizeof buffer);
        SqlDateToStr(buffer, &c.date);
        EXPECT_EQ(std::string(buffer), c.text)
            << c.date.year << "/" << c.date.month << "/" << c.date.day;
        // Never beyond nine bytes.
        for (std::size_t i = 9; i < sizeof buffer; ++i)
            EXPECT_EQ(buffer[i], 'X');
    }
}

TEST(DateText, RoundTripsEveryFittingDate) {
    for (int year : {1, 999, 1999, 2024, 9999})
        for (int month : {1, 9, 12})
            for (int day : {1, 10, 31}) {
                DATE_STRUCT date{static_cast<SQLSMALLINT>(year), static_cast<SQLUSMALLINT>(month),
                                 static_cast<SQLUSMALLINT>(day)};
                char text[9];
                SqlDateToStr(text, &date);
                DATE_STRUCT back{};
                SqlStrToDate(&back, text);
                EXPECT_EQ(back.year, date.year);
                EXPECT_EQ(back.month, date.month);
                EXPECT_EQ(back.day, date.day);
            }
}

} // namespace
