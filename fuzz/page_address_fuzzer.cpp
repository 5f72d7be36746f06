// A title as typed and a page number, to the address of that page. An input with a line feed
// reads its first line as the page number (1 when it is not a number); the rest is the title.
// The address must be the site's base, then only unreserved characters and %XX escapes that
// decode to the query's UTF-8 with the diacritics of Latin letters dropped (as ICU's Unicode data
// has them), then the fixed suffix and, past page 1, "/N".
#include "fuzz_support.h"
#include "latin_reference.h"
#include "summary_pages_internals.h"

#include <charconv>
#include <string>

namespace {

bool unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int upper_hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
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

    // The query is the title with each U+0020 made a hyphen, code point for code point.
    std::u32string expected_query = title;
    std::replace(expected_query.begin(), expected_query.end(), U' ', U'-');
    const wxString query = summaries::query_from_title(fuzz::to_wx(title));
    fuzz::check(fuzz::code_points(query) == expected_query,
                "the query is the title with spaces made hyphens", fuzz::printable(title));
    std::string query_utf8;
    for (char32_t c : testing_support::icu_without_latin_diacritics(expected_query))
        fuzz::append(query_utf8, c);
    // A character newer than the program's Unicode tables may be read differently by ICU.
    const bool comparable = std::all_of(expected_query.begin(), expected_query.end(),
                                        testing_support::known_to_the_program);

    const std::string address = summaries::page_address(summaries::site_base_url, query, page);
    std::string_view rest = address;
    fuzz::check(rest.starts_with(summaries::site_base_url), "the address starts with the base",
                address);
    rest.remove_prefix(summaries::site_base_url.size());

    std::string tail(summaries::address_suffix);
    if (page > 1)
        tail += "/" + std::to_string(page);
    fuzz::check(rest.ends_with(tail), "the address ends with the suffix and the page", address);
    rest.remove_suffix(tail.size());

    std::string decoded;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            fuzz::check(i + 2 < rest.size(), "an escape has two digits", address);
            const int high = upper_hex_value(rest[i + 1]);
            const int low = upper_hex_value(rest[i + 2]);
            fuzz::check(high >= 0 && low >= 0, "an escape is % and two upper-case hex digits",
                        address);
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            fuzz::check(unreserved(rest[i]), "only unreserved characters outside escapes", address);
            decoded += rest[i];
        }
    }
    fuzz::check(!comparable || decoded == query_utf8,
                "the address decodes to the query without the diacritics of Latin letters",
                address);

    // Any base is kept as given, so the tests' loopback site gets the same path.
    const std::string local = summaries::page_address("https://127.0.0.1:8443/", query, page);
    fuzz::check(
        local == "https://127.0.0.1:8443/" + address.substr(summaries::site_base_url.size()),
        "the path does not depend on the base", local);
    return 0;
}
