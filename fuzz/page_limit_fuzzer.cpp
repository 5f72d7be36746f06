// A page limit as typed. A reference reading decides whether the text is a number: trimmed of
// Unicode white space, an optional sign, ASCII digits, inside 64 bits. A readable limit must
// print back as that reading's canonical form; anything else must be refused with runtime_error.
#include "fuzz_support.h"
#include "summary_pages_internals.h"

#include <stdexcept>
#include <string>

namespace {

// The canonical decimal form of the number the text holds ("-0" and "+7" become "0" and "7"),
// or nothing when the text holds no 64-bit integer.
std::optional<std::string> canonical_limit(std::u32string_view text)
{
    while (!text.empty() && fuzz::unicode_white_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && fuzz::unicode_white_space(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == U'+' || text.front() == U'-')) {
        negative = text.front() == U'-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::string digits;
    for (char32_t c : text) {
        if (c < U'0' || c > U'9')
            return std::nullopt;
        if (!digits.empty() || c != U'0')
            digits += static_cast<char>(c);
    }
    if (digits.empty())
        return "0";
    const std::string_view largest = negative ? "9223372036854775808" : "9223372036854775807";
    if (digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest))
        return std::nullopt;
    return negative ? "-" + digits : digits;
}

void check_white_space_table_once()
{
    static const bool checked = [] {
        for (char32_t c = 0; c <= 0x10FFFF; ++c)
            fuzz::check(summaries::is_unicode_white_space(c) == fuzz::unicode_white_space(c),
                        "is_unicode_white_space agrees with Unicode's White_Space",
                        "code point " + std::to_string(static_cast<unsigned long>(c)));
        return true;
    }();
    (void)checked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check_white_space_table_once();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzz::current_input = input;

    const std::u32string typed = fuzz::typed_text(input);
    const std::optional<std::string> expected = canonical_limit(typed);
    const wxString text = fuzz::to_wx(typed);
    try {
        const std::int64_t limit = summaries::read_page_limit(text);
        fuzz::check(expected.has_value(), "only numbers are read",
                    fuzz::printable(typed) + " read as " + std::to_string(limit));
        fuzz::check(std::to_string(limit) == *expected, "a limit prints back as the number typed",
                    fuzz::printable(typed) + " read as " + std::to_string(limit));
    } catch (const std::runtime_error& refused) {
        fuzz::check(!expected.has_value(), "every number is read",
                    fuzz::printable(typed) + ": " + refused.what());
        fuzz::check(fuzz::decode_utf8(refused.what()).has_value(),
                    "the refusal is well-formed UTF-8", refused.what());
    }
    return 0;
}
