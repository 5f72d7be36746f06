// Titles typed with diacritics, in any script and any locale, against the site's address form:
// a table of languages, the same table in a Turkish locale, and every code point against ICU.
#include "summary_pages_internals.h"
#include "support/latin_reference.h"
#include "utf8.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

wxString utf8(const char* text)
{
    return wxString::FromUTF8(text);
}

// The site's addresses are its titles without diacritics; case stays as typed.
void expect_latin_letters_without_diacritics()
{
    const struct
    {
        const char* title;
        const char* path;
    } cases[] = {
        {"Maré Alta", "Mare-Alta"},
        {"Terra e Paixão", "Terra-e-Paixao"},
        {"Amor à Vida", "Amor-a-Vida"},
        {"ã õ ç é ê â à ó ú í Ç É", "a-o-c-e-e-a-a-o-u-i-C-E"},
        {"España Ñ", "Espana-N"},
        {"Œuvre œ è ë ï ÿ Noël Ÿ", "OEuvre-oe-e-e-i-y-Noel-Y"},
        {"Straße Ärger ö ü ẞ", "Strasse-Arger-o-u-SS"},
        {"İstanbul ılık şişe ğ Ş Ğ", "Istanbul-ilik-sise-g-S-G"},
        {"Việt ậ ố Ậ Ố", "Viet-a-o-A-O"},
        {"Æsir Ørsted Ålesund æ ø å ǣ ǿ", "AEsir-Orsted-Alesund-ae-o-a-ae-o"},
        {"đ Đ ł Ł þ Þ ð Ð", "d-D-l-L-th-TH-d-D"},
        // Typed decomposed: the marks after a Latin letter are its diacritics.
        {"Mare\u0301 n\u0303\u0323", "Mare-n"},
        // Other scripts keep their letters, marks included; so does a mark after no letter.
        {"Ελληνικά Ά", "%CE%95%CE%BB%CE%BB%CE%B7%CE%BD%CE%B9%CE%BA%CE%AC-%CE%86"},
        {"Йод й и\u0306", "%D0%99%D0%BE%D0%B4-%D0%B9-%D0%B8%CC%86"},
        {"がっこう ガ", "%E3%81%8C%E3%81%A3%E3%81%93%E3%81%86-%E3%82%AC"},
        {"\u0301x ǅ ɛ", "%CC%81x-%C7%85-%C9%9B"},
    };
    for (const auto& c : cases) {
        const wxString query = summaries::query_from_title(utf8(c.title));
        EXPECT_EQ(summaries::page_address("https://x.test/", query, 2),
                  std::string("https://x.test/") + c.path + "-resumo-dos-proximos-episodios/2")
            << c.title;
    }
}

TEST(page_address, writes_latin_letters_without_diacritics)
{
    expect_latin_letters_without_diacritics();
}

// Switches the whole process to a locale built for the tests (see tests/CMakeLists.txt) and back.
class process_locale
{
public:
    explicit process_locale(const char* name)
    {
        if (const char* path = std::getenv("LOCPATH"))
            saved_locpath_ = path;
        setenv("LOCPATH", TEST_LOCALE_DIR, 1);
        saved_ = std::setlocale(LC_ALL, nullptr);
        active_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~process_locale()
    {
        std::setlocale(LC_ALL, saved_.c_str());
        if (saved_locpath_)
            setenv("LOCPATH", saved_locpath_->c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    process_locale(const process_locale&) = delete;
    process_locale& operator=(const process_locale&) = delete;
    bool active() const { return active_; }

private:
    std::string saved_;
    std::optional<std::string> saved_locpath_;
    bool active_ = false;
};

// Turkish upper-cases i to İ and lower-cases I to ı: no address may depend on that.
TEST(page_address, writes_latin_letters_without_diacritics_in_a_turkish_locale)
{
    const process_locale turkish("tr_TR.UTF-8");
    ASSERT_TRUE(turkish.active()) << "no tr_TR.UTF-8 locale under " TEST_LOCALE_DIR;
    ASSERT_EQ(std::towupper(L'i'), L'\u0130') << "the Turkish case rules are not in effect";
    expect_latin_letters_without_diacritics();
}

std::string percent_decoded(std::string_view escaped)
{
    std::string decoded;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '%' && i + 2 < escaped.size()) {
            decoded +=
                static_cast<char>(std::stoi(std::string(escaped.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            decoded += escaped[i];
        }
    }
    return decoded;
}

wxString from_code_points(const std::u32string& text)
{
    wxString out;
    for (char32_t c : text)
        out += wxUniChar(static_cast<wxUint32>(c));
    return out;
}

// The query part of the address the program builds, decoded, against ICU's reading of it.
std::optional<std::string> differs_from_icu(const std::u32string& query)
{
    const std::string base = "https://x.test/";
    const std::string address = summaries::page_address(base, from_code_points(query), 1);
    const std::string path = percent_decoded(std::string_view(address).substr(
        base.size(), address.size() - base.size() - summaries::address_suffix.size()));
    std::string expected;
    for (char32_t c : testing_support::icu_without_latin_diacritics(query))
        summaries::utf8::append(expected, c);
    if (path == expected)
        return std::nullopt;
    return "built " + path + ", ICU " + expected;
}

// Every assigned code point alone, after a Latin letter and before a combining acute, a block at a
// time.
TEST(page_address, writes_every_code_point_as_icu_does)
{
    constexpr char32_t block = 0x400;
    for (char32_t first = 1; first <= 0x10FFFF; first += block) {
        std::vector<std::u32string> queries;
        for (char32_t c = first; c < first + block && c <= 0x10FFFF; ++c) {
            // Unassigned code points, most of the range, are neither letters nor marks to both.
            if ((c >= 0xD800 && c <= 0xDFFF) ||
                u_charType(static_cast<UChar32>(c)) == U_UNASSIGNED ||
                !testing_support::known_to_the_program(c))
                continue;
            queries.push_back({c});
            queries.push_back({U'a', c});
            queries.push_back({c, U'\u0301'});
        }
        std::u32string joined;
        for (const std::u32string& query : queries)
            joined += query + U'-';
        if (!differs_from_icu(joined))
            continue;
        for (const std::u32string& query : queries) {
            if (const auto difference = differs_from_icu(query)) {
                std::ostringstream code_points;
                for (char32_t c : query)
                    code_points << " U+" << std::hex << std::uppercase << std::uint32_t{c};
                ADD_FAILURE() << code_points.str() << ": " << *difference;
            }
        }
    }
}

}  // namespace
