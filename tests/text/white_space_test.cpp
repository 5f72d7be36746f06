// Unicode white space, which every trim in the program uses.
#include "summary_pages.h"

#include <gtest/gtest.h>

namespace {

wxString utf8(const char* text)
{
    return wxString::FromUTF8(text);
}

TEST(white_space, trims_every_unicode_space_at_the_ends_only)
{
    EXPECT_EQ(summaries::trim_white_space(utf8(" \t\n\u00A0\u2003a \u00A0b\u3000\r\n\u0085")),
              utf8("a \u00A0b"));
    EXPECT_EQ(summaries::trim_white_space(utf8("\u200B")), utf8("\u200B"));  // not white space
    EXPECT_EQ(summaries::trim_white_space(utf8(" \u2028 ")), wxString());
}

}  // namespace
