// Reading the page limit the user typed as a number.
#include "summary_pages.h"

#include <charconv>
#include <stdexcept>

namespace summaries {

std::int64_t read_page_limit(const wxString& text)
{
    const std::string digits = trim_white_space(text).utf8_string();
    std::string_view rest = digits;
    const bool negative = !rest.empty() && rest.front() == '-';
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-'))
        rest.remove_prefix(1);

    // Parsed as unsigned first so that the most negative number is still readable.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude);
    const bool whole = !rest.empty() && error == std::errc() && end == rest.data() + rest.size();
    const std::uint64_t largest = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    if (!whole || magnitude > largest)
        throw std::runtime_error("limite de páginas inválido: \"" + text.utf8_string() +
                                 "\" não é um número inteiro entre " + std::to_string(INT64_MIN) +
                                 " e " + std::to_string(INT64_MAX));
    if (negative)
        return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
    return static_cast<std::int64_t>(magnitude);
}

}  // namespace summaries
