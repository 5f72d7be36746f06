// How the reports word what they name: counts, sizes and times, in the program's Portuguese.
#include "text.h"

namespace summaries {

std::string number_in_words(std::size_t number)
{
    const std::string digits = std::to_string(number);
    std::string words;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            words += '.';
        words += digits[i];
    }
    return words;
}

std::runtime_error text_too_long(std::string_view what, std::size_t limit)
{
    return std::runtime_error(std::string(what) + " passa de " + number_in_words(limit) +
                              " caracteres");
}

}  // namespace summaries
