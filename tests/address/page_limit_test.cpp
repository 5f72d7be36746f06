// The page limit as the user types it.
#include "summary_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

wxString utf8(const char* text)
{
    return wxString::FromUTF8(text);
}

// White space around the number is skipped, the no-break space U+00A0 and the em space U+2003
// included, and leading zeros stay decimal. INT64_MIN must be readable although its digits without
// the sign exceed INT64_MAX.
TEST(page_limit, reads_whole_decimal_numbers_only)
{
    const struct
    {
        const char* text;
        std::int64_t limit;
    } readable[] = {
        {"3", 3},
        {"  12\t", 12},
        {"+4", 4},
        {"-2", -2},
        {"0", 0},
        {"007", 7},
        {"\u00A05\u2003", 5},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const auto& c : readable)
        EXPECT_EQ(summaries::read_page_limit(utf8(c.text)), c.limit) << c.text;

    // 9223372036854775808 is one past INT64_MAX, so it has to throw, not wrap or clamp.
    for (const char* text : {"", "   ", "abc", "2.5", "3a", "+-3", "--3", "+", "1 2", "0x10",
                             "9223372036854775808", "-9223372036854775809", "１２"}) {
        try {
            summaries::read_page_limit(utf8(text));
            // Reached only when nothing was thrown; the failure is not fatal, so the remaining
            // texts still run.
            ADD_FAILURE() << "accepted \"" << text << "\"";
        } catch (const std::runtime_error& failure) {
            EXPECT_NE(std::string(failure.what()).find("limite"), std::string::npos);
        }
    }
}

}  // namespace
