// How the reports word what they name: counts, sizes and times, in the program's Portuguese.
#include "text.h"

#include <string>

namespace summaries {

namespace {

// Words counts, times and byte sizes for report messages, using integer arithmetic throughout so
// that no digit depends on floating-point rounding.
constexpr std::size_t mebibyte = std::size_t{1} << 20;

}  // namespace

std::string number_in_words(std::size_t number)
{
    const std::string digits = std::to_string(number);
    std::string words;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A dot goes in wherever the digits still to come are a multiple of three, except at the
        // front: 1234567 gives "1.234.567", while 100 stays "100".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            words += '.';
        words += digits[i];
    }
    return words;
}

std::string seconds_in_words(std::chrono::milliseconds time)
{
    std::string words = std::to_string(time.count() / 1000);
    if (const auto fraction = time.count() % 1000; fraction != 0) {
        // Adding 1000 keeps the fraction's leading zeros: 50 ms becomes "1050", then "050", then
        // "05", so the result is "0,05 s".
        std::string digits = std::to_string(1000 + fraction).substr(1);
        digits.erase(digits.find_last_not_of('0') + 1);
        words += "," + digits;
    }
    return words + " s";
}

std::string mebibytes_in_words(std::size_t bytes)
{
    // Any started MiB counts as a whole one: 1 byte gives "1 MiB", 0 gives "0 MiB".
    return std::to_string((bytes + mebibyte - 1) / mebibyte) + " MiB";
}

std::string size_in_words(std::size_t bytes)
{
    if (bytes % mebibyte == 0)
        return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::runtime_error text_too_long(std::string_view what, std::size_t limit)
{
    return std::runtime_error(std::string(what) + " passa de " + number_in_words(limit) +
                              " caracteres");
}

}  // namespace summaries
