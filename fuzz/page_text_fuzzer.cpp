// Bytes from a server, through encoding detection, decoding, parsing and extraction. An input
// that starts with byte 0x01 carries a Content-Type value up to its first line feed; the rest is
// the body. The text must be well-formed UTF-8 with no white space at either end, and a page may
// be refused only with a readable reason.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz_support.h"
#include "summary_pages_internals.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzz::current_input = input;

    std::string_view content_type;
    std::string_view body = input;
    if (body.starts_with('\x01')) {
        body.remove_prefix(1);
        const std::size_t line_end = body.find('\n');
        content_type = body.substr(0, line_end);
        body = line_end == std::string_view::npos ? std::string_view() : body.substr(line_end + 1);
    }

    wxString text;
    try {
        text = summaries::page_text(body, content_type);
    } catch (const std::runtime_error& refused) {
        const std::string_view reason = refused.what();
        fuzz::check(!reason.empty() && fuzz::decode_utf8(reason).has_value(),
                    "a refused page has a readable reason", std::string(reason));
        return 0;
    }

    const std::u32string points = fuzz::code_points(text);
    for (char32_t c : points)
        fuzz::check(fuzz::is_scalar_value(c), "the text holds only Unicode scalar values",
                    "code point " + std::to_string(static_cast<unsigned long>(c)));
    const auto decoded = fuzz::decode_utf8(text.utf8_string());
    fuzz::check(decoded.has_value(), "the text is well-formed UTF-8");
    fuzz::check(*decoded == points, "the UTF-8 text has the same code points as the wxString",
                fuzz::printable(points));
    if (!points.empty()) {
        fuzz::check(!fuzz::unicode_white_space(points.front()), "no white space at the start",
                    fuzz::printable(points.substr(0, 40)));
        fuzz::check(!fuzz::unicode_white_space(points.back()), "no white space at the end",
                    fuzz::printable(
                        points.substr(points.size() - std::min<std::size_t>(points.size(), 40))));
    }
    for (char32_t c : points)
        fuzz::check(summaries::is_unicode_white_space(c) == fuzz::unicode_white_space(c),
                    "is_unicode_white_space agrees with Unicode's White_Space",
                    "code point " + std::to_string(static_cast<unsigned long>(c)));

    // A body with its own encoding's byte-order mark wins over any declaration.
    if (body.starts_with("\xEF\xBB\xBF"))
        fuzz::check(summaries::page_text(body, "text/html; charset=windows-1252") == text,
                    "a UTF-8 byte-order mark outranks the Content-Type charset");
    return 0;
}
