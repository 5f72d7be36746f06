// A title as typed against the address the site's WordPress gives its post: every row of the
// slugs WordPress itself computed (tests/data/wordpress-slugs), also in a Turkish locale, and the
// choices the program makes where WordPress has none to copy.
#include "helpers/text.h"
#include "summary_pages_internals.h"
#include "support/files.h"
#include "utf8.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testing_support::ascii_lower_case;

wxString utf8(const std::string& text)
{
    return wxString::FromUTF8(text);
}

const std::string base = "https://x.test/";

std::string last_segment(const std::string& title, std::int64_t page = 1)
{
    return summaries::page_address(base, utf8(title), page).substr(base.size());
}

struct slug_row
{
    std::string title;
    std::string slug;
    std::string post_slug;
};

// The JSON string that starts at `at` (its opening quote), as PHP's json_encode writes one.
std::string json_string(const std::string& line, std::size_t& at)
{
    std::string text;
    const auto hex4 = [&](std::size_t from) {
        return static_cast<char32_t>(std::stoul(line.substr(from, 4), nullptr, 16));
    };
    for (++at; line.at(at) != '"'; ++at) {
        if (line[at] != '\\') {
            text += line[at];
            continue;
        }
        const char escape = line.at(++at);
        if (escape != 'u') {
            const std::string plain = "\"\\/bfnrt", meaning = "\"\\/\b\f\n\r\t";
            text += meaning.at(plain.find(escape));
            continue;
        }
        char32_t c = hex4(at + 1);
        at += 4;
        if (c >= 0xD800 && c <= 0xDBFF) {  // a pair: "\ud83d\udc94"
            c = 0x10000 + ((c - 0xD800) << 10) + (hex4(at + 3) - 0xDC00);
            at += 6;
        }
        summaries::utf8::append(text, c);
    }
    ++at;
    return text;
}

std::vector<slug_row> read_rows(const std::string& name)
{
    const std::string text =
        testing_support::read_file(std::string(WORDPRESS_SLUGS_DIR) + "/" + name);
    std::vector<slug_row> rows;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string line = text.substr(start, end - start);
        const auto field = [&](const std::string& key) {
            std::size_t at = line.find("\"" + key + "\":");
            if (at == std::string::npos)
                throw std::runtime_error("no " + key + " in " + line);
            at += key.size() + 3;
            return json_string(line, at);
        };
        rows.push_back({field("title"), field("slug"), field("post_slug")});
    }
    return rows;
}

// Every row's post, at the address the program builds for its title typed as written.
void expect_wordpress_slugs(const std::string& name, std::size_t at_least)
{
    const std::vector<slug_row> rows = read_rows(name);
    ASSERT_GE(rows.size(), at_least) << name;
    int differ = 0;
    for (const slug_row& row : rows) {
        const std::string built = last_segment(row.title);
        if (ascii_lower_case(built) != row.post_slug && ++differ <= 20)
            ADD_FAILURE() << name << ": \"" << row.title << "\"\n  WordPress: " << row.post_slug
                          << "\n  built:     " << built;
        EXPECT_EQ(ascii_lower_case(summaries::site_slug(row.title)), row.slug) << row.title;
    }
    EXPECT_EQ(differ, 0) << name << ": rows whose address differs from WordPress's";
}

TEST(page_address, is_the_slug_wordpress_gives_the_post_of_the_title)
{
    expect_wordpress_slugs("slugs.jsonl", 1100);
}

TEST(page_address, is_wordpress_s_slug_for_titles_made_to_break_the_rule)
{
    expect_wordpress_slugs("hostile.jsonl", 3000);
}

// The letters keep the case they were typed in: the site redirects other cases to its own, once.
TEST(page_address, keeps_letter_case_and_numbers_the_pages)
{
    const struct
    {
        const char* title;
        std::int64_t page;
        const char* segment;
    } cases[] = {
        {"Quem Mata?", 1, "Quem-Mata-resumo-dos-proximos-episodios"},
        {"Quem Mata?", 2, "Quem-Mata-resumo-dos-proximos-episodios/2"},
        {"ÚLTIMA PAIXÃO", 62, "ULTIMA-PAIXAO-resumo-dos-proximos-episodios/62"},
        {"Amor & Ódio", 3, "Amor-Odio-resumo-dos-proximos-episodios/3"},
        {"A 2ª Chance", 1, "A-2a-Chance-resumo-dos-proximos-episodios"},
        {"Κόσμος", 2, "%ce%9a%cf%8c%cf%83%ce%bc%ce%bf%cf%82-resumo-dos-proximos-episodios/2"},
        // Nothing of the title is left: the suffix alone, as the site's slug has it.
        {"", 1, "resumo-dos-proximos-episodios"},
        {"?!", 2, "resumo-dos-proximos-episodios/2"},
        // No title adds a path segment, a query or a fragment; escapes typed stay as typed.
        {"a/b?c#d%e", 1, "a-bcde-resumo-dos-proximos-episodios"},
        {"../x", 1, "x-resumo-dos-proximos-episodios"},
        {" Alfa  Beta ", 1, "Alfa-Beta-resumo-dos-proximos-episodios"},
        {"tab\there\u00A0nbsp", 1, "tabhere-nbsp-resumo-dos-proximos-episodios"},
        {"a-b.c_d~e", 1, "a-b-c_de-resumo-dos-proximos-episodios"},
        {"Amor%2FÓdio%3F", 1, "Amor%2fOdio%3f-resumo-dos-proximos-episodios"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(last_segment(c.title, c.page), c.segment) << c.title << " page " << c.page;
}

// Accents typed as separate marks are composed first, as WordPress does where PHP has its
// normalizer: the site's title was most likely typed composed.
TEST(page_address, composes_accents_typed_as_marks)
{
    const struct
    {
        const char* title;
        const char* segment;
    } cases[] = {
        {"Terra e Paixa\u0303o", "Terra-e-Paixao-resumo-dos-proximos-episodios"},
        {"Corac\u0327a\u0303o", "Coracao-resumo-dos-proximos-episodios"},
        {"Mare\u0301 E\u0302", "Mare-E-resumo-dos-proximos-episodios"},
        // Composed, then kept where the table has no entry: "n" with a dot below is not in it.
        {"n\u0323", "%e1%b9%87-resumo-dos-proximos-episodios"},
        // A mark after no letter stays, encoded; the ohm sign is not made a Greek omega.
        {"\u0303x \u2126", "%cc%83x-%e2%84%a6-resumo-dos-proximos-episodios"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(last_segment(c.title), c.segment) << c.title;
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
TEST(page_address, is_wordpress_s_slug_in_a_turkish_locale)
{
    const process_locale turkish("tr_TR.UTF-8");
    ASSERT_TRUE(turkish.active()) << "no tr_TR.UTF-8 locale under " TEST_LOCALE_DIR;
    ASSERT_EQ(std::towupper(L'i'), L'\u0130') << "the Turkish case rules are not in effect";
    expect_wordpress_slugs("slugs.jsonl", 1100);
}

}  // namespace
