// Unicode white space: wxString::Trim knows only the 7-bit kind, and pages use the others.
#include "summary_pages.h"
#include "text.h"

#include <iterator>

namespace summaries {

// Tests code points against a fixed set of white space and trims strings by it; trim_white_space
// leaves its argument alone and has trim_white_space_in_place do the work on a copy.
bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

void trim_white_space_in_place(wxString& text)
{
    auto is_white = [](wxUniChar c) {
        return is_unicode_white_space(static_cast<char32_t>(c.GetValue()));
    };
    auto end = text.end();
    while (end != text.begin() && is_white(*std::prev(end)))
        --end;
    text.erase(end, text.end());
    // Taken only after the tail is erased, because erasing can invalidate iterators. Text that was
    // all white space is empty by now, so the loop ends at once.
    auto begin = text.begin();
    while (begin != text.end() && is_white(*begin))
        ++begin;
    text.erase(text.begin(), begin);
}

wxString trim_white_space(const wxString& text)
{
    wxString trimmed = text;
    trim_white_space_in_place(trimmed);
    return trimmed;
}

}  // namespace summaries
