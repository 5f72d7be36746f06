// Unicode white space: wxString::Trim knows only the 7-bit kind, and pages use the others.
#include "summary_pages.h"
#include "text.h"

#include <iterator>

namespace summaries {

bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

wxString trim_white_space(const wxString& text)
{
    auto begin = text.begin();
    auto end = text.end();
    while (begin != end && is_unicode_white_space(static_cast<char32_t>((*begin).GetValue())))
        ++begin;
    while (end != begin &&
           is_unicode_white_space(static_cast<char32_t>((*std::prev(end)).GetValue())))
        --end;
    return wxString(begin, end);
}

}  // namespace summaries
