// A title as typed and a page number, to the address of that page. An input with a line feed
// reads its first line as the page number (1 when it is not a number); the rest is the title.
// The address must be the site's base, one path segment of a slug's characters, and "/N" past
// page 1; the title's slug followed by the post's words when nothing of the title can reach into
// them; and the same but for the case of ASCII letters when the title's are lower-cased.
#include "fuzz_support.h"
#include "helpers/text.h"
#include "summary_pages_internals.h"

#include <charconv>
#include <string>

namespace {

using testing_support::ascii_lower_case;

bool slug_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool lower_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Only letters, digits, "_", single hyphens between them, and %xx escapes in lower case.
void check_slug_form(std::string_view slug, const std::string& address)
{
    for (std::size_t i = 0; i < slug.size(); ++i) {
        if (slug[i] == '%') {
            fuzz::check(
                i + 2 < slug.size() && lower_hex_digit(slug[i + 1]) && lower_hex_digit(slug[i + 2]),
                "an escape is % and two lower-case hex digits", address);
            i += 2;
        } else {
            fuzz::check(slug_character(slug[i]), "only letters, digits, _, - and escapes", address);
        }
    }
    fuzz::check(!slug.starts_with('-') && !slug.ends_with('-'), "no hyphen at either end", address);
    fuzz::check(slug.find("--") == std::string_view::npos, "no run of hyphens", address);
}

// Marks that compose with an ASCII letter, in one case sometimes and not the other ("I" and a dot
// above make "İ"; "i" and one stay apart).
bool is_combining_mark(char32_t c)
{
    return c >= 0x0300 && c <= 0x036F;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzz::current_input = input;

    std::int64_t page = 1;
    std::string_view title_bytes = input;
    if (const std::size_t line_end = input.find('\n'); line_end != std::string_view::npos) {
        const std::string_view number = input.substr(0, line_end);
        std::int64_t parsed = 0;
        const auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), parsed);
        if (error == std::errc() && end == number.data() + number.size())
            page = parsed;
        title_bytes = input.substr(line_end + 1);
    }
    const std::u32string title = fuzz::typed_text(title_bytes);
    const wxString query = fuzz::to_wx(title);

    const std::string address = summaries::page_address(summaries::site_base_url, query, page);
    std::string_view rest = address;
    fuzz::check(rest.starts_with(summaries::site_base_url), "the address starts with the base",
                address);
    rest.remove_prefix(summaries::site_base_url.size());
    if (page > 1) {
        const std::string tail = "/" + std::to_string(page);
        fuzz::check(rest.ends_with(tail), "the address ends with the page", address);
        rest.remove_suffix(tail.size());
    }
    check_slug_form(rest, address);

    // Only a tag left open or WordPress's length limit lets the title swallow the post's words.
    const std::string slug = summaries::site_slug(query.utf8_string());
    check_slug_form(slug, address);
    if (title.find(U'<') == std::u32string::npos && title.size() * 12 <= 160) {
        const std::string words = "resumo-dos-proximos-episodios";
        fuzz::check(rest == (slug.empty() ? words : slug + "-" + words),
                    "the title's slug, then the post's words", address);
    }

    // The site answers every letter case at one address.
    if (std::none_of(title.begin(), title.end(), is_combining_mark)) {
        std::u32string lowered = title;
        for (char32_t& c : lowered)
            if (c >= 'A' && c <= 'Z')
                c += 32;
        const std::string lower_address =
            summaries::page_address(summaries::site_base_url, fuzz::to_wx(lowered), page);
        fuzz::check(ascii_lower_case(lower_address) == ascii_lower_case(address),
                    "ASCII letter case changes only the case of the address", lower_address);
    }

    // Any base is kept as given, so the tests' loopback site gets the same path.
    const std::string local = summaries::page_address("https://127.0.0.1:8443/", query, page);
    fuzz::check(
        local == "https://127.0.0.1:8443/" + address.substr(summaries::site_base_url.size()),
        "the path does not depend on the base", local);
    return 0;
}
