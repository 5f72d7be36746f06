// Titles as the site writes them in its addresses, computed with ICU's Unicode data, apart from
// the program's own (libunistring's): each Latin letter becomes its canonical decomposition
// without marks, the letters that do not decompose are spelt out, and marks typed after a Latin
// letter go with it. Everything else stays as typed.
#pragma once

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <map>
#include <stdexcept>
#include <string>

namespace testing_support {

// The program's Unicode tables are older than ICU's; a character that one of them does not know
// yet cannot be compared.
inline bool known_to_the_program(char32_t c)
{
    UVersionInfo age;
    u_charAge(static_cast<UChar32>(c), age);
    return age[0] < 14 || (age[0] == 14 && age[1] == 0);
}

inline bool icu_is_mark(char32_t c)
{
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}

inline std::u32string icu_without_latin_diacritics(const std::u32string& text)
{
    static const std::map<char32_t, std::u32string> spelt = {
        {0x00DF, U"ss"}, {0x1E9E, U"SS"}, {0x00E6, U"ae"}, {0x00C6, U"AE"}, {0x0153, U"oe"},
        {0x0152, U"OE"}, {0x00F8, U"o"},  {0x00D8, U"O"},  {0x0111, U"d"},  {0x0110, U"D"},
        {0x0142, U"l"},  {0x0141, U"L"},  {0x0131, U"i"},  {0x00FE, U"th"}, {0x00DE, U"TH"},
        {0x00F0, U"d"},  {0x00D0, U"D"}};
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        throw std::runtime_error(u_errorName(status));

    std::u32string out;
    bool in_latin_letter = false;
    for (char32_t c : text) {
        if (icu_is_mark(c)) {
            if (!in_latin_letter)
                out += c;
            continue;
        }
        in_latin_letter = uscript_getScript(static_cast<UChar32>(c), &status) == USCRIPT_LATIN;
        if (!in_latin_letter) {
            out += c;
            continue;
        }
        const icu::UnicodeString decomposed =
            nfd->normalize(icu::UnicodeString(static_cast<UChar32>(c)), status);
        for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
            const char32_t part = static_cast<char32_t>(decomposed.char32At(i));
            if (icu_is_mark(part))
                continue;
            const auto found = spelt.find(part);
            out += found == spelt.end() ? std::u32string(1, part) : found->second;
        }
    }
    if (U_FAILURE(status))
        throw std::runtime_error(u_errorName(status));
    return out;
}

}  // namespace testing_support
