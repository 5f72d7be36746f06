// The paragraph text a page should give, built from the text content of each of its <p> elements
// as another HTML parser sees them: every paragraph but the last, each followed by a line feed,
// the whole trimmed as the program trims.
#pragma once

#include "summary_pages_internals.h"

#include <string>
#include <vector>

namespace testing_support {

inline std::string paragraph_text_from(const std::vector<std::string>& paragraphs)
{
    if (paragraphs.size() < 2)
        return {};
    std::string joined;
    for (std::size_t i = 0; i + 1 < paragraphs.size(); ++i)
        joined += paragraphs[i] + '\n';
    return summaries::trim_white_space(wxString::FromUTF8(joined)).utf8_string();
}

}  // namespace testing_support
